// What the client does with each message from the gateway.
#include <algorithm>

#include "base/async.h"
#include "base/log.h"
#include "base/text.h"
#include "broker/client_impl.h"
#include "broker/wire/messages.h"

namespace broker {

namespace {

// Messages about orders, fills, positions and account values: taken in only from a gateway known
// to manage the account traded.
bool speaksOfAnAccount(int id) {
  using namespace wire;
  // dispatch() drops these ids undecoded until accountChecked is set. NextValidId, ManagedAccounts
  // and ErrorMessage are left out because the handshake itself depends on them. The default lets
  // an id through, so a new message that carries orders or account figures has to be added here as
  // well as to dispatch().
  switch (id) {
    case OpenOrder::kId:
    case OpenOrderEnd::kId:
    case CompletedOrder::kId:
    case CompletedOrdersEnd::kId:
    case OrderStatusMessage::kId:
    case ExecutionData::kId:
    case ExecutionDataEnd::kId:
    case CommissionReportMessage::kId:
    case AccountValueMessage::kId:
    case PortfolioValue::kId:
    case AccountDownloadEnd::kId:
    case PositionData::kId:
    case PositionEnd::kId:
    case PnLMessage::kId:
    case PnLSingleMessage::kId:
      return true;
    default:
      return false;
  }
}

// The gateway's tick types that land in a ticker field.
double Ticker::* priceField(int tickType) {
  // Gives a pointer to the member, which the caller applies to its own ticker, or null for a type
  // that has no price field. Types that share a case write the same field: after 1 and then 66,
  // bid holds what 66 brought.
  switch (tickType) {
    case 1:
    case 66:
      return &Ticker::bid;
    case 2:
    case 67:
      return &Ticker::ask;
    case 4:
    case 68:
      return &Ticker::last;
    case 6:
    case 72:
      return &Ticker::high;
    case 7:
    case 73:
      return &Ticker::low;
    case 9:
    case 75:
      return &Ticker::close;
    case 14:
    case 76:
      return &Ticker::open;
    case 15:
      return &Ticker::low13week;
    case 16:
      return &Ticker::high13week;
    case 17:
      return &Ticker::low26week;
    case 18:
      return &Ticker::high26week;
    case 19:
      return &Ticker::low52week;
    case 20:
      return &Ticker::high52week;
    case 37:
      return &Ticker::markPrice;
    default:
      return nullptr;
  }
}

// Serves size ticks, generic ticks (through genericField()) and the size that comes along with a
// price tick. For the last, dispatch() passes 0, 3 or 5, or -1 when there is none, which falls to
// the default and gives null.
double Ticker::* sizeField(int tickType) {
  switch (tickType) {
    case 0:
    case 69:
      return &Ticker::bidSize;
    case 3:
    case 70:
      return &Ticker::askSize;
    case 5:
    case 71:
      return &Ticker::lastSize;
    case 8:
    case 74:
      return &Ticker::volume;
    case 21:
      return &Ticker::avVolume;
    case 22:
    case 86:
      return &Ticker::openInterest;
    case 27:
      return &Ticker::callOpenInterest;
    case 28:
      return &Ticker::putOpenInterest;
    case 89:
      return &Ticker::shortableShares;
    default:
      return nullptr;
  }
}

// A type not named here is looked up among the sizes, so a generic tick of type 21 lands in
// avVolume rather than being lost.
double Ticker::* genericField(int tickType) {
  switch (tickType) {
    case 23:
      return &Ticker::histVolatility;
    case 24:
      return &Ticker::impliedVolatility;
    case 46:
      return &Ticker::shortable;
    case 49:
      return &Ticker::halted;
    case 89:
      return &Ticker::shortableShares;
    default:
      return sizeField(tickType);
  }
}

// The fields are optional: one stays empty until the first computation of its kind arrives, and
// each later one replaces it whole.
std::optional<OptionComputation> Ticker::* greeksField(int tickType) {
  switch (tickType) {
    case 10:
    case 80:
      return &Ticker::bidGreeks;
    case 11:
    case 81:
      return &Ticker::askGreeks;
    case 12:
    case 82:
      return &Ticker::lastGreeks;
    case 13:
    case 83:
      return &Ticker::modelGreeks;
    default:
      return nullptr;
  }
}

// The model marks a missing figure with -1 (volatility and prices) or -2 (the greeks).
OptionComputation readableGreeks(OptionComputation v) {
  // The marker differs by figure because -1 is a possible delta: a delta of -1 is kept and -2
  // becomes NaN, while an implied volatility of -1 becomes NaN. Infinities become NaN too, so a
  // reader has one test for a missing figure.
  const auto clear = [](double& value, double marker) {
    if (value == marker || !std::isfinite(value)) value = kNaN;
  };
  clear(v.impliedVol, -1), clear(v.delta, -2), clear(v.optPrice, -1), clear(v.pvDividend, -1);
  clear(v.gamma, -2), clear(v.vega, -2), clear(v.theta, -2), clear(v.undPrice, -1);
  return v;
}

// Operation 0 inserts, 1 replaces and 2 removes; another value changes nothing. A negative
// position is taken as 0, since the cast to an unsigned index would turn it into a huge one. An
// insert beyond the end is brought back to it: with 3 rows, position 7 inserts at index 3.
void applyDepth(std::vector<DomLevel>& rows, int position, int operation, DomLevel level) {
  const auto at = static_cast<std::size_t>(std::max(position, 0));
  switch (operation) {
    case 0:
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(std::min(at, rows.size())),
                  std::move(level));
      break;
    case 1:
      // A replacement for a row not held is appended: with 3 rows, position 7 becomes the fourth
      // row. A removal of such a row does nothing.
      if (at < rows.size()) {
        rows[at] = std::move(level);
      } else {
        rows.push_back(std::move(level));
      }
      break;
    case 2:
      if (at < rows.size()) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    default:
      break;
  }
}

// Notices about the order that leave it as it is.
bool isOrderNotice(int code) {
  // In onError() such a code is written to the order's log and told in its event, but neither
  // changes its status nor counts as the answer to a change or cancel in flight.
  return code == 161 || code == 399 || code == 404 || code == 434 || code == 10311 ||
         (code >= 2100 && code < 2200);
}

// A cancel or change refused because the gateway does not hold the order as working: not found
// (10147, 135), no longer cancellable (10148), or an id it does not take (10149).
bool isUnknownOrder(int code) {
  // These codes do not say how the order ended, so onError() leaves its status alone and has
  // recheck() find out from the gateway's lists.
  return code == 135 || code == 10147 || code == 10148 || code == 10149;
}

// What the gateway says of orders only. Order ids and request ids are counted apart, so one id
// may name both an order and a request waiting for its answer: such an error is the order's.
bool isOrderOnly(int code) {
  // Matters where one id names both: if 12 is an order and also a waiting request, code 201 goes
  // to the order, while a code not listed here fails the request.
  return code == 103 || code == 104 || code == 105 || code == 201 || code == 202 || code == 10006 ||
         isUnknownOrder(code) || isOrderNotice(code);
}

// The permanent id is left out of the key of an order that has its own id, so the key stays the
// same when the permanent id is learnt later. Client 4, order 7, permanent id 900 gives {4, 7, 0};
// order id 0 with the same permanent id gives {0, 0, 900}.
OrderKey keyOf(int clientId, OrderId orderId, std::int64_t permId) {
  // Orders made at the gateway by hand have no id of their own.
  if (orderId <= 0) return {0, 0, permId};
  return {clientId, orderId, 0};
}

// How the gateway says the order ended, if it lists it among the completed orders. A completed
// order carries no order id: its permanent id, which this client learns when the gateway first
// reports the order, is what ties the two, and the contract, side and quantity confirm it. A
// permanent id alone may be another order's: one of a gateway that has restarted since.
const CompletedListing::Ended* endedOf(const CompletedListing& completed, const Trade& trade) {
  const Order& order = trade.order;
  // Zero means that no permanent id has been learnt yet. dispatch() does not file completed orders
  // under zero either, so two unknowns can not be taken for a match.
  if (order.permId == 0) return nullptr;
  const auto found = completed.byPermId.find(order.permId);
  if (found == completed.byPermId.end()) return nullptr;
  const auto& ended = found->second;
  if (ended.conId != trade.contract.conId || ended.action != order.action ||
      ended.totalQuantity != order.totalQuantity) {
    return nullptr;
  }
  return &ended;
}

// A price the order does not use may come back unset or as zero.
bool samePrice(const Decimal& sent, const Decimal& listed) {
  const auto unset = [](const Decimal& price) { return price.isNan() || price.isZero(); };
  // Unset matches unset, whether NaN or zero: sent NaN and listed 0 are the same, sent 101.5 and
  // listed 0 are not. The unset test comes first so that NaN does not reach the comparison.
  return unset(sent) ? unset(listed) : !unset(listed) && sent == listed;
}

// Whether the gateway lists the order as a change made it: what a change may alter.
bool sameTerms(const Order& changed, const Order& listed) {
  // Used by answered() and checkInFlight() to tell whether a change took effect. A change to a
  // field that is not compared here would look as if it were already in, so a new kind of change
  // needs its field added.
  return changed.totalQuantity == listed.totalQuantity &&
         samePrice(changed.lmtPrice, listed.lmtPrice) &&
         samePrice(changed.auxPrice, listed.auxPrice);
}

// PendingCancel does not count: the cancel has been asked for, but the order may still fill.
bool isCancelledStatus(std::string_view status) {
  return status == "Cancelled" || status == "ApiCancelled";
}

// "Order 7 of client 4" or, for one made at the gateway by hand, its permanent id.
std::string othersOrderName(const Order& order) {
  if (order.orderId <= 0) {
    return fmt::format("The order made by hand with permanent id {}", order.permId);
  }
  return fmt::format("Order {} of client {}", order.orderId, order.clientId);
}

// The most that anything heard of the order says is filled: its status, its fills, or the
// gateway's word on a completed order.
Decimal filledAtGateway(const Trade& trade, const CompletedListing::Ended* ended) {
  // Takes the largest, not the sum, because the sources speak of the same shares: 30 by status, 50
  // by fills and 100 by a completed order that is Filled give 100. The filled figure of a
  // completed order with another status is not used.
  Decimal filled = trade.orderStatus.filled;
  Decimal fromFills;
  for (const auto& fill : trade.fills) fromFills = fromFills + fill.execution.shares;
  if (fromFills > filled) filled = fromFills;
  if (ended && ended->status == "Filled" && ended->filled > filled) filled = ended->filled;
  return filled;
}

// Whether the executions heard of the order cover it.
bool heardFilled(const Trade& trade) {
  // An order with a total of zero is not covered, or 0 >= 0 would make it filled before anything
  // was heard.
  Decimal heard;
  for (const auto& fill : trade.fills) heard = heard + fill.execution.shares;
  return !trade.order.totalQuantity.isZero() && heard >= trade.order.totalQuantity;
}

}  // namespace

