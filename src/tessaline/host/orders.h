// The console's order services: entering one order from the order language, changing an open
// order safely, finding what to close, and the questions the order pickers ask.
//
// Every decision (the order a request becomes, the price a change goes to, how much of a position
// to close) is a pure function here, apart from the awaited calls that fetch and send. These hold
// whatever calls them:
// - no order leaves with a quantity or price that is NaN, infinite, zero or off the tick;
// - a preview sends nothing, and a word the language does not know stops the order;
// - a close-out never asks for more than the position, and keeps the position's side;
// - one entry is at most one order, and nothing is sent again on its own;
// - only this client's orders are changed.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/decimal.h"
#include "base/signal.h"
#include "base/task.h"
#include "base/value.h"
#include "broker/client.h"
#include "broker/contract.h"
#include "broker/order.h"
#include "tessaline/host/orders_lang.h"
#include "tessaline/host/quotes.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

class State;

/// An order entry that failed before anything was sent.
struct OrderEntryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// --- Entering an order

/// The order a request becomes. `tick` is the contract's price increment at this price; `quote`
/// the live bid and ask (NaN when missing). A limit that the request does not give is the middle
/// of the quote on the nearest tick (at least one tick for a single contract); one it gives, or a
/// cap, goes to the tick on its passive side. A combination's limit may be zero or below, a
/// credit; a single contract's may not. Throws OrderEntryError when a price is needed and the
/// quote has none (twoSided()), for a price a single contract cannot have, or when the quantity is
/// a fraction of a contract that trades in wholes.
broker::Order orderForRequest(const OrderRequest& request, const broker::Contract& contract,
                              const Decimal& tick, BidAsk quote);

/// Whether the contract trades only in whole units: options, futures and their options.
bool wholeUnitsOnly(const broker::Contract& contract);

/// A price that can reach an order on a single contract: finite, above zero.
bool isQuotePrice(double price);

/// Whether a quote of a single contract has both sides: an ask above zero and a bid of zero or
/// more (nobody bidding for a far option is a bid of zero, not a missing one).
bool twoSided(BidAsk quote);
/// As above; a combination's sides may be anything finite, since a credit quotes below zero.
bool twoSided(const broker::Contract& contract, BidAsk quote);

/// The price increment of a contract at a price, from its details and market rule. Details not
/// known yet (a contract of an earlier run's order) are looked up by the id and kept; the rule is
/// fetched once. A spread's is the coarsest of its legs' increments at the spread's price. Zero
/// when the gateway does not tell it.
Task<Decimal> priceIncrement(broker::Client& ib, broker::Contract contract, double price);

/// `price` on the nearest multiple of `tick`, with the tick's own decimals: for a price that
/// bounds nothing, such as the middle of a quote. Throws OrderEntryError for a price that is not
/// finite or a tick that is not above zero.
Decimal onTick(const Decimal& price, const Decimal& tick);

/// What a price of an order bounds: a limit or cap (the most a buy pays, the least a sale takes),
/// the stop that sets the order off, or the offset of a relative or trailing order.
enum class Bound { limit, stop, offset };

/// A typed or worked price of an order on the tick, on the side that keeps it the trader's bound:
/// a buy's limit down and a sale's up, so that neither pays more or takes less than asked; a buy's
/// stop up and a sale's down, so that neither is set off sooner; an offset up, further from the
/// market. Every path that puts such a price on the tick calls this one. Throws OrderEntryError
/// as onTick() does.
Decimal boundOnTick(const Decimal& price, const Decimal& tick, bool buy,
                    Bound bound = Bound::limit);

/// How long an entry waits for a quote that has not arrived.
inline constexpr Duration kQuoteWait = std::chrono::seconds(10);

/// Enters one order: resolves the symbol (a quote key or row resolves to that very contract),
/// waits a bounded time for a quote when a price is needed, and sends it, or with the preview
/// mark only checks it. Gives a record of what was sent. Throws on any failure, with nothing sent.
Task<Value> enterOrder(State& state, OrderRequest request);

// --- Changing an order

struct OrderChanges {
  std::optional<Decimal> lmtPrice;
  /// Goes to the order's `auxPrice`.
  std::optional<Decimal> stop;
  std::optional<Decimal> totalQuantity;
};

/// The changed copy of `order`, with the same id, prices on the tick by boundOnTick() (`stopTick`
/// for the stop, `tick` when not given); nothing when a change is not finite, a price or quantity
/// is not above zero, or nothing would change. A `combination`'s limit may be zero or below, a
/// credit. The given order is never touched.
std::optional<broker::Order> modifiedOrder(const broker::Order& order, const OrderChanges& changes,
                                           const Decimal& tick,
                                           const std::optional<Decimal>& stopTick = std::nullopt,
                                           bool combination = false);

