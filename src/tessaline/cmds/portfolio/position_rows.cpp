/*
 * Turns what is known about one position into one table row. positionRow sets the identity and
 * money cells itself, then hands the same row to three helpers that fill in the closing figures,
 * the return with unit cost, and the Greeks. Two of them read the type already stored in the row,
 * and one flips the sign of the stored price, so the order of the steps matters. No state is kept
 * between rows; the only side effects are log lines.
 */
#include "tessaline/cmds/portfolio/position_rows.h"

#include <fmt/format.h>

#include <cmath>

#include "base/calendar.h"
#include "base/log.h"
#include "base/number.h"
#include "base/overloaded.h"
#include "base/text.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::portfolio {
namespace {

using broker::Kind;

/// The contract's multiplier, or `fallback` when it has none.
double multiplierOr(const broker::Contract& contract, double fallback) {
  if (contract.multiplier.empty()) return fallback;
  // A multiplier text that cannot be read as a number also gives the fallback.
  return parseNumber(contract.multiplier).value_or(fallback);
}

std::string money(double amount) { return groupedText(amount, 2); }

/// What selling or buying back the position would bring, and its profit against the cost.
void closingFigures(const PositionSource& source, double priceMultiplier, PositionRow& row) {
  const auto& item = source.item;
  const bool isLong = item.position > 0;
  // Value and cost are added for a long position and subtracted for a short one: a long with value
  // -1100 and cost 1000 gives 100, a short with cost 800 and value 500 gives 300.
  const auto profit = [&](double value, double cost) {
    return isLong ? -(value + cost) : cost - value;
  };
  std::visit(
      Overloaded{
          [&](double close) {
            const double value = (close * item.position) * priceMultiplier;
            // averageCost already includes the multiplier, so only the price is scaled: 3
            // contracts closing at 2.5 with multiplier 100 are worth 750.
            const double cost = item.averageCost * item.position;
            row.closeOrder = close;
            row.closeOrderValue = money(value);
            row.closeOrderProfit = money(profit(value, cost));
          },
          [&](const std::vector<host::SizedPrice>& orders) {
            Words sides, values, profits;
            // Each order is valued on its own size, not the position's. Without orders all three
            // cells become empty text.
            for (const auto& [size, price] : orders) {
              const double value = (size * price) * priceMultiplier;
              const double cost = item.averageCost * size;
              sides.push_back(fmt::format("({}, {})", shortestText(size), shortestText(price)));
              values.push_back(money(value));
              profits.push_back(money(profit(value, cost)));
            }
            row.closeOrder = join(sides, " ");
            row.closeOrderValue = join(values, " ");
            row.closeOrderProfit = join(profits, " ");
          },
      },
      source.close);
}

/// Return on cost and the cost of one unit; a combination has neither.
void returnAndUnitCost(const PositionSource& source, double priceMultiplier, PositionRow& row) {
  const auto& item = source.item;
  const double average = item.averageCost;
  const int places = source.digits + 1;
  const auto percent = [&](double worth) -> double {
    // NaN for a zero cost avoids a division by zero and shows blank.
    return average != 0 ? (worth - average) / average * 100 : kNaN;
  };
  if (row.type == "BAG") {
    log::info("available: {}", describe(item));
  } else if (row.type == "FUT" || row.type == "OPT" || row.type == "FOP") {
    // The price is per unit but the cost per contract: price 3, multiplier 100 and average 250
    // give a return of 20 percent and a unit cost of 2.5.
    row.pct = percent(item.marketPrice * priceMultiplier);
    row.averageCost = roundTo(average / priceMultiplier, places);
  } else {
    row.pct = percent(item.marketPrice);
    row.averageCost = roundTo(average, places);
  }
  // A price rise is a loss when short, so a return of 20 becomes -20. The cells a combination left
  // unset are skipped.
  if (item.position < 0) {
    const auto negate = [](std::optional<double>& cell) {
      if (cell) *cell = -*cell;
    };
    negate(row.pct);
    negate(row.averageCost);
    negate(row.marketPrice);
  }
}

/// A model value to four places: NaN while it has not come, so that no view shows an unknown
/// Greek as 0.0.
double modelValue(double value) { return std::isfinite(value) ? roundTo(value, 4) : kNaN; }

void greeks(const PositionSource& source, PositionRow& row) {
  const auto& item = source.item;
  struct PerUnit {
    double delta = 0, gamma = 0, theta = 0, vega = 0;
  } unit;
  double multiplier = multiplierOr(item.contract, 1);
  double underlying = 0;
  if (row.type == "OPT" || row.type == "FOP") {
    multiplier = multiplierOr(item.contract, 100);
    underlying = item.marketPrice;
    // Until a model arrives the Greeks are unknown rather than 0, and the NaN carries through the
    // products below into dollarValue.
    unit = {kNaN, kNaN, kNaN, kNaN};
    if (const auto& model = source.model) {
      unit = {modelValue(model->delta), modelValue(model->gamma), modelValue(model->theta),
              modelValue(model->vega)};
      if (std::isfinite(model->undPrice) && model->undPrice != 0) underlying = model->undPrice;
    }
  } else if (row.type == "STK") {
    unit.delta = 1.0;
    underlying = item.marketPrice;
  }
  const auto scaled = [&](double perUnit) {
    // The size keeps its sign: a delta of 0.5 on -2 contracts of 100 gives -100.
    return roundTo(perUnit * item.position * multiplier, 4);
  };
  row.delta = scaled(unit.delta);
  row.gamma = scaled(unit.gamma);
  row.theta = scaled(unit.theta);
  row.vega = scaled(unit.vega);
  row.dollarValue = roundTo(row.delta * underlying, 2);
}

}  // namespace