// Returns true when the order is found Filled or cancelled. On false the filled and remaining
// figures are already updated, but the status is still the caller's to set. Emits no event; the
// callers do. `ended` may be null, and then the status and fills held here decide alone.
bool Client::Impl::settleEnded(const TradePtr& trade, const CompletedListing::Ended* ended) {
  const Order& order = trade->order;
  const Decimal filled = filledAtGateway(*trade, ended);
  trade->orderStatus.filled = filled;
  trade->orderStatus.remaining = order.totalQuantity - filled;
  // Tested before the cancel, so an order whose executions cover it ends Filled whatever the
  // completed listing says: 60 and 40 of 100 make it Filled. A total of zero is kept out because
  // any filled figure would cover it.
  if (!order.totalQuantity.isZero() && filled >= order.totalQuantity) {
    // An overfill would otherwise leave a negative figure: 110 filled of 100 gives -10 above.
    trade->orderStatus.remaining = Decimal();
    trade->orderStatus.status = "Filled";
    // Each execution heard was told as it came; only a fill the executions do not show is news.
    if (heardFilled(*trade)) {
      record(trade, "Filled", "Filled at the gateway");
    } else {
      record(trade, "Filled", "Filled at the gateway, unseen by this client");
      log::info("[{}] Order {} ({}) was filled at the gateway", trade->contract.symbol,
                order.orderId, orderSummary(order));
    }
    return true;
  }
  if (ended && isCancelledStatus(ended->status)) {
    // Keeps the gateway's own word, Cancelled or ApiCancelled. The filled figure set above stays,
    // so a part filled before the cancel still shows.
    trade->orderStatus.status = ended->status;
    record(trade, ended->status, "Cancelled at the gateway, unseen by this client");
    log::info("[{}] Order {} ({}) was cancelled at the gateway", trade->contract.symbol,
              order.orderId, orderSummary(order));
    return true;
  }
  return false;
}