/// As modifiedOrder(), refusing also an order of another client and one that filled or ended
/// meanwhile (looked up again among the open trades). Nothing means refused; the log says why.
Task<std::optional<broker::Order>> safeModify(State& state, broker::Contract contract,
                                              broker::Order order, OrderChanges changes);

/// Sorts the pickers' trades: by symbol, then side, then price, then id.
std::tuple<std::string, std::string, double, broker::OrderId> tradeOrderCmp(
    const broker::Trade& trade);

/// The open trades a picker offers: this client's, whose last status is not "Inactive", sorted
/// stably by tradeOrderCmp().
std::vector<broker::TradePtr> pickableTrades(const std::vector<broker::TradePtr>& trades,
                                             int clientId);

/// The symbol text of a trade for log lines: its local symbol, else its symbol.
std::string tradeSymbol(const broker::Trade& trade);

// --- Closing positions

struct PositionToClose {
  broker::Contract contract;
  /// With the position's sign; never more than the position.
  double qty = 0;
  /// An estimate from the average cost; not a price to order at.
  double price = 0;
};

/// How much of `position` to close for a requested quantity (nothing: all of it): at most the
/// position, with its sign. Nothing for a zero position or a request that is not a finite number
/// above zero.
std::optional<double> closeQuantity(double position, std::optional<double> qty);

/// What a close-out of the positions that match a pattern takes on.
struct PositionsToClose {
  std::vector<PositionToClose> positions;
  /// How many matching positions were left out because working orders close them in full.
  std::size_t closedByOrders = 0;
};

/// This account's positions whose local symbol without blanks matches `pattern` (a glob, or a
/// symbol exactly), with the quantity to close. A ":N" row matches that row's contract. What this
/// client's working orders on a contract already take off its position is not closed again, so a
/// second close-out never reverses the position; a position they close in full is left out,
/// logged and counted.
PositionsToClose contractsForPosition(const State& state, std::string_view pattern,
                                      std::optional<double> qty = std::nullopt);

// --- Questions

/// One question of a picker: pick one of `choices`, pick several (`several`), or free text when
/// there are no choices.
struct Question {
  std::string text;
  std::vector<std::pair<std::string, Value>> choices;
  bool several = false;
};

Question Q(std::string text, std::vector<std::pair<std::string, Value>> choices = {});
Question CB(std::string title, std::vector<std::pair<std::string, Value>> choices);

/// The answers by question text; nothing when the trader abandoned the questions. The answer to
/// a pick-one is the chosen value, to a pick-several the list of ticked values, to a free text
/// the text.
using Answers = std::optional<Record>;
/// Asks on the terminal without stopping the loop. The console sets it; without a terminal the
/// questions count as abandoned.
using Asker = std::function<Task<Answers>(std::vector<Question>)>;

// --- Fills

/// The line that tells one execution of an order, after the contract's short name:
/// "[AAPL] Order 25 bought 10 at 230.00: filled", or ": 6 of 16 left" while some remains.
std::string fillLine(std::string_view name, const broker::Trade& trade, const broker::Fill& fill);

/// Logs fillLine() for each new execution of this client's orders, once each. The executions
/// the gateway lists while the first connection is made are an earlier run's and are not told;
/// those it lists after a reconnect are, when they are new. Holds while the subscription is kept.
base::Subscription tellFills(State& state);

// --- Scale-in

/// The next limit of a scale-in order: from the passive side of the middle of the quote, each
/// step `tickHigh` further toward the far side, never past the far side nor `cap`, on the tick
/// (rounded toward the passive side). `step` counts from 0 (the first price: `tickLow` on the
/// passive side). A single contract's limit is at least one tick; a `combination`'s may be zero
/// or below, a credit. Throws OrderEntryError when no tick lies within the cap.
Decimal scalePrice(bool buy, BidAsk quote, int step, const Decimal& tickLow,
                   const Decimal& tickHigh, const std::optional<Decimal>& cap, const Decimal& tick,
                   bool combination = false);

/// Where a scale-in order at `last` moves when scalePrice() gives `next`: only toward the far
/// side, so each limit is at least as aggressive as the one before, whatever the middle of the
/// quote did meanwhile (a buy's never lower, a sale's never higher).
Decimal scaleStep(bool buy, const Decimal& last, const Decimal& next);

/// The scale-in automation's work, not yet started: one order for the request's quantity on
/// `contract`, re-priced by scalePrice() and scaleStep() until it fills, is rejected or
/// cancelled, or the connection drops. A market request is one market order. The preview mark
/// sends nothing. Stopping the work cancels the working order and names it in the log. Throws
/// RequestError for steps not above zero.
Task<> positionActiveLifecycleDoctrine(State& state, broker::Contract contract,
                                       OrderRequest request, Decimal tickLow, Decimal tickHigh);

/// How often a scale-in order is re-priced.
inline constexpr Duration kScaleInterval = std::chrono::seconds(3);

}  // namespace tessaline::host
