// The client's state behind its front. Private to the broker layer.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/sync.h"
#include "broker/client.h"
#include "broker/pacer.h"
#include "broker/wire/frame.h"

namespace broker {

/// The gateway allows 50 messages a second; the client stays a little under. The simulator within
/// the console is not paced.
inline constexpr std::size_t kMessagesPerSecond = 45;

/// A few orders that one event leaves alike are told one a line; more, in one line by their ids.
inline constexpr std::size_t kOrderLinesApart = 5;

/// An awaited request: its answer is gathered here until the end message or a failure.
struct Pending {
  virtual ~Pending() = default;
  base::Event done;
  std::exception_ptr failure;

  void finish() { done.set(); }
  void fail(std::exception_ptr why) {
    if (!failure) failure = std::move(why);
    done.set();
  }
};

template <class T>
struct Collected : Pending {
  std::vector<T> items;
};

/// What identifies an order across clients: the client and its id, or the permanent id of an
/// order made at the gateway by hand.
using OrderKey = std::tuple<int, OrderId, std::int64_t>;

/// One request for the open orders of every client: the trades the gateway listed in answer.
struct OrderListing : Pending {
  std::set<const Trade*> listed;
  /// This client's working orders that the gateway had reported when the request went: the
  /// gateway answers in order, so each must be listed or have ended.
  std::vector<TradePtr> expected;
};

/// One request for the orders the gateway has finished with today: how each ended, by its
/// permanent id, with what the order was, so that an id that means another order is not believed.
struct CompletedListing : Pending {
  struct Ended {
    std::string status;
    Decimal filled;
    ConId conId = 0;
    std::string action;
    Decimal totalQuantity;
  };
  std::map<std::int64_t, Ended> byPermId;
  bool unreadable = false;
};

/// The gateway's three lists that say where this client's orders stand, asked for together.
struct GatewayLists {
  std::shared_ptr<OrderListing> open;
  std::shared_ptr<CompletedListing> completed;
  int executionsId = 0;
  std::shared_ptr<Pending> executions;
};

/// Ends the oldest of a line of requests that the gateway answers in turn; nothing when none
/// waits.
template <class T>
void finishOldest(std::deque<std::shared_ptr<T>>& line) {
  if (line.empty()) return;
  const auto oldest = std::move(line.front());
  line.pop_front();
  oldest->finish();
}

/// Fails every request of the line and leaves it empty.
template <class T>
void failEvery(std::deque<std::shared_ptr<T>>& line, const std::exception_ptr& failure) {
  auto waiting = std::move(line);
  line.clear();
  for (auto& pending : waiting) pending->fail(failure);
}

/// One market-data or depth subscription, counted per contract.
struct Subscription {
  int tickerId = 0;
  TickerPtr ticker;
  std::string genericTicks;
  int count = 0;
};

// The streams that have no request id of their own wait under these.
inline constexpr int kPositionsRequest = -3;
inline constexpr int kAccountRequest = -4;

/// The first download of positions and of the account after a connect replaces what the client
/// held: what it does not bring again is gone.
struct AccountRefresh {
  bool positions = false;
  bool account = false;
  std::set<std::pair<std::string, ConId>> positionsSeen;
  std::set<std::pair<std::string, ConId>> portfolioSeen;
  std::set<std::tuple<std::string, std::string, std::string>> valuesSeen;
};

/// A request that waited in the outbox: what it would have done to which trade.
enum class Request { other, place, modify, cancel };

struct Client::Impl : std::enable_shared_from_this<Impl> {
  Impl(Client& owner, Executor executor) : owner(&owner), executor(std::move(executor)) {}

  // Connection
  Task<> connect(ConnectOptions options);
  // Each loop holds the state alive: it may start after the client is gone.
  Task<> readLoop(std::shared_ptr<Impl> self, std::uint64_t generation);
  Task<> writeLoop(std::shared_ptr<Impl> self, std::uint64_t generation);
  Task<> readHello(Duration limit);
  /// Counts the link as lost when the gateway stops answering; see ConnectOptions::heartbeat.
  Task<> watchLink(std::shared_ptr<Impl> self, std::uint64_t generation);
  void lost(const std::string& reason);
  Value disconnect();
  void resubscribe();
  bool connected() const { return state == State::connected || state == State::starting; }

