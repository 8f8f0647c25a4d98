/*
 * Plays a trading gateway on a local TCP port, with a simulated market behind the real wire
 * messages. The accept loop turns each connection into a Session with a read loop and a write
 * loop: requests are decoded and answered from the shared Market, and answers go through the
 * session's outbox to the writer. A separate tick loop steps the market, matches resting orders
 * and pushes quotes, fills and account figures to the sessions that subscribed. A client must
 * greet, agree on a version and then send StartApi before other requests are served. The gateway
 * owns its sessions, while they point back to it weakly.
 */
#include "broker/sim/gateway.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <deque>
#include <limits>
#include <set>

#include "base/async.h"
#include "base/log.h"
#include "base/number.h"
#include "base/sync.h"
#include "base/text.h"
#include "base/worker.h"
#include "broker/sim/market.h"
#include "broker/wire/messages.h"

namespace broker::sim {

namespace {

using asio::ip::tcp;
using namespace wire;

constexpr std::chrono::seconds kHandshakeTimeout{10};

/// The canned report of each fundamental type.
std::string fundamentalReport(const Contract& contract, const std::string& type) {
  // An unknown type gives an empty report, which the request handler answers with error 430.
  static const std::set<std::string> kTypes{
      "ReportsFinSummary", "ReportsOwnership", "ReportSnapshot", "ReportsFinStatements", "RESC",
      "CalendarReport"};
  if (!kTypes.contains(type)) return {};
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{0} Major=\"1\" Minor=\"0\">"
      "<Issue Symbol=\"{1}\" ConId=\"{2}\"><Note>Simulated report</Note></Issue></{0}>\n",
      type, contract.symbol, contract.conId);
}

/// A quantity for the request log: whole within 64 bits as an integer, anything else as a double.
Value number(const Decimal& quantity) {
  // The adjusted exponent is the power of ten of the leading digit, so below 18 means at most 18
  // digits, which fit in 64 bits. 2.5 is not whole and becomes a double.
  if (quantity.isWhole() && quantity.adjusted() < 18) return quantity.toInteger();
  return quantity.toDouble();
}

/// How a finished order ended, in the gateway's words.
std::string completedText(const std::string& status) {
  // Whatever is not filled or cancelled counts as rejected, an Inactive order among them.
  if (status == "Filled") return "Filled";
  if (status == "Cancelled" || status == "ApiCancelled") return "Cancelled by Trader";
  return "Rejected";
}

// A daily bar gives a date such as "20240105", an intraday one a date and time followed by the
// zone name.
std::string barText(const BarTime& time) {
  if (const auto* day = std::get_if<Date>(&time)) return formatDate(*day, "%Y%m%d");
  return std::get<ZonedTime>(time).format("%Y%m%d %H:%M:%S") + " US/Eastern";
}

}  // namespace

struct Session;

// The state shared by the sessions and both loops. It is held by shared pointer so that a loop
// still suspended after the Gateway is destroyed has something to wake up in.
struct Gateway::Impl : std::enable_shared_from_this<Impl> {
  Impl(Executor executor, Scenario scenario, Date today)
      : executor(executor), market(std::move(scenario), today), acceptor(executor) {}

  // Each loop holds the gateway alive: it may start after the front is gone.
  Task<> acceptLoop(std::shared_ptr<Impl> self);
  Task<> tickLoop(std::shared_ptr<Impl> self);
  // Tells a fill to the client that placed the order and the resulting positions and figures to
  // those who subscribed.
  void report(const FillReport& fill);
  // Keeps an order request for later inspection and tells the owner's listeners.
  void requested(Record request);
  // Null when no session has this client id, as when the client has left. The pointer is borrowed
  // from the list of sessions.
  Session* sessionOf(int clientId);

  Executor executor;
  Market market;
  tcp::acceptor acceptor;
  std::vector<std::shared_ptr<Session>> sessions;
  std::vector<Record> requests;
  // The front object, set to null in its destructor. It has to be tested before each use, because
  // the loops can outlive it.
  Gateway* owner = nullptr;
  bool stopped = false;
  // Ticks so far, used to send the account stream on every twelfth one only.
  int steps = 0;
};

// One client connection: its socket, its outbox and what it subscribed to. Both loops take a
// shared pointer to the session, so it stays alive until they end even after the gateway has
// dropped it from its list.
struct Session : std::enable_shared_from_this<Session> {
  Session(std::shared_ptr<Gateway::Impl> gateway, tcp::socket socket)
      : gateway(gateway), socket(std::move(socket)) {}

  // Only queues the message and never waits, so it can be called from ordinary functions and in
  // the middle of a walk over the sessions. After close() it does nothing.
  template <class Message>
  void send(const Message& message) {
    if (closed) return;
    outbox.push_back(frame(encode(message)));
    // Counts the framed size, the same bytes the write loop takes off again, so the two stay in
    // balance.
    unsent += outbox.back().size();
    ready.set();
  }
  // For a payload that is already encoded: the handshake reply and the histories made on a worker.
  void sendRaw(std::string payload) {
    if (closed) return;
    outbox.push_back(frame(payload));
    unsent += outbox.back().size();
    ready.set();
  }
  void error(int id, int code, std::string message) {
    send(ErrorMessage{id, code, std::move(message), ""});
  }
  // Can be called more than once. The flag goes up first, then both signals wake whoever sleeps on
  // them, so that the write loop and a waiting history see the flag and finish. Closing the socket
  // ends the pending read.
  void close() {
    if (closed) return;
    closed = true;
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    ready.set();
    written.notifyAll();
  }