// Settles this client's active orders that the open listing lacks: as filled or cancelled where
// that can be shown, else as Inactive. It reads the fills held by each trade, so the executions
// have to be taken in first, or an order that filled during the loss could be shown Inactive.
void Client::Impl::settleUnlisted(const GatewayLists& lists, const std::string& why,
                                  const std::vector<TradePtr>& only) {
  std::vector<std::string> lost;
  std::vector<OrderId> lostIds;
  for (const auto& trade : allTrades) {
    // An empty `only` means every trade, not none; recheck() passes just the orders that it asks
    // about.
    if (!only.empty() && std::ranges::find(only, trade) == only.end()) continue;
    const Order& order = trade->order;
    // Orders of other clients and those without an id of their own are left to settleOthers(),
    // which may drop them. This client's own orders are kept and given an end.
    if (order.clientId != options.clientId || order.orderId <= 0 || !trade->isActive()) continue;
    if (lists.open->listed.contains(trade.get())) continue;
    if (!settleEnded(trade, endedOf(*lists.completed, *trade))) {
      trade->orderStatus.status = "Inactive";
      const std::string text = fmt::format("Not at the gateway: {}", why);
      record(trade, "Inactive", text);
      lost.push_back(fmt::format(
          "[{}] Order {} ({}) is not at the gateway: {}; it is shown Inactive and is not sent "
          "again",
          trade->contract.symbol, order.orderId, orderSummary(order), why));
      lostIds.push_back(order.orderId);
    }
    if (owner) owner->orderStatusEvent.emit(trade);
  }
  // Up to this many lost orders have a line each, with contract and terms; more are put in one
  // line by their ids, so that a long list does not flood the log. Orders found filled or
  // cancelled are not in the count, as settleEnded() has logged them.
  if (lost.size() <= kOrderLinesApart) {
    for (const auto& line : lost) log::warning("{}", line);
    return;
  }
  log::warning(
      "{} orders are not at the gateway: {}; orders {} are shown Inactive and are not "
      "sent again",
      lost.size(), why, idRuns(lostIds));
}

// Looks at the trades held in the listing's `expected`, not at every trade, and leaves out one
// that has ended since. Changes nothing. Trades are compared by address, which is what dispatch()
// puts into `listed`.
std::vector<TradePtr> Client::Impl::unlisted(const OrderListing& open) const {
  std::vector<TradePtr> missing;
  for (const auto& trade : open.expected) {
    if (trade->isActive() && !open.listed.contains(trade.get())) missing.push_back(trade);
  }
  return missing;
}

// Takes in a completed listing that no request was waiting for. Unlike settleUnlisted(), it reads
// nothing into an absence: an order that the listing does not name is left as it is.
void Client::Impl::takeAsNews(const CompletedListing& completed) {
  for (const auto& trade : allTrades) {
    if (!trade->isActive()) continue;
    const auto* ended = endedOf(completed, *trade);
    if (!ended || (ended->status != "Filled" && !isCancelledStatus(ended->status))) continue;
    const Order& order = trade->order;
    if (order.clientId == options.clientId && order.orderId > 0) {
      // A listing may say Filled with less than the whole: 60 of 100 does not settle the order
      // here, so no event goes out.
      if (!settleEnded(trade, ended)) continue;
    } else {
      endOthers(trade, *ended);
    }
    if (owner) owner->orderStatusEvent.emit(trade);
  }
}

// Takes the gateway's word as it stands, without weighing the fills heard. The status must be
// Filled or a cancelled one: the log line below calls whatever is not Filled cancelled. A cancel
// leaves the filled and remaining figures as last reported. The caller emits the event.
void Client::Impl::endOthers(const TradePtr& trade, const CompletedListing::Ended& ended) {
  trade->orderStatus.status = ended.status;
  if (ended.status == "Filled") {
    trade->orderStatus.filled = ended.filled;
    trade->orderStatus.remaining = Decimal();
  }
  record(trade, ended.status, "Ended at the gateway, unseen by this client");
  log::info("[{}] {} ({}) was {} at the gateway", trade->contract.symbol,
            othersOrderName(trade->order), orderSummary(trade->order),
            ended.status == "Filled" ? "filled" : "cancelled");
}

// For other clients' orders and those made by hand. `completed` may be null when there is no such
// listing; then an order that is no longer listed is dropped without an attempt to learn how it
// ended.
void Client::Impl::settleOthers(const OrderListing& open, const CompletedListing* completed) {
  std::set<const Trade*> dropped;
  for (const auto& trade : allTrades) {
    const Order& order = trade->order;
    const std::string& status = trade->orderStatus.status;
    if (order.clientId == options.clientId && order.orderId > 0) continue;
    // Orders already known to have ended stay among the trades as a record of the session; only
    // those last seen otherwise and no longer listed are in question.
    if (status == "Filled" || isCancelledStatus(status) || open.listed.contains(trade.get())) {
      continue;
    }
    const auto* ended = completed ? endedOf(*completed, *trade) : nullptr;
    if (ended && (ended->status == "Filled" || isCancelledStatus(ended->status))) {
      endOthers(trade, *ended);
      if (owner) owner->orderStatusEvent.emit(trade);
      continue;
    }
    // How it ended is not known here, only that it is not working: it is no longer listed.
    log::info("[{}] {} ({}) is no longer at the gateway; it is taken off the working orders",
              trade->contract.symbol, othersOrderName(order), orderSummary(order));
    dropped.insert(trade.get());
  }
  if (dropped.empty()) return;
  // Erased after the loop, since erasing within it would invalidate the iteration. Both containers
  // must let go, or findTrade() would still give a trade that is no longer among allTrades. The
  // map is searched by trade and not by key, because a trade may stand under more than one key.
  std::erase_if(allTrades, [&](const TradePtr& held) { return dropped.contains(held.get()); });
  std::erase_if(tradesByKey,
                [&](const auto& entry) { return dropped.contains(entry.second.get()); });
}

