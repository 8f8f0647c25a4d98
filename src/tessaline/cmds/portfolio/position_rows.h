// One row of the positions listing: what a position cost, what it is worth, what closing it would
// bring, and its Greeks scaled by its size. Pure functions of what the account, the live quotes
// and the suggested closing price say; the command gathers those and prints the rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "broker/account.h"
#include "broker/ticker.h"
#include "tessaline/host/closing_prices.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::portfolio {

/// What one position's row is made from.
struct PositionSource {
  broker::PortfolioItem item;
  /// Places after the point in the contract's prices.
  int digits = 2;
  host::ClosingPrice close = std::vector<host::SizedPrice>{};
  /// Nothing while there is no live profit-and-loss record; NaN while its figure is unset.
  std::optional<double> dailyPnL;
  /// The option model of an option's live quote, if any.
  std::optional<broker::OptionComputation> model;
};

/// Cells that are not set, or NaN, show blank and are not summed.
struct PositionRow {
  std::string type;
  std::string sym;
  broker::ConId conId = 0;
  std::optional<std::string> PC;
  std::optional<std::string> date;
  std::optional<double> strike;
  std::string exch;
  double position = 0;
  /// Per unit; negative for a short position.
  std::optional<double> averageCost;
  /// Negative for a short position.
  std::optional<double> marketPrice;
  /// The closing price as a number, or the sized orders as one text.
  Value closeOrder;
  std::string closeOrderValue;
  std::string closeOrderProfit;
  double marketValue = kNaN;
  double totalCost = kNaN;
  double unrealizedPNLPer = kNaN;
  double unrealizedPNL = kNaN;
  std::optional<double> dailyPNL;
  /// The figure shows -1 because the broker has not sent it yet; it is not a real -1.
  bool dailyPending = false;
  /// Return on cost in percent; negated for a short position.
  std::optional<double> pct;
  double delta = 0;
  double gamma = 0;
  double theta = 0;
  double vega = 0;
  double dollarValue = 0;
};

/// The row's identity, money figures, return and Greeks.
PositionRow positionRow(const PositionSource& source);

/// "2025-01-17" for a readable expiry, nothing otherwise.
std::optional<std::string> expiryDate(std::string_view lastTradeDateOrContractMonth);

/// "PortfolioItem(contract=Stock(...), position=100.0, ...)", for log lines.
std::string describe(const broker::PortfolioItem& item);

}  // namespace tessaline::cmds::portfolio
