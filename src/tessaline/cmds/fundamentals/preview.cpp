// preview: what to know before a stock reports its earnings.
#include "tessaline/cmds/fundamentals/preview.h"

#include <cmath>
#include <string>

#include "base/number.h"
#include "feeds/yahoo/ticker.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/fundamentals/yahoo_fields.h"

namespace tessaline::cmds::fundamentals {

namespace yahoo = feeds::yahoo;

namespace preview_ops {

namespace {

constexpr std::string_view kHelp =
    R"(Pre-earnings preview with estimates, revisions, and historical beat rate.

    Shows next earnings date, EPS/revenue consensus for the upcoming report,
    recent analyst revision activity, growth estimates, and historical
    beat/miss rate.

    Usage:
        preview <symbol>

    Parameters:
        symbol - Stock symbol (e.g., AAPL, MSFT, NVDA)

    A yahoo that does not answer within its time-out is waited on once: the
    sources after it are skipped, each with a warning that says so.

    Examples:
        preview AAPL
        preview MSFT
    )";

/// A count of revisions cut toward zero; one that is not finite, negative or beyond 64 bits
/// fails the reply.
std::int64_t truncated(const Value& cell) {
  constexpr std::string_view kWhat = "revision count";
  // What is no number at all fails as such, before it is counted.
  if (const auto count = truncatedCount(cell, toDouble(cell), kWhat)) return *count;
  // A cell that yields no count is raised as an error instead of being passed on as zero.
  throw ValueError("cannot convert " + cell.repr() + " to an integer");
}

/// Period -> lower-cased column -> what `convert` makes of each present cell.
template <class Convert>
Record byPeriod(const yahoo::Table& table, Convert convert, std::string_view skipped = {}) {
  Record out;
  for (std::size_t row = 0; row < table.rows.size(); ++row) {
    Record figures;
    for (std::size_t column = 0; column < table.columns.size(); ++column) {
      const auto key = toLower(table.columns[column]);
      // Tested before the conversion, because text such as a currency code would make a numeric
      // convert throw. The skipped name has to be given in lower case, as it is compared with the
      // lowered heading.
      if (key == skipped) continue;
      const auto& cell = table.cells[row][column];
      // A missing cell leaves no key, and a period whose cells are all missing is left out as a
      // whole below.
      if (isMissing(cell)) continue;
      figures.set(key, convert(cell));
    }
    if (!figures.empty()) out.set(table.rows[row], std::move(figures));
  }
  return out;
}

/// The "0q" row: lower-cased column -> the cell as a double, or as it is when it is no number.
Record currentQuarter(const yahoo::Table& table) {
  Record out;
  for (std::size_t row = 0; row < table.rows.size(); ++row) {
    if (table.rows[row] != "0q") continue;
    for (std::size_t column = 0; column < table.columns.size(); ++column) {
      const auto& cell = table.cells[row][column];
      if (isMissing(cell)) continue;
      // Text cells are kept instead of failing the row, so a column such as the currency does not
      // cost the estimates beside it.
      const auto number = asDouble(cell);
      out.set(toLower(table.columns[column]), number ? Value(*number) : cell);
    }
    break;
  }
  return out;
}

/// The calendar's figures under the names the result builder reads.
Record calendarRecord(const Record& calendar) {
  const auto figures = readCalendar(calendar);
  Record out;
  if (figures.nextDate) {
    out.append("next_earnings_date", figures.nextDateText());
    // The date is stored twice: as text for the result, and as a date from which build counts the
    // days.
    out.append("earnings_date_obj", *figures.nextDate);
  }
  // The names made here, such as "eps_avg" and "revenue_low", have to match those that
  // estimateRecord puts together from the same prefix.
  const auto append = [&](std::string_view prefix, const auto& estimate) {
    if (!estimate) return;
    out.append(std::string(prefix) + "_avg", estimate->avg);
    out.append(std::string(prefix) + "_high", estimate->high);
    out.append(std::string(prefix) + "_low", estimate->low);
  };
  append("eps", figures.eps);
  append("revenue", figures.revenue);
  return out;
}

/// From the current quarter's row, else from the calendar's figures, else nothing.
Value estimateRecord(const Value& quarter, const Value& calendar, std::string_view prefix) {
  // The choice is made for the row as a whole: a quarter's row with any figure wins, and a figure
  // it lacks is not filled in from the calendar.
  if (quarter.truthy()) {
    Record out{{"avg", quarter["avg"]}, {"low", quarter["low"]}, {"high", quarter["high"]}};
    if (const auto& growth = quarter["growth"]; !growth.isNull()) {
      // Growth arrives as a fraction, so 0.125 becomes 12.5. Only the quarter's row carries it;
      // the calendar's figures have no growth.
      out.append("growth_pct", roundTo(toDouble(growth) * 100.0, 2));
    }
    return out;
  }
  const auto key = [&](std::string_view which) {
    return std::string(prefix) + "_" + std::string(which);
  };
  // The average decides whether the calendar has an estimate at all; a low or a high without it is
  // ignored.
  if (calendar[key("avg")].isNull()) return {};
  return Record{{"avg", calendar[key("avg")]},
                {"low", calendar[key("low")]},
                {"high", calendar[key("high")]}};
}

}  // namespace

Record parseEpsRevisions(const yahoo::Table& table) {
  // The currency column is named because its text cannot be counted and would fail the whole
  // table.
  return byPeriod(table, [](const Value& cell) { return Value(truncated(cell)); }, "currency");
}

Record parseGrowthEstimates(const yahoo::Table& table) {
  return byPeriod(table,
                  [](const Value& cell) { return Value(roundTo(toDouble(cell) * 100.0, 2)); });
}

List parseEarningsHistory(const yahoo::Table& table) {
  List out;
  for (std::size_t row = 0; row < table.rows.size(); ++row) {
    // A row without actual earnings has not been reported and must not enter the total that the
    // beat rate divides by.
    if (isMissing(table.at(row, "epsActual"))) continue;
    const auto& surprise = table.at(row, "surprisePercent");
    // A reported quarter without a surprise stays in the list as null, so it still counts in the
    // total.
    out.emplace_back(
        Record{{"eps_surprise_pct", isMissing(surprise) ? Value() : Value(toDouble(surprise))}});
  }
  return out;
}

Value computeBeatRate(const List& history) {
  // Returning null here also keeps the division below from having a zero total.
  if (history.empty()) return {};
  std::int64_t beats = 0;
  std::int64_t misses = 0;
  for (const auto& row : history) {
    // A surprise of zero or null is neither a beat nor a miss, so the two counts need not add up
    // to the total. Surprises of 0.05, 0.02, -0.01 and null give 2 beats, 1 miss, a total of 4 and
    // 50 percent.
    const auto surprise = row["eps_surprise_pct"].number();
    if (surprise && *surprise > 0) ++beats;
    if (surprise && *surprise < 0) ++misses;
  }
  const auto total = static_cast<std::int64_t>(history.size());
  return Record{
      {"eps_beat_count", beats},
      {"eps_miss_count", misses},
      {"eps_total", total},
      {"eps_beat_pct", roundTo(static_cast<double>(beats) / static_cast<double>(total) * 100, 1)}};
}

Record fetch(yahoo::Ticker& ticker) {
  // Each source adds its key only when it has something to show, and build treats a missing key as
  // nothing found. The key names are the contract between the two functions.
  Record raw;
  const auto tag = "preview";
  guardSource(tag, "calendar", [&] {
    if (auto calendar = calendarRecord(ticker.calendar()); !calendar.empty()) {
      raw.set("calendar", std::move(calendar));
    }
  });
  guardSource(tag, "earnings_estimate", [&] {
    if (auto quarter = currentQuarter(ticker.earningsEstimate()); !quarter.empty()) {
      raw.set("eps_estimate_0q", std::move(quarter));
    }
  });
  guardSource(tag, "revenue_estimate", [&] {
    if (auto quarter = currentQuarter(ticker.revenueEstimate()); !quarter.empty()) {
      raw.set("revenue_estimate_0q", std::move(quarter));
    }
  });
  // The table is converted inside the guarded step and stored afterwards, so a cell that fails
  // leaves no half-filled entry in the record.
  guardSource(tag, "eps_revisions", [&] {
    if (const auto table = ticker.epsRevisions(); !table.empty()) {
      raw.set("eps_revisions", parseEpsRevisions(table));
    }
  });
  guardSource(tag, "growth_estimates", [&] {
    if (const auto table = ticker.growthEstimates(); !table.empty()) {
      raw.set("growth_estimates", parseGrowthEstimates(table));
    }
  });
  guardSource(tag, "earnings_history", [&] {
    if (const auto table = ticker.earningsHistory(); !table.empty()) {
      raw.set("earnings_history", parseEarningsHistory(table));
    }
  });
  return raw;
}

Record build(const std::string& symbol, const Record& raw) {
  const auto today = base::today(localZone());
  // Every part of the fetched record may be absent, so each block below appends its key only after
  // testing for a value.
  const auto& calendar = raw["calendar"];
  auto out = resultHead(symbol);
  if (const auto& next = calendar["next_earnings_date"]; next.truthy()) {
    out.append("next_earnings_date", next);
    // The day count needs the date object; the text form alone gives the date without
    // "days_until".
    if (const auto* date = calendar["earnings_date_obj"].getIf<Date>()) {
      out.append("days_until", daysBetween(today, *date));
    }
  }
  if (auto eps = estimateRecord(raw["eps_estimate_0q"], calendar, "eps"); !eps.isNull()) {
    out.append("eps_estimate", std::move(eps));
  }
  if (auto revenue = estimateRecord(raw["revenue_estimate_0q"], calendar, "revenue");
      !revenue.isNull()) {
    out.append("revenue_estimate", std::move(revenue));
  }
  for (const auto* key : {"eps_revisions", "growth_estimates"}) {
    // A table whose cells were all missing was stored as an empty record, and this test keeps it
    // out of the result.
    if (raw[key].truthy()) out.append(key, raw[key]);
  }
  if (auto rate = computeBeatRate(raw["earnings_history"].items()); rate.truthy()) {
    out.append("beat_rate", std::move(rate));
  }
  return out;
}

namespace {

// The base class receives both halves of the command as template arguments, so their signatures
// have to stay in step with what it calls.
struct IOpPreview final : SymbolReportOp<fetch, build> {
  explicit IOpPreview(host::State& state) : SymbolReportOp(state, "preview") {}
};

}  // namespace
}  // namespace preview_ops

CommandClass preview() {
  return command<preview_ops::IOpPreview>(
      {.names = {"preview"}, .category = "Live Market Quotes", .help = preview_ops::kHelp});
}

}  // namespace tessaline::cmds::fundamentals