  // Sending
  template <class Message>
  void send(const Message& message, bool urgent = false);
  int newRequestId() { return nextRequestId++; }

  // Awaited requests
  template <class P>
  std::shared_ptr<P> open(int reqId) {
    auto pending = std::make_shared<P>();
    requests[reqId] = pending;
    return pending;
  }
  /// Waits for the answer to request `reqId`; `what` names what it asked ("contract details of
  /// AAPL") in the error when no answer comes within `limit`, and in the log if one comes later.
  Task<> await(int reqId, std::shared_ptr<Pending> pending, Duration limit, std::string what);
  /// Logs the answer to a request that was given up as late for it, with the gateway's error
  /// when it is one; false when `reqId` names no such request.
  bool answeredLate(int reqId, const std::string& error = {});
  void failAll(const std::string& why);
  /// Sends a request for every client's open orders; the gateway answers them in turn.
  std::shared_ptr<OrderListing> listOpenOrders();
  /// Waits for the end of a listing of open or completed orders; `what` names it in the error.
  /// One given up is taken out of line, so that the next answer closes the next listing.
  Task<> awaitListing(std::shared_ptr<Pending> listing, Duration limit, std::string what);
  /// Takes a listing of open or completed orders out of its line: no answer will close it.
  void takeOutOfLine(const Pending* listing);
  /// Takes every request of `lists` that has not been answered out of line.
  void withdraw(const GatewayLists& lists);
  /// Sends a request for the executions of the day and gives its id.
  int listExecutions();
  /// Asks for the open orders, the executions and the completed orders, in that order.
  GatewayLists askForLists();
  Task<> awaitLists(GatewayLists lists, Duration limit);

  // Incoming
  void dispatch(std::string_view payload);
  void onError(int id, int code, const std::string& message);
  void finish(int reqId);
  void tickersChanged(const TickerPtr& ticker);
  void emitTickers();