  Task<> readLoop(std::shared_ptr<Session> self);
  Task<> writeLoop(std::shared_ptr<Session> self);
  void handle(std::string_view payload);
  /// A request that could not be read or carried out gets an error, as a gateway answers one; the
  /// connection stays. An order is answered under its own id, so that its sender sees it refused.
  void answerUnreadable(std::string_view payload, const std::string& why);
  void start(int wantedId);
  /// Bars and their message grow with the span asked for, up to the most that one request is
  /// answered with: they are made on a worker, and the answer goes out once they are done.
  Task<> answerHistory(std::shared_ptr<Session> self, int reqId,
                       std::function<std::vector<BarData>()> makeBars);
  void sendQuote(int tickerId, const Listing& listing, bool full);
  void sendCombinationQuote(int tickerId, const Contract& bag);
  void sendDepth(int tickerId, const Listing& listing, bool smart, int rows, bool insert);
  void sendOrder(const SimOrder& order);
  void sendPortfolio();
  /// The account's and each position's profit and loss, to what this client subscribed.
  void sendProfitAndLoss();

  // Weak, because the gateway holds its sessions by shared pointer and a strong one back would
  // keep both alive for ever.
  std::weak_ptr<Gateway::Impl> gateway;
  tcp::socket socket;
  FrameReader frames;
  // Negative until StartApi is accepted, and handle() refuses other requests while it is.
  int clientId = -1;
  bool closed = false;
  // Lets a last error reach the client: the write loop closes the connection once the outbox is
  // empty.
  bool closeWhenFlushed = false;
  std::deque<std::string> outbox;
  // Set when there is something to write or the session has closed, and cleared by the write loop
  // before it waits.
  base::Event ready;
  /// Bytes queued or being written; told by `written` as they leave.
  std::size_t unsent = 0;
  base::Condition written;
  /// One history is made at a time, and only once the answers before it have mostly left.
  base::Lock histories;
  // What sendDepth needs to repeat the book on each tick.
  struct DepthSubscription {
    ConId conId;
    bool smart;
    int rows;
  };
  struct QuoteSubscription {
    ConId conId = 0;
    /// The day's range as last sent, so that a new high or low is told as it happens.
    double high = kNaN, low = kNaN;
  };
  std::map<int, QuoteSubscription> marketData;
  // Combinations are kept as whole contracts, since their price has to be worked out from the legs
  // on each tick. They share the ticker ids of marketData, so a cancel looks in both.
  std::map<int, Contract> combinations;
  std::map<int, DepthSubscription> depth;
  std::map<int, ConId> pnlSingle;
  std::set<int> pnl;
  bool accountUpdates = false;
  bool positionUpdates = false;
};

// The only writer of the socket, which keeps frames from mixing. It gathers what is queued into
// one write and sleeps when there is nothing.
Task<> Session::writeLoop(std::shared_ptr<Session> self) {
  while (!closed) {
    if (outbox.empty()) {
      // Nothing is awaited between finding the outbox empty and clearing the event, so a message
      // queued afterwards sets it again and is not missed.
      ready.clear();
      co_await ready.wait();
      continue;
    }
    // The batch is a local of the coroutine and stays put while the write is pending. Messages
    // queued in the meantime go to the emptied outbox and form the next batch.
    std::string batch;
    while (!outbox.empty()) {
      batch += outbox.front();
      outbox.pop_front();
    }
    try {
      co_await asio::async_write(socket, asio::buffer(batch), asio::use_awaitable);
    } catch (const std::exception& failure) {
      rethrowIfCancelled(failure);
      close();
    }
    // Lowered after a failed write as well, so that a history waiting on the count wakes up and
    // sees that the session has closed.
    unsent -= batch.size();
    written.notifyAll();
    // The outbox is tested again because more may have been queued during the write.
    if (closeWhenFlushed && outbox.empty()) close();
  }
}

