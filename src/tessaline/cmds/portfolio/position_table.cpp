/*
 * Orders position rows, lays them out as a frame that ends in a total, and picks out option rows
 * that share a symbol and expiry. Figures that are absent or not finite show blank and are skipped
 * by the money sums, while a Greek total is withheld altogether. No function keeps state, but they
 * are tied by row index: totalFrame numbers rows by their place and spreadRows returns places in
 * the same vector, so sorting has to come before both.
 */
#include "tessaline/cmds/portfolio/position_table.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/format.h"
#include "base/number.h"
#include "tessaline/cmds/portfolio/stable_order.h"

namespace tessaline::cmds::portfolio {
namespace {

// Infinity counts as unknown too, like NaN.
std::optional<double> known(double number) {
  return std::isfinite(number) ? std::optional(number) : std::nullopt;
}
std::optional<double> known(const std::optional<double>& number) {
  return number ? known(*number) : std::nullopt;
}

/// The daily figure that counts: the -1 shown while it is unknown does not.
std::optional<double> countedDaily(const PositionRow& row) {
  return row.dailyPending ? std::nullopt : known(row.dailyPNL);
}

// A missing amount becomes empty text here and in price, but plain and text give an empty Value,
// which is how an unknown Greek stays null in the returned records.
Value money(std::optional<double> amount) {
  return amount ? Value(groupedText(*amount, 2)) : Value("");
}
Value price(std::optional<double> number) { return number ? Value(*number) : Value(""); }
Value plain(double number) { return known(number) ? Value(number) : Value(); }
Value text(const std::optional<std::string>& value) { return value ? Value(*value) : Value(); }

/// Sums the figure over the rows, skipping those without one; 0 for none.
template <class Get>
double sumOf(const std::vector<PositionRow>& rows, Get get) {
  double total = 0;
  for (const auto& row : rows) {
    // One NaN would otherwise turn the whole sum into NaN. The getter may return a plain or an
    // optional figure, as known takes both.
    if (const auto figure = known(get(row))) total += *figure;
  }
  return total;
}

/// The sum of a Greek over the rows: unknown while any row's is, as a total that left one out
/// would read as the book's.
template <class Get>
std::optional<double> greekSum(const std::vector<PositionRow>& rows, Get get, int places) {
  // Deltas of 50 and NaN give no total here, where sumOf alone would give 50. With no rows the
  // result is 0.
  if (std::ranges::any_of(rows, [&](const PositionRow& row) { return !known(get(row)); })) {
    return std::nullopt;
  }
  return roundTo(sumOf(rows, get), places);
}

/// A missing cell sorts after every present one.
template <class T>
int compareMissingLast(const std::optional<T>& a, const std::optional<T>& b) {
  // Two missing cells tie, which lets the next key decide.
  if (!a || !b) return a ? -1 : b ? 1 : 0;
  return *a < *b ? -1 : *b < *a ? 1 : 0;
}

}  // namespace

const Words& positionColumns() {
  static const Words columns{"type",
                             "sym",
                             "conId",
                             "PC",
                             "date",
                             "strike",
                             "exch",
                             "position",
                             "averageCost",
                             "marketPrice",
                             "closeOrder",
                             "closeOrderValue",
                             "closeOrderProfit",
                             "marketValue",
                             "totalCost",
                             "unrealizedPNLPer",
                             "unrealizedPNL",
                             "dailyPNL",
                             "%",
                             "delta",
                             "gamma",
                             "theta",
                             "vega",
                             "dollarValue"};
  return columns;
}

void sortPositions(std::vector<PositionRow>& rows) {
  stableSortBy(rows, [](const PositionRow& a, const PositionRow& b) {
    // Dates are ISO text, so comparing them as text orders them by time.
    if (const int c = compareMissingLast(a.date, b.date)) return c < 0;
    if (a.sym != b.sym) return a.sym < b.sym;
    if (const int c = compareMissingLast(a.PC, b.PC)) return c < 0;
    // A NaN strike would tie with every number and break the consistent ordering the sort relies
    // on; known makes it a missing cell instead.
    return compareMissingLast(known(a.strike), known(b.strike)) < 0;
  });
}

std::optional<Frame> totalFrame(const std::vector<PositionRow>& rows, bool costPrice,
                                const std::vector<std::int64_t>& labels) {
  if (rows.empty()) return std::nullopt;

  struct Totals {
    double marketValue, totalCost, unrealizedPNL, dailyPNL, pct, delta, gamma, theta, vega,
        dollarValue;
  };
  // Filled by position: the order must follow the fields of Totals, and since all are doubles a
  // swap would still compile.
  const Totals sums{
      sumOf(rows, [](const auto& r) { return r.marketValue; }),
      sumOf(rows, [](const auto& r) { return r.totalCost; }),
      sumOf(rows, [](const auto& r) { return r.unrealizedPNL; }),
      sumOf(rows, countedDaily),
      sumOf(rows, [](const auto& r) { return r.pct; }),
      sumOf(rows, [](const auto& r) { return r.delta; }),
      sumOf(rows, [](const auto& r) { return r.gamma; }),
      sumOf(rows, [](const auto& r) { return r.theta; }),
      sumOf(rows, [](const auto& r) { return r.vega; }),
      sumOf(rows, [](const auto& r) { return r.dollarValue; }),
  };
  // These stay unset unless asked for, which leaves their cells in the Total row blank.
  std::optional<double> averageCostSum, marketPriceSum;
  if (costPrice) {
    // The prices carry a few places; the sum should not show the binary noise of adding them.
    averageCostSum = roundTo(sumOf(rows, [](const auto& r) { return r.averageCost; }), 8);
    marketPriceSum = roundTo(sumOf(rows, [](const auto& r) { return r.marketPrice; }), 8);
  }

  // The total return is on the mean of cost and worth, taken by size, so that a net short or a
  // credit spread gaining shows a gain. Any total of 0 keeps the plain sum of the rows.
  const double mv = sums.marketValue;
  const double tc = sums.totalCost;
  // A sum that was not asked for stands as 1, so it cannot trip the zero check. Other zeros do:
  // with stocks only, gamma sums to 0 and the return stays the plain sum.
  const std::vector<double> all{mv,
                                tc,
                                sums.unrealizedPNL,
                                sums.dailyPNL,
                                sums.pct,
                                sums.delta,
                                sums.gamma,
                                sums.theta,
                                sums.vega,
                                sums.dollarValue,
                                averageCostSum.value_or(1),
                                marketPriceSum.value_or(1)};
  double totalPct = sums.pct;
  // The last test guards the division, since value and cost can cancel out, as 500 and -500 do.
  if (std::ranges::none_of(all, [](double sum) { return sum == 0; }) && mv + tc != 0) {
    // Value -400 against cost -500 gives 100 / 450 * 100, about 22.2: a gain for a short book.
    totalPct = (mv - tc) / std::fabs((mv + tc) / 2) * 100;
  }

  // Each row's return weighted by its share of the whole cost.
  std::vector<std::optional<double>> weights(rows.size());
  double weightSum = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // With a net cost of 0 there is nothing to divide by, so each weight is 0.
    if (std::fabs(tc) > 0) {
      if (const auto pct = known(rows[i].pct)) {
        // A return of 10 on a cost of -300 within a whole cost of 1200 weighs 2.5. The whole is
        // net of shorts, so costs of 300 and -200 have shares of 3 and 2. An unknown return or
        // cost leaves the weight unset, and its cell blank.
        weights[i] = known(*pct * std::fabs(rows[i].totalCost) / std::fabs(tc));
      }
      if (weights[i]) weightSum += *weights[i];
    } else {
      weights[i] = 0.0;
    }
  }