// Called when the gateway has spoken of an order, to clear what is now known to have reached it.
// The order must already hold the new terms and status, as both are read here. With a cancel in
// flight, a status of Submitted clears the placing from `unread`, but the cancel stays until the
// order is done or the gateway refuses it.
void Client::Impl::answered(const Trade& trade, bool refused) {
  const auto of = [&](Request kind) {
    return [&trade, kind](const Written& written) {
      return written.trade.get() == &trade && (kind == Request::other || written.request == kind);
    };
  };
  // An order the gateway speaks of has reached it.
  std::erase_if(unread, of(Request::place));
  const auto found = inFlight.find(&trade);
  // A request from an earlier connection is not answered by what this one brings. It stays for
  // checkInFlight(), which compares it with the gateway's listing.
  if (found == inFlight.end() || found->second.generation != generation) return;
  const InFlight& request = found->second;
  // Answers to what came before the request do not count: a change is in once the gateway lists
  // the order so, a cancel once the order is done.
  const bool took = refused || trade.isDone() ||
                    (request.request == Request::modify && request.order &&
                     sameTerms(*request.order, trade.order));
  if (!took) return;
  // `request` refers into this entry and must not be used from here on. Request::other matches
  // whatever is left of this trade in `unread`, changes and cancels alike.
  inFlight.erase(found);
  std::erase_if(unread, of(Request::other));
}

// Tells of changes and cancels that a lost link swallowed, by comparing them with the orders as
// now listed. The map is emptied first, so each request is told once. It has to follow the
// settling of unlisted orders, which accounts for those skipped below.
void Client::Impl::checkInFlight(const OrderListing& open) {
  auto sent = std::move(inFlight);
  inFlight.clear();
  for (const auto& [key, request] : sent) {
    const TradePtr& trade = request.trade;
    // One the gateway does not list was settled with the rest.
    if (!open.listed.contains(trade.get()) || !trade->isActive()) continue;
    const OrderId id = trade->order.orderId;
    // Listed and still active means that the cancel did not work. A change is judged by its terms
    // instead: asked for 200 and listed with 100, it is told as lost; listed with 200, it arrived
    // and nothing is said.
    if (request.request == Request::cancel) {
      record(trade, trade->orderStatus.status, "Cancel did not reach the gateway");
      log::warning(
          "[{}] The cancel of order {} ({}) did not reach the gateway, or was lost with the "
          "link: the order is still working",
          trade->contract.symbol, id, request.summary);
    } else if (request.order && !sameTerms(*request.order, trade->order)) {
      record(trade, trade->orderStatus.status, "Change did not reach the gateway");
      log::warning(
          "[{}] The change of order {} to {} did not reach the gateway, or was lost with the "
          "link: the order stands as {}",
          trade->contract.symbol, id, request.summary, orderSummary(trade->order));
    }
  }
}

// Runs detached from onError(). `self` is not used in the body: it keeps this object alive in the
// coroutine's frame while the lists are awaited. `trades` is taken by value for the same reason,
// and must not be empty, as settleUnlisted() would take that for all orders. `mine` is the
// connection that the question belongs to.
Task<> Client::Impl::recheck(std::shared_ptr<Impl> self, std::vector<TradePtr> trades,
                             std::uint64_t mine) {
  try {
    const GatewayLists lists = askForLists();
    co_await awaitLists(lists, options.timeout);
    // A reconnect meanwhile settles the orders with its own lists.
    if (generation != mine) co_return;
    settleUnlisted(lists, "the gateway does not hold it as working", trades);
  } catch (const BrokerError& failure) {
    // On a time limit or a lost link nothing is concluded: the orders keep the status they had.
    for (const auto& trade : trades) {
      log::warning("[{}] Order {} ({}) could not be checked with the gateway: {}",
                   trade->contract.symbol, trade->order.orderId, orderSummary(trade->order),
                   failure.what());
    }
  }
}

// Tried by dispatch() when findTrade() gives nothing for an open order: the client and order id
// may be held under another permanent id. A trade given back is then overwritten with the listed
// order, new permanent id included. Null makes dispatch() start a new trade, which takes over the
// key while the ended one stays in allTrades.
TradePtr Client::Impl::relisted(const Order& listed) {
  if (listed.orderId <= 0 || listed.permId == 0) return nullptr;
  const auto found = tradesByKey.find(keyOf(listed.clientId, listed.orderId, 0));
  if (found == tradesByKey.end()) return nullptr;
  const TradePtr& trade = found->second;
  // One that filled or was cancelled here stays as it ended; the gateway's is another order.
  const std::string& status = trade->orderStatus.status;
  if (status == "Filled" || isCancelledStatus(status)) return nullptr;
  record(trade, status, fmt::format("Listed by the gateway under permanent id {}", listed.permId));
  return trade;
}

TradePtr Client::Impl::findTrade(int clientId, OrderId orderId, std::int64_t permId) const {
  // An order is known by its client and id; a permanent id only confirms. The same client and id
  // with another permanent id may be another order, one of a gateway that has restarted since:
  // only the gateway's listing of its open orders ties the two (relisted()).
  if (const auto found = tradesByKey.find(keyOf(clientId, orderId, permId));
      found != tradesByKey.end()) {
    const std::int64_t known = found->second->order.permId;
    // A permanent id missing on either side is no contradiction. Held under 500, the trade is
    // given for 500 or 0; for 900 it is not, even though client and order id agree.
    if (permId == 0 || known == 0 || known == permId) return found->second;
    return nullptr;
  }
  // An order made by hand was first heard of without an id of its own.
  if (permId != 0) {
    // Such a trade was filed under {0, 0, permId}, so a message that now gives it an order id
    // misses the lookup above and the permanent id has to be searched for.
    for (const auto& trade : allTrades) {
      if (trade->order.permId == permId && trade->order.orderId <= 0) return trade;
    }
  }
  return nullptr;
}