// Passes through three stages on one stream: the bare greeting, a frame with the version range,
// then request frames until the connection ends. On the way out it closes the session and takes it
// off the gateway's list.
Task<> Session::readLoop(std::shared_ptr<Session> self) {
  std::array<char, 65536> buffer;
  std::string greeting;
  bool greeted = false;
  bool versioned = false;
  // A client that has not greeted and agreed on a version in time is let go, as a gateway does:
  // a peer that never speaks must not hold a connection for ever.
  base::Alarm handshake(socket.get_executor());
  handshake.after(kHandshakeTimeout, [this, &versioned] {
    if (versioned) return;
    log::warning("Simulated gateway: a client did not finish the handshake in {} s; dropping it",
                 kHandshakeTimeout.count());
    close();
  });
  try {
    while (!closed) {
      const std::size_t count =
          co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
      std::string_view bytes(buffer.data(), count);
      if (!greeted) {
        // The greeting may arrive in pieces, so it is collected until it is long enough to
        // compare.
        greeting.append(bytes);
        if (greeting.size() < kGreeting.size()) continue;
        if (!greeting.starts_with(kGreeting)) {
          log::warning("Simulated gateway: a client did not greet; dropping it");
          close();
          break;
        }
        greeted = true;
        // Bytes behind the greeting in the same read already belong to the first frame and must
        // not be lost.
        bytes = std::string_view(greeting).substr(kGreeting.size());
        frames.feed(bytes);
      } else {
        frames.feed(bytes);
      }
      // One read may bring several frames or only part of one. The reader keeps the rest for the
      // next round.
      while (auto payload = frames.next()) {
        if (!versioned) {
          // "v100..176": the client's range must include ours.
          const std::string_view range(*payload);
          const auto dots = range.find("..");
          // In "v100..176" the dots are at position 4, so low is the three characters from
          // position 1 and high starts at position 6. Without dots, as in "v176", the single
          // number serves as both ends.
          const auto low = parseInteger(range.substr(1, dots - 1));
          const auto high = dots == std::string::npos ? low : parseInteger(range.substr(dots + 2));
          if (!range.starts_with('v') || !low || !high || *low > kServerVersion ||
              *high < kServerVersion) {
            log::warning("Simulated gateway: no common protocol version in '{}'", range);
            close();
            break;
          }
          versioned = true;
          handshake.cancel();
          Writer hello;
          hello(kServerVersion);
          hello(ZonedTime::now(easternZone()).format("%Y%m%d %H:%M:%S EST"));
          sendRaw(hello.take());
          continue;
        }
        // The try stands around one request, so a bad one is answered with an error and the loop
        // takes the next frame. A cancellation of the task is passed on and not answered.
        try {
          handle(*payload);
        } catch (const std::exception& failure) {
          rethrowIfCancelled(failure);
          answerUnreadable(*payload, failure.what());
        }
        // Once the session is to close, requests already read are left unanswered.
        if (closed || closeWhenFlushed) break;
      }
    }
  } catch (const WireError& failure) {
    // The framing itself is broken here, so there is no telling where the next message starts, and
    // the connection ends.
    log::warning("Simulated gateway: {}", failure.what());
  } catch (const std::exception& failure) {
    // The read that close() ends is no cancellation of this task.
    if (!closed) rethrowIfCancelled(failure);
  }
  close();
  // The gateway may be gone by now, or dropConnections may have emptied the list already. In both
  // cases nothing is left to erase.
  if (const auto gate = gateway.lock()) std::erase(gate->sessions, self);
}

// Reads the start of the payload again, just far enough to find an order id. In a cancel one field
// stands before the id and is skipped.
void Session::answerUnreadable(std::string_view payload, const std::string& why) {
  log::warning("Simulated gateway: a request it cannot take: {}", why);
  int message = 0;
  std::int64_t orderId = -1;
  try {
    Reader reader(payload);
    reader(message);
    if (message == CancelOrder::kId) reader.next();
    if (message == PlaceOrder::kId || message == CancelOrder::kId) reader(orderId);
  } catch (const WireError&) {
    // No order id to answer under: the error goes to the connection.
  }
  // Errors carry an int while order ids have 64 bits. An id that does not fit, or was not read,
  // becomes -1, which names no request.
  const int id =
      orderId > 0 && orderId <= std::numeric_limits<int>::max() ? static_cast<int>(orderId) : -1;
  if (message == PlaceOrder::kId) {
    error(id, 201, "Order rejected - reason:" + why);
  } else {
    error(id, 320, "Error reading request: " + why);
  }
}

// Takes the client id unless another session has it. The refused client still gets its error, as
// the connection is closed only after the outbox has been written.
void Session::start(int wantedId) {
  const auto gate = gateway.lock();
  for (const auto& other : gate->sessions) {
    if (other.get() != this && other->clientId == wantedId) {
      error(-1, 326,
            "Unable to connect as the client id is already in use. Retry with a unique "
            "client id.");
      closeWhenFlushed = true;
      return;
    }
  }
  // The id is set before the greeting messages go out, as the next order id is counted per client.
  clientId = wantedId;
  send(NextValidId{gate->market.nextOrderId(clientId)});
  send(ManagedAccounts{gate->market.account()});
  error(-1, 2104, "Market data farm connection is OK:simfarm");
}