  Words columns = positionColumns();
  columns.emplace_back("w%");
  Frame frame(columns);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const PositionRow& row = rows[i];
    Record cells;
    cells.reserve(columns.size());
    cells.append("type", row.type);
    cells.append("sym", row.sym);
    cells.append("conId", row.conId != 0 ? Value(std::to_string(row.conId)) : Value(""));
    cells.append("PC", text(row.PC));
    cells.append("date", text(row.date));
    cells.append("strike", price(known(row.strike)));
    cells.append("exch", row.exch);
    cells.append("position", std::isfinite(row.position)
                                 ? Value(formatted("{:,.10g}", row.position))
                                 : Value(""));
    cells.append("averageCost", price(known(row.averageCost)));
    cells.append("marketPrice", price(known(row.marketPrice)));
    cells.append("closeOrder", row.closeOrder);
    cells.append("closeOrderValue", row.closeOrderValue);
    cells.append("closeOrderProfit", row.closeOrderProfit);
    cells.append("marketValue", money(known(row.marketValue)));
    cells.append("totalCost", money(known(row.totalCost)));
    cells.append("unrealizedPNLPer", money(known(row.unrealizedPNLPer)));
    cells.append("unrealizedPNL", money(known(row.unrealizedPNL)));
    // A pending figure still shows as -1.00 in its row, though the total leaves it out.
    cells.append("dailyPNL", money(known(row.dailyPNL)));
    cells.append("%", money(known(row.pct)));
    cells.append("delta", plain(row.delta));
    cells.append("gamma", plain(row.gamma));
    cells.append("theta", plain(row.theta));
    cells.append("vega", plain(row.vega));
    cells.append("dollarValue", plain(row.dollarValue));
    cells.append("w%", money(weights[i]));
    // Labels, when given, must cover every row: at throws if there are fewer.
    frame.addRowSafe(labels.empty() ? static_cast<std::int64_t>(i) : labels.at(i),
                     std::move(cells));
  }

  Record total;
  total.append("conId", "");
  total.append("strike", "");
  total.append("position", "");
  total.append("averageCost", averageCostSum ? Value(*averageCostSum) : Value(""));
  total.append("marketPrice", marketPriceSum ? Value(*marketPriceSum) : Value(""));
  total.append("marketValue", money(mv));
  total.append("totalCost", money(tc));
  total.append("unrealizedPNLPer", "");
  total.append("unrealizedPNL", money(sums.unrealizedPNL));
  // Before the gateway's first daily figures arrive no row has one, and a total of 0.00 would
  // read as the account's day.
  const bool anyDaily =
      std::ranges::any_of(rows, [](const PositionRow& r) { return countedDaily(r).has_value(); });
  total.append("dailyPNL", money(anyDaily ? std::optional(sums.dailyPNL) : std::nullopt));
  total.append("%", money(known(totalPct)));
  // The rows hold Greeks to four places and money deltas to two; so do their sums.
  const auto greekTotal = [&](const char* column, auto get, int places) {
    // Summed afresh from the rows, because the figures in sums skip unknown Greeks and serve only
    // the zero check. One option without a model blanks the total of each Greek.
    const auto sum = greekSum(rows, get, places);
    total.append(column, sum ? Value(*sum) : Value());
  };
  greekTotal("delta", [](const PositionRow& r) { return r.delta; }, 4);
  greekTotal("gamma", [](const PositionRow& r) { return r.gamma; }, 4);
  greekTotal("theta", [](const PositionRow& r) { return r.theta; }, 4);
  greekTotal("vega", [](const PositionRow& r) { return r.vega; }, 4);
  greekTotal("dollarValue", [](const PositionRow& r) { return r.dollarValue; }, 2);
  total.append("w%", money(weightSum));
  frame.addRowSafe("Total", std::move(total));
  return frame;
}

