// Orders, their status as the gateway reports it, and the trades that tie the two together.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/decimal.h"
#include "base/number.h"
#include "broker/contract.h"
#include "broker/prelude.h"

namespace broker {

using OrderId = std::int64_t;

struct TagValue {
  std::string tag;
  std::string value;

  bool operator==(const TagValue&) const = default;
};

/// An instruction to the broker. Prices and quantities are exact decimals; a price that the order
/// type does not use stays zero and is sent as unset.
struct Order {
  /// Given by the client when it places the order; zero before.
  OrderId orderId = 0;
  /// The client that placed it; orders made by hand at the gateway have 0.
  int clientId = 0;
  std::int64_t permId = 0;
  /// The order this one waits for, as in a bracket; zero for none.
  OrderId parentId = 0;
  /// "BUY" or "SELL".
  std::string action;
  Decimal totalQuantity;
  /// "LMT", "MKT", "STP", "STP LMT", "REL", "TRAIL", "TRAIL LIMIT", "MOC", "LOC", "MIDPRICE", ...
  std::string orderType = "LMT";
  Decimal lmtPrice;
  /// The stop price of stops, the offset of relative and trailing orders.
  Decimal auxPrice;
  /// "DAY", "GTC", "IOC", "GTD", "OPG", "FOK", "DTC".
  std::string tif = "DAY";
  bool outsideRth = false;
  /// False holds the order at the gateway without sending it on.
  bool transmit = true;
  std::string account;
  std::string orderRef;
  std::string ocaGroup;
  /// "Adaptive", "Vwap", ... with their parameters.
  std::string algoStrategy;
  std::vector<TagValue> algoParams;
  /// The volatility of a VOL order, as a percent.
  double volatility = kNaN;
  /// The money amount of a cash-quantity order.
  double cashQty = kNaN;
  double trailStopPrice = kNaN;
  double trailingPercent = kNaN;

  bool isBuy() const { return action == "BUY"; }
  /// The quantity with its sign: negative for a sale.
  Decimal signedQuantity() const;
};

/// Whether the order type reads `lmtPrice` and `auxPrice`.
bool usesLimitPrice(std::string_view orderType);
bool usesAuxPrice(std::string_view orderType);

/// Whether the order carries a limit or aux price at all: one its type reads, or one given
/// though the type does not read it. A midpoint or relative order's cap is optional, and zero
/// there means no cap; a limit of zero is a price (a spread may trade at even). A price that is
/// not carried goes out as an empty field and is shown as none.
bool carriesLimitPrice(const Order& order);
bool carriesAuxPrice(const Order& order);

/// Whether the aux price of this order type is an offset from the market (relative and trailing
/// orders), not a price of its own (a stop, a trigger).
bool auxIsOffset(std::string_view orderType);

/// "BUY 10 LMT 230.00", "SELL 100 MIDPRICE", "SELL 100 STP stop 95.00", "BUY 5 STP LMT 231.00
/// stop 230.50": side, quantity, type and the prices it carries, the stop (or trigger, or
/// offset) named as such.
std::string orderSummary(const Order& order);

/// "3, 7-9, 12": the ids in order, runs of consecutive ones as ranges.
std::string idRuns(std::vector<OrderId> ids);

/// "PendingSubmit", "PreSubmitted", "Submitted", "Filled", "Cancelled", "ApiCancelled",
/// "PendingCancel", "Inactive", ...
struct OrderStatus {
  OrderId orderId = 0;
  std::string status = "PendingSubmit";
  Decimal filled;
  Decimal remaining;
  double avgFillPrice = 0;
  std::int64_t permId = 0;
  OrderId parentId = 0;
  double lastFillPrice = 0;
  int clientId = 0;
  std::string whyHeld;
  double mktCapPrice = 0;
};

/// Whether no more can happen to an order in this state.
bool isDoneStatus(std::string_view status);

struct Execution {
  std::string execId;
  Instant time;
  std::string account;
  std::string exchange;
  /// "BOT" or "SLD".
  std::string side;
  Decimal shares;
  double price = 0;
  std::int64_t permId = 0;
  int clientId = 0;
  OrderId orderId = 0;
  Decimal cumQty;
  double avgPrice = 0;
  std::string orderRef;
};

struct CommissionReport {
  std::string execId;
  double commission = kNaN;
  std::string currency;
  double realizedPNL = kNaN;
};

struct Fill {
  Contract contract;
  Execution execution;
  CommissionReport commissionReport;
  Instant time;
};

/// One change of a trade's state; `errorCode` is set when the broker refused something.
struct TradeLogEntry {
  Instant time;
  std::string status;
  std::string message;
  int errorCode = 0;
};

/// An order with its contract and everything that has happened to it. The client keeps it up to
/// date on the loop thread; holders only read it.
struct Trade {
  Contract contract;
  Order order;
  OrderStatus orderStatus;
  std::vector<Fill> fills;
  /// Never empty: the first entry is the trade's creation.
  std::vector<TradeLogEntry> log;

  bool isActive() const { return !isDoneStatus(orderStatus.status); }
  bool isDone() const { return isDoneStatus(orderStatus.status); }
  Decimal filled() const;
  Decimal remaining() const;
};

using TradePtr = std::shared_ptr<Trade>;

/// Whether `trade` is a child that still waits for its parent, one of `trades` that has filled
/// nothing yet. Such an order works only once the parent fills, so until then it closes nothing,
/// whatever status the gateway gives it ("PreSubmitted", or "Submitted" as some give).
bool waitsOnParent(const Trade& trade, const std::vector<TradePtr>& trades);

}  // namespace broker