// With `full` set, sends the whole picture, as on subscribing. Otherwise it sends prices, greeks
// and whatever changed in the day's range.
void Session::sendQuote(int tickerId, const Listing& listing, bool full) {
  const auto gate = gateway.lock();
  const Quote q = gate->market.quote(listing);
  const Kind kind = listing.spec.contract.kind();
  // A side without a price is left out, not sent as a zero or NaN price.
  if (hasPrice(q.bid)) send(TickPrice{tickerId, 1, q.bid, q.bidSize, 0});
  if (hasPrice(q.ask)) send(TickPrice{tickerId, 2, q.ask, q.askSize, 0});
  send(TickPrice{tickerId, 4, q.last, kind == Kind::index ? kNaN : 1.0, 0});
  if (q.greeks) {
    // The greeks go out once for the model price, then again with only the option price replaced
    // by the bid and by the ask.
    send(TickOptionComputation{tickerId, 13, 0, *q.greeks});
    OptionComputation side = *q.greeks;
    side.optPrice = q.bid;
    send(TickOptionComputation{tickerId, 10, 0, side});
    side.optPrice = q.ask;
    send(TickOptionComputation{tickerId, 11, 0, side});
  }
  const SessionFigures day = gate->market.session(listing);
  // Looked up with find so that quoting does not create a subscription. The range last sent is
  // kept there: a high of 102 is sent once and not repeated until it changes.
  const auto sub = marketData.find(tickerId);
  if (sub != marketData.end()) {
    if (full || day.high != sub->second.high) send(TickPrice{tickerId, 6, day.high, kNaN, 0});
    if (full || day.low != sub->second.low) send(TickPrice{tickerId, 7, day.low, kNaN, 0});
    sub->second.high = day.high;
    sub->second.low = day.low;
  }
  if (!full) return;
  const bool option = listing.underlying.has_value();
  send(TickPrice{tickerId, 9, day.close, kNaN, 0});
  send(TickPrice{tickerId, 14, day.open, kNaN, 0});
  send(TickSize{tickerId, 8, listing.volume});
  send(TickGeneric{tickerId, 49, 0});
  if (option) {
    // A made-up open interest that is the same on every request: contract id 12345 gives 1000 +
    // 645 = 1645.
    const double interest = static_cast<double>(1000 + listing.spec.contract.conId % 900);
    send(TickSize{tickerId, listing.spec.contract.right == "C" ? 27 : 28, interest});
    send(TickSize{tickerId, 22, interest});
  } else {
    send(TickGeneric{tickerId, 23, listing.spec.histVolatility});
    send(TickGeneric{tickerId, 24, listing.spec.impliedVolatility});
    if (kind == Kind::stock) {
      send(TickGeneric{tickerId, 46, 3.0});
      send(TickSize{tickerId, 89, 25000000});
    }
    if (kind == Kind::future) send(TickSize{tickerId, 86, 2000000});
  }
  const double vwap = roundTo((day.high + day.low + q.last) / 3, 4);
  send(TickString{
      tickerId, 48,
      fmt::format(
          "{};1;{};{};{};false", q.last,
          std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count(),
          listing.volume, vwap)});
}

// Works out the net price from the legs. The legs are dereferenced without a test, as handle()
// stores a combination only when the market knows each of them.
void Session::sendCombinationQuote(int tickerId, const Contract& bag) {
  const auto gate = gateway.lock();
  // Buying the combination buys the legs marked BUY at their asks and sells the others at their
  // bids; selling it does the reverse.
  double bid = 0, ask = 0;
  for (const auto& leg : bag.comboLegs) {
    const Quote q = gate->market.quote(*gate->market.byConId(leg.conId));
    // With one side of one leg missing there is no net price, so nothing is sent for this tick.
    if (!hasPrice(q.bid) || !hasPrice(q.ask)) return;
    const bool buying = leg.action == "BUY";
    // Buying one leg quoted 5.00 to 5.20 against selling one quoted 3.00 to 3.10 gives a bid of
    // 5.00 - 3.10 = 1.90 and an ask of 5.20 - 3.00 = 2.20, with 2.05 between them as the last
    // price.
    bid += leg.ratio * (buying ? q.bid : -q.ask);
    ask += leg.ratio * (buying ? q.ask : -q.bid);
  }
  bid = roundTo(bid, 6), ask = roundTo(ask, 6);
  send(TickPrice{tickerId, 1, bid, 1, 0});
  send(TickPrice{tickerId, 2, ask, 1, 0});
  send(TickPrice{tickerId, 4, roundTo((bid + ask) / 2, 6), 1, 0});
}

// Builds a book around the current quote. `insert` is true for the first answer, which creates the
// rows, and false on ticks, which update the same rows in place.
void Session::sendDepth(int tickerId, const Listing& listing, bool smart, int rows, bool insert) {
  const auto gate = gateway.lock();
  const Quote q = gate->market.quote(listing);
  if (!hasPrice(q.bid) || !hasPrice(q.ask)) return;
  const int shown = std::min(rows, listing.spec.depthRows);
  const double tick = listing.spec.minTick > 0 ? listing.spec.minTick : 0.01;
  for (int side = 0; side < 2; ++side) {
    for (int level = 0; level < shown; ++level) {
      // Side 1 is the bid and steps down, side 0 the ask and steps up. With a bid of 100 and a
      // tick of 0.01, level 2 is 99.98 with a size of 300.
      const double price = roundTo(side == 1 ? q.bid - level * tick : q.ask + level * tick, 6);
      const double size = static_cast<double>(100 * (level + 1));
      if (smart) {
        send(MarketDepthL2{tickerId, level, "SIM", insert ? 0 : 1, side, price, size, true});
      } else {
        send(MarketDepth{tickerId, level, insert ? 0 : 1, side, price, size});
      }
    }
  }
}

