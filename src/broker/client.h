// The one broker client. It speaks the gateway's socket protocol, to a real gateway or to the
// simulated one (broker/sim), and keeps the live state that the console reads: tickers, trades,
// positions, account values and profit and loss.
//
// Everything runs on the loop thread that the client was made with. Calls that are not awaited
// only queue a message; what the gateway answers arrives in the objects they return and in the
// events below. Awaited calls have a time limit, and fail with BrokerError when the gateway
// refuses them or the connection is lost.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/signal.h"
#include "base/task.h"
#include "base/value.h"
#include "broker/account.h"
#include "broker/contract.h"
#include "broker/order.h"
#include "broker/prelude.h"
#include "broker/ticker.h"

namespace broker {

/// A request the gateway refused (with its error code), or one that could not be completed.
struct BrokerError : std::runtime_error {
  BrokerError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

/// A gateway that does not manage the account this client trades: the one asked for, or the one
/// it traded on before the link was lost. Nothing is sent to it, and trying again is sound: the
/// gateway may come back on the right account.
struct WrongAccount : BrokerError {
  using BrokerError::BrokerError;
};

/// An order that the client refuses to send, with the reason. Nothing went to the gateway.
struct OrderRefused : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

/// The last log entry of a trade whose order never left: the link fell while it waited to be
/// written. Such an order is Inactive and is never sent later.
inline constexpr std::string_view kNotSent = "Not sent: the connection was lost";

/// Why the requests that waited in the outbox when the console itself closed the connection were
/// not sent; never a lost connection.
inline constexpr std::string_view kClosedFirst = "the console closed the connection";

/// The orders and changes that Client::dropWaitingOrders() took out of the outbox.
struct DroppedRequests {
  std::vector<OrderId> orders;
  std::vector<OrderId> changes;

  std::size_t count() const { return orders.size() + changes.size(); }
  /// "213 orders not yet sent (88-300, shown Inactive)", and the changes after them: "2 changes
  /// not yet sent (orders 5, 7 stand as the gateway last gave them)". Empty when none.
  std::string told() const;
};

/// Which kind of gateway is on the other end. Cached broker data never crosses from one to the
/// other: contract ids, snapshots and the like are kept under `Client::cacheScope()`.
enum class Origin { simulated, gateway };

struct ConnectOptions {
  std::string host = "127.0.0.1";
  int port = 4001;
  int clientId = 1;
  Origin origin = Origin::gateway;
  /// For the handshake and for each awaited request.
  Duration timeout = std::chrono::seconds(10);
  /// The account to use when the gateway manages several; the first one otherwise. Once a
  /// connection has been made, later ones are only to the account it traded, whatever this says.
  std::string account;
  /// After this long with nothing from the gateway the client asks it the time; zero turns the
  /// check off.
  Duration heartbeat = std::chrono::seconds(10);
  /// How long the gateway then has to send something. A message that began to arrive and has
  /// not ended after `heartbeat` and this together also counts as a lost link.
  Duration heartbeatGrace = std::chrono::seconds(5);
};

class Client {
 public:
  explicit Client(Executor executor);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // --- Connection

  /// Connects, shakes hands, and starts the account, position and order streams. Connecting
  /// again after a loss resumes the market data and account streams; no order is ever sent again.
  /// The positions, portfolio and account values the gateway gives replace those held: one it no
  /// longer lists is gone, with an event of position zero. Once the gateway's open orders,
  /// executions and completed orders are in, each of this client's orders that it neither lists
  /// as open nor reports filled or cancelled is shown Inactive, with a warning in the log; other
  /// clients' orders that it no longer lists are settled, or dropped from the trades. An order it
  /// lists under a client id and order id is the order held under them, unless that one has
  /// filled or been cancelled, even when a restarted gateway gives it another permanent id.
  /// Throws BrokerError, whose text says what failed and where.
  Task<> connect(ConnectOptions options);
  /// Drops the connection and ends every pending request. Gives what it did, for printing.
  Value disconnect();
  bool isConnected() const;
  /// When the last connection that was up went down; nothing while none has. Ticks older than
  /// this are from before the loss.
  std::optional<Instant> lastLoss() const;
  const ConnectOptions& options() const;
  Origin origin() const;
  /// "sim" or "gateway:<account>": what every cache of broker data must be keyed by.
  std::string cacheScope() const;
  /// "SIM" or "LIVE" or "PAPER", for the prompt.
  std::string originLabel() const;
  int clientId() const;
  int serverVersion() const;
  std::vector<std::string> managedAccounts() const;
  /// The account orders and account streams are for.
  std::string account() const;