  // Orders
  void checkOrder(const Contract& contract, const Order& order) const;
  Decimal tickFor(const Contract& contract, const Decimal& price) const;
  TradePtr placeOrder(const Contract& contract, Order order, bool closing);
  TradePtr cancelOrder(const Order& order);
  TradePtr findTrade(int clientId, OrderId orderId, std::int64_t permId) const;
  /// The trade that the gateway lists again under its client and id but another permanent id, as
  /// a gateway that restarted does: the order the console holds by that client and id, unless it
  /// has filled or been cancelled here. The listing is the gateway's word: the order is that one.
  TradePtr relisted(const Order& listed);
  /// Tells a child of this client's that the gateway cancelled with its parent, once: the
  /// trader asked to cancel the parent only. `before` is the child's status until now.
  void tellCancelledWithParent(const Trade& trade, const std::string& before) const;
  void record(const TradePtr& trade, const std::string& status, const std::string& message,
              int code = 0);
  /// Empties the outbox as the connection goes, for the reason `why` ("the connection was
  /// lost"). Nothing in it is ever sent later; each order, change and cancel in it is recorded on
  /// its trade as not sent, named in a warning and counted in `notSent`.
  void dropUnsent(std::string_view why);
  /// Takes the outbox's orders and changes out of it (with `everything`, its cancels and other
  /// messages too), each recorded on its trade as not sent for `why`: an order Inactive, a change
  /// undone, a cancel undone. Gives the warning lines, one a request, and the ids by kind.
  struct Unsent {
    std::vector<std::string> lines;
    std::vector<OrderId> orders, changes, cancels;
  };
  Unsent takeUnsent(std::string_view why, bool everything);
  /// The place, change and cancel requests in the outbox.
  std::size_t ordersWaiting() const;
  /// Ends the first download of positions or of the account after a connect.
  void endPositionRefresh();
  void endAccountRefresh();
  /// Other clients' orders and those made by hand that `open` leaves out: settled from
  /// `completed` where it tells, otherwise taken off the working orders.
  void settleOthers(const OrderListing& open, const CompletedListing* completed);
  /// The gateway said something of the trade on this connection: the order has reached it, and
  /// perhaps its change or cancel in flight has. `refused` is an error about the order, which
  /// answers either.
  void answered(const Trade& trade, bool refused = false);
  /// Tells each change or cancel lost on the wire whose order `open` lists as it was.
  void checkInFlight(const OrderListing& open);
  /// Settles each of this client's working orders that the open orders of `lists` do not hold:
  /// Filled when its fills cover it, Cancelled when the completed orders say so, Inactive
  /// otherwise, with a warning that says `why`. Nothing is sent.
  void settleUnlisted(const GatewayLists& lists, const std::string& why,
                      const std::vector<TradePtr>& only = {});
  /// Settles one of this client's orders that the gateway does not hold as working: Filled when
  /// what is heard of it covers it, Cancelled when `ended` says so; false, and it stays, else.
  bool settleEnded(const TradePtr& trade, const CompletedListing::Ended* ended);
  /// Another client's order, or one made by hand, as the completed orders say it ended.
  void endOthers(const TradePtr& trade, const CompletedListing::Ended& ended);
  /// A listing of completed orders that came with none waiting: news of the orders it says
  /// filled or cancelled, of every client, and nothing more.
  void takeAsNews(const CompletedListing& completed);
  /// This client's orders that `open` expected and does not hold, with no status that says why.
  std::vector<TradePtr> unlisted(const OrderListing& open) const;
  /// After the gateway refused to cancel or change an order, or left it out of its open orders
  /// with nothing said: its lists again, then the orders are settled as after a reconnect.
  Task<> recheck(std::shared_ptr<Impl> self, std::vector<TradePtr> trades,
                 std::uint64_t generation);

  std::string subscriptionKey(const Contract& contract) const;
  TickerPtr tickerFor(const Contract& contract);

  Client* owner;
  Executor executor;
  ConnectOptions options;
  enum class State { disconnected, connecting, starting, connected } state = State::disconnected;
  std::uint64_t generation = 0;
  std::optional<asio::ip::tcp::socket> socket;
  wire::FrameReader frames;
  int serverVersion = 0;
  std::vector<std::string> accounts;
  std::string account;
  /// The account of the first connection made: every later one must be to it, so that orders
  /// never go to another account, nor a paper console turn live, without a restart.
  std::string tradedAccount;
  /// Whether this connection's gateway manages the account traded. Until it is known, what it
  /// says of orders, positions and account values belongs to no account of this client's.
  bool accountChecked = false;
  /// The notices of a gateway whose account is not yet checked, told only once it is the account
  /// traded: a gateway refused at every try would otherwise repeat them each time.
  std::vector<std::string> heldNotices;
  static constexpr std::size_t kMostHeldNotices = 32;
  int nextRequestId = 1;
  OrderId nextOrderId = 0;
  std::optional<OrderId> receivedOrderId;
  base::Event greeted;
  std::optional<BrokerError> refusal;
  /// Why the connection being made was lost: what connect() then fails with.
  std::string lossReason;
  std::optional<Instant> lastLoss;