// The order goes first, so that the client knows it before its status arrives.
void Session::sendOrder(const SimOrder& order) {
  send(OpenOrder{order.contract, order.order, order.status.status});
  send(OrderStatusMessage{order.status});
}

// Sends the account values, the positions and the time. The end marker is not part of it: that
// follows only the first download, from handle().
void Session::sendPortfolio() {
  const auto gate = gateway.lock();
  for (const auto& value : gate->market.accountValues()) send(AccountValueMessage{value});
  for (const auto& item : gate->market.portfolio()) send(PortfolioValue{item});
  send(AccountUpdateTime{ZonedTime::now(easternZone()).format("%H:%M")});
}

void Session::sendProfitAndLoss() {
  const auto gate = gateway.lock();
  for (const int reqId : pnl) {
    const PnL f = gate->market.pnl();
    send(PnLMessage{reqId, f.dailyPnL, f.unrealizedPnL, f.realizedPnL});
  }
  for (const auto& [reqId, conId] : pnlSingle) {
    const PnLSingle f = gate->market.pnlSingle(conId);
    send(PnLSingleMessage{reqId, f.position, f.dailyPnL, f.unrealizedPnL, f.realizedPnL, f.value});
  }
}

// Takes its arguments by value, because it goes on running after the request handler has returned.
// The lock is held until the answer is queued, so histories of one session are answered one after
// another.
Task<> Session::answerHistory(std::shared_ptr<Session> self, int reqId,
                              std::function<std::vector<BarData>()> makeBars) {
  struct Answer {
    std::string payload;
    int code = 0;
    std::string refusal;
  };
  // A client that asks for many long histories, or reads slowly, holds one worker and about
  // one answer in memory, never one of each for every request.
  const auto guard = co_await histories.acquire();
  while (!closed && unsent > kMaxFrame) co_await written.wait();
  if (closed) co_return;
  // The lambda may refer to the coroutine's locals, since the coroutine stays suspended until the
  // worker is done. Encoding is done there too, as it grows with the number of bars.
  Answer answer = co_await onWorker([&]() -> Answer {
    try {
      HistoricalData data;
      data.reqId = reqId;
      for (const auto& bar : makeBars()) {
        data.bars.push_back({barText(bar.date), bar.open, bar.high, bar.low, bar.close, bar.volume,
                             bar.average, bar.barCount});
      }
      // With no bars the two dates stay empty and the answer still goes out, so the client is not
      // left waiting.
      if (!data.bars.empty()) {
        data.startDate = data.bars.front().date;
        data.endDate = data.bars.back().date;
      }
      return {encode(data)};
    } catch (const std::invalid_argument& failure) {
      return {{}, 321, failure.what()};
    } catch (const std::length_error& failure) {
      return {{}, 162, failure.what()};
    }
  });
  if (answer.code != 0) {
    error(reqId, answer.code, answer.refusal);
  } else {
    sendRaw(std::move(answer.payload));
  }
}