  // --- Contracts

  /// The same contracts in the same order, filled in by the gateway. One that does not resolve to
  /// exactly one contract comes back as it was given, with conId 0.
  Task<std::vector<Contract>> qualifyContractsAsync(std::vector<Contract> contracts);
  /// Every contract that matches; empty when none does.
  Task<std::vector<ContractDetails>> reqContractDetailsAsync(Contract contract);
  Task<std::vector<PriceIncrement>> reqMarketRuleAsync(int marketRuleId);
  Task<std::vector<OptionChain>> reqSecDefOptParamsAsync(std::string underlyingSymbol,
                                                         std::string futFopExchange,
                                                         std::string underlyingSecType,
                                                         ConId underlyingConId);
  /// The details that qualifying learnt, or null.
  const ContractDetails* knownDetails(ConId conId) const;
  /// The details of a contract by its id: those known already, else asked of the gateway and kept
  /// as qualifying keeps them; lookups of one id in flight together share one request. Nothing
  /// when the gateway has no such contract. Throws BrokerError as reqContractDetailsAsync() does.
  Task<std::optional<ContractDetails>> detailsByIdAsync(ConId conId);

  // --- Market data

  /// Subscribes once per contract, however often it is asked, and gives the live ticker.
  /// `genericTicks` is the gateway's list of extra tick types ("100,101,104,106,236,258").
  TickerPtr reqMktData(const Contract& contract, std::string genericTicks = "");
  /// False when the contract had no subscription.
  bool cancelMktData(const Contract& contract);
  /// The ticker's `domBids` and `domAsks` follow the gateway's depth book of `rows` rows.
  TickerPtr reqMktDepth(const Contract& contract, int rows = 5, bool smartDepth = false);
  bool cancelMktDepth(const Contract& contract, bool smartDepth = false);
  /// The subscribed ticker of a contract, or null.
  TickerPtr ticker(const Contract& contract) const;
  std::vector<TickerPtr> tickers() const;

  /// Bars oldest first; empty when the gateway refuses or the time limit passes.
  /// `durationStr` is "N S", "N D", "N W", "N M" or "N Y"; `barSizeSetting` "1 min", "1 day", ...
  Task<std::vector<BarData>> reqHistoricalDataAsync(Contract contract, std::string endDateTime,
                                                    std::string durationStr,
                                                    std::string barSizeSetting,
                                                    std::string whatToShow, bool useRTH,
                                                    Duration timeout = std::chrono::seconds(30));
  /// The report's XML. `reportType` is "ReportsFinSummary", "ReportsOwnership", "ReportSnapshot",
  /// "ReportsFinStatements", "RESC" or "CalendarReport".
  Task<std::string> reqFundamentalDataAsync(Contract contract, std::string reportType);

  // --- Orders