// `before` is the status held until this message, so callers must copy it before they overwrite
// it. It limits the line to the moment of the cancel: a repeated Cancelled finds `before` already
// cancelled and logs nothing.
void Client::Impl::tellCancelledWithParent(const Trade& trade, const std::string& before) const {
  const Order& order = trade.order;
  if (order.clientId != options.clientId || order.orderId <= 0 || order.parentId == 0) return;
  // A child this console asked to cancel was told when it asked.
  if (!isCancelledStatus(trade.orderStatus.status) || isCancelledStatus(before) ||
      before == "PendingCancel") {
    return;
  }
  const TradePtr parent = findTrade(options.clientId, order.parentId, 0);
  if (!parent) return;
  const std::string& status = parent->orderStatus.status;
  // PendingCancel counts for the parent because the child's end may be reported before the
  // parent's own cancel is confirmed.
  if (!isCancelledStatus(status) && status != "PendingCancel") return;
  log::info("[{}] Order {} ({}) was cancelled with its parent, order {}", trade.contract.symbol,
            order.orderId, orderSummary(order), order.parentId);
}

// Only adds to the trade's log. The status passed is what the entry shows; setting orderStatus and
// emitting the event are up to the caller.
void Client::Impl::record(const TradePtr& trade, const std::string& status,
                          const std::string& message, int code) {
  trade->log.push_back({now(), status, message, code});
}

// Marks the request as complete but leaves it in the map, unlike onError(), which takes it out. An
// id that is not there goes to answeredLate().
void Client::Impl::finish(int reqId) {
  if (const auto found = requests.find(reqId); found != requests.end()) {
    found->second->finish();
  } else {
    answeredLate(reqId);
  }
}

// The order of the tests decides whose error it is: refusals of the whole session, then notices,
// then a waiting request, an order, a ticker, a late answer, and at last a general warning. The
// event goes out first, so listeners hear every error, and hear it before any state has changed.
void Client::Impl::onError(int id, int code, const std::string& message) {
  if (owner) owner->errorEvent.emit(id, code, message);
  if (code == 326 || code == 502 || code == 503) {
    // The gateway will not talk to this client: the handshake ends here.
    refusal = BrokerError(code, message);
    // `refusal` is set before this, so that whoever waits for the greeting finds the reason when
    // woken.
    greeted.set();
    return;
  }
  if (code >= 2100 && code < 2200) {
    std::string notice = fmt::format("Gateway notice {}: {}", code, message);
    if (accountChecked) {
      log::info("{}", notice);
    } else if (heldNotices.size() < kMostHeldNotices) {
      // A gateway that sends notice after notice before the check holds no more than these.
      heldNotices.push_back(std::move(notice));
    }
    return;
  }
  // Looked up under this client's id, because the error carries an order id without a client. Ids
  // of 0 and below, such as the -1 of general messages, name no order.
  const TradePtr trade = id > 0 ? findTrade(options.clientId, id, 0) : nullptr;
  if (const auto found = requests.find(id);
      id >= 0 && found != requests.end() && !(trade && isOrderOnly(code))) {
    // The copy keeps the request alive once its entry is erased. It is out of the map before it
    // fails, so a second error with the same id can not fail it again.
    const auto pending = found->second;
    requests.erase(found);
    pending->fail(std::make_exception_ptr(BrokerError(code, message)));
    return;
  }
  if (trade) {
    // A refusal ends the wait for a change or cancel in flight; a mere notice does not.
    if (!isOrderNotice(code)) answered(*trade, true);
    if (isUnknownOrder(code) && trade->order.clientId == options.clientId) {
      log::warning("[{}] The gateway refused to cancel or change order {} ({}): {} ({})",
                   trade->contract.symbol, id, orderSummary(trade->order), message, code);
      record(trade, trade->orderStatus.status, message, code);
      // The status stays as it was until the lists are in; settleUnlisted() then emits the event.
      // Without a connection there is nobody to ask, and a later connect() does the settling.
      if (connected()) spawn(executor, recheck(shared_from_this(), {trade}, generation));
      return;
    }
    // Without this branch a refused change would turn a finished order Inactive below: an order
    // that is Filled when code 201 arrives stays Filled. Code 202 is let through because it
    // reports the cancel itself.
    if (trade->isDone() && code != 202 && !isOrderNotice(code)) {
      // A change that met the order's end on the way: the order stays as it ended.
      log::warning("[{}] The gateway refused to change order {} ({}), which is {}: {} ({})",
                   trade->contract.symbol, id, orderSummary(trade->order),
                   toLower(trade->orderStatus.status), message, code);
      record(trade, trade->orderStatus.status, message, code);
      if (owner) owner->orderStatusEvent.emit(trade);
      return;
    }
    if (code == 202) {
      const std::string before = trade->orderStatus.status;
      trade->orderStatus.status = "Cancelled";
      tellCancelledWithParent(*trade, before);
    } else if (!isOrderNotice(code)) {
      trade->orderStatus.status = "Inactive";
      log::error("[{}] Order {} ({}) refused: {} ({})", trade->contract.symbol, id,
                 orderSummary(trade->order), message, code);
    }
    // Notices come this far too: they are logged with the status unchanged, and listeners are
    // told.
    record(trade, trade->orderStatus.status, message, code);
    if (owner) owner->orderStatusEvent.emit(trade);
    return;
  }
  // The subscription is kept: the message is only logged, under the contract's symbol.
  if (const auto ticker = tickersById.find(id); id >= 0 && ticker != tickersById.end()) {
    log::warning("[{}] Gateway: {} ({})", ticker->second->contract.symbol, message, code);
    return;
  }
  // Order ids and request ids are counted apart: only what is neither is a late answer.
  if (id > 0 && answeredLate(id, fmt::format("{} ({})", message, code))) return;
  if (code == 1101) {
    // The gateway is back but has lost the market data subscriptions.
    resubscribe();
  }
  log::warning("Gateway {}: {}", code, message);
}