// Decodes one request and queues its answers. What it throws is caught in readLoop and answered
// there, so a case needs no handling of its own for a malformed payload.
void Session::handle(std::string_view payload) {
  const auto gate = gateway.lock();
  if (!gate) return;
  Market& market = gate->market;
  const int id = messageId(payload);
  // Until StartApi there is no client id to place or list orders under.
  if (clientId < 0 && id != StartApi::kId) {
    error(-1, 504, "Not connected");
    return;
  }
  switch (id) {
    case StartApi::kId:
      start(decode<StartApi>(payload).clientId);
      break;
    case ReqMktData::kId: {
      const auto m = decode<ReqMktData>(payload);
      if (m.contract.kind() == Kind::bag) {
        // Checked once here, for every leg, so that the tick loop can quote the combination
        // without asking again. An empty list of legs is refused, as all_of would accept it.
        const bool known = !m.contract.comboLegs.empty() &&
                           std::ranges::all_of(m.contract.comboLegs, [&](const ComboLeg& leg) {
                             return market.byConId(leg.conId) != nullptr;
                           });
        if (!known) {
          error(m.tickerId, 200, "No security definition has been found for the request");
          break;
        }
        combinations[m.tickerId] = m.contract;
        sendCombinationQuote(m.tickerId, m.contract);
        break;
      }
      const auto found = market.match(m.contract);
      // A quote needs exactly one contract, so an ambiguous description is refused just like an
      // unknown one.
      if (found.size() != 1) {
        error(m.tickerId, 200, "No security definition has been found for the request");
        break;
      }
      // Stored before sendQuote, which looks the entry up to note the range it sends. An older
      // subscription under the same ticker id is replaced.
      marketData[m.tickerId] = {found.front()->spec.contract.conId};
      send(TickReqParams{m.tickerId, found.front()->spec.minTick, "SMART", 3});
      send(MarketDataType{m.tickerId, 1});
      sendQuote(m.tickerId, *found.front(), true);
      break;
    }
    case CancelMktData::kId: {
      const int tickerId = decode<CancelMktData>(payload).tickerId;
      marketData.erase(tickerId);
      combinations.erase(tickerId);
      break;
    }
    case ReqMktDepth::kId: {
      const auto m = decode<ReqMktDepth>(payload);
      const auto found = market.match(m.contract);
      if (found.size() != 1) {
        error(m.tickerId, 200, "No security definition has been found for the request");
        break;
      }
      depth[m.tickerId] = {found.front()->spec.contract.conId, m.isSmartDepth, m.numRows};
      sendDepth(m.tickerId, *found.front(), m.isSmartDepth, m.numRows, true);
      break;
    }
    case CancelMktDepth::kId:
      depth.erase(decode<CancelMktDepth>(payload).tickerId);
      break;
    case PlaceOrder::kId: {
      const auto m = decode<PlaceOrder>(payload);
      const bool limit = carriesLimitPrice(m.order);
      // Logged before the market sees the order, so that refused requests are recorded as well. An
      // order without a limit price is logged with an empty value, not with zero.
      Record request{{"request", "place"},
                     {"orderId", m.orderId},
                     {"conId", m.contract.conId},
                     {"symbol", m.contract.symbol},
                     {"secType", m.contract.secType},
                     {"action", m.order.action},
                     {"totalQuantity", number(m.order.totalQuantity)},
                     {"orderType", m.order.orderType},
                     {"lmtPrice", limit ? Value(m.order.lmtPrice.toDouble()) : Value()}};
      // A stop's stop is as much its terms as a limit order's limit.
      if (carriesAuxPrice(m.order)) request.set("auxPrice", m.order.auxPrice.toDouble());
      gate->requested(std::move(request));
      Order order = m.order;
      // The id travels beside the order in the message, so it is copied into the order for the
      // market.
      order.orderId = m.orderId;
      const auto placed = market.place(clientId, m.contract, order);
      if (placed.refusal) {
        // The refusal first: what follows is the order as it stands, working still when only a
        // change of it was refused, and as it ended when it was done already.
        error(static_cast<int>(m.orderId), placed.code, *placed.refusal);
        sendOrder(placed.order);
        break;
      }
      // The market has already filled the order by now, so a copy is set back to unfilled for the
      // first report. Each fill then goes through report(), which sends the order again as the
      // fill left it.
      SimOrder shown = placed.order;
      if (!placed.fills.empty()) {
        // The order is reported as accepted first, then its fill.
        shown.status.status = "Submitted";
        shown.status.filled = Decimal();
        shown.status.remaining = shown.order.totalQuantity;
        shown.status.avgFillPrice = shown.status.lastFillPrice = 0;
      }
      sendOrder(shown);
      for (const auto& fill : placed.fills) gate->report(fill);
      break;
    }
    case CancelOrder::kId: {
      const auto m = decode<CancelOrder>(payload);
      gate->requested(Record{{"request", "cancel"}, {"orderId", m.orderId}});
      const auto cancelled = market.cancel(clientId, m.orderId);
      // An empty result means that nothing was cancelled under this id for this client.
      if (cancelled.empty()) {
        error(static_cast<int>(m.orderId), 10147,
              fmt::format("OrderId {} that needs to be cancelled is not found.", m.orderId));
        break;
      }
      // The order first, then each child that went with it.
      for (const auto& order : cancelled) {
        send(OrderStatusMessage{order.status});
        error(static_cast<int>(order.order.orderId), 202, "Order Canceled - reason:");
      }
      break;
    }
    case ReqOpenOrders::kId:
      for (const auto& order : market.liveOrders(clientId)) sendOrder(order);
      send(OpenOrderEnd{});
      break;
    case ReqAllOpenOrders::kId:
      for (const auto& order : market.liveOrders(std::nullopt)) sendOrder(order);
      send(OpenOrderEnd{});
      break;
    case ReqCompletedOrders::kId: {
      const bool apiOnly = decode<ReqCompletedOrders>(payload).apiOnly;
      // The end marker below is sent even when the filter leaves nothing.
      for (const auto& done : market.completedOrders()) {
        // Orders made by hand have no client.
        if (apiOnly && done.order.clientId == 0) continue;
        const std::string at =
            ZonedTime{done.doneAt, easternZone()}.format("%Y%m%d %H:%M:%S US/Eastern");
        send(CompletedOrder{done.contract, done.order, done.status.status, done.status.filled, at,
                            completedText(done.status.status)});
      }
      send(CompletedOrdersEnd{});
      break;
    }
    // Unsubscribing only lowers the flag and gets no answer. Subscribing gets one full download at
    // once, and later ones from the tick loop.
    case ReqAccountUpdates::kId: {
      const auto m = decode<ReqAccountUpdates>(payload);
      accountUpdates = m.subscribe;
      if (accountUpdates) {
        sendPortfolio();
        send(AccountDownloadEnd{market.account()});
      }
      break;
    }
    case ReqPositions::kId:
      // From here on report() also sends this client each position that a fill moves.
      positionUpdates = true;
      for (const auto& position : market.positions()) send(PositionData{position});
      send(PositionEnd{});
      break;
    case ReqExecutions::kId: {
      const auto m = decode<ReqExecutions>(payload);
      for (const auto& fill : market.executions()) {
        // A client id of 0 in the request means the executions of every client.
        if (m.clientId != 0 && fill.execution.clientId != m.clientId) continue;
        send(ExecutionData{
            m.reqId, fill.order.contract, fill.execution,
            ZonedTime{fill.execution.time, easternZone()}.format("%Y%m%d %H:%M:%S US/Eastern")});
        send(CommissionReportMessage{fill.commission});
      }
      send(ExecutionDataEnd{m.reqId});
      break;
    }
    case ReqContractDetails::kId: {
      const auto m = decode<ReqContractDetails>(payload);
      const auto found = market.match(m.contract);
      // Several matches are fine here: each is sent as its own message before the end marker.
      if (found.empty()) {
        error(m.reqId, 200, "No security definition has been found for the request");
        break;
      }
      for (const auto* listing : found) send(ContractData{m.reqId, listing->details});
      send(ContractDataEnd{m.reqId});
      break;
    }
    case ReqSecDefOptParams::kId: {
      const auto m = decode<ReqSecDefOptParams>(payload);
      // An underlying without chains gets just the end marker, not an error.
      for (const auto& chain : market.chains(m.underlyingSymbol, m.underlyingConId)) {
        send(SecDefOptParams{m.reqId, chain});
      }
      send(SecDefOptParamsEnd{m.reqId});
      break;
    }
    case ReqMarketRule::kId: {
      const auto m = decode<ReqMarketRule>(payload);
      send(MarketRule{m.marketRuleId, market.marketRule(m.marketRuleId)});
      break;
    }
    case ReqHistoricalData::kId: {
      const auto m = decode<ReqHistoricalData>(payload);
      const auto found = market.match(m.contract);
      if (found.empty()) {
        error(m.reqId, 200, "No security definition has been found for the request");
        break;
      }
      // A continuous future is the front month.
      spawn(socket.get_executor(),
            answerHistory(shared_from_this(), m.reqId,
                          market.barsWork(*found.front(), m.durationStr, m.barSizeSetting)));
      break;
    }
    case ReqFundamentalData::kId: {
      const auto m = decode<ReqFundamentalData>(payload);
      const auto found = market.match(m.contract);
      // An unknown contract and an unknown report type both leave the report empty and share one
      // error.
      const std::string report =
          found.empty() ? std::string()
                        : fundamentalReport(found.front()->spec.contract, m.reportType);
      if (report.empty()) {
        error(m.reqId, 430,
              "We are sorry, but fundamentals data for the security specified is not available.");
        break;
      }
      send(FundamentalData{m.reqId, report});
      break;
    }
    case ReqPnL::kId: {
      const auto m = decode<ReqPnL>(payload);
      // The subscription is remembered for the tick loop and for fills, and the first figures go
      // out at once.
      pnl.insert(m.reqId);
      const PnL figures = market.pnl();
      send(PnLMessage{m.reqId, figures.dailyPnL, figures.unrealizedPnL, figures.realizedPnL});
      break;
    }
    case CancelPnL::kId:
      pnl.erase(decode<CancelPnL>(payload).reqId);
      break;
    case ReqPnLSingle::kId: {
      const auto m = decode<ReqPnLSingle>(payload);
      pnlSingle[m.reqId] = m.conId;
      const PnLSingle f = market.pnlSingle(m.conId);
      send(PnLSingleMessage{m.reqId, f.position, f.dailyPnL, f.unrealizedPnL, f.realizedPnL,
                            f.value});
      break;
    }
    case CancelPnLSingle::kId:
      pnlSingle.erase(decode<CancelPnLSingle>(payload).reqId);
      break;
    case ReqCurrentTime::kId:
      send(CurrentTime{static_cast<std::int64_t>(toEpochSeconds(now()))});
      break;
    case ReqManagedAccounts::kId:
      send(ManagedAccounts{market.account()});
      break;
    default:
      log::debug("Simulated gateway: ignored message {}", id);
      break;
  }
}