  /// Throws OrderRefused for what the client would refuse to send. Sends nothing: a preview.
  void checkOrder(const Contract& contract, const Order& order) const;
  /// Checks, gives the order its id (or keeps the id of one of this client's live orders, to
  /// modify it), and queues it once. Throws OrderRefused and sends nothing when a check fails.
  TradePtr placeOrder(const Contract& contract, Order order);
  /// As placeOrder(), for an order that must only reduce the position: refused when it would
  /// grow or reverse it, or when the position is not known.
  TradePtr placeClosingOrder(const Contract& contract, Order order);
  /// Asks the gateway to cancel. Throws OrderRefused for another client's order. When the gateway
  /// answers that it does not know the order, or cannot cancel it, the client asks for its lists
  /// again and settles the order as after a reconnect.
  TradePtr cancelOrder(const Order& order);
  /// The orders, changes and cancels taken and not yet written to the connection: they go out in
  /// turn at the pace the client keeps (45 messages a second to a gateway, none to the
  /// simulated gateway within the console).
  std::size_t requestsWaiting() const;
  /// How long those take to go at that pace.
  Duration sendingTime() const;
  /// For a client about to close: waits until every order, change and cancel taken has been
  /// written and the gateway has answered a question asked after the last of them, so that all
  /// of them have reached it; at once when all that was written is known to have arrived. Ends
  /// when the link falls: what did not go is then told as after any loss, what went without
  /// being known to have arrived is told so at once, as no reconnect will settle it, and
  /// requestsNotSent() counts both. A gateway that takes nothing for the time limit of
  /// ConnectOptions counts as lost; one that does not answer within it is logged as such.
  Task<> sendWaiting();
  /// Drops every order and change still waiting to be written: each order is shown Inactive and
  /// each change undone, as when the link falls, `why` ending their logs ("Not sent: why"), and
  /// none is sent later. A cancel still waiting goes, unless its order is dropped with it: Ctrl-C
  /// never leaves an order working. What is already written stays. Tells nothing itself; gives
  /// what it dropped for the caller to tell.
  DroppedRequests dropWaitingOrders(const std::string& why);
  /// How many orders, changes and cancels were taken and then not sent because the link fell or
  /// the client was disconnected, or not known to have arrived (sendWaiting()), over the client's
  /// life; dropWaitingOrders() is not counted.
  std::size_t requestsNotSent() const;
  /// The live trades of every client, as the gateway last reported them, "Inactive" ones too.
  std::vector<TradePtr> openTrades() const;
  /// Every trade seen in this session, but for other clients' orders and those made by hand that
  /// a later listing of the gateway left out.
  std::vector<TradePtr> trades() const;
  /// Asks again for the open orders of every client. Another client's order, or one made by hand,
  /// that the gateway no longer lists is dropped from the trades.
  Task<std::vector<TradePtr>> reqAllOpenOrdersAsync();
  Task<std::vector<Fill>> reqExecutionsAsync();
  std::vector<Fill> fills() const;

  // --- Account

  std::vector<AccountValue> accountValues() const;
  std::vector<PortfolioItem> portfolio() const;
  std::vector<Position> positions() const;
  /// The live record of the account's profit and loss; it fills in as the gateway reports.
  std::shared_ptr<const PnL> reqPnL(std::string account, std::string modelCode = "");
  std::shared_ptr<const PnLSingle> reqPnLSingle(std::string account, std::string modelCode,
                                                ConId conId);
  bool cancelPnLSingle(std::string account, std::string modelCode, ConId conId);

  /// Takes in bytes as if the gateway had sent them, after its greeting: for recorded sessions
  /// and benchmarks. Throws wire::WireError for a broken frame.
  void replay(std::string_view bytes);

  // --- Events, all on the loop thread

  base::Signal<> connectedEvent;
  base::Signal<> disconnectedEvent;
  /// The tickers that changed since the last emission: once for each batch of messages.
  base::Signal<const std::vector<TickerPtr>&> pendingTickersEvent;
  base::Signal<const TradePtr&> newOrderEvent;
  base::Signal<const TradePtr&> orderStatusEvent;
  base::Signal<const TradePtr&, const Fill&> execDetailsEvent;
  base::Signal<const AccountValue&> accountValueEvent;
  base::Signal<const PortfolioItem&> updatePortfolioEvent;
  base::Signal<const Position&> positionEvent;
  base::Signal<const PnL&> pnlEvent;
  base::Signal<const PnLSingle&> pnlSingleEvent;
  /// Request id (or -1), code and message of every error and notice the gateway sends.
  base::Signal<int, int, const std::string&> errorEvent;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace broker
