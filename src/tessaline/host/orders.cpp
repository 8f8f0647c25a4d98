#include "tessaline/host/orders.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/async.h"
#include "base/log.h"
#include "base/number.h"
#include "base/scope_exit.h"
#include "base/shell.h"
#include "base/signal.h"
#include "base/text.h"
#include "halvo/numeric.h"
#include "tessaline/host/state.h"
#include "tessaline/host/symbols.h"

namespace tessaline::host {

namespace {

constexpr Duration kQuotePoll = std::chrono::milliseconds(50);

bool positive(const Decimal& number) {
  return number.isFinite() && !number.isNan() && !number.isZero() && !number.isNegative();
}

int placesOf(const Decimal& tick) {
  return static_cast<int>(std::max<std::int64_t>(0, -tick.reduced().exponent()));
}

Decimal middle(BidAsk quote, bool combination) {
  const bool complete = combination ? hasPrice(quote.bid) && hasPrice(quote.ask) : twoSided(quote);
  if (!complete) {
    throw OrderEntryError("Quote data not available: no bid and ask to price the order from");
  }
  // In decimals: halving the doubles' sum can land a hair below a tick (2.80 and 2.90 give
  // 2.8499999999999996), which rounding toward the passive side would then take a tick away.
  return (Decimal::shortest(quote.bid) + Decimal::shortest(quote.ask)) / Decimal(2);
}

BidAsk quoteOf(const broker::Ticker& ticker) { return {ticker.bid, ticker.ask}; }

}  // namespace

bool isQuotePrice(double price) { return std::isfinite(price) && price > 0; }

bool twoSided(BidAsk quote) {
  return std::isfinite(quote.bid) && quote.bid >= 0 && isQuotePrice(quote.ask);
}

bool twoSided(const broker::Contract& contract, BidAsk quote) {
  if (contract.kind() == broker::Kind::bag) return hasPrice(quote.bid) && hasPrice(quote.ask);
  return twoSided(quote);
}

bool wholeUnitsOnly(const broker::Contract& contract) {
  switch (contract.kind()) {
    case broker::Kind::option:
    case broker::Kind::futuresOption:
    case broker::Kind::future:
    case broker::Kind::bag:
      return true;
    default:
      return false;
  }
}

namespace {

Decimal onTickToward(const Decimal& price, const Decimal& tick, halvo::ROUND direction) {
  if (!price.isFinite() || price.isNan()) {
    throw OrderEntryError(fmt::format("The price {} cannot reach an order", price.str()));
  }
  if (!positive(tick)) throw OrderEntryError("The contract's price increment is not known");
  try {
    return halvo::roundnear(tick, price, direction, placesOf(tick));
  } catch (const DecimalError&) {
    throw OrderEntryError(
        fmt::format("The price {} has more digits than a price can carry", price.plain()));
  }
}

}  // namespace

Decimal onTick(const Decimal& price, const Decimal& tick) {
  return onTickToward(price, tick, halvo::ROUND::NEAR);
}

Decimal boundOnTick(const Decimal& price, const Decimal& tick, bool buy, Bound bound) {
  // A buy's limit bounds it from above and its stop from below; a sale's the other way round. An
  // offset keeps the order further from the market the larger it is, whatever the side.
  const bool down = bound == Bound::limit ? buy : bound == Bound::stop && !buy;
  return onTickToward(price, tick, down ? halvo::ROUND::DOWN : halvo::ROUND::UP);
}

namespace {

/// The limit of a request that gives none: the middle of the quote on the nearest tick. A single
/// contract quoted at nothing bid and a tick or two asked is worth at least one tick, the least
/// it can be priced at; a combination's middle may be anything, a credit below zero included.
Decimal limitAtMiddle(const broker::Contract& contract, const Decimal& tick, BidAsk quote) {
  const bool combination = contract.kind() == broker::Kind::bag;
  Decimal price = onTick(middle(quote, combination), tick);
  if (!combination && !positive(price)) return onTick(tick, tick);
  return price;
}

}  // namespace

broker::Order orderForRequest(const OrderRequest& request, const broker::Contract& contract,
                              const Decimal& tick, BidAsk quote) {
  if (!positive(request.qty.isNegative() ? -request.qty : request.qty)) {
    throw OrderEntryError("The quantity must be a finite number other than zero");
  }
  const Decimal quantity = request.qty.isNegative() ? -request.qty : request.qty;
  if (wholeUnitsOnly(contract) && !quantity.isWhole()) {
    throw OrderEntryError(fmt::format("[{}] {} is not a whole number of contracts", contract.symbol,
                                      quantity.plain()));
  }
  const bool combination = contract.kind() == broker::Kind::bag;
  if (request.price && !combination && !positive(*request.price)) {
    throw OrderEntryError(
        fmt::format("[{0}] {1} is no price for {0}: only a spread can be priced at zero or "
                    "below, for a credit",
                    contract.symbol, request.price->plain()));
  }
  broker::Order order;
  order.action = request.isBuy() ? "BUY" : "SELL";
  order.totalQuantity = quantity;
  order.tif = "DAY";
  switch (request.algo) {
    case Algo::market:
      order.orderType = "MKT";
      break;
    case Algo::protectedMarket:
      order.orderType = "MKT PRT";
      break;
    case Algo::midprice:
      order.orderType = "MIDPRICE";
      if (request.price) order.lmtPrice = boundOnTick(*request.price, tick, request.isBuy());
      // The gateway reads a cap of zero as no cap at all.
      if (request.price && order.lmtPrice.isZero()) {
        throw OrderEntryError(fmt::format(
            "[{}] A midpoint order cannot be capped at 0: the gateway reads it as no cap",
            contract.symbol));
      }
      break;
    case Algo::adaptiveFast:
      order.algoStrategy = "Adaptive";
      order.algoParams = {{"adaptivePriority", "Urgent"}};
      [[fallthrough]];
    case Algo::limit:
      order.orderType = "LMT";
      order.lmtPrice = request.price ? boundOnTick(*request.price, tick, request.isBuy())
                                     : limitAtMiddle(contract, tick, quote);
      if (!combination && !positive(order.lmtPrice)) {
        throw OrderEntryError(
            fmt::format("[{}] The limit {} is no price", contract.symbol, order.lmtPrice.plain()));
      }
      break;
  }
  return order;
}

namespace {

/// The increment of one contract at `price`: its minimum tick, or the step of its market rule
/// there. Details not learnt in this run (an order of an earlier one) are looked up by the id.
/// Nothing when the gateway does not tell them in time: the minimum tick of a contract whose
/// rule steps coarser at higher prices is no increment to price by.
Task<std::optional<double>> incrementOf(broker::Client& ib, broker::ConId conId, double price,
                                        std::string symbol) {
  std::optional<broker::ContractDetails> details;
  try {
    details = co_await ib.detailsByIdAsync(conId);
  } catch (const broker::BrokerError& failure) {
    log::warning("[{}] No details of contract {}: {}", symbol, conId, failure.what());
    co_return std::nullopt;
  }
  if (!details || !(details->minTick > 0)) co_return std::nullopt;
  const auto id = details->firstMarketRule();
  if (!id) co_return details->minTick;
  try {
    co_return broker::incrementAt(details->minTick, co_await ib.reqMarketRuleAsync(*id), price);
  } catch (const broker::BrokerError& failure) {
    log::warning("[{}] The price increments of market rule {} are not known: {}", symbol, *id,
                 failure.what());
  }
  co_return std::nullopt;
}

}  // namespace

Task<Decimal> priceIncrement(broker::Client& ib, broker::Contract contract, double price) {
  if (contract.kind() != broker::Kind::bag) {
    const auto tick = co_await incrementOf(ib, contract.conId, price, contract.symbol);
    co_return tick ? Decimal::shortest(*tick) : Decimal();
  }
  // A spread's net price steps by the coarsest of its legs' increments at that price (each leg's
  // market rule read at the spread's price, not at the leg's own): never finer than a leg allows.
  std::optional<double> coarsest;
  for (const auto& leg : contract.comboLegs) {
    const auto tick = co_await incrementOf(ib, leg.conId, price, contract.symbol);
    if (!tick) co_return Decimal();
    coarsest = std::max(coarsest.value_or(0.0), *tick);
  }
  co_return coarsest ? Decimal::shortest(*coarsest) : Decimal();
}

Task<Value> enterOrder(State& state, OrderRequest request) {
  if (!state.connected()) throw OrderEntryError("Not connected to the gateway: nothing sent");
  const QuoteRef ref = co_await state.positionalQuoteRepopulate(request.symbol);
  if (!ref || (!ref.contract->qualified() && ref.contract->kind() != broker::Kind::bag)) {
    throw OrderEntryError(fmt::format("[{}] No contract found: nothing sent", request.symbol));
  }
  const broker::Contract contract = *ref.contract;
  const bool needsQuote =
      !request.price && (request.algo == Algo::limit || request.algo == Algo::adaptiveFast);

  // A quote just added has no prices yet: wait for them a bounded time, never price from NaN.
  const broker::TickerPtr ticker = state.ib.reqMktData(contract);
  BidAsk quote = quoteOf(*ticker);
  if (needsQuote) {
    const auto deadline = now() + kQuoteWait;
    while (!twoSided(contract, quote) && now() < deadline) {
      co_await sleep(kQuotePoll);
      quote = quoteOf(*ticker);
    }
  }
  // Only a price needs the increment: an order that carries none (a market order, a midpoint
  // order without a cap, which the gateway prices) goes whether it is known or not.
  const bool priced = request.price || needsQuote;
  const double level = request.price         ? request.price->toDouble()
                       : hasPrice(quote.ask) ? quote.ask
                                             : ticker->marketPrice();
  const Decimal tick = priced ? co_await priceIncrement(state.ib, contract, level) : Decimal();
  if (priced && tick.isZero()) {
    throw OrderEntryError(
        fmt::format("[{}] The gateway has not told the price increments of {}, so no price can be "
                    "put on its tick: nothing sent",
                    request.symbol, state.nameForContract(contract)));
  }
  const broker::Order order = orderForRequest(request, contract, tick, quote);

  Record sent{{"symbol", state.nameForContract(contract)},
              {"action", order.action},
              {"quantity", order.totalQuantity},
              {"orderType", order.orderType},
              {"lmtPrice", broker::carriesLimitPrice(order) ? Value(order.lmtPrice) : Value()}};
  if (!order.algoStrategy.empty()) sent.set("algoStrategy", order.algoStrategy);
  // The log names the limit that goes, which may be the middle of the quote or a typed price
  // brought onto the tick.
  OrderRequest going = request;
  if (!sent.at("lmtPrice").isNull()) going.price = order.lmtPrice;
  if (request.preview) {
    state.ib.checkOrder(contract, order);
    log::info("[{}] [PREVIEW] Would send: {}", sent.at("symbol").str(), going.str());
    sent.set("preview", true);
    co_return sent;
  }
  const broker::TradePtr trade = state.ib.placeOrder(contract, order);
  log::info("[{}] Order {} submitted: {}", sent.at("symbol").str(), trade->order.orderId,
            going.str());
  Record result{{"orderId", trade->order.orderId}};
  for (auto& [key, value] : sent) result.set(key, value);
  result.set("status", trade->orderStatus.status);
  co_return result;
}

std::optional<broker::Order> modifiedOrder(const broker::Order& order, const OrderChanges& changes,
                                           const Decimal& tick,
                                           const std::optional<Decimal>& stopTick,
                                           bool combination) {
  if (!changes.lmtPrice && !changes.stop && !changes.totalQuantity) return std::nullopt;
  for (const auto* change : {&changes.stop, &changes.totalQuantity}) {
    if (*change && !positive(**change)) return std::nullopt;
  }
  if (const auto& limit = changes.lmtPrice) {
    const bool finite = limit->isFinite() && !limit->isNan();
    if (!finite || (!combination && !positive(*limit))) return std::nullopt;
  }
  const Decimal& auxTick = stopTick ? *stopTick : tick;
  if (changes.lmtPrice && !positive(tick)) return std::nullopt;
  if (changes.stop && !positive(auxTick)) return std::nullopt;
  broker::Order changed = order;
  // A typed figure is a bound as in an order line: `modify 48 @ -0.4533` of a buy goes out at
  // -0.46, as `buy ... @ -0.4533` does, never at the nearer -0.45.
  const bool buy = order.isBuy();
  if (changes.lmtPrice) changed.lmtPrice = boundOnTick(*changes.lmtPrice, tick, buy);
  if (changes.stop) {
    const Bound bound = broker::auxIsOffset(order.orderType) ? Bound::offset : Bound::stop;
    changed.auxPrice = boundOnTick(*changes.stop, auxTick, buy, bound);
  }
  if (changes.totalQuantity) changed.totalQuantity = *changes.totalQuantity;
  // A spread may trade at even; a single contract's price never reaches zero.
  if (changed.lmtPrice.isZero() && changes.lmtPrice && !combination) return std::nullopt;
  if (changed.auxPrice.isZero() && changes.stop) return std::nullopt;
  return changed;
}

Task<std::optional<broker::Order>> safeModify(State& state, broker::Contract contract,
                                              broker::Order order, OrderChanges changes) {
  const auto refuse = [&](std::string_view why) {
    log::error("[{}] Order {} not changed: {}",
               contract.localSymbol.empty() ? contract.symbol : contract.localSymbol, order.orderId,
               why);
    return std::optional<broker::Order>();
  };
  if (order.clientId != state.clientId()) co_return refuse("it is another client's order");
  if (changes.totalQuantity && wholeUnitsOnly(contract) && changes.totalQuantity->isFinite() &&
      !changes.totalQuantity->isWhole()) {
    co_return refuse("a contract trades in whole units");
  }
  // Each price takes the increment of its own band: a stop of 3.10 and a limit of 2.95 on an
  // option that steps by 0.10 from 3.00 and by 0.05 below.
  const auto levelOf = [](const std::optional<Decimal>& price, const Decimal& otherwise) {
    return price && price->isFinite() ? price->toDouble() : otherwise.toDouble();
  };
  const Decimal tick =
      co_await priceIncrement(state.ib, contract, levelOf(changes.lmtPrice, order.lmtPrice));
  const Decimal stopTick =
      co_await priceIncrement(state.ib, contract, levelOf(changes.stop, order.auxPrice));

  // The trader may have taken a while: the order must still be this client's and still working.
  broker::TradePtr live;
  for (const auto& trade : state.ib.openTrades()) {
    if (trade->order.orderId == order.orderId && trade->orderStatus.clientId == state.clientId()) {
      live = trade;
      break;
    }
  }
  if (!live) co_return refuse("it is no longer open");
  if (live->isDone()) co_return refuse(fmt::format("it is {}", live->orderStatus.status));

  if ((changes.lmtPrice && tick.isZero()) || (changes.stop && stopTick.isZero())) {
    co_return refuse("the gateway does not tell the contract's price increment");
  }
  const bool combination = contract.kind() == broker::Kind::bag;
  auto changed = modifiedOrder(order, changes, tick, stopTick, combination);
  if (!changed) {
    co_return refuse(combination ? "the new values are no finite figures on the tick, a quantity "
                                   "and stop above zero"
                                 : "the new values are no finite positive figures on the tick");
  }
  co_return changed;
}

std::tuple<std::string, std::string, double, broker::OrderId> tradeOrderCmp(
    const broker::Trade& trade) {
  return {lookupKey(trade.contract), trade.order.action, trade.order.lmtPrice.toDouble(),
          trade.order.orderId};
}

std::vector<broker::TradePtr> pickableTrades(const std::vector<broker::TradePtr>& trades,
                                             int clientId) {
  // Equal keys keep the broker's order: the position breaks the tie.
  std::vector<std::pair<std::size_t, broker::TradePtr>> kept;
  for (const auto& trade : trades) {
    if (trade->orderStatus.clientId != clientId) continue;
    if (!trade->log.empty() && trade->log.back().status == "Inactive") continue;
    kept.emplace_back(kept.size(), trade);
  }
  std::ranges::sort(kept, {}, [](const auto& entry) {
    return std::pair(tradeOrderCmp(*entry.second), entry.first);
  });
  std::vector<broker::TradePtr> sorted;
  sorted.reserve(kept.size());
  for (auto& entry : kept) sorted.push_back(std::move(entry.second));
  return sorted;
}

std::string tradeSymbol(const broker::Trade& trade) {
  return trade.contract.localSymbol.empty() ? trade.contract.symbol : trade.contract.localSymbol;
}

std::optional<double> closeQuantity(double position, std::optional<double> qty) {
  if (!std::isfinite(position) || position == 0) return std::nullopt;
  if (!qty) return position;
  if (!std::isfinite(*qty) || *qty == 0) return std::nullopt;
  return std::copysign(std::min(std::abs(*qty), std::abs(position)), position);
}

namespace {

/// What this client's working orders on `contract` would take off `position` once filled, with
/// the sign of a change to it (negative for a long position). Orders that add to it do not count,
/// nor does a child that waits for its parent: it closes only what the parent would add.
double workingReduction(const State& state, const broker::Contract& contract, double position) {
  double change = 0;
  const auto trades = state.ib.openTrades();
  for (const auto& trade : trades) {
    if (!trade->isActive() || trade->orderStatus.clientId != state.clientId() ||
        trade->contract.conId != contract.conId || broker::waitsOnParent(*trade, trades)) {
      continue;
    }
    const double left = trade->orderStatus.remaining.isZero()
                            ? trade->order.totalQuantity.toDouble()
                            : trade->orderStatus.remaining.toDouble();
    const double signedLeft = trade->order.isBuy() ? left : -left;
    if (std::signbit(signedLeft) != std::signbit(position)) change += signedLeft;
  }
  return change;
}

}  // namespace

PositionsToClose contractsForPosition(const State& state, std::string_view pattern,
                                      std::optional<double> qty) {
  std::optional<broker::ConId> row;
  if (pattern.starts_with(':')) {
    const QuoteRef ref = state.quoteResolve(pattern);
    if (!ref) return {};
    row = ref.contract->conId;
  }
  const std::string wanted = toUpper(pattern);
  const std::string account = state.accountId();
  PositionsToClose found;
  for (const auto& held : state.ib.positions()) {
    if (!account.empty() && held.account != account) continue;
    std::string name =
        held.contract.localSymbol.empty() ? held.contract.symbol : held.contract.localSymbol;
    std::erase(name, ' ');
    // A contract is named by its quote key too: a future's "/ESH7" is not its local symbol.
    const bool matches =
        row ? held.contract.conId == *row
            : (isGlob(wanted) ? globMatch(wanted, toUpper(name)) : wanted == toUpper(name)) ||
                  wanted == lookupKey(held.contract);
    if (!matches) continue;
    const double left = held.position + workingReduction(state, held.contract, held.position);
    if (left == 0 || std::signbit(left) != std::signbit(held.position)) {
      log::warning("[{}] Working orders already close the position of {}; left alone", name,
                   shortestText(held.position));
      ++found.closedByOrders;
      continue;
    }
    const auto close = closeQuantity(left, qty);
    if (!close) continue;
    const double multiplier = state.multiplier(held.contract);
    found.positions.push_back(
        {held.contract, *close, multiplier > 0 ? held.avgCost / multiplier : held.avgCost});
  }
  return found;
}

Question Q(std::string text, std::vector<std::pair<std::string, Value>> choices) {
  return {std::move(text), std::move(choices), false};
}

Question CB(std::string title, std::vector<std::pair<std::string, Value>> choices) {
  return {std::move(title), std::move(choices), true};
}

Decimal scalePrice(bool buy, BidAsk quote, int step, const Decimal& tickLow,
                   const Decimal& tickHigh, const std::optional<Decimal>& cap, const Decimal& tick,
                   bool combination) {
  const Decimal mid = middle(quote, combination);
  const Decimal moved = tickHigh * Decimal(step);
  Decimal price = buy ? mid - tickLow + moved : mid + tickLow - moved;
  const Decimal far = Decimal::shortest(buy ? quote.ask : quote.bid);
  if (buy ? price > far : price < far) price = far;
  if (cap && (buy ? price > *cap : price < *cap)) price = *cap;
  // Rounding to the nearest tick could cross a cap or quote that lies between ticks: the worked
  // price is a bound as a typed one is.
  price = boundOnTick(price, tick, buy);
  if (!combination && !positive(price)) price = tick;
  if (cap && (buy ? price > *cap : price < *cap)) {
    throw OrderEntryError(
        fmt::format("No price on the tick {} within the cap {}", tick.plain(), cap->plain()));
  }
  return price;
}

Decimal scaleStep(bool buy, const Decimal& last, const Decimal& next) {
  return buy ? std::max(last, next) : std::min(last, next);
}

namespace {

/// The highest price a scale-in order can reach on this quote: a buy stays at or below the ask,
/// a sell starts `tickLow` above the middle. The increment there fits every lower price too
/// (0.10 steps are 0.05 steps), so one price band's rule never puts the order off its tick. A
/// spread's increments are read at the size of its price, a credit's too, so its reach is the
/// largest size it can take, from `tickLow` past the middle on the passive side to the far side.
double scaleReach(bool buy, BidAsk quote, const Decimal& tickLow, bool combination) {
  const double mid = (quote.bid + quote.ask) / 2;
  if (combination) {
    const double start = buy ? mid - tickLow.toDouble() : mid + tickLow.toDouble();
    return std::max({std::abs(quote.bid), std::abs(quote.ask), std::abs(start)});
  }
  if (buy) return quote.ask;
  return std::max(quote.ask, mid + tickLow.toDouble());
}

/// Whether a scale-in can be priced from the quote: both sides of a single contract above zero,
/// or any two finite sides of a spread, which quotes a credit below zero.
bool scaleQuoted(bool combination, const broker::Ticker& ticker) {
  if (combination) return hasPrice(ticker.bid) && hasPrice(ticker.ask);
  return isQuotePrice(ticker.bid) && isQuotePrice(ticker.ask);
}

}  // namespace

Task<> positionActiveLifecycleDoctrine(State& state, broker::Contract contract,
                                       OrderRequest request, Decimal tickLow, Decimal tickHigh) {
  if (!positive(tickLow) || !positive(tickHigh)) {
    throw RequestError(fmt::format("Scale steps must be above zero: {} and {}", tickLow.plain(),
                                   tickHigh.plain()));
  }
  const std::string name = state.nameForContract(contract);
  if (request.preview) {
    log::info("[{}] [PREVIEW] Scale-in of {} would start; nothing sent", name, request.str());
    co_return;
  }
  broker::Client& ib = state.ib;
  const broker::TickerPtr ticker = ib.reqMktData(contract);
  OrderRequest first = request;
  if (first.algo != Algo::market) first.algo = Algo::limit;

  if (request.algo == Algo::market) {
    const auto order = orderForRequest(first, contract, Decimal(1), quoteOf(*ticker));
    const auto trade = ib.placeOrder(contract, order);
    log::info("[{}] Scale-in sent one market order {} ({})", name, trade->order.orderId,
              broker::orderSummary(trade->order));
    co_return;
  }

  // The first price needs a quote; wait for one a bounded time.
  const bool combination = contract.kind() == broker::Kind::bag;
  const auto deadline = now() + kQuoteWait;
  while (!scaleQuoted(combination, *ticker) && now() < deadline) co_await sleep(kQuotePoll);
  const bool buy = request.isBuy();
  const auto incrementHere = [&]() {
    return priceIncrement(ib, contract, scaleReach(buy, quoteOf(*ticker), tickLow, combination));
  };
  Decimal tick = co_await incrementHere();
  if (tick.isZero()) {
    throw OrderEntryError(
        fmt::format("[{}] Scale-in not started: the gateway has not told the contract's price "
                    "increments; nothing sent",
                    name));
  }
  int step = 0;
  first.price =
      scalePrice(buy, quoteOf(*ticker), step, tickLow, tickHigh, request.price, tick, combination);
  // A drop ends the work even when the console is back by the next step: what the order did
  // meanwhile is not known here, so it is not re-priced from what was known before.
  const auto dropped = std::make_shared<bool>(false);
  const base::Subscription watch = ib.disconnectedEvent.connect([dropped] { *dropped = true; });
  broker::TradePtr trade = ib.placeOrder(contract, orderForRequest(first, contract, tick, {}));
  log::info("[{}] Scale-in order {} working at {}", name, trade->order.orderId,
            trade->order.lmtPrice.plain());

  // Stopping the work (jobdrop, leaving the console) takes the working order away with it, and
  // says which order that was.
  ScopeExit withdraw([&] {
    if (!trade || !trade->isActive()) return;
    const broker::OrderId id = trade->order.orderId;
    const std::string terms = broker::orderSummary(trade->order);
    if (!ib.isConnected()) {
      log::warning(
          "[{}] Scale-in stopped while the link is down: its order {} ({}) could not be "
          "cancelled, and the gateway may still hold it",
          name, id, terms);
      return;
    }
    try {
      ib.cancelOrder(trade->order);
      log::info("[{}] Scale-in stopped: its order {} ({}) is cancelled", name, id, terms);
    } catch (const std::exception& failure) {
      log::error("[{}] Scale-in stopped, but its order {} ({}) could not be cancelled: {}", name,
                 id, terms, failure.what());
    }
  });
  while (true) {
    co_await sleep(kScaleInterval);
    if (*dropped || !ib.isConnected()) {
      log::warning(
          "[{}] Scale-in stopped: the connection dropped; its order {} ({}) is left as the "
          "gateway holds it",
          name, trade->order.orderId, broker::orderSummary(trade->order));
      break;
    }
    if (trade->isDone()) {
      log::info("[{}] Scale-in order {} ({}) ended: {}", name, trade->order.orderId,
                broker::orderSummary(trade->order), trade->orderStatus.status);
      break;
    }
    if (!scaleQuoted(combination, *ticker)) continue;
    tick = co_await incrementHere();
    // Increments that no longer come leave the order where it is rather than price a guess.
    if (tick.isZero()) continue;
    // Only toward the far side: a middle that moves away holds the order where it is.
    const Decimal next = scaleStep(buy, trade->order.lmtPrice,
                                   scalePrice(buy, quoteOf(*ticker), ++step, tickLow, tickHigh,
                                              request.price, tick, combination));
    if (next == trade->order.lmtPrice) continue;
    broker::Order moved = trade->order;
    moved.lmtPrice = next;
    trade = ib.placeOrder(contract, moved);
  }
  withdraw.dismiss();
}

std::string fillLine(std::string_view name, const broker::Trade& trade, const broker::Fill& fill) {
  const broker::Execution& execution = fill.execution;
  const Decimal& total = trade.order.totalQuantity;
  // The gateway counts what the order has filled with each execution; without that count, the
  // executions seen so far tell it.
  Decimal done = execution.cumQty;
  if (done.isZero()) {
    for (const auto& seen : trade.fills) done = done + seen.execution.shares;
  }
  const Decimal left = total - done;
  const std::string remains = left.isZero() || left.isNegative() || total.isZero()
                                  ? "filled"
                                  : fmt::format("{} of {} left", left.plain(), total.plain());
  return fmt::format("[{}] Order {} {} {} at {}: {}", name, execution.orderId,
                     execution.side == "SLD" ? "sold" : "bought", execution.shares.plain(),
                     halvo::fmtPrice(execution.price), remains);
}

Subscription tellFills(State& state) {
  // The executions that come while the first connection is made are the gateway's list of the
  // day's, told by an earlier run; from then on each new one is news, also one listed again
  // after a reconnect that happened while the link was down.
  struct Watch {
    bool connectedOnce = false;
    Subscription connected, executions;
  };
  auto watch = std::make_shared<Watch>();
  watch->connectedOnce = state.ib.isConnected();
  Watch* raw = watch.get();
  watch->connected = state.ib.connectedEvent.connect([raw] { raw->connectedOnce = true; });
  watch->executions = state.ib.execDetailsEvent.connect([&state, raw](const broker::TradePtr& trade,
                                                                      const broker::Fill& fill) {
    if (!raw->connectedOnce || fill.execution.clientId != state.clientId() ||
        trade->order.clientId != state.clientId()) {
      return;
    }
    // A gateway may report a spread's fill leg by leg, each under the leg's own contract.
    const bool leg = fill.contract.kind() != broker::Kind::bag && fill.contract.conId != 0 &&
                     fill.contract.conId != trade->contract.conId;
    log::info("{}", fillLine(state.shortName(leg ? fill.contract : trade->contract), *trade, fill));
  });
  return watch;
}

}  // namespace tessaline::host

namespace tessaline::host {

Task<Answers> State::qask(std::vector<Question> questions) {
  if (!asker) {
    log::info("No terminal to ask on: the questions count as abandoned");
    co_return std::nullopt;
  }
  co_return co_await asker(std::move(questions));
}

}  // namespace tessaline::host