std::vector<SpreadKey> findSpreads(const std::vector<PositionRow>& rows) {
  // The type is part of the key, so one OPT and one FOP with the same symbol and expiry do not
  // make a spread.
  std::map<std::pair<std::string, SpreadKey>, int> counts;
  for (const auto& row : rows) {
    if (row.date && (row.type == "OPT" || row.type == "FOP")) {
      ++counts[{row.type, SpreadKey{row.sym, *row.date}}];
    }
  }
  std::vector<SpreadKey> spreads;
  for (const auto& [key, count] : counts) {
    if (count > 1) spreads.push_back(key.second);
  }
  // Both types can yield the same key, and the map orders by type first. Sorting brings such
  // duplicates together, which unique needs, as it removes only neighbours.
  std::ranges::sort(spreads);
  const auto repeated = std::ranges::unique(spreads);
  spreads.erase(repeated.begin(), repeated.end());
  return spreads;
}

SpreadLegs spreadRows(const std::vector<PositionRow>& rows, const SpreadKey& spread) {
  SpreadLegs legs;
  for (std::size_t at = 0; at < rows.size(); ++at) {
    const PositionRow& row = rows[at];
    // Takes both types whichever one formed the spread, so more rows can come back than
    // findSpreads counted for it.
    if ((row.type == "OPT" || row.type == "FOP") && row.sym == spread.sym && row.date &&
        *row.date == spread.date) {
      legs.rows.push_back(row);
      // The label is the row's index in the whole table, the number totalFrame gives it by
      // default, so a leg carries the same label in both tables.
      legs.labels.push_back(static_cast<std::int64_t>(at));
    }
  }
  return legs;
}

}  // namespace tessaline::cmds::portfolio