  // Outgoing frames; orders and cancels go first. Each urgent frame may carry the trade it
  // places, changes or cancels, with what the trade was before, to restore if it never goes.
  struct Outgoing {
    std::string framed;
    TradePtr trade;
    Request request = Request::other;
    std::optional<Order> orderBefore, orderAfter;
    std::string statusBefore;
    /// The order as the request has it, for the warning when it does not go.
    std::string summary;
    /// A question of the time, whose answer says that what went before it has been read.
    bool asksTime = false;
  };
  std::deque<Outgoing> urgent;
  std::deque<Outgoing> normal;
  base::Event outboxReady;
  /// Told whenever a request is written, the outbox is emptied, the time is answered or the link
  /// falls: what sendWaiting() waits on.
  base::Condition progress;
  /// The questions of the time asked on this connection, written and answered: the gateway
  /// answers them in turn, so the n-th answer is that of the n-th question, and says that what
  /// was written before that question has been read.
  std::uint64_t timesAsked = 0;
  std::uint64_t timesWritten = 0;
  std::uint64_t timesAnswered = 0;
  /// This connection's orders, changes and cancels written and not yet known to have been read,
  /// each with the questions of the time written before it. The newest few thousand only: an
  /// older one has long been read, or its link has been lost and settled since.
  struct Written {
    TradePtr trade;
    Request request = Request::other;
    std::uint64_t after = 0;
  };
  std::deque<Written> unread;
  static constexpr std::size_t kMostUnread = 4096;
  /// Asks the gateway the time, behind everything already in the outbox.
  void askTime();
  /// Tells the requests of `unread` as not known to have reached the gateway, counts them in
  /// `notSent` and forgets them: the link went before they were known to have arrived.
  void tellUnread();
  /// See Client::requestsNotSent().
  std::size_t notSent = 0;
  Pacer pacer{kMessagesPerSecond};

  /// When the last bytes came, and since when the bytes held make part of a message only.
  Instant lastHeard;
  std::optional<Instant> partialSince;

  std::unordered_map<int, std::shared_ptr<Pending>> requests;
  /// Requests given up for want of an answer, by id: what each asked and when it was given up.
  /// The newest few hundred only: ids only grow, and an answer comes late or never.
  struct GivenUp {
    std::string what;
    Instant at;
  };
  std::map<int, GivenUp> givenUp;
  /// Requests for the open orders, oldest first.
  std::deque<std::shared_ptr<OrderListing>> listings;
  /// Requests for the completed orders, oldest first.
  std::deque<std::shared_ptr<CompletedListing>> completedListings;
  /// Completed orders that come while no request for them waits: a late answer to one given up.
  std::shared_ptr<CompletedListing> unaskedCompleted;
  std::map<int, std::vector<std::shared_ptr<Collected<PriceIncrement>>>> ruleRequests;
  std::map<int, std::vector<PriceIncrement>> marketRules;
  std::map<ConId, ContractDetails> details;
  /// Look-ups by id in flight: whoever asks meanwhile waits for the same answer.
  std::map<ConId, std::shared_ptr<Pending>> detailLookups;

  std::map<std::string, TickerPtr> tickersByKey;
  std::map<std::string, Subscription> marketData;
  std::map<std::string, Subscription> depth;
  std::unordered_map<int, TickerPtr> tickersById;
  std::vector<TickerPtr> changedTickers;
  std::set<Ticker*> changedSet;
  /// When the ticks of the batch being read arrived: the clock is read once for all of them.
  Instant batchTime;

  AccountRefresh refresh;

  /// This client's changes and cancels written to the connection and not yet answered, with the
  /// connection they went on. Those of a connection that was lost are held against the gateway's
  /// listing after the next connect: one that did not take is told.
  struct InFlight {
    TradePtr trade;
    Request request = Request::other;
    std::string summary;
    /// The order as a change would make it.
    std::optional<Order> order;
    std::uint64_t generation = 0;
  };
  std::map<const Trade*, InFlight> inFlight;

  std::map<OrderKey, TradePtr> tradesByKey;
  std::vector<TradePtr> allTrades;
  std::vector<Fill> allFills;

  std::map<std::tuple<std::string, std::string, std::string>, AccountValue> accountValues;
  std::map<std::pair<std::string, ConId>, PortfolioItem> portfolio;
  std::map<std::pair<std::string, ConId>, Position> positions;
  std::map<int, std::shared_ptr<PnL>> pnl;
  std::map<int, std::shared_ptr<PnLSingle>> pnlSingle;
};

}  // namespace broker
