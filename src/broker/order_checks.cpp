// The checks every order passes before it may leave, and the placing and cancelling of orders.
#include <algorithm>
#include <array>
#include <limits>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "broker/client_impl.h"
#include "broker/wire/messages.h"

namespace broker {

namespace {

// checkOrder refuses a type that is not spelled exactly as here. A type added to this list also
// has to be known to usesLimitPrice and usesAuxPrice, because checkPrice learns from them which
// prices to hold to the tick.
constexpr std::array kOrderTypes{
    std::string_view("LMT"),     std::string_view("MKT"),         std::string_view("MKT PRT"),
    std::string_view("STP"),     std::string_view("STP LMT"),     std::string_view("REL"),
    std::string_view("TRAIL"),   std::string_view("TRAIL LIMIT"), std::string_view("MOC"),
    std::string_view("LOC"),     std::string_view("MOO"),         std::string_view("LOO"),
    std::string_view("MIT"),     std::string_view("LIT"),         std::string_view("MIDPRICE"),
    std::string_view("PEG MID"), std::string_view("SNAP MID")};
constexpr std::array kTimesInForce{std::string_view("DAY"), std::string_view("GTC"),
                                   std::string_view("IOC"), std::string_view("GTD"),
                                   std::string_view("OPG"), std::string_view("FOK"),
                                   std::string_view("DTC")};

// The comparison is exact, so "lmt" or an empty word is not found and the order is refused.
template <std::size_t N>
bool oneOf(const std::array<std::string_view, N>& choices, std::string_view word) {
  return std::ranges::find(choices, word) != choices.end();
}

// Throws and never returns, so the checks below go on without an else. The callers in placeOrder
// run before an id is drawn or a trade is stored, which is what makes "nothing sent" true.
[[noreturn]] void refuse(const Contract& contract, const std::string& why) {
  throw OrderRefused(fmt::format("[{}] Order refused, nothing sent: {}", contract.symbol, why));
}

}  // namespace

// Finds the price step for this contract at this price. A zero result means the step is not known,
// and checkPrice then refuses the order instead of assuming one.
Decimal Client::Impl::tickFor(const Contract& contract, const Decimal& price) const {
  const auto tickOf = [&](ConId conId) -> std::optional<double> {
    // The negated comparison also turns away a NaN tick, which a plain test for zero or less would
    // let through.
    const auto found = details.find(conId);
    if (found == details.end() || !(found->second.minTick > 0)) return std::nullopt;
    // A market rule can ask for coarser steps at higher prices: until it is known, the minimum
    // tick would be a guess, and an order priced on a guess may go out between ticks.
    const auto id = found->second.firstMarketRule();
    // A contract that names no market rule has one step at every price, its minimum tick.
    if (!id) return found->second.minTick;
    const auto rule = marketRules.find(*id);
    if (rule == marketRules.end()) return std::nullopt;
    return incrementAt(found->second.minTick, rule->second, price.toDouble());
  };
  std::optional<double> tick;
  // For example, legs that step by 0.01 and 0.05 give 0.05. One leg with an unknown step makes the
  // whole result unknown, and a combination without legs ends as zero too.
  if (contract.kind() == Kind::bag) {
    // A spread's net price steps by the coarsest of its legs' increments at that price.
    for (const auto& leg : contract.comboLegs) {
      const auto legTick = tickOf(leg.conId);
      if (!legTick) return Decimal();
      tick = std::max(tick.value_or(0.0), *legTick);
    }
  } else {
    tick = tickOf(contract.conId);
  }
  // The shortest decimal that reads back as the same double turns a tick of 0.01 into exactly
  // 0.01. The binary value behind it would leave a remainder on nearly every price.
  return tick ? Decimal::shortest(*tick) : Decimal();
}

// Throws OrderRefused at the first rule the order breaks and changes nothing. It needs no
// connection, but the contract's details and market rule must have been stored by then if the
// order carries a price to be checked.
void Client::Impl::checkOrder(const Contract& contract, const Order& order) const {
  if (order.action != "BUY" && order.action != "SELL") {
    refuse(contract, fmt::format("the action '{}' is not BUY or SELL", order.action));
  }
  if (!oneOf(kOrderTypes, order.orderType)) {
    refuse(contract, fmt::format("unknown order type '{}'", order.orderType));
  }
  if (!oneOf(kTimesInForce, order.tif)) {
    refuse(contract, fmt::format("unknown time in force '{}'", order.tif));
  }
  const Decimal& quantity = order.totalQuantity;
  // The sign of an order lies in its action, so the quantity itself has to be above zero. A sale
  // of 100 is SELL with 100, not BUY with -100.
  if (!quantity.isFinite() || quantity.isZero() || quantity.isNegative()) {
    refuse(contract, fmt::format("the quantity {} is not a positive number", quantity.str()));
  }
  if (!wire::carriesExactly(quantity)) {
    refuse(contract, fmt::format("the quantity {} has more digits than the gateway's numbers "
                                 "carry ({})",
                                 quantity.plain(), wire::kDecimalDigits));
  }
  // A combination is identified by its legs, so each leg needs its own contract id. Any other
  // contract needs one itself, as tickFor and the position lookup in placeOrder go by it.
  if (contract.kind() == Kind::bag) {
    if (contract.comboLegs.empty()) refuse(contract, "a combination needs legs");
    for (const auto& leg : contract.comboLegs) {
      if (leg.conId == 0) refuse(contract, "a leg of the combination is not qualified");
    }
  } else if (contract.conId == 0) {
    refuse(contract, "the contract is not qualified");
  }
  // NaN is let through on purpose: it is the default of these fields and means that the figure was
  // not given.
  for (const double figure :
       {order.volatility, order.cashQty, order.trailStopPrice, order.trailingPercent}) {
    if (std::isinf(figure)) refuse(contract, "an order figure is infinite");
  }
  // Runs in a fixed order: finite, used by the type, exact as a double, sign, optional cap, tick.
  // The first test applies even to a price the order type does not use, while the rest are skipped
  // for such a price.
  const auto checkPrice = [&](const Decimal& price, bool used, std::string_view name) {
    if (price.isNan() || !price.isFinite()) {
      refuse(contract, fmt::format("the {} is {}", name, price.str()));
    }
    // An unused price returns here, before the tick lookup, so a market order can go out for a
    // contract whose increments are not known.
    if (!used) return;
    // The gateway reads prices as doubles: one with more digits than a double keeps would
    // arrive as another price, off the tick.
    if (const Decimal arrives = Decimal::shortest(price.toDouble()); arrives != price) {
      refuse(contract, fmt::format("the {} {} would reach the gateway as {}", name, price.plain(),
                                   arrives.plain()));
    }
    // Only a combination has prices of zero and below: its credits. A midpoint or relative
    // order reads a zero limit as no cap.
    const bool optionalCap = order.orderType == "MIDPRICE" || order.orderType == "REL";
    // A limit of zero on a plain LMT order is refused here, while zero on a REL or MIDPRICE order
    // goes on to the early return below. A negative cap is refused for those two as well.
    if (contract.kind() != Kind::bag &&
        (price.isNegative() || (price.isZero() && name == "limit price" && !optionalCap))) {
      refuse(contract, fmt::format("the {} {} is not above zero, as only a combination's may be",
                                   name, price.plain()));
    }
    // A midpoint or relative order without a cap carries no price, as a market order does: the
    // gateway prices it, and it needs no increment to go.
    if (optionalCap && price.isZero() && name == "limit price") return;
    const Decimal tick = tickFor(contract, price);
    if (tick.isZero()) {
      refuse(contract,
             "its price increments are not known: the gateway has not told them, or the "
             "contract was not qualified");
    }
    // The remainder is taken in decimals, so it is exactly zero on a tick. With a tick of 0.05,
    // 230.10 passes, while 230.12 leaves 0.02 and is refused.
    if (!DecimalContext{}.remainderNear(price, tick).isZero()) {
      refuse(contract, fmt::format("the {} {} is not a multiple of the tick {}", name,
                                   price.plain(), tick.plain()));
    }
  };
  checkPrice(order.lmtPrice, usesLimitPrice(order.orderType), "limit price");
  // For REL, TRAIL and TRAIL LIMIT the aux price is an offset from the market, not a price of its
  // own, so it only has to be finite and is not held to the tick.
  checkPrice(order.auxPrice,
             usesAuxPrice(order.orderType) && order.orderType != "REL" &&
                 order.orderType != "TRAIL" && order.orderType != "TRAIL LIMIT",
             "stop price");
}

// Places a new order when the order id is zero and changes a known one otherwise. With `closing`
// set, the order may only bring the position nearer to zero. The checks come before the id is
// drawn and the trade is touched, so a refused order leaves the books as they were.
TradePtr Client::Impl::placeOrder(const Contract& contract, Order order, bool closing) {
  checkOrder(contract, order);
  if (state != State::connected) refuse(contract, "not connected to the gateway");
  if (order.account.empty()) order.account = account;
  if (order.account != account) {
    refuse(contract, fmt::format("account {} is not this session's", order.account));
  }

  // An order read back from the gateway keeps its owner: another client's, or one made by hand,
  // must not be changed by copying it.
  if (order.clientId != 0 && order.clientId != options.clientId) {
    refuse(contract, fmt::format("order {} belongs to client {}", order.orderId, order.clientId));
  }
  // An order that already has a permId must match a held trade that this client owns. The test
  // above misses an order whose clientId is 0, as for one made by hand, and this one catches it.
  if (order.permId != 0) {
    const auto known = std::ranges::find_if(
        allTrades, [&](const TradePtr& held) { return held->order.permId == order.permId; });
    if (known == allTrades.end() || (*known)->order.clientId != options.clientId) {
      refuse(contract, fmt::format("order {} is not one of this client's", order.permId));
    }
  }

  TradePtr trade;
  // A nonzero id means a change. The trade must be known, ours, still active and for the same
  // contract, because its order is overwritten further down.
  if (order.orderId != 0) {
    trade = findTrade(options.clientId, order.orderId, 0);
    if (!trade || trade->order.clientId != options.clientId) {
      refuse(contract, fmt::format("order {} is not one of this client's", order.orderId));
    }
    if (trade->isDone()) refuse(contract, fmt::format("order {} is already done", order.orderId));
    if (trade->contract.conId != contract.conId) {
      refuse(contract, fmt::format("order {} is for another contract", order.orderId));
    }
  }

  // Pending closes count too, so that several orders together cannot turn the position round. With
  // 100 held and 60 already being sold, a sale of 40 leaves 0 and passes, while a sale of 50 would
  // leave -10 and is refused.
  if (closing) {
    if (contract.kind() == Kind::bag) refuse(contract, "close out a combination leg by leg");
    const auto held = positions.find({account, contract.conId});
    if (held == positions.end() || held->second.position == 0) {
      refuse(contract, "there is no position to close");
    }
    const double position = held->second.position;
    // What this client's other live orders would already take off the position. One that adds
    // to it may never fill, so it frees nothing; a child that waits for its parent closes only
    // what the parent would add.
    double pending = 0;
    for (const auto& other : allTrades) {
      // When an order is being changed, its own old quantity is left out, as the new quantity is
      // about to replace it.
      if (other == trade || !other->isActive() || other->order.clientId != options.clientId ||
          waitsOnParent(*other, allTrades)) {
        continue;
      }
      if (other->contract.conId != contract.conId || other->order.isBuy() == (position > 0)) {
        continue;
      }
      // An active order whose remaining quantity reads zero is counted at its full size, which
      // errs towards refusing the new close.
      const double left = other->orderStatus.remaining.isZero()
                              ? other->order.totalQuantity.toDouble()
                              : other->orderStatus.remaining.toDouble();
      pending += other->order.isBuy() ? left : -left;
    }
    const double change = order.signedQuantity().toDouble();
    const double after = position + pending + change;
    // The order has to point against the position: a sale for a long one, a purchase for a short
    // one.
    const bool reduces = (position > 0 && change < 0) || (position < 0 && change > 0);
    if (!reduces || std::abs(after) > std::abs(position + pending) ||
        (position > 0 ? after < 0 : after > 0)) {
      refuse(contract, fmt::format("it would take the position of {} to {}", position, after));
    }
  }

  Outgoing outgoing{.trade = trade, .request = trade ? Request::modify : Request::place};
  if (!trade) {
    order.orderId = nextOrderId++;
    trade = std::make_shared<Trade>();
    trade->orderStatus.status = "PendingSubmit";
    trade->log.push_back({now(), "PendingSubmit", "", 0});
    allTrades.push_back(trade);
    outgoing.trade = trade;
  } else {
    // Kept so that takeUnsent can put the trade back if this change never leaves the queue.
    outgoing.orderBefore = trade->order;
    record(trade, trade->orderStatus.status, "Modify");
  }
  order.clientId = options.clientId;
  trade->contract = contract;
  trade->order = order;
  trade->orderStatus.orderId = order.orderId;
  trade->orderStatus.clientId = order.clientId;
  trade->orderStatus.remaining = order.totalQuantity;
  // A new trade and a changed one are filed alike under client and order id, with zero in the
  // third place, which is how the lookup above finds the trade for a later change.
  tradesByKey[{order.clientId, order.orderId, 0}] = trade;

  // The bytes are fixed here. Later changes to the trade do not alter what is queued, and each
  // change becomes an entry of its own, sent after this one.
  outgoing.framed = wire::frame(wire::encode(wire::PlaceOrder{order.orderId, contract, order}));
  outgoing.summary = orderSummary(order);
  if (outgoing.request == Request::modify) outgoing.orderAfter = order;
  urgent.push_back(std::move(outgoing));
  outboxReady.set();
  log::info("[{}] Placing order {}: {}", contract.symbol, order.orderId, orderSummary(order));
  if (owner) owner->newOrderEvent.emit(trade);
  return trade;
}

// Queues a cancel and shows the trade as PendingCancel at once. An order that is already done is
// returned as it is, with nothing queued, but a lost connection is reported before that is looked
// at.
TradePtr Client::Impl::cancelOrder(const Order& order) {
  const auto trade = findTrade(order.clientId, order.orderId, order.permId);
  if (!trade) {
    throw OrderRefused(fmt::format("Order {} is not known to this client", order.orderId));
  }
  if (trade->order.clientId != options.clientId || trade->order.orderId <= 0) {
    throw OrderRefused(
        fmt::format("Order {} belongs to client {}; only this client's orders can "
                    "be cancelled",
                    trade->order.orderId, trade->order.clientId));
  }
  if (state != State::connected) throw OrderRefused("Not connected to the gateway");
  if (trade->isDone()) return trade;
  // The status is copied into the entry before it is overwritten below, as takeUnsent needs it
  // when the cancel does not go out.
  urgent.push_back(
      {.framed = wire::frame(wire::encode(wire::CancelOrder{trade->order.orderId, ""})),
       .trade = trade,
       .request = Request::cancel,
       .statusBefore = trade->orderStatus.status,
       .summary = orderSummary(trade->order)});
  outboxReady.set();
  record(trade, "PendingCancel", "");
  trade->orderStatus.status = "PendingCancel";
  if (owner) owner->orderStatusEvent.emit(trade);
  return trade;
}

// One change of order 7 reads "1 change not yet sent (order 7 stands as the gateway last gave
// it)". Cancels are not told here.
std::string DroppedRequests::told() const {
  std::vector<std::string> parts;
  if (!orders.empty()) {
    parts.push_back(fmt::format("{} order{} not yet sent ({}, shown Inactive)", orders.size(),
                                orders.size() == 1 ? "" : "s", idRuns(orders)));
  }
  if (!changes.empty()) {
    const bool one = changes.size() == 1;
    parts.push_back(
        fmt::format("{} change{} not yet sent (order{} {} stand{} as the gateway last "
                    "gave {})",
                    changes.size(), one ? "" : "s", one ? "" : "s", idRuns(changes), one ? "s" : "",
                    one ? "it" : "them"));
  }
  return join(parts, " and ");
}

// Counts requests, not orders: a placing and a later change of the same order are two.
std::size_t Client::Impl::ordersWaiting() const {
  return static_cast<std::size_t>(std::ranges::count_if(urgent, [](const Outgoing& outgoing) {
    return outgoing.trade && outgoing.request != Request::other;
  }));
}

// Takes requests about orders out of the queue and rolls their trades back. With `everything` set,
// cancels go too and both queues end up empty. Without it, cancels of orders that were sent stay
// queued in their old order, as do entries that are not about an order.
Client::Impl::Unsent Client::Impl::takeUnsent(std::string_view why, bool everything) {
  // The loop works on its own list, so an entry put back, or one added by a handler of the status
  // event, does not disturb the walk.
  auto waiting = std::move(urgent);
  urgent.clear();
  if (everything) normal.clear();
  std::set<const Trade*> restored;
  // Orders whose placing is dropped: a change or cancel of one goes with it, as nothing of it
  // is at the gateway.
  std::set<const Trade*> unplaced;
  Unsent unsent;
  for (auto& outgoing : waiting) {
    const bool ofUnplaced = outgoing.trade && unplaced.contains(outgoing.trade.get());
    // A cancel of an order already at the gateway is still worth sending, so only `everything`
    // drops it. A cancel of an order that was itself dropped has nothing to act on and goes in
    // either case.
    const bool drop = outgoing.trade && outgoing.request != Request::other &&
                      (everything || outgoing.request != Request::cancel || ofUnplaced);
    if (!drop) {
      if (!everything) urgent.push_back(std::move(outgoing));
      continue;
    }
    Trade& trade = *outgoing.trade;
    const OrderId id = trade.order.orderId;
    const std::string& symbol = trade.contract.symbol;
    // A change or cancel that did not go leaves the order as the gateway last gave it.
    const auto stands = [&](std::string_view what, std::string_view note, std::vector<OrderId>& ids,
                            const std::string& request) {
      // An order that never went ends on why it did not.
      if (ofUnplaced) return;
      record(outgoing.trade, trade.orderStatus.status, fmt::format("{} not sent: {}", note, why));
      ids.push_back(id);
      unsent.lines.push_back(fmt::format(
          "[{}] The {} of order {} {} was not sent: {}; the order stands as the gateway last "
          "gave it",
          symbol, what, id, request, why));
    };
    switch (outgoing.request) {
      case Request::place:
        // Never sent later: a reconnect must not place it behind the trader's back.
        trade.orderStatus.status = "Inactive";
        record(outgoing.trade, "Inactive", fmt::format("Not sent: {}", why));
        // The placing stands in the queue before any change or cancel of the same order, so the
        // mark is set by the time those are reached.
        unplaced.insert(&trade);
        unsent.orders.push_back(id);
        unsent.lines.push_back(
            fmt::format("[{}] Order {} ({}) was not sent: {}; it is shown Inactive and is not "
                        "sent again",
                        symbol, id, outgoing.summary, why));
        break;
      case Request::modify:
        // The gateway holds the order as it was before the first change that did not go.
        if (outgoing.orderBefore && restored.insert(&trade).second) {
          trade.order = *outgoing.orderBefore;
          trade.orderStatus.remaining = trade.order.totalQuantity - trade.orderStatus.filled;
        }
        stands("change", "Change", unsent.changes, "to " + outgoing.summary);
        break;
      case Request::cancel:
        // Tested because the status may have moved on. After two cancels, the first puts back
        // "Submitted" and the second finds that and leaves it. An order just made Inactive stays
        // Inactive.
        if (trade.orderStatus.status == "PendingCancel") {
          trade.orderStatus.status = outgoing.statusBefore;
        }
        stands("cancel", "Cancel", unsent.cancels, "(" + outgoing.summary + ")");
        break;
      case Request::other:
        break;
    }
    if (owner) owner->orderStatusEvent.emit(outgoing.trade);
  }
  // Wakes those waiting on progress, as the queue has become shorter without anything being sent.
  progress.notifyAll();
  return unsent;
}

// Empties both queues and warns of what was lost: one line per request up to kOrderLinesApart, a
// single summary with runs of ids above that. Dropped entries that are not about orders are not
// counted.
void Client::Impl::dropUnsent(std::string_view why) {
  const Unsent unsent = takeUnsent(why, true);
  const auto& lines = unsent.lines;
  notSent += lines.size();
  if (lines.size() <= kOrderLinesApart) {
    for (const auto& line : lines) log::warning("{}", line);
    return;
  }
  std::vector<std::string> parts;
  if (!unsent.orders.empty()) {
    parts.push_back(
        fmt::format("orders {} (shown Inactive, never sent again)", idRuns(unsent.orders)));
  }
  if (!unsent.changes.empty()) {
    parts.push_back(fmt::format("changes of orders {}", idRuns(unsent.changes)));
  }
  if (!unsent.cancels.empty()) {
    parts.push_back(fmt::format("cancels of orders {}", idRuns(unsent.cancels)));
  }
  log::warning("{} requests were not sent, as {}: {}{}", lines.size(), why, join(parts, "; "),
               unsent.changes.empty() && unsent.cancels.empty()
                   ? ""
                   : "; the orders changed or cancelled stand as the gateway last gave them");
}

}  // namespace broker
