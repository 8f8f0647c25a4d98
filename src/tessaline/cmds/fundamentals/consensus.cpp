// consensus: what the analysts covering a stock expect, and which way they are moving.
#include "tessaline/cmds/fundamentals/consensus.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/number.h"
#include "feeds/yahoo/ticker.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/fundamentals/yahoo_fields.h"

namespace tessaline::cmds::fundamentals {

namespace yahoo = feeds::yahoo;

namespace consensus_ops {

namespace {

constexpr std::string_view kHelp = R"(Analyst consensus estimates and ratings summary.

    Aggregates price targets, EPS/revenue estimates, analyst ratings,
    beat/miss history, and valuation metrics from yahoo.

    Usage:
        consensus <symbol>

    Parameters:
        symbol - Stock symbol (e.g., AAPL, MSFT, NVDA)

    An EPS revision is measured against the size of the earlier estimate, so that a
    loss estimate that narrows counts as upward: -1.00 to -0.50 is +50%, not -50%.

    A yahoo that does not answer within its time-out is waited on once: the
    sources after it are skipped, each with a warning that says so.

    Examples:
        consensus AAPL
        consensus MSFT
    )";

/// The service's "no value" in a count cell: null reads as no count at all.
struct NoCount {};

/// A count cut toward zero. Null is NoCount; NaN, infinity, other text and a count that is
/// negative or beyond 64 bits fail the source.
std::int64_t countOf(const Value& cell) {
  constexpr std::string_view kWhat = "analyst count";
  // Thrown as a type of its own so that parseRatings() can tell an absent count, which gives no
  // ratings, from a malformed one, whose ValueError it lets through to the caller.
  if (cell.isNull()) throw NoCount{};
  if (const auto count = truncatedCount(cell, asDouble(cell), kWhat)) return *count;
  throw ValueError("cannot convert " + cell.repr() + " to an integer");
}

// The first match wins, and `name` must already be in lower case, as only the label is lowered.
// The exact mode matters for "buy" and "sell": a containing search for "buy" would also accept
// "strongBuy".
std::optional<std::size_t> findColumn(const yahoo::Table& table, std::string_view name,
                                      bool containing) {
  for (std::size_t at = 0; at < table.columns.size(); ++at) {
    const auto label = toLower(table.columns[at]);
    if (containing ? contains(label, name) : label == name) return at;
  }
  return std::nullopt;
}

/// The last column of that lower-cased name, as a map of names to columns keeps it.
std::optional<std::size_t> lastColumn(const yahoo::Table& table, std::string_view name) {
  // The search runs on after a hit: with the columns "Buy" and "buy" the result is 1, where
  // findColumn() would give 0.
  std::optional<std::size_t> found;
  for (std::size_t at = 0; at < table.columns.size(); ++at) {
    if (toLower(table.columns[at]) == name) found = at;
  }
  return found;
}

Value rounded(double number, int places) { return roundTo(number, places); }

}  // namespace

// Gives one record per row label, holding the row's figures by column name. Missing cells are left
// out rather than stored as null, and a row with no figures left is dropped, so the result can be
// empty even for a table that has rows.
Record parseEstimateTable(const yahoo::Table& table, bool numbersOnly) {
  Record out;
  for (std::size_t row = 0; row < table.rows.size(); ++row) {
    Record figures;
    for (std::size_t column = 0; column < table.columns.size(); ++column) {
      const auto& cell = table.cells[row][column];
      if (isMissing(cell)) continue;
      const auto number = asDouble(cell);
      // With numbersOnly a text cell is dropped; otherwise it is kept as it came.
      if (!number && numbersOnly) continue;
      // Names are lowered here because computeRevisionDirection() looks them up that way: a column
      // "30daysAgo" is found as "30daysago".
      figures.set(toLower(table.columns[column]), number ? Value(*number) : cell);
    }
    if (!figures.empty()) out.set(table.rows[row], std::move(figures));
  }
  return out;
}

List parseEarningsDates(const yahoo::Table& table) {
  List out;
  for (std::size_t row = 0; row < table.rows.size(); ++row) {
    const auto& reported = table.at(row, "Reported EPS");
    // A date with no reported figure has no result to compare with its estimate, so it is left out
    // of the history.
    if (isMissing(reported)) continue;
    const auto& label = table.rows[row];
    // The estimate and the surprise may be missing on a date that was reported, and then show as
    // null.
    const auto optional = [](const Value& cell) {
      return isMissing(cell) ? Value() : Value(toDouble(cell));
    };
    // Cuts the time off the label: "2024-05-02 16:00" gives "2024-05-02". A label without a blank
    // is kept whole, since substr() accepts npos as a length.
    out.emplace_back(Record{{"date", label.substr(0, label.find(' '))},
                            {"estimate_eps", optional(table.at(row, "EPS Estimate"))},
                            {"reported_eps", toDouble(reported)},
                            {"surprise_pct", optional(table.at(row, "Surprise(%)"))}});
  }
  return out;
}

// Reads only the first row. The answer is all or nothing: a missing column, a null count or a
// total of zero gives null, so a total is never shown that leaves a rating out.
Value parseRatings(const yahoo::Table& table) {
  if (table.rows.empty()) return {};
  const std::pair<const char*, std::optional<std::size_t>> columns[] = {
      {"strong_buy", findColumn(table, "strongbuy", true)},
      {"buy", findColumn(table, "buy", false)},
      {"hold", findColumn(table, "hold", false)},
      {"sell", findColumn(table, "sell", false)},
      {"strong_sell", findColumn(table, "strongsell", true)}};
  Record counts;
  std::int64_t total = 0;
  try {
    for (const auto& [key, column] : columns) {
      if (!column) return {};
      const auto count = countOf(table.cells[0][*column]);
      total = checkedSum(total, count, "analyst count");
      counts.append(key, count);
    }
  } catch (const NoCount&) {
    return {};
  }
  if (total == 0) return {};
  // The counts were gathered apart because the total leads the record but is known only after the
  // last of them: 5, 10, 4, 1 and 0 give total_analysts 20, then the five counts.
  Record out{{"total_analysts", total}};
  for (auto& field : counts) out.append(field.key, std::move(field.value));
  return out;
}

// Compares the net score, (buys - sells) / (buys + sells), of the first row with that of an
// earlier period. With 30 buys and 5 sells now the score is 0.714; with 26 and 8 before it was
// 0.529; the change of 0.185 reads as "upgrading".
Value computeRatingDirection(const yahoo::Table& table) {
  if (table.rows.size() < 2) return {};
  const auto strongBuy = lastColumn(table, "strongbuy");
  // Only this column is required. Any of the other three that is absent counts as zero.
  if (!strongBuy) return {};
  const std::optional<std::size_t> columns[] = {strongBuy, lastColumn(table, "buy"),
                                                lastColumn(table, "sell"),
                                                lastColumn(table, "strongsell")};
  // Holds count neither way.
  const auto netScore = [&](std::size_t row) -> Value {
    std::int64_t count[4] = {};
    for (int at = 0; at < 4; ++at) {
      if (columns[at]) count[at] = countOf(table.cells[row][*columns[at]]);
    }
    const auto kWhat = "analyst count";
    const auto buys = checkedSum(count[0], count[1], kWhat);
    const auto sells = checkedSum(count[2], count[3], kWhat);
    const auto sum = checkedSum(buys, sells, kWhat);
    // A row with nothing but holds would divide by zero. It scores an integer 0, which `shown`
    // below passes on unrounded.
    if (sum == 0) return 0;
    return static_cast<double>(buys - sells) / static_cast<double>(sum);
  };
  try {
    const auto current = netScore(0);
    // The prior row is the fourth, or the last one in a shorter table: two rows compare row 0 with
    // row 1.
    const auto prior = netScore(std::min<std::size_t>(table.rows.size() - 1, 3));
    const double change = current.asNumber() - prior.asNumber();
    // The unrounded change is tested, so 0.0304 is "upgrading" although it is shown as 0.03. A
    // change of exactly the limit is "stable".
    const auto direction = change > 0.03 ? "upgrading" : change < -0.03 ? "downgrading" : "stable";
    const auto shown = [](const Value& score) {
      return score.is<std::int64_t>() ? score : rounded(score.asNumber(), 3);
    };
    return Record{{"direction", direction},
                  {"net_score_current", shown(current)},
                  {"net_score_prior", shown(prior)},
                  {"change", rounded(change, 3)}};
  } catch (...) {
    // Any failure, a null count included, costs only the direction. fetch() has stored the ratings
    // by this time and keeps them.
    return {};
  }
}

// Reduces the two signals to one word. Either may be null: a signal without data stays "stable"
// and so leaves the verdict to the other.
Record computeRevisionDirection(const Value& epsTrend, const Value& ratingDirection) {
  std::string eps = "stable";
  std::optional<double> change30;
  std::optional<double> change90;
  if (epsTrend.truthy()) {
    const auto& quarter = epsTrend["0q"];
    // The fallback to the year goes by whole rows: a quarter that has some figures but no
    // "current" is still used, and then gives no change at all.
    const auto& period = quarter.truthy() ? quarter : epsTrend["0y"];
    const auto current = period["current"].number();
    // Divided by the base's magnitude, so a rise from a loss reads as a rise.
    const auto changeFrom = [&](const Value& base) -> std::optional<double> {
      const auto before = base.number();
      // A zero on either side gives no figure; a zero base could not be divided by.
      if (!current || !before || *current == 0 || *before == 0) return std::nullopt;
      return roundTo((*current - *before) / std::abs(*before) * 100, 2);
    };
    change30 = changeFrom(period["30daysago"]);
    change90 = changeFrom(period["90daysago"]);
    // The 90-day change alone decides the word; the 30-day one is only reported. A rise from 2.00
    // to 2.10 is 5% and "upward", while exactly 3% is still "stable".
    if (change90) eps = *change90 > 3 ? "upward" : *change90 < -3 ? "downward" : "stable";
  }
  std::string rating = "stable";
  if (const auto direction = ratingDirection["direction"].text()) rating = *direction;

  const auto lean = [](std::string_view word) {
    return word == "upgrading" || word == "upward"       ? 1
           : word == "downgrading" || word == "downward" ? -1
                                                         : 0;
  };
  const int a = lean(rating);
  const int b = lean(eps);
  // The product is negative only when the two lean opposite ways, which has to be tested first
  // because their sum is then 0 and would read as "flat". "upgrading" with a stable EPS gives 1 +
  // 0, so "rising".
  const auto overall = a * b < 0 ? "mixed" : a + b > 0 ? "rising" : a + b < 0 ? "falling" : "flat";
  Record out{{"overall", overall}, {"rating", rating}, {"eps", eps}};
  // A change that could not be computed has no key in the record, rather than a null one.
  if (change30) out.append("eps_30d_change_pct", *change30);
  if (change90) out.append("eps_90d_change_pct", *change90);
  return out;
}

// Each source has its own guarded step and writes under its own keys, so the steps share nothing
// but `raw`. The revision direction comes last because it is made from what two of them stored.
Record fetch(yahoo::Ticker& ticker) {
  Record raw;
  const auto tag = "consensus";
  guardSource(tag, "info", [&] {
    const auto info = ticker.info();
    if (info.empty()) return;
    const std::pair<const char*, const char*> keys[] = {{"target_mean_price", "targetMeanPrice"},
                                                        {"target_high_price", "targetHighPrice"},
                                                        {"target_low_price", "targetLowPrice"},
                                                        {"forward_pe", "forwardPE"},
                                                        {"market_cap", "marketCap"},
                                                        {"trailing_pe", "trailingPE"},
                                                        {"eps_ttm", "trailingEps"},
                                                        {"dividend_yield", "dividendYield"},
                                                        {"beta", "beta"},
                                                        {"sector", "sector"},
                                                        {"industry", "industry"}};
    for (const auto& [key, field] : keys) raw.set(key, info[field]);
  });
  guardSource(tag, "earnings_estimate", [&] {
    if (const auto table = ticker.earningsEstimate(); !table.empty()) {
      raw.set("earnings_estimate", parseEstimateTable(table, false));
    }
  });
  guardSource(tag, "revenue_estimate", [&] {
    if (const auto table = ticker.revenueEstimate(); !table.empty()) {
      raw.set("revenue_estimate", parseEstimateTable(table, false));
    }
  });
  guardSource(tag, "eps_trend", [&] {
    if (const auto table = ticker.epsTrend(); !table.empty()) {
      // Numbers only, since the revision percentages are computed from this table.
      raw.set("eps_trend", parseEstimateTable(table, true));
    }
  });
  guardSource(tag, "earnings_dates", [&] {
    if (const auto table = ticker.earningsDates(); !table.empty()) {
      raw.set("beat_miss", parseEarningsDates(table));
    }
  });
  guardSource(tag, "recommendations", [&] {
    const auto table = ticker.recommendations();
    if (table.empty()) return;
    // Ratings go first: a malformed count makes parseRatings() throw, which leaves this step
    // before the direction is tried.
    if (auto ratings = parseRatings(table); !ratings.isNull())
      raw.set("ratings", std::move(ratings));
    if (auto direction = computeRatingDirection(table); !direction.isNull()) {
      raw.set("rating_direction", std::move(direction));
    }
  });
  // Both references point into `raw`. They are last read while the argument of set() is computed,
  // before set() changes the record, and should not be used after it.
  const auto& trend = raw["eps_trend"];
  const auto& direction = raw["rating_direction"];
  // One signal is enough. With neither, the field is left out, as the result would otherwise be a
  // "flat" that rests on no data.
  if (trend.truthy() || !direction.isNull()) {
    raw.set("revision_direction", computeRevisionDirection(trend, direction));
  }
  return raw;
}

// Lays the fetched fields out in a fixed order, with every section appended even when it is null,
// so a reader of the report finds the same keys for any symbol.
Record build(const std::string& symbol, const Record& raw) {
  Value priceTarget;
  // The mean decides whether there is a price target at all; the high and the low may still be
  // null inside it.
  if (!raw["target_mean_price"].isNull()) {
    priceTarget = Record{{"mean", raw["target_mean_price"]},
                         {"high", raw["target_high_price"]},
                         {"low", raw["target_low_price"]}};
  }
  Value valuation;
  // Without a forward P/E the whole section is null, even when the trailing P/E or the beta is
  // known.
  if (!raw["forward_pe"].isNull()) {
    valuation = Record{{"forward_pe", raw["forward_pe"]},
                       {"trailing_pe", raw["trailing_pe"]},
                       {"market_cap", raw["market_cap"]},
                       {"eps_ttm", raw["eps_ttm"]},
                       {"dividend_yield_pct", raw["dividend_yield"]},
                       {"beta", raw["beta"]}};
  }
  auto out = resultHead(symbol);
  out.append("analyst_ratings", raw["ratings"]);
  out.append("price_target", std::move(priceTarget));
  out.append("eps_estimates", raw["earnings_estimate"]);
  out.append("revenue_estimates", raw["revenue_estimate"]);
  out.append("revision_trend", raw["eps_trend"]);
  out.append("revision_direction", raw["revision_direction"]);
  out.append("beat_miss_history", raw["beat_miss"]);
  out.append("valuation", std::move(valuation));
  out.append("sector", raw["sector"]);
  out.append("industry", raw["industry"]);
  return out;
}

namespace {

// The key names in the raw record are an agreement between fetch and build that the compiler does
// not check, so a key renamed in one has to be renamed in the other.
struct IOpConsensus final : SymbolReportOp<fetch, build> {
  explicit IOpConsensus(host::State& state) : SymbolReportOp(state, "consensus") {}
};

}  // namespace
}  // namespace consensus_ops

CommandClass consensus() {
  return command<consensus_ops::IOpConsensus>(
      {.names = {"consensus"}, .category = "Live Market Quotes", .help = consensus_ops::kHelp});
}

}  // namespace tessaline::cmds::fundamentals
