// earnings: the next report and how the past quarters fared against their estimates.
#include "tessaline/cmds/fundamentals/earnings.h"

#include <string>

#include "feeds/yahoo/ticker.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/fundamentals/yahoo_fields.h"

namespace tessaline::cmds::fundamentals {

namespace yahoo = feeds::yahoo;

namespace earnings_ops {

namespace {

constexpr std::string_view kHelp = R"(Earnings calendar and quarterly results history.

    Shows upcoming earnings date, EPS/revenue estimates for the next report,
    and up to 4 quarters of historical EPS actual vs estimate results.

    Usage:
        earnings <symbol>

    Parameters:
        symbol - Stock symbol (e.g., AAPL, MSFT, NVDA)

    Examples:
        earnings AAPL
        earnings MSFT
    )";

/// A cell of a column the table may lack: `fallback` then.
const Value& cellOr(const yahoo::Table& table, std::size_t row, std::string_view column,
                    const Value& fallback) {
  // The column is looked up before the cell is read, so the optional columns go through here. The
  // result is a reference into the table or to `fallback` itself, so both must outlive its use; a
  // temporary passed as `fallback` would dangle.
  return table.column(column) ? table.at(row, column) : fallback;
}

}  // namespace

// Rows keep the order of the table. A row with no actual figure is skipped entirely, so the length
// of the result is the number of quarters that reported, which computeBeatRate then uses as its
// total.
List parseEarningsHistory(const yahoo::Table& table) {
  static const Value kZero = 0;
  List out;
  for (std::size_t row = 0; row < table.rows.size(); ++row) {
    const auto& actual = table.at(row, "epsActual");
    if (isMissing(actual)) continue;
    const auto& label = table.rows[row];
    // The label is cut at its first space: "2024-03-31 00:00:00" gives "2024-03-31". With no
    // space, find returns npos and substr keeps the whole label.
    Record quarter{{"quarter_end", label.substr(0, label.find(' '))},
                   {"eps_actual", toDouble(actual)}};
    // The three estimate fields go in together or not at all. A quarter with an estimate in a
    // table that lacks the difference or surprise column gets 0 for that field.
    if (const auto& estimate = table.at(row, "epsEstimate"); !isMissing(estimate)) {
      quarter.append("eps_estimate", toDouble(estimate));
      quarter.append("eps_difference", toDouble(cellOr(table, row, "epsDifference", kZero)));
      quarter.append("eps_surprise_pct", toDouble(cellOr(table, row, "surprisePercent", kZero)));
    }
    out.emplace_back(std::move(quarter));
  }
  return out;
}

Value computeBeatRate(const List& history) {
  // Leaving here on an empty list also keeps `total` from being zero in the division below.
  if (history.empty()) return {};
  std::int64_t beats = 0;
  std::int64_t misses = 0;
  for (const auto& row : history) {
    // A quarter without a surprise figure reads as 0, which counts neither as a beat nor as a miss
    // but stays in the total.
    const double surprise = row["eps_surprise_pct"].number().value_or(0);
    if (surprise > 0) ++beats;
    if (surprise < 0) ++misses;
  }
  const auto total = static_cast<std::int64_t>(history.size());
  // The share is taken over all rows, not over beats plus misses. Surprises of 0.05, -0.02, 0 and
  // one absent give 1 beat, 1 miss, a total of 4 and 25.0 percent.
  return Record{
      {"eps_beat_count", beats},
      {"eps_miss_count", misses},
      {"eps_total", total},
      {"eps_beat_pct", roundTo(static_cast<double>(beats) / static_cast<double>(total) * 100, 1)}};
}

Record fetch(yahoo::Ticker& ticker) {
  Record raw;
  guardSource("earnings", "calendar", [&] {
    const auto figures = readCalendar(ticker.calendar());
    // This leaves only the lambda: the "calendar" key stays unset, build then skips the calendar
    // fields, and the history below is still read.
    if (figures.empty()) return;
    Record calendar;
    if (figures.nextDate) calendar.append("next_earnings_date", figures.nextDateText());
    if (figures.eps) calendar.append("eps_estimate", figures.eps->record());
    if (figures.revenue) calendar.append("revenue_estimate", figures.revenue->record());
    raw.set("calendar", std::move(calendar));
  });
  guardSource("earnings", "earnings_history", [&] {
    if (const auto table = ticker.earningsHistory(); !table.empty()) {
      raw.set("earnings_history", parseEarningsHistory(table));
    }
  });
  return raw;
}

Record build(const std::string& symbol, const Record& raw) {
  auto out = resultHead(symbol);
  if (const auto& calendar = raw["calendar"]; calendar.truthy()) {
    // fetch stores only the figures it found, but all three keys are written here once the
    // calendar holds anything.
    out.append("next_earnings_date", calendar["next_earnings_date"]);
    out.append("next_eps_estimate", calendar["eps_estimate"]);
    out.append("next_revenue_estimate", calendar["revenue_estimate"]);
  }
  const auto& history = raw["earnings_history"].items();
  if (!history.empty()) out.append("quarterly", history);
  // The rate is null exactly when the history is empty, so "quarterly" and "beat_rate" appear
  // together or not at all.
  if (auto rate = computeBeatRate(history); !rate.isNull())
    out.append("beat_rate", std::move(rate));
  return out;
}

namespace {

struct IOpEarnings final : SymbolReportOp<fetch, build> {
  explicit IOpEarnings(host::State& state) : SymbolReportOp(state, "earnings") {}
};

}  // namespace
}  // namespace earnings_ops

CommandClass earnings() {
  return command<earnings_ops::IOpEarnings>(
      {.names = {"earnings"}, .category = "Live Market Quotes", .help = earnings_ops::kHelp});
}

}  // namespace tessaline::cmds::fundamentals