std::optional<std::string> expiryDate(std::string_view lastTradeDateOrContractMonth) {
  const auto date = parseDate(lastTradeDateOrContractMonth);
  if (!date) return std::nullopt;
  return isoDate(*date);
}

std::string describe(const broker::PortfolioItem& item) {
  return fmt::format(
      "PortfolioItem(contract={}, position={}, marketPrice={}, marketValue={}, averageCost={}, "
      "unrealizedPNL={}, realizedPNL={}, account='{}')",
      broker::describe(item.contract), shortestText(item.position), shortestText(item.marketPrice),
      shortestText(item.marketValue), shortestText(item.averageCost),
      shortestText(item.unrealizedPNL), shortestText(item.realizedPNL), item.account);
}

PositionRow positionRow(const PositionSource& source) {
  const auto& item = source.item;
  const auto& contract = item.contract;
  PositionRow row;
  row.conId = contract.conId;
  row.type = contract.secType;
  row.sym = contract.symbol;

  const Kind kind = contract.kind();
  if (kind == Kind::option || kind == Kind::warrant || kind == Kind::futuresOption) {
    row.date = expiryDate(contract.lastTradeDateOrContractMonth);
    // The row is kept without a date; it then sorts after the dated ones, and findSpreads passes
    // over it.
    if (!row.date) log::error("Row didn't have a good date? {}", describe(item));
    row.strike = contract.strike;
    row.PC = contract.right;
  }
  row.exch = std::string(firstCodePoints(contract.primaryExchange, 3));
  row.position = item.position;
  row.marketPrice = roundTo(item.marketPrice, source.digits + 1);

  const double priceMultiplier = multiplierOr(contract, 1);
  closingFigures(source, priceMultiplier, row);
  row.marketValue = item.marketValue;
  // Signed like the position: -2 at 250 costs -500.
  row.totalCost = item.averageCost * item.position;
  // Dividing by the size without its sign keeps the sign of the profit: -60 on -3 units is -20
  // each.
  row.unrealizedPNLPer = item.position != 0 ? item.unrealizedPNL / std::fabs(item.position) : kNaN;
  row.unrealizedPNL = item.unrealizedPNL;
  if (source.dailyPnL) {
    // An unset figure shows -1 with the flag raised, which lets the table leave it out of its
    // total. Without a live record the cell stays empty.
    row.dailyPending = !host::isset(*source.dailyPnL);
    row.dailyPNL = row.dailyPending ? -1.0 : *source.dailyPnL;
  }

  returnAndUnitCost(source, priceMultiplier, row);
  greeks(source, row);
  return row;
}

}  // namespace tessaline::cmds::portfolio
