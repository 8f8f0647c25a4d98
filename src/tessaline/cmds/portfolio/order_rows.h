// One row of the open orders listing: the order's fields, its fill state, and what it brings in
// (a sale, or a purchase for a credit) or costs if it fills at its price. Pure functions; the
// command reads the trades and the legs of combinations and prints the rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/frame.h"
#include "base/value.h"
#include "broker/order.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::portfolio {

/// What an option leg of a combination says of itself; empty texts and 0 for any other leg.
struct LegSummary {
  std::string PC;
  std::string date;
  double strike = 0;

  bool operator==(const LegSummary&) const = default;
};

/// Reads the option part of a leg's local symbol ("SPY   250117C00590000"): six digits of
/// expiry, P or C, eight digits of strike in thousandths. Anything else gives the empty summary.
LegSummary legSummary(std::string_view localSymbol, bool futuresOption);

/// A leg as the command found it: its summary and its multiplier.
struct ComboLegInfo {
  LegSummary summary;
  double multiplier = 1;
};

/// The parts of a row that come from elsewhere than the trade itself.
struct OrderContext {
  /// The option fields that the host reads from the contract: "PC", "date", "strike".
  Record optionFields;
  /// Combination orders only: each leg in order, and the combination's display name.
  std::vector<ComboLegInfo> legs;
  std::string legsName;
};

/// Missing cells stay null until the table is formatted.
struct OrderRow {
  broker::OrderId id = 0;
  std::string sym;
  std::string occ;
  Record cells;
  /// For sorting: the unformatted values.
  Value date, strike;
  double qty = 0;
  std::string action;
  /// Whether its return and cost go into the Total: an order the gateway does not hold working
  /// (Inactive: refused, never sent, or not at the gateway) brings in and costs nothing.
  bool counted = true;
};

/// Thrown for an order whose prices or action make no sense; the listing stops.
struct OrderCheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Whether the trade's last log entry is Inactive: the gateway does not hold it working.
bool isInactive(const broker::Trade& trade);

/// "Order(orderId=5, action='BUY', ...)": the fields that are set.
std::string describe(const broker::Order& order);

/// The row of one trade, counted in the Total unless it is Inactive. Throws OrderCheckFailed for a
/// sale at a negative price (combinations aside) and for an action other than BUY or SELL.
OrderRow orderRow(const broker::Trade& trade, const OrderContext& context);

/// The columns, in the order printed after the id.
const Words& orderColumns();

/// The table labelled by order id, and the same rows as records with "id" first.
struct OrdersTable {
  Frame printed;
  List records;
};

/// Sorted by expiry, symbol, strike, quantity and action, with a "Total" row of the return and
/// cost columns of the counted rows, and every cell as printed: a missing one is an empty text.
OrdersTable ordersTable(std::vector<OrderRow> rows);

/// The trade's log, one line an entry under a heading line.
std::vector<std::string> eventLog(const OrderRow& row, const broker::Trade& trade);

}  // namespace tessaline::cmds::portfolio