// Stored before the event is emitted, so a listener that looks at orderRequests() finds the
// request there.
void Gateway::Impl::requested(Record request) {
  requests.push_back(request);
  if (owner) owner->orderRequestEvent.emit(request);
}

Session* Gateway::Impl::sessionOf(int clientId) {
  for (const auto& session : sessions) {
    if (session->clientId == clientId) return session.get();
  }
  return nullptr;
}

// The order and its execution go only to the client that placed it, if it is still connected.
// Positions, account values and profit and loss then go to whichever sessions asked for them.
void Gateway::Impl::report(const FillReport& fill) {
  if (Session* owner = sessionOf(fill.order.order.clientId)) {
    owner->sendOrder(fill.order);
    // The request id -1 marks an execution that nobody asked for, unlike those sent in answer to a
    // request.
    owner->send(ExecutionData{
        -1, fill.order.contract, fill.execution,
        ZonedTime{fill.execution.time, easternZone()}.format("%Y%m%d %H:%M:%S US/Eastern")});
    owner->send(CommissionReportMessage{fill.commission});
  }
  for (const auto& session : sessions) {
    if (session->positionUpdates) {
      for (const ConId conId : fill.moved) {
        // Starts as a zero position and is replaced if the market still lists one. A position
        // closed by the fill is thus told as zero, where sending nothing would leave the client
        // with the old one.
        Position moved{market.account(), market.byConId(conId)->spec.contract, 0, 0};
        for (const auto& held : market.positions()) {
          if (held.contract.conId == conId) moved = held;
        }
        session->send(PositionData{moved});
      }
    }
    if (session->accountUpdates) {
      for (const ConId conId : fill.moved) {
        // The same for the portfolio: an item that is no longer listed goes out with a position of
        // 0.
        PortfolioItem item;
        item.contract = market.byConId(conId)->spec.contract;
        item.position = 0;
        item.account = market.account();
        for (const auto& held : market.portfolio()) {
          if (held.contract.conId == conId) item = held;
        }
        session->send(PortfolioValue{item});
      }
      for (const auto& value : market.accountValues()) session->send(AccountValueMessage{value});
    }
    // Profit and loss follow a fill at once, not at the next tick, so that they agree with the
    // account values just sent.
    session->sendProfitAndLoss();
  }
}