// Handles one message, whose id selects the type it is decoded as. Ticks, data and profit figures
// for an id no longer held are ignored, as they may have been on their way when it was given up. A
// message that can not be decoded throws WireError to the caller, except for a completed order,
// which is caught below.
void Client::Impl::dispatch(std::string_view payload) {
  using namespace wire;
  const int id = messageId(payload);
  // Dropped for good, not held back as early notices are.
  if (!accountChecked && speaksOfAnAccount(id)) return;
  switch (id) {
    case TickPrice::kId: {
      const auto m = decode<TickPrice>(payload);
      const auto found = tickersById.find(m.tickerId);
      if (found == tickersById.end()) break;
      Ticker& ticker = *found->second;
      // -1 with no size is the gateway's "no price"; spreads may well quote below zero.
      const double price = (m.price == -1 && !(m.size > 0)) ? kNaN : m.price;
      // The test above is written as !(size > 0) so that a NaN size counts as none: -1 with size 0
      // or NaN stores NaN and wipes the old price, while -1 with size 3 stores -1.
      if (const auto field = priceField(m.field)) ticker.*field = price;
      // A price tick may bring its size along: type 1 with size 12 sets bid and bidSize. Only 1, 2
      // and 4 have such a partner. A size that is not finite is skipped, so the one held is kept.
      if (const auto size = sizeField(m.field == 1   ? 0
                                      : m.field == 2 ? 3
                                      : m.field == 4 ? 5
                                                     : -1);
          size && std::isfinite(m.size)) {
        ticker.*size = m.size;
      }
      tickersChanged(found->second);
      break;
    }
    case TickSize::kId: {
      const auto m = decode<TickSize>(payload);
      const auto found = tickersById.find(m.tickerId);
      if (found == tickersById.end()) break;
      // std::shared_ptr has no ->* operator, hence the get().
      if (const auto field = sizeField(m.field)) found->second.get()->*field = m.size;
      tickersChanged(found->second);
      break;
    }
    case TickGeneric::kId: {
      const auto m = decode<TickGeneric>(payload);
      const auto found = tickersById.find(m.tickerId);
      if (found == tickersById.end()) break;
      if (const auto field = genericField(m.field)) found->second.get()->*field = m.value;
      tickersChanged(found->second);
      break;
    }
    case TickString::kId: {
      const auto m = decode<TickString>(payload);
      const auto found = tickersById.find(m.tickerId);
      if (found == tickersById.end()) break;
      // Real-time volume: "price;size;time;total volume;vwap;single trade".
      if (m.field == 48 || m.field == 77) {
        const auto parts = split(m.value, ";");
        // "101.5;2;1700000000;35000;101.2;true" sets volume to 35000 and vwap to 101.2. Five parts
        // are enough, as the last one read is at index 4. A part that does not parse leaves the
        // old value.
        if (parts.size() >= 5) {
          if (const auto vwap = parseNumber(parts[4])) found->second->vwap = *vwap;
          if (const auto volume = parseNumber(parts[3])) found->second->volume = *volume;
          tickersChanged(found->second);
        }
      }
      break;
    }
    case TickOptionComputation::kId: {
      const auto m = decode<TickOptionComputation>(payload);
      const auto found = tickersById.find(m.tickerId);
      if (found == tickersById.end()) break;
      if (const auto field = greeksField(m.field)) {
        const auto greeks = readableGreeks(m.values);
        found->second.get()->*field = greeks;
        // 13 and 83 are the types that fill modelGreeks. The same field is also set by generic
        // tick 24, so the later of the two stands; it becomes NaN when the model gives no
        // volatility.
        if (m.field == 13 || m.field == 83) found->second->impliedVolatility = greeks.impliedVol;
      }
      tickersChanged(found->second);
      break;
    }
    case MarketDepth::kId:
    case MarketDepthL2::kId: {
      MarketDepthL2 m;
      // The plain message is copied into the fuller form so that one path serves both; its
      // marketMaker keeps the default.
      if (id == MarketDepth::kId) {
        const auto plain = decode<MarketDepth>(payload);
        m.tickerId = plain.tickerId, m.position = plain.position, m.operation = plain.operation;
        m.side = plain.side, m.price = plain.price, m.size = plain.size;
      } else {
        m = decode<MarketDepthL2>(payload);
      }
      const auto found = tickersById.find(m.tickerId);
      if (found == tickersById.end()) break;
      auto& rows = m.side == 1 ? found->second->domBids : found->second->domAsks;
      applyDepth(rows, m.position, m.operation, {m.price, m.size, m.marketMaker});
      tickersChanged(found->second);
      break;
    }
    // Known and deliberately passed over; without these cases they would fill the debug log
    // through the default.
    case TickReqParams::kId:
    case MarketDataType::kId:
    case AccountUpdateTime::kId:
      break;
    case CurrentTime::kId:
      ++timesAnswered;
      while (!unread.empty() && unread.front().after < timesAnswered) unread.pop_front();
      progress.notifyAll();
      break;
    case ErrorMessage::kId: {
      const auto m = decode<ErrorMessage>(payload);
      onError(m.id, m.code, m.message);
      break;
    }
    case NextValidId::kId: {
      const auto m = decode<NextValidId>(payload);
      receivedOrderId = m.orderId;
      // The counter does not go back: with 120 here and 88 from the gateway it stays 120, so an id
      // already used in this session is not given to another order.
      nextOrderId = std::max(nextOrderId, m.orderId);
      // The greeting is complete once both the next id and the accounts are in. They may come in
      // either order, so each case checks for the other.
      if (!accounts.empty()) greeted.set();
      break;
    }
    case ManagedAccounts::kId: {
      const auto m = decode<ManagedAccounts>(payload);
      accounts.clear();
      for (const auto& name : split(m.accounts, ",")) {
        // Drops empty names, so "A,B," gives two accounts and not three.
        if (!trim(name).empty()) accounts.emplace_back(trim(name));
      }
      if (receivedOrderId) greeted.set();
      break;
    }
    case ContractData::kId: {
      auto m = decode<ContractData>(payload);
      // Rows pile up in the waiting request until the matching end message finishes it. The cast
      // leaves out a request that collects another kind of item.
      if (const auto found = requests.find(m.reqId); found != requests.end()) {
        if (auto* list = dynamic_cast<Collected<ContractDetails>*>(found->second.get())) {
          list->items.push_back(std::move(m.details));
        }
      }
      break;
    }
    case ContractDataEnd::kId:
      finish(decode<ContractDataEnd>(payload).reqId);
      break;
    case ExecutionDataEnd::kId:
      finish(decode<ExecutionDataEnd>(payload).reqId);
      break;
    case SecDefOptParamsEnd::kId:
      finish(decode<SecDefOptParamsEnd>(payload).reqId);
      break;
    case SecDefOptParams::kId: {
      auto m = decode<SecDefOptParams>(payload);
      if (const auto found = requests.find(m.reqId); found != requests.end()) {
        if (auto* list = dynamic_cast<Collected<OptionChain>*>(found->second.get())) {
          list->items.push_back(std::move(m.chain));
        }
      }
      break;
    }
    case MarketRule::kId: {
      auto m = decode<MarketRule>(payload);
      marketRules[m.marketRuleId] = m.increments;
      // The answer names the rule and not a request, so everyone waiting for that rule is served
      // at once. The list is moved out and its entry erased before any of them is finished; the
      // erase also removes the empty entry that [] makes when nobody waits.
      auto waiting = std::move(ruleRequests[m.marketRuleId]);
      ruleRequests.erase(m.marketRuleId);
      for (auto& pending : waiting) {
        pending->items = m.increments;
        pending->finish();
      }
      break;
    }
    case HistoricalData::kId: {
      auto m = decode<HistoricalData>(payload);
      if (const auto found = requests.find(m.reqId); found != requests.end()) {
        if (auto* list = dynamic_cast<Collected<HistoricalData::Bar>*>(found->second.get())) {
          list->items = std::move(m.bars);
        }
        // The bars come in one message with no end message after it, so the request finishes here,
        // even if there are no bars.
        found->second->finish();
      } else {
        answeredLate(m.reqId);
      }
      break;
    }
    case FundamentalData::kId: {
      auto m = decode<FundamentalData>(payload);
      if (const auto found = requests.find(m.reqId); found != requests.end()) {
        if (auto* list = dynamic_cast<Collected<std::string>*>(found->second.get())) {
          list->items.push_back(std::move(m.data));
        }
        found->second->finish();
      } else {
        answeredLate(m.reqId);
      }
      break;
    }
    case OpenOrder::kId: {
      auto m = decode<OpenOrder>(payload);
      auto trade = findTrade(m.order.clientId, m.order.orderId, m.order.permId);
      // relisted() is tried only when the exact lookup fails, and assigns `trade` within the
      // condition. It reads m.order, so it has to come before the order is moved out below.
      const bool isNew = !trade && !(trade = relisted(m.order));
      if (isNew) {
        trade = std::make_shared<Trade>();
        // Set and logged here, so the comparison with m.status further down finds no change and
        // does not log it twice.
        trade->orderStatus.status = m.status;
        trade->log.push_back({now(), m.status, "", 0});
        allTrades.push_back(trade);
      }
      trade->contract = std::move(m.contract);
      // The gateway's version replaces the one held, so a change that it did not take is undone
      // here and the permanent id becomes known.
      trade->order = std::move(m.order);
      trade->orderStatus.orderId = trade->order.orderId;
      trade->orderStatus.clientId = trade->order.clientId;
      trade->orderStatus.permId = trade->order.permId;
      trade->orderStatus.parentId = trade->order.parentId;
      if (!m.status.empty() && m.status != trade->orderStatus.status) {
        trade->orderStatus.status = m.status;
        record(trade, m.status, "");
      }
      // Has to follow the replacement of the order: a change in flight counts as answered when the
      // terms now held match it.
      answered(*trade);
      const OrderKey key = keyOf(trade->order.clientId, trade->order.orderId, trade->order.permId);
      tradesByKey[key] = trade;
      // Listings carry no request id, so orders go to the oldest one waiting, which OpenOrderEnd
      // then closes. An order reported for another reason in that time counts as listed too.
      if (!listings.empty()) listings.front()->listed.insert(trade.get());
      // Emitted last, when the trade is complete and can be found by its key.
      if (isNew && owner) owner->newOrderEvent.emit(trade);
      break;
    }
    case CompletedOrder::kId: {
      // With no listing waiting, an answer is news of the orders it lists, never the close of a
      // later request: one given up for want of an answer has been taken out of line.
      if (completedListings.empty() && !unaskedCompleted) {
        unaskedCompleted = std::make_shared<CompletedListing>();
      }
      auto& listing = completedListings.empty() ? *unaskedCompleted : *completedListings.front();
      CompletedOrder m;
      try {
        m = decode<CompletedOrder>(payload);
      } catch (const WireError& failure) {
        // Only this reconciliation reads them: an order it cannot read is left unsettled, to be
        // shown Inactive at worst, and the link stays. One warning a listing.
        if (!listing.unreadable) {
          log::warning("A completed order from the gateway could not be read: {}", failure.what());
        }
        listing.unreadable = true;
        break;
      }
      // Filed by permanent id, the one thing that endedOf() can look up, together with the terms
      // it checks. An order without one could not be matched and is left out.
      if (m.order.permId != 0) {
        listing.byPermId[m.order.permId] = {m.status, m.filled, m.contract.conId, m.order.action,
                                            m.order.totalQuantity};
      }
      break;
    }
    case CompletedOrdersEnd::kId:
      if (!completedListings.empty()) {
        finishOldest(completedListings);
      } else if (const auto news = std::move(unaskedCompleted)) {
        // Cleared before the news is taken in, so the next unasked order starts a listing of its
        // own.
        unaskedCompleted.reset();
        takeAsNews(*news);
      }
      break;
    case OpenOrderEnd::kId:
      finishOldest(listings);
      break;
    case OrderStatusMessage::kId: {
      auto m = decode<OrderStatusMessage>(payload);
      const auto trade = findTrade(m.status.clientId, m.status.orderId, m.status.permId);
      // A status alone does not make a trade: that is left to OpenOrder, which brings the contract
      // and the order.
      if (!trade) break;
      const std::string before = trade->orderStatus.status;
      const bool changed = before != m.status.status;
      trade->orderStatus = m.status;
      // Keeps the order's own copy in step, as endedOf() and findTrade() read the permanent id
      // from there. The status is replaced before answered() runs, because that asks whether the
      // order is done.
      trade->order.permId = m.status.permId;
      answered(*trade);
      if (changed) {
        record(trade, m.status.status, "");
        tellCancelledWithParent(*trade, before);
      }
      // Emitted even when the status word is the same, since the filled and remaining figures may
      // have moved.
      if (owner) owner->orderStatusEvent.emit(trade);
      break;
    }
    case ExecutionData::kId: {
      auto m = decode<ExecutionData>(payload);
      Fill fill;
      fill.contract = std::move(m.contract);
      fill.execution = std::move(m.execution);
      fill.time = now();
      // fill.time is when this client heard of the fill; execution.time is the gateway's.
      // "20250115 10:00:00" is read as 2025-01-15T10:00:00, in US Eastern time if the zone is
      // missing or unknown. If the text does not parse, execution.time stays as decoded.
      if (const auto words = splitWords(m.time); !words.empty()) {
        // "20250115 10:00:00 US/Eastern", or without a zone in the gateway's own.
        const auto zone = words.size() >= 3 ? findZone(words[2]) : std::nullopt;
        const auto date = parseDate(words[0]);
        if (date && words.size() >= 2) {
          const auto moment =
              ZonedTime::parse(isoDate(*date) + "T" + words[1], zone.value_or(easternZone()));
          if (moment) fill.execution.time = moment->instant;
        }
      }
      fill.commissionReport.execId = fill.execution.execId;
      // The gateway repeats executions when they are asked for again. Counted twice, a fill of 50
      // would make 100 in filledAtGateway(), and an order for 100 would be settled as Filled.
      const bool seen = std::ranges::any_of(
          allFills, [&](const Fill& f) { return f.execution.execId == fill.execution.execId; });
      if (seen) break;
      // Kept even when no trade is known for it; the event needs the trade and is emitted only
      // with one.
      allFills.push_back(fill);
      const auto trade =
          findTrade(fill.execution.clientId, fill.execution.orderId, fill.execution.permId);
      if (trade) {
        trade->fills.push_back(fill);
        record(trade, trade->orderStatus.status,
               fmt::format("Fill {}@{}", fill.execution.shares.plain(), fill.execution.price));
      }
      if (owner && trade) owner->execDetailsEvent.emit(trade, fill);
      break;
    }
    case CommissionReportMessage::kId: {
      const auto m = decode<CommissionReportMessage>(payload);
      // The commission comes apart from the execution. The fill was copied into allFills and into
      // its trade, so both copies have to be updated.
      for (auto& fill : allFills) {
        if (fill.execution.execId == m.report.execId) fill.commissionReport = m.report;
      }
      for (const auto& trade : allTrades) {
        for (auto& fill : trade->fills) {
          if (fill.execution.execId == m.report.execId) fill.commissionReport = m.report;
        }
      }
      break;
    }
    case AccountValueMessage::kId: {
      const auto m = decode<AccountValueMessage>(payload);
      const auto key = std::tuple(m.value.account, m.value.tag, m.value.currency);
      // While a refresh is running, each key that arrives is noted, so that values the gateway no
      // longer lists can be told from those it gave again.
      if (refresh.account) refresh.valuesSeen.insert(key);
      accountValues[key] = m.value;
      if (owner) owner->accountValueEvent.emit(m.value);
      break;
    }
    case PortfolioValue::kId: {
      const auto m = decode<PortfolioValue>(payload);
      const auto key = std::pair(m.item.account, m.item.contract.conId);
      if (refresh.account) refresh.portfolioSeen.insert(key);
      // A closed position is erased, not kept at zero, but the event still goes out with zero so
      // that listeners learn of the close.
      if (m.item.position == 0) {
        portfolio.erase(key);
      } else {
        portfolio[key] = m.item;
      }
      if (owner) owner->updatePortfolioEvent.emit(m.item);
      break;
    }
    case AccountDownloadEnd::kId:
      // The refresh ends before the request finishes, so whoever waits for it finds the new values
      // and not a mixture. The message names no request, hence the fixed id.
      if (refresh.account) endAccountRefresh();
      finish(kAccountRequest);
      break;
    case PositionData::kId: {
      const auto m = decode<PositionData>(payload);
      const auto key = std::pair(m.position.account, m.position.contract.conId);
      if (refresh.positions) refresh.positionsSeen.insert(key);
      if (m.position.position == 0) {
        positions.erase(key);
      } else {
        positions[key] = m.position;
      }
      if (owner) owner->positionEvent.emit(m.position);
      break;
    }
    case PositionEnd::kId:
      // The same order as for the account: stale positions are dealt with before the waiting
      // request is finished.
      if (refresh.positions) endPositionRefresh();
      finish(kPositionsRequest);
      break;
    case PnLMessage::kId: {
      const auto m = decode<PnLMessage>(payload);
      const auto found = pnl.find(m.reqId);
      if (found == pnl.end()) break;
      // The record is changed in place, so whoever holds the pointer sees the new figures without
      // asking again.
      found->second->dailyPnL = m.dailyPnL;
      found->second->unrealizedPnL = m.unrealizedPnL;
      found->second->realizedPnL = m.realizedPnL;
      if (owner) owner->pnlEvent.emit(*found->second);
      break;
    }
    case PnLSingleMessage::kId: {
      const auto m = decode<PnLSingleMessage>(payload);
      const auto found = pnlSingle.find(m.reqId);
      if (found == pnlSingle.end()) break;
      // This name hides the method record() for the rest of the case.
      auto& record = *found->second;
      record.position = m.position;
      record.dailyPnL = m.dailyPnL;
      record.unrealizedPnL = m.unrealizedPnL;
      record.realizedPnL = m.realizedPnL;
      record.value = m.value;
      if (owner) owner->pnlSingleEvent.emit(record);
      break;
    }
    default:
      // An unknown message is passed over, so a gateway that sends more than this client reads
      // does not break the link.
      log::debug("Skipped gateway message {}", id);
      break;
  }
}

}  // namespace broker
