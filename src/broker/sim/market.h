// The simulated gateway's market and account: listings, prices, resting orders, fills and
// positions. Knows nothing of sockets; the gateway turns its answers into messages.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "broker/account.h"
#include "broker/contract.h"
#include "broker/order.h"
#include "broker/prelude.h"
#include "broker/sim/scenario.h"
#include "broker/ticker.h"

namespace broker::sim {

/// One tradable contract with its current price.
struct Listing {
  Instrument spec;
  ContractDetails details;
  /// For options: the listing of the underlying, its expiry in years is worked out from the date.
  std::optional<std::size_t> underlying;
  double price = 0;
  /// Today's open, high and low, and yesterday's close.
  double openPrice = 0, highPrice = 0, lowPrice = 0, closePrice = 0;
  double volume = 0;
};

struct Quote {
  double bid = kNaN, ask = kNaN, last = kNaN;
  double bidSize = 0, askSize = 0;
  std::optional<OptionComputation> greeks;
};

/// The day so far as a quote tells it: the session's open, high and low, yesterday's close, from
/// which the day's profit counts, and the last price. The history ends on the same figures.
struct SessionFigures {
  double open = kNaN, high = kNaN, low = kNaN, close = kNaN, last = kNaN;
};

struct SimOrder {
  Contract contract;
  Order order;
  OrderStatus status;
  /// When it was filled, cancelled or refused.
  Instant doneAt;
};

struct Holding {
  double quantity = 0;
  double avgCost = 0;  ///< Per contract, multiplier included, as the broker reports it.
  double realized = 0;
  /// The day's profit is counted from the position held at yesterday's close, valued at that
  /// close, and from what today's trades paid (less what today's sales took in).
  double overnight = 0;
  double tradedToday = 0;
};

/// What a fill did, to be reported.
struct FillReport {
  SimOrder order;
  Execution execution;
  CommissionReport commission;
  std::vector<ConId> moved;  ///< The contracts whose positions changed.
};

class Market {
 public:
  Market(Scenario scenario, Date today);

  const Scenario& scenario() const { return scenario_; }
  const std::string& account() const { return scenario_.account; }

  /// The listings that answer a contract query: all given terms must agree.
  std::vector<const Listing*> match(const Contract& query) const;
  const Listing* byConId(ConId conId) const;
  std::vector<OptionChain> chains(const std::string& symbol, ConId underlying) const;

  Quote quote(const Listing& listing) const;
  /// An option's figures are its model's at its underlying's: the price rises with the
  /// underlying for a call and falls for a put, so the underlying's high is a call's high.
  SessionFigures session(const Listing& listing) const;
  /// The price of a contract or a combination, at the middle of the quote.
  double mid(const Contract& contract) const;

  /// A zero seed freezes prices: nothing else about the market stands still.
  bool frozen() const { return scenario_.seed == 0; }
  /// Moves prices one step of the walk; leaves frozen ones where they are.
  void step();

  // Orders. Each gives the fills it caused. A change of an order that is done, and a child
  // under a parent that ended unfilled or under none, are refused.
  struct Placed {
    std::optional<std::string> refusal;  ///< The broker's message when refused.
    int code = 0;
    SimOrder order;
    std::vector<FillReport> fills;
  };
  Placed place(int clientId, const Contract& contract, const Order& order);
  /// The order and its working children, cancelled, the order first; nothing when the order is not
  /// live.
  std::vector<SimOrder> cancel(int clientId, OrderId orderId);
  /// Fills what has become marketable.
  std::vector<FillReport> matchResting();
  std::vector<SimOrder> liveOrders(std::optional<int> clientId) const;
  /// The orders of every client that are done: filled and cancelled ones, then refused new ones.
  std::vector<SimOrder> completedOrders() const;
  OrderId nextOrderId(int clientId) const;

  std::vector<Position> positions() const;
  std::vector<PortfolioItem> portfolio() const;
  std::vector<AccountValue> accountValues() const;
  const std::vector<FillReport>& executions() const { return executions_; }
  PnL pnl() const;
  PnLSingle pnlSingle(ConId conId) const;

  /// The bars of a span back from today: on trading days only, intraday ones in regular hours.
  /// Throws std::invalid_argument for a size or span it does not know, and std::length_error
  /// for more bars than one request is answered with.
  std::vector<BarData> bars(const Listing& listing, const std::string& durationStr,
                            const std::string& barSize) const;
  /// The same bars as work to run later on any thread: it holds its own copy of what it reads,
  /// the day and the time taken now.
  std::function<std::vector<BarData>()> barsWork(const Listing& listing, std::string durationStr,
                                                 std::string barSize) const;
  std::vector<PriceIncrement> marketRule(int id) const;

  Date today() const { return today_; }

 private:
  void list(Instrument instrument, std::optional<std::size_t> underlying = std::nullopt);
  struct ModelPrice {
    OptionComputation greeks;  ///< The price among them, on `tick`.
    double tick = 0;           ///< The option's price increment at that price.
  };
  /// An option's model price and greeks with its underlying at `spot`, `daysBack` days before
  /// today.
  ModelPrice optionPrice(const Listing& option, double spot, int daysBack) const;
  void listChain(const ChainSpec& chain);
  std::optional<FillReport> tryFill(SimOrder& order);
  FillReport fill(SimOrder& order, double price);
  void move(ConId conId, double quantity, double price);
  /// A commission is a loss the moment it is paid, as a broker books it: it counts in the day's
  /// P&L and the realized P&L of the contracts it was paid on (a combination's shared by its
  /// legs' ratios), while the average cost stays the price the trades paid.
  void charge(const Contract& contract, double commission);
  /// The client's order of that id, working, done or refused; nothing when it has none.
  SimOrder* orderOf(int clientId, OrderId orderId);
  double valueOf(ConId conId) const;
  /// The one listing a scenario's position or order names (`what` says which, for the error);
  /// throws std::runtime_error when it names none or several.
  const Listing& resolve(const Contract& contract, std::string_view what) const;

  Scenario scenario_;
  Date today_;
  std::vector<Listing> listings_;
  std::map<ConId, std::size_t> byConId_;
  std::map<ConId, Holding> holdings_;
  std::vector<SimOrder> orders_;
  /// New orders refused; a refused change leaves its order in `orders_` as it was.
  std::vector<SimOrder> refused_;
  std::vector<FillReport> executions_;
  double cash_ = 0;
  double realizedToday_ = 0;
  std::mt19937_64 random_;
  std::int64_t runStart_ = 0;
  std::int64_t nextPermId_ = 0;
  int nextExecId_ = 1;
  ConId nextConId_ = 900001;
};

}  // namespace broker::sim