Task<> Gateway::Impl::acceptLoop(std::shared_ptr<Impl> self) {
  while (!stopped) {
    // A new socket for each round, as the last one was moved into its session.
    tcp::socket socket(executor);
    boost::system::error_code error;
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    // stop() closes the acceptor, which ends the pending accept with an error. Testing for that
    // first keeps a normal stop from being logged as a failure and retried.
    if (stopped || !acceptor.is_open()) break;
    if (error) {
      // Out of descriptors, say: the listening goes on after a pause.
      log::warning("Simulated gateway: accepting a connection failed: {}", error.message());
      co_await sleep(std::chrono::milliseconds(100));
      continue;
    }
    // Sends small messages at once, without holding them back to fill a packet.
    socket.set_option(tcp::no_delay(true));
    auto session = std::make_shared<Session>(self, std::move(socket));
    sessions.push_back(session);
    spawn(executor, session->readLoop(session));
    spawn(executor, session->writeLoop(session));
  }
}

// Each round first moves the prices, then matches resting orders against them, then reports the
// fills and last sends the quotes, so a fill is told before the quotes of the same step.
Task<> Gateway::Impl::tickLoop(std::shared_ptr<Impl> self) {
  while (!stopped) {
    co_await sleep(market.scenario().tickInterval);
    // The gateway may have been stopped during the sleep, so it is asked again before the market
    // is touched.
    if (stopped) break;
    ++steps;
    // Frozen prices stop only the walk: resting orders, profit and loss and the account go on.
    market.step();
    const auto fills = market.matchResting();
    for (const auto& fill : fills) report(fill);
    // Sending only queues and nothing is awaited inside this loop, so neither the list nor the
    // subscriptions change during the walk.
    for (const auto& session : sessions) {
      // A quote is sent when it changes, and a frozen one never does.
      if (!market.frozen()) {
        for (const auto& [tickerId, sub] : session->marketData) {
          session->sendQuote(tickerId, *market.byConId(sub.conId), false);
        }
        for (const auto& [tickerId, bag] : session->combinations) {
          session->sendCombinationQuote(tickerId, bag);
        }
        for (const auto& [tickerId, sub] : session->depth) {
          session->sendDepth(tickerId, *market.byConId(sub.conId), sub.smart, sub.rows, false);
        }
      }
      session->sendProfitAndLoss();
      // The account stream is slower than the quotes, as a gateway's is.
      if (session->accountUpdates && steps % 12 == 0) session->sendPortfolio();
    }
  }
}

// Opens the port before starting the loops. A port that cannot be bound throws from here, with no
// loop running.
Gateway::Gateway(Executor executor, Scenario scenario, int port) {
  // Has to come before the scenario is moved away in the next line. Without a valid date in the
  // scenario, today's date in the eastern zone is used.
  const Date today = scenario.today.ok() ? scenario.today : base::today(easternZone());
  impl_ = std::make_shared<Impl>(executor, std::move(scenario), today);
  impl_->owner = this;
  // Listens on the loopback address only. Port 0 lets the system choose a free one, which port()
  // then tells.
  const tcp::endpoint where(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  impl_->acceptor.open(where.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(where);
  impl_->acceptor.listen();
  spawn(executor, impl_->acceptLoop(impl_));
  spawn(executor, impl_->tickLoop(impl_));
}

// The back pointer is cleared first, so that a loop or session still unwinding does not emit on a
// destroyed object.
Gateway::~Gateway() {
  impl_->owner = nullptr;
  stop();
}

int Gateway::port() const { return impl_->acceptor.local_endpoint().port(); }

// Can be called again without harm, as the destructor does after an explicit stop. The tick loop
// notices the flag only when its current sleep ends.
void Gateway::stop() {
  impl_->stopped = true;
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  dropConnections();
}

// Works on a copy that keeps the sessions alive while they are closed. The acceptor stays open, so
// unless the gateway is stopped, clients can connect again.
void Gateway::dropConnections() {
  const auto sessions = impl_->sessions;
  for (const auto& session : sessions) session->close();
  impl_->sessions.clear();
}

const std::vector<Record>& Gateway::orderRequests() const { return impl_->requests; }

}  // namespace broker::sim
