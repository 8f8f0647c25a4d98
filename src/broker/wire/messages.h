// Every message this code sends or receives, each described once for both directions. The layouts
// are those of protocol version 176 (see frame.h); ids and versions are the gateway's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "broker/account.h"
#include "broker/contract.h"
#include "broker/order.h"
#include "broker/prelude.h"
#include "broker/ticker.h"
#include "broker/wire/fields.h"

namespace broker::wire {

// --- Contract layouts shared by several messages

/// The layout of requests: id, terms, both exchanges, local symbol and class.
template <class Io>
void describeRequestContract(Io& io, Contract& c) {
  io(c.conId), io(c.symbol), io(c.secType), io(c.lastTradeDateOrContractMonth), io(c.strike);
  io(c.right), io(c.multiplier), io(c.exchange), io(c.primaryExchange), io(c.currency);
  io(c.localSymbol), io(c.tradingClass);
}

/// The layout of open orders, executions and positions: no primary exchange.
template <class Io>
void describeReportedContract(Io& io, Contract& c) {
  io(c.conId), io(c.symbol), io(c.secType), io(c.lastTradeDateOrContractMonth), io(c.strike);
  io(c.right), io(c.multiplier), io(c.exchange), io(c.currency), io(c.localSymbol);
  io(c.tradingClass);
}

template <class Io>
void describeComboLegs(Io& io, Contract& c) {
  io.list(c.comboLegs, [&](auto& leg) {
    io(leg.conId), io(leg.ratio), io(leg.action), io(leg.exchange);
    if constexpr (!Io::reading) {
      io.pad("0"), io.pad("0"), io.pad(""), io.pad("-1");  // open/close, short sale slot, ...
    } else {
      io.pad(), io.pad(), io.pad(), io.pad();
    }
  });
}

/// An order's limit and aux prices. A price the order does not carry goes out as an empty field,
/// and an empty field reads as zero, as the order commands show it.
template <class Io>
void describeOrderPrices(Io& io, Order& o) {
  if constexpr (Io::reading) {
    double limit = 0, aux = 0;
    io.unset(limit), io.unset(aux);
    o.lmtPrice = std::isnan(limit) ? Decimal() : Decimal::shortest(limit);
    o.auxPrice = std::isnan(aux) ? Decimal() : Decimal::shortest(aux);
  } else {
    carriesLimitPrice(o) ? io(o.lmtPrice) : io.pad();
    carriesAuxPrice(o) ? io(o.auxPrice) : io.pad();
  }
}

/// A reported order's volatility fields: the volatility, its type, the delta-neutral order type and
/// price with the `neutralFields` fields that come only with a type, and how the price is kept up.
template <class Io>
void describeVolatility(Io& io, Order& o, int neutralFields) {
  io.unset(o.volatility);
  io.pad("0");  // volatility type
  std::string deltaNeutralType;
  io(deltaNeutralType);
  io.pad();  // delta-neutral price
  if (!deltaNeutralType.empty()) {
    for (int i = 0; i < neutralFields; ++i) io.pad();
  }
  io.pad("0"), io.pad("0");  // continuous update, reference price type
}

/// A reported order's combination: the legs' description, the legs, their prices and the smart
/// routing parameters, then the scale fields.
template <class Io>
void describeReportedLegsAndScale(Io& io, Contract& c) {
  io.pad();  // combination legs description
  std::vector<ComboLeg> legs = c.comboLegs;
  io.list(legs, [&](auto& leg) {
    io(leg.conId), io(leg.ratio), io(leg.action), io(leg.exchange);
    if constexpr (Io::reading) {
      io.pad(), io.pad(), io.pad(), io.pad();
    } else {
      io.pad("0"), io.pad("0"), io.pad(), io.pad("-1");
    }
  });
  if constexpr (Io::reading) c.comboLegs = std::move(legs);
  std::vector<double> legPrices;
  io.list(legPrices, [&](auto& price) { io(price); });
  std::vector<TagValue> routing;
  io.list(routing, [&](auto& param) { io(param.tag), io(param.value); });
  io.pad(), io.pad();  // scale sizes
  double scaleIncrement = kNaN;
  io.unset(scaleIncrement);
  if (scaleIncrement > 0) {
    for (int i = 0; i < 7; ++i) io.pad();
  }
}

/// The algorithm and its parameters, which come only with an algorithm.
template <class Io>
void describeAlgo(Io& io, Order& o) {
  io(o.algoStrategy);
  if (!o.algoStrategy.empty()) {
    io.list(o.algoParams, [&](auto& param) { io(param.tag), io(param.value); });
  }
}

// --- Sent by the client

struct StartApi {
  static constexpr int kId = 71, kVersion = 2;
  int clientId = 0;
  std::string optionalCapabilities;
};
template <class Io>
void describe(Io& io, StartApi& m) {
  io(m.clientId), io(m.optionalCapabilities);
}

struct ReqMktData {
  static constexpr int kId = 1, kVersion = 11;
  int tickerId = 0;
  Contract contract;
  std::string genericTickList;
  bool snapshot = false;
  bool regulatorySnapshot = false;
};
template <class Io>
void describe(Io& io, ReqMktData& m) {
  io(m.tickerId);
  describeRequestContract(io, m.contract);
  if (m.contract.secType == "BAG") {
    io.list(m.contract.comboLegs,
            [&](auto& leg) { io(leg.conId), io(leg.ratio), io(leg.action), io(leg.exchange); });
  }
  io.pad("0");  // no delta-neutral contract
  io(m.genericTickList), io(m.snapshot), io(m.regulatorySnapshot);
  io.pad();  // options
}

struct CancelMktData {
  static constexpr int kId = 2, kVersion = 2;
  int tickerId = 0;
};
template <class Io>
void describe(Io& io, CancelMktData& m) {
  io(m.tickerId);
}

/// The client's order with the broker's many other order fields left at their defaults.
struct PlaceOrder {
  static constexpr int kId = 3, kVersion = 0;
  OrderId orderId = 0;
  Contract contract;
  Order order;
};
template <class Io>
void describe(Io& io, PlaceOrder& m) {
  Contract& c = m.contract;
  Order& o = m.order;
  io(m.orderId);
  describeRequestContract(io, c);
  io.pad(), io.pad();  // security id type and id
  io(o.action), io(o.totalQuantity), io(o.orderType);
  describeOrderPrices(io, o);
  io(o.tif), io(o.ocaGroup), io(o.account);
  io.pad();     // open/close
  io.pad("0");  // origin: customer
  io(o.orderRef), io(o.transmit), io(o.parentId);
  io.pad("0"), io.pad("0"), io.pad("0");  // block order, sweep to fill, display size
  io.pad("0");                            // trigger method
  io(o.outsideRth);
  io.pad("0");  // hidden
  if (c.secType == "BAG") {
    describeComboLegs(io, c);
    io.pad("0");  // leg prices
    io.pad("0");  // smart routing parameters
  }
  io.pad();                                          // shares allocation
  io.pad("0"), io.pad(), io.pad();                   // discretionary amount, good after, good till
  io.pad(), io.pad(), io.pad(), io.pad();            // financial advisor fields
  io.pad();                                          // model code
  io.pad("0"), io.pad(), io.pad("-1");               // short sale slot, location, exempt code
  io.pad("0"), io.pad(), io.pad();                   // oca type, rule 80A, settling firm
  io.pad("0"), io.pad(), io.pad();                   // all or none, minimum quantity, % offset
  io.pad("0"), io.pad("0"), io.pad();                // e-trade only, firm quote only, NBBO cap
  io.pad("0");                                       // auction strategy
  io.pad(), io.pad(), io.pad(), io.pad(), io.pad();  // box order prices and ranges
  io.pad("0");                                       // override percentage constraints
  io.unset(o.volatility);
  io.pad(), io.pad(), io.pad();  // volatility type, delta-neutral order type and price
  io.pad("0"), io.pad();         // continuous update, reference price type
  io.unset(o.trailStopPrice), io.unset(o.trailingPercent);
  io.pad(), io.pad(), io.pad();     // scale sizes and increment
  io.pad(), io.pad(), io.pad();     // scale table, active start and stop
  io.pad();                         // hedge type
  io.pad("0"), io.pad(), io.pad();  // opt out of smart routing, clearing account and intent
  io.pad("0");                      // not held
  io.pad("0");                      // no delta-neutral contract
  describeAlgo(io, o);
  io.pad();                               // algo id
  io.pad("0");                            // what if
  io.pad();                               // miscellaneous options
  io.pad("0"), io.pad("0"), io.pad("0");  // solicited, randomize size and price
  io.pad("0");                            // conditions
  io.pad(), io.pad(), io.pad(), io.pad(), io.pad(), io.pad(), io.pad("0");  // adjustments
  io.pad(), io.pad(), io.pad();  // external operator, soft dollar tier name and value
  io.unset(o.cashQty);
  io.pad(), io.pad(), io.pad(), io.pad();  // MiFID II fields
  io.pad("0"), io.pad("0"), io.pad("0");   // hedge auto price, OMS container, up to limit
  io.pad(), io.pad(), io.pad();            // price management algo, duration, post to ATS
  io.pad("0"), io.pad("0"), io.pad();      // auto cancel parent, error override, manual time
  if (o.orderType == "PEG MID") io.pad(), io.pad();  // mid offsets
}

struct CancelOrder {
  static constexpr int kId = 4, kVersion = 1;
  OrderId orderId = 0;
  std::string manualOrderCancelTime;
};
template <class Io>
void describe(Io& io, CancelOrder& m) {
  io(m.orderId), io(m.manualOrderCancelTime);
}

/// Messages that are only an id, a version and perhaps one request id.
template <int kMessageId, int kMessageVersion>
struct Simple {
  static constexpr int kId = kMessageId, kVersion = kMessageVersion;
};
template <class Io, int kMessageId, int kMessageVersion>
void describe(Io&, Simple<kMessageId, kMessageVersion>&) {}

template <int kMessageId, int kMessageVersion>
struct WithRequestId {
  static constexpr int kId = kMessageId, kVersion = kMessageVersion;
  int reqId = 0;
};
template <class Io, int kMessageId, int kMessageVersion>
void describe(Io& io, WithRequestId<kMessageId, kMessageVersion>& m) {
  io(m.reqId);
}

using ReqOpenOrders = Simple<5, 1>;
using ReqAllOpenOrders = Simple<16, 1>;
using ReqManagedAccounts = Simple<17, 1>;
using ReqPositions = Simple<61, 1>;
using ReqCurrentTime = Simple<49, 1>;
using CancelHistoricalData = WithRequestId<25, 1>;
using CancelFundamentalData = WithRequestId<53, 1>;
using CancelPnL = WithRequestId<93, 0>;
using CancelPnLSingle = WithRequestId<95, 0>;

/// The orders the gateway has finished with today, of every client; `apiOnly` leaves out those
/// made by hand.
struct ReqCompletedOrders {
  static constexpr int kId = 99, kVersion = 0;
  bool apiOnly = false;
};
template <class Io>
void describe(Io& io, ReqCompletedOrders& m) {
  io(m.apiOnly);
}

struct ReqAccountUpdates {
  static constexpr int kId = 6, kVersion = 2;
  bool subscribe = true;
  std::string account;
};
template <class Io>
void describe(Io& io, ReqAccountUpdates& m) {
  io(m.subscribe), io(m.account);
}

struct ReqExecutions {
  static constexpr int kId = 7, kVersion = 3;
  int reqId = 0;
  int clientId = 0;
  std::string account, time, symbol, secType, exchange, side;
};
template <class Io>
void describe(Io& io, ReqExecutions& m) {
  io(m.reqId), io(m.clientId), io(m.account), io(m.time), io(m.symbol), io(m.secType);
  io(m.exchange), io(m.side);
}

struct ReqContractDetails {
  static constexpr int kId = 9, kVersion = 8;
  int reqId = 0;
  Contract contract;
  bool includeExpired = false;
};
template <class Io>
void describe(Io& io, ReqContractDetails& m) {
  io(m.reqId);
  describeRequestContract(io, m.contract);
  io(m.includeExpired);
  io.pad(), io.pad(), io.pad();  // security id type and id, issuer id
}

struct ReqMktDepth {
  static constexpr int kId = 10, kVersion = 5;
  int tickerId = 0;
  Contract contract;
  int numRows = 5;
  bool isSmartDepth = false;
};
template <class Io>
void describe(Io& io, ReqMktDepth& m) {
  io(m.tickerId);
  describeRequestContract(io, m.contract);
  io(m.numRows), io(m.isSmartDepth);
  io.pad();  // options
}

struct CancelMktDepth {
  static constexpr int kId = 11, kVersion = 1;
  int tickerId = 0;
  bool isSmartDepth = false;
};
template <class Io>
void describe(Io& io, CancelMktDepth& m) {
  io(m.tickerId), io(m.isSmartDepth);
}

struct ReqHistoricalData {
  static constexpr int kId = 20, kVersion = 0;
  int reqId = 0;
  Contract contract;
  bool includeExpired = false;
  std::string endDateTime, barSizeSetting, durationStr;
  bool useRTH = false;
  std::string whatToShow = "TRADES";
  int formatDate = 1;
  bool keepUpToDate = false;
};
template <class Io>
void describe(Io& io, ReqHistoricalData& m) {
  io(m.reqId);
  describeRequestContract(io, m.contract);
  io(m.includeExpired), io(m.endDateTime), io(m.barSizeSetting), io(m.durationStr);
  io(m.useRTH), io(m.whatToShow), io(m.formatDate);
  if (m.contract.secType == "BAG") {
    io.list(m.contract.comboLegs,
            [&](auto& leg) { io(leg.conId), io(leg.ratio), io(leg.action), io(leg.exchange); });
  }
  io(m.keepUpToDate);
  io.pad();  // chart options
}

struct ReqFundamentalData {
  static constexpr int kId = 52, kVersion = 2;
  int reqId = 0;
  Contract contract;
  std::string reportType;
};
template <class Io>
void describe(Io& io, ReqFundamentalData& m) {
  Contract& c = m.contract;
  io(m.reqId), io(c.conId), io(c.symbol), io(c.secType), io(c.exchange), io(c.primaryExchange);
  io(c.currency), io(c.localSymbol), io(m.reportType);
  io.pad();  // options
}

struct ReqSecDefOptParams {
  static constexpr int kId = 78, kVersion = 0;
  int reqId = 0;
  std::string underlyingSymbol, futFopExchange, underlyingSecType;
  ConId underlyingConId = 0;
};
template <class Io>
void describe(Io& io, ReqSecDefOptParams& m) {
  io(m.reqId), io(m.underlyingSymbol), io(m.futFopExchange), io(m.underlyingSecType);
  io(m.underlyingConId);
}

struct ReqMarketRule {
  static constexpr int kId = 91, kVersion = 0;
  int marketRuleId = 0;
};
template <class Io>
void describe(Io& io, ReqMarketRule& m) {
  io(m.marketRuleId);
}

struct ReqPnL {
  static constexpr int kId = 92, kVersion = 0;
  int reqId = 0;
  std::string account, modelCode;
};
template <class Io>
void describe(Io& io, ReqPnL& m) {
  io(m.reqId), io(m.account), io(m.modelCode);
}

struct ReqPnLSingle {
  static constexpr int kId = 94, kVersion = 0;
  int reqId = 0;
  std::string account, modelCode;
  ConId conId = 0;
};
template <class Io>
void describe(Io& io, ReqPnLSingle& m) {
  io(m.reqId), io(m.account), io(m.modelCode), io(m.conId);
}

// --- Sent by the gateway

/// The gateway's first frame, which has no message id.
struct ServerHello {
  int serverVersion = 0;
  std::string connectionTime;
};

struct TickPrice {
  static constexpr int kId = 1, kVersion = 6;
  int tickerId = 0;
  int field = 0;
  double price = 0;
  double size = kNaN;
  int attrMask = 0;
};
template <class Io>
void describe(Io& io, TickPrice& m) {
  io(m.tickerId), io(m.field), io(m.price), io.unset(m.size), io(m.attrMask);
}

struct TickSize {
  static constexpr int kId = 2, kVersion = 6;
  int tickerId = 0;
  int field = 0;
  double size = kNaN;
};
template <class Io>
void describe(Io& io, TickSize& m) {
  io(m.tickerId), io(m.field), io.unset(m.size);
}

struct OrderStatusMessage {
  static constexpr int kId = 3, kVersion = 0;
  OrderStatus status;
};
template <class Io>
void describe(Io& io, OrderStatusMessage& m) {
  OrderStatus& s = m.status;
  io(s.orderId), io(s.status), io(s.filled), io(s.remaining), io(s.avgFillPrice), io(s.permId);
  io(s.parentId), io(s.lastFillPrice), io(s.clientId), io(s.whyHeld), io(s.mktCapPrice);
}

struct ErrorMessage {
  static constexpr int kId = 4, kVersion = 2;
  int id = -1;
  int code = 0;
  std::string message;
  std::string advancedOrderRejectJson;
};
template <class Io>
void describe(Io& io, ErrorMessage& m) {
  io(m.id), io(m.code), io(m.message);
  if constexpr (Io::reading) {
    if (!io.atEnd()) io(m.advancedOrderRejectJson);
  } else {
    io(m.advancedOrderRejectJson);
  }
}

/// An order as the gateway reports it, for any client. What this code does not keep is skipped.
struct OpenOrder {
  static constexpr int kId = 5, kVersion = 0;
  Contract contract;
  Order order;
  std::string status;
};
template <class Io>
void describe(Io& io, OpenOrder& m) {
  Contract& c = m.contract;
  Order& o = m.order;
  io(o.orderId);
  describeReportedContract(io, c);
  io(o.action), io(o.totalQuantity), io(o.orderType);
  describeOrderPrices(io, o);
  io(o.tif), io(o.ocaGroup), io(o.account);
  io.pad(), io.pad("0");  // open/close, origin
  io(o.orderRef), io(o.clientId), io(o.permId), io(o.outsideRth);
  io.pad("0"), io.pad("0"), io.pad();      // hidden, discretionary amount, good after time
  io.pad();                                // shares allocation
  io.pad(), io.pad(), io.pad(), io.pad();  // financial advisor fields
  io.pad();                                // model code
  io.pad(), io.pad(), io.pad(), io.pad();  // good till, rule 80A, percent offset, settling firm
  io.pad("0"), io.pad(), io.pad("-1");     // short sale slot, location, exempt code
  io.pad("0");                             // auction strategy
  io.pad(), io.pad(), io.pad(), io.pad(), io.pad();    // box order prices and ranges
  io.pad("0"), io.pad("0"), io.pad("0"), io.pad("0");  // display size, block, sweep, all or none
  io.pad(), io.pad("0"), io.pad("0"), io.pad("0"), io.pad();  // min qty, oca, e-trade, firm, NBBO
  io(o.parentId);
  io.pad("0");  // trigger method
  describeVolatility(io, o, 8);
  io.unset(o.trailStopPrice), io.unset(o.trailingPercent);
  io.pad(), io.pad();  // basis points and their type
  describeReportedLegsAndScale(io, c);
  std::string hedgeType;
  io(hedgeType);
  if (!hedgeType.empty()) io.pad();
  io.pad("0"), io.pad(), io.pad(), io.pad("0");  // opt out, clearing account and intent, held
  bool deltaNeutralContract = false;
  io(deltaNeutralContract);
  if (deltaNeutralContract) io.pad(), io.pad(), io.pad();
  describeAlgo(io, o);
  io.pad("0");  // solicited
  io.pad("0");  // what if
  io(m.status);
  for (int i = 0; i < 9; ++i) io.pad();              // margin before, change and after
  io.pad(), io.pad(), io.pad(), io.pad(), io.pad();  // commissions and their currency, warning
  io.pad("0"), io.pad("0");                          // randomize size and price
  if (o.orderType == "PEG BENCH") {
    for (int i = 0; i < 5; ++i) io.pad();
  }
  std::int64_t conditions = 0;
  io(conditions);
  // Conditions have a layout for each kind; this code reads none of them, and nothing it keeps
  // comes after them but the cash quantity, so the rest of such an order is left unread.
  if (conditions != 0) return;
  io.pad(), io.pad(), io.pad(), io.pad(), io.pad(), io.pad(), io.pad(), io.pad("0");  // adjusted
  io.pad(), io.pad(), io.pad();  // soft dollar tier
  io.unset(o.cashQty);
  io.pad("0"), io.pad("0"), io.pad("0"), io.pad("0");  // hedge price, OMS, up to limit, algo
  io.pad(), io.pad(), io.pad("0");                     // duration, post to ATS, cancel parent
  io.pad(), io.pad(), io.pad(), io.pad(), io.pad();    // peg offsets
}

/// An order the gateway has finished with: filled, cancelled or refused. It carries neither the
/// order's id nor its client's; the permanent id is what ties it to an order. Fewer of the order's
/// fields than an open order's, in another sequence.
struct CompletedOrder {
  static constexpr int kId = 101, kVersion = 0;
  Contract contract;
  Order order;
  /// "Filled", "Cancelled", "Inactive", ...
  std::string status;
  Decimal filled;
  /// "20250115 10:00:00 America/New_York", and the gateway's words for how the order ended.
  std::string completedTime, completedStatus;
};
template <class Io>
void describe(Io& io, CompletedOrder& m) {
  Contract& c = m.contract;
  Order& o = m.order;
  describeReportedContract(io, c);
  io(o.action), io(o.totalQuantity), io(o.orderType);
  describeOrderPrices(io, o);
  io(o.tif), io(o.ocaGroup), io(o.account);
  io.pad(), io.pad("0");  // open/close, origin
  io(o.orderRef), io(o.permId), io(o.outsideRth);
  io.pad("0"), io.pad("0"), io.pad();      // hidden, discretionary amount, good after time
  io.pad(), io.pad(), io.pad();            // financial advisor fields, without a profile
  io.pad();                                // model code
  io.pad(), io.pad(), io.pad(), io.pad();  // good till, rule 80A, percent offset, settling firm
  io.pad("0"), io.pad(), io.pad("-1");     // short sale slot, location, exempt code
  io.pad(), io.pad(), io.pad(), io.pad(), io.pad();  // box order prices and ranges
  io.pad(), io.pad("0"), io.pad("0"), io.pad();      // display size, sweep, all or none, min qty
  io.pad("0"), io.pad("0");                          // oca type, trigger method
  describeVolatility(io, o, 4);
  io.unset(o.trailStopPrice), io.unset(o.trailingPercent);
  describeReportedLegsAndScale(io, c);
  std::string hedgeType;
  io(hedgeType);
  if (!hedgeType.empty()) io.pad();
  io.pad(), io.pad(), io.pad("0");  // clearing account and intent, not held
  bool deltaNeutralContract = false;
  io(deltaNeutralContract);
  if (deltaNeutralContract) io.pad(), io.pad(), io.pad();
  describeAlgo(io, o);
  io.pad("0");  // solicited
  io(m.status);
  io.pad("0"), io.pad("0");  // randomize size and price
  if (o.orderType == "PEG BENCH") {
    for (int i = 0; i < 5; ++i) io.pad();
  }
  std::int64_t conditions = 0;
  io(conditions);
  // As in an open order, conditions are not read, and with them the rest of such an order.
  if (conditions != 0) return;
  io.pad(), io.pad();  // stop price, limit price offset
  io.unset(o.cashQty);
  io.pad("0"), io.pad("0");  // no automatic hedge price, OMS container
  io.pad();                  // auto cancel date
  io(m.filled);
  io.pad("0"), io.pad("0");            // reference future's contract id, auto cancel parent
  io.pad(), io.pad("0"), io.pad("0");  // shareholder, imbalance only, route marketable to BBO
  io.pad("0");                         // parent's permanent id
  io(m.completedTime), io(m.completedStatus);
  io.pad(), io.pad(), io.pad(), io.pad(), io.pad();  // peg offsets
}

struct AccountValueMessage {
  static constexpr int kId = 6, kVersion = 2;
  AccountValue value;
};
template <class Io>
void describe(Io& io, AccountValueMessage& m) {
  io(m.value.tag), io(m.value.value), io(m.value.currency), io(m.value.account);
}

struct PortfolioValue {
  static constexpr int kId = 7, kVersion = 8;
  PortfolioItem item;
};
template <class Io>
void describe(Io& io, PortfolioValue& m) {
  Contract& c = m.item.contract;
  io(c.conId), io(c.symbol), io(c.secType), io(c.lastTradeDateOrContractMonth), io(c.strike);
  io(c.right), io(c.multiplier), io(c.primaryExchange), io(c.currency), io(c.localSymbol);
  io(c.tradingClass);
  io(m.item.position), io(m.item.marketPrice), io(m.item.marketValue), io(m.item.averageCost);
  io(m.item.unrealizedPNL), io(m.item.realizedPNL), io(m.item.account);
}

struct AccountUpdateTime {
  static constexpr int kId = 8, kVersion = 1;
  std::string time;
};
template <class Io>
void describe(Io& io, AccountUpdateTime& m) {
  io(m.time);
}

struct NextValidId {
  static constexpr int kId = 9, kVersion = 1;
  OrderId orderId = 0;
};
template <class Io>
void describe(Io& io, NextValidId& m) {
  io(m.orderId);
}

struct ContractData {
  static constexpr int kId = 10, kVersion = 0;
  int reqId = 0;
  ContractDetails details;
};
template <class Io>
void describe(Io& io, ContractData& m) {
  ContractDetails& d = m.details;
  Contract& c = d.contract;
  io(m.reqId), io(c.symbol), io(c.secType);
  if constexpr (Io::reading) {
    std::string date;
    io(date);
    // "20250117 16:00 US/Eastern": the day, then perhaps the time of the last trade.
    const auto cut = date.find_first_of(" -");
    c.lastTradeDateOrContractMonth = date.substr(0, cut);
    if (cut != std::string::npos) d.lastTradeTime = date.substr(cut + 1);
  } else {
    io(d.lastTradeTime.empty() ? c.lastTradeDateOrContractMonth
                               : c.lastTradeDateOrContractMonth + " " + d.lastTradeTime);
  }
  io(c.strike), io(c.right), io(c.exchange), io(c.currency), io(c.localSymbol), io(d.marketName);
  io(c.tradingClass), io(c.conId), io(d.minTick), io(c.multiplier), io(d.orderTypes);
  io(d.validExchanges);
  io.pad("1");  // price magnifier
  io(d.underConId), io(d.longName), io(c.primaryExchange), io(d.contractMonth), io(d.industry);
  io(d.category), io(d.subcategory), io(d.timeZoneId), io(d.tradingHours), io(d.liquidHours);
  io.pad(), io.pad();  // economic value rule and multiplier
  std::vector<TagValue> securityIds;
  io.list(securityIds, [&](auto& id) { io(id.tag), io(id.value); });
  io.pad("1");  // aggregated group
  io(d.underSymbol), io(d.underSecType), io(d.marketRuleIds), io(d.realExpirationDate);
  io(d.stockType);
  io.pad("1"), io.pad("1"), io.pad("1");  // size rules
}

struct ExecutionData {
  static constexpr int kId = 11, kVersion = 0;
  int reqId = -1;
  Contract contract;
  Execution execution;
  std::string time;
};
template <class Io>
void describe(Io& io, ExecutionData& m) {
  Execution& e = m.execution;
  io(m.reqId), io(e.orderId);
  describeReportedContract(io, m.contract);
  io(e.execId), io(m.time), io(e.account), io(e.exchange), io(e.side), io(e.shares), io(e.price);
  io(e.permId), io(e.clientId);
  io.pad("0");  // liquidation
  io(e.cumQty), io(e.avgPrice), io(e.orderRef);
  io.pad(), io.pad(), io.pad(), io.pad("0");  // rule, multiplier, model code, liquidity
}

struct MarketDepth {
  static constexpr int kId = 12, kVersion = 1;
  int tickerId = 0;
  int position = 0;
  int operation = 0;  ///< 0 insert, 1 update, 2 delete.
  int side = 0;       ///< 0 ask, 1 bid.
  double price = 0;
  double size = 0;
};
template <class Io>
void describe(Io& io, MarketDepth& m) {
  io(m.tickerId), io(m.position), io(m.operation), io(m.side), io(m.price), io(m.size);
}

struct MarketDepthL2 {
  static constexpr int kId = 13, kVersion = 1;
  int tickerId = 0;
  int position = 0;
  std::string marketMaker;
  int operation = 0;
  int side = 0;
  double price = 0;
  double size = 0;
  bool isSmartDepth = false;
};
template <class Io>
void describe(Io& io, MarketDepthL2& m) {
  io(m.tickerId), io(m.position), io(m.marketMaker), io(m.operation), io(m.side), io(m.price);
  io(m.size), io(m.isSmartDepth);
}

struct ManagedAccounts {
  static constexpr int kId = 15, kVersion = 1;
  /// Comma-separated.
  std::string accounts;
};
template <class Io>
void describe(Io& io, ManagedAccounts& m) {
  io(m.accounts);
}

struct HistoricalData {
  static constexpr int kId = 17, kVersion = 0;
  struct Bar {
    std::string date;
    double open = 0, high = 0, low = 0, close = 0, volume = 0, average = 0;
    int barCount = 0;
  };
  int reqId = 0;
  std::string startDate, endDate;
  std::vector<Bar> bars;
};
template <class Io>
void describe(Io& io, HistoricalData& m) {
  io(m.reqId), io(m.startDate), io(m.endDate);
  io.list(m.bars, [&](auto& bar) {
    io(bar.date), io(bar.open), io(bar.high), io(bar.low), io(bar.close), io(bar.volume);
    io(bar.average), io(bar.barCount);
  });
}

struct TickOptionComputation {
  static constexpr int kId = 21, kVersion = 0;
  int tickerId = 0;
  int field = 0;
  int tickAttrib = 0;
  /// As sent: -1 or -2 where the model has no value.
  OptionComputation values;
};
template <class Io>
void describe(Io& io, TickOptionComputation& m) {
  OptionComputation& v = m.values;
  io(m.tickerId), io(m.field), io(m.tickAttrib), io(v.impliedVol), io(v.delta), io(v.optPrice);
  io(v.pvDividend), io(v.gamma), io(v.vega), io(v.theta), io(v.undPrice);
}

struct TickGeneric {
  static constexpr int kId = 45, kVersion = 6;
  int tickerId = 0;
  int field = 0;
  double value = 0;
};
template <class Io>
void describe(Io& io, TickGeneric& m) {
  io(m.tickerId), io(m.field), io(m.value);
}

struct TickString {
  static constexpr int kId = 46, kVersion = 6;
  int tickerId = 0;
  int field = 0;
  std::string value;
};
template <class Io>
void describe(Io& io, TickString& m) {
  io(m.tickerId), io(m.field), io(m.value);
}

struct CurrentTime {
  static constexpr int kId = 49, kVersion = 1;
  std::int64_t time = 0;
};
template <class Io>
void describe(Io& io, CurrentTime& m) {
  io(m.time);
}

struct FundamentalData {
  static constexpr int kId = 51, kVersion = 1;
  int reqId = 0;
  std::string data;
};
template <class Io>
void describe(Io& io, FundamentalData& m) {
  io(m.reqId), io(m.data);
}

using ContractDataEnd = WithRequestId<52, 1>;
using OpenOrderEnd = Simple<53, 1>;
using ExecutionDataEnd = WithRequestId<55, 1>;
using PositionEnd = Simple<62, 1>;
using CompletedOrdersEnd = Simple<102, 0>;
using SecDefOptParamsEnd = WithRequestId<76, 0>;

struct AccountDownloadEnd {
  static constexpr int kId = 54, kVersion = 1;
  std::string account;
};
template <class Io>
void describe(Io& io, AccountDownloadEnd& m) {
  io(m.account);
}

struct MarketDataType {
  static constexpr int kId = 58, kVersion = 1;
  int reqId = 0;
  int marketDataType = 1;
};
template <class Io>
void describe(Io& io, MarketDataType& m) {
  io(m.reqId), io(m.marketDataType);
}

struct CommissionReportMessage {
  static constexpr int kId = 59, kVersion = 1;
  CommissionReport report;
};
template <class Io>
void describe(Io& io, CommissionReportMessage& m) {
  io(m.report.execId), io.unsetMax(m.report.commission), io(m.report.currency);
  io.unsetMax(m.report.realizedPNL);
  io.pad(kUnsetDoubleText), io.pad();  // yield and its date
}

struct PositionData {
  static constexpr int kId = 61, kVersion = 3;
  Position position;
};
template <class Io>
void describe(Io& io, PositionData& m) {
  io(m.position.account);
  describeReportedContract(io, m.position.contract);
  io(m.position.position), io(m.position.avgCost);
}

struct SecDefOptParams {
  static constexpr int kId = 75, kVersion = 0;
  int reqId = 0;
  OptionChain chain;
};
template <class Io>
void describe(Io& io, SecDefOptParams& m) {
  OptionChain& c = m.chain;
  io(m.reqId), io(c.exchange), io(c.underlyingConId), io(c.tradingClass), io(c.multiplier);
  io.list(c.expirations, [&](auto& date) { io(date); });
  io.list(c.strikes, [&](auto& strike) { io(strike); });
}

struct TickReqParams {
  static constexpr int kId = 81, kVersion = 0;
  int tickerId = 0;
  double minTick = 0;
  std::string bboExchange;
  int snapshotPermissions = 0;
};
template <class Io>
void describe(Io& io, TickReqParams& m) {
  io(m.tickerId), io(m.minTick), io(m.bboExchange), io(m.snapshotPermissions);
}

struct MarketRule {
  static constexpr int kId = 93, kVersion = 0;
  int marketRuleId = 0;
  std::vector<PriceIncrement> increments;
};
template <class Io>
void describe(Io& io, MarketRule& m) {
  io(m.marketRuleId);
  io.list(m.increments, [&](auto& rule) { io(rule.lowEdge), io(rule.increment); });
}

struct PnLMessage {
  static constexpr int kId = 94, kVersion = 0;
  int reqId = 0;
  double dailyPnL = kNaN, unrealizedPnL = kNaN, realizedPnL = kNaN;
};
template <class Io>
void describe(Io& io, PnLMessage& m) {
  io(m.reqId), io.unset(m.dailyPnL), io.unset(m.unrealizedPnL), io.unset(m.realizedPnL);
}

struct PnLSingleMessage {
  static constexpr int kId = 95, kVersion = 0;
  int reqId = 0;
  double position = 0;
  double dailyPnL = kNaN, unrealizedPnL = kNaN, realizedPnL = kNaN, value = kNaN;
};
template <class Io>
void describe(Io& io, PnLSingleMessage& m) {
  io(m.reqId), io(m.position), io.unset(m.dailyPnL), io.unset(m.unrealizedPnL);
  io.unset(m.realizedPnL), io.unset(m.value);
}

}  // namespace broker::wire
