// The console across a link that fails: a proxy of the test's own stands between it and the
// simulated gateway, swallows orders, cuts, stalls in the middle of a message and resets. After
// each, what the console shows is what the gateway holds.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <deque>
#include <set>

#include "base/error.h"
#include "base/json.h"
#include "base/number.h"
#include "base/text.h"
#include "broker/client.h"
#include "broker/sim/gateway.h"
#include "broker/wire/fields.h"
#include "broker/wire/frame.h"
#include "net/websocket.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/peers.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"
#include "tessaline/console/toolbar.h"

namespace tessaline::console {
namespace {

using asio::ip::tcp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Carries each connection to the gateway frame by frame, and misbehaves when told.
class Proxy {
 public:
  Proxy(Executor executor, int target)
      : executor_(executor),
        acceptor_(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        target_(target) {
    spawn(executor, accept(this), [](std::exception_ptr) {});
  }
  ~Proxy() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    cut();
  }

  int port() const { return acceptor_.local_endpoint().port(); }
  /// New connections go to this gateway instead: one that has restarted elsewhere.
  void retarget(int target) { target_ = target; }

  /// Orders are dropped on their way to the gateway instead of passed on.
  bool swallowOrders = false;
  /// New connections are reset as soon as they are taken.
  bool resetOnAccept = false;
  /// The gateway's completed orders reach the console as fields that do not read.
  bool garbleCompletedOrders = false;
  /// Cancels are dropped on their way to the gateway instead of passed on.
  bool swallowCancels = false;
  /// Requests for market rules are dropped: a gateway that stalls on them.
  bool swallowMarketRules = false;
  /// How long what the gateway sends is held before it goes on to the console.
  Duration delayToConsole{};
  /// The gateway's next answers to a request for open orders, their orders and their end, are
  /// dropped on their way to the console: this many.
  int dropOpenOrderAnswers = 0;
  /// The same for the gateway's answers to a request for completed orders.
  int dropCompletedOrderAnswers = 0;
  /// What the gateway tells of orders as they change, their status, terms and errors, is dropped
  /// on its way to the console.
  bool dropOrderNews = false;
  /// The payloads of the orders and cancels the console sent, passed on or not.
  std::vector<std::string> orders;
  std::vector<std::string> cancels;

  /// Closes every connection it carries.
  void cut() {
    for (const auto& link : links_) link->close();
    links_.clear();
  }
  /// Passes half of the gateway's next message on the connections of now, then nothing more.
  void stallMidMessage() {
    for (const auto& link : links_) link->stall = true;
  }

 private:
  struct Link {
    explicit Link(Executor executor) : console(executor), gateway(executor) {}
    tcp::socket console;
    tcp::socket gateway;
    bool stall = false;
    /// What the gateway sent that waits for its time to go on to the console.
    std::deque<std::pair<Instant, std::string>> held;
    bool writing = false;
    void close() {
      boost::system::error_code ignored;
      console.close(ignored);
      gateway.close(ignored);
    }
  };

  static Task<> accept(Proxy* self) {
    for (;;) {
      auto link = std::make_shared<Link>(self->executor_);
      boost::system::error_code failed;
      co_await self->acceptor_.async_accept(link->console,
                                            asio::redirect_error(asio::use_awaitable, failed));
      if (failed == asio::error::operation_aborted) co_return;  // the proxy is going
      if (!failed && !self->resetOnAccept) {
        co_await link->gateway.async_connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                          static_cast<unsigned short>(self->target_)),
            asio::redirect_error(asio::use_awaitable, failed));
      }
      if (failed) {
        // Out of descriptors, say: the console finds the gateway away, and tries again.
        link->close();
        co_await sleep(std::chrono::milliseconds(50));
        continue;
      }
      if (self->resetOnAccept) {
        link->console.set_option(asio::socket_base::linger(true, 0));
        link->close();
        continue;
      }
      // As the console and the gateway do: a small write held back for an acknowledgement would
      // reach the other side only after the test clock has skipped ahead.
      boost::system::error_code ignored;
      link->console.set_option(tcp::no_delay(true), ignored);
      link->gateway.set_option(tcp::no_delay(true), ignored);
      self->links_.push_back(link);
      // Either side that ends ends the connection.
      spawn(self->executor_, toGateway(self, link), [link](std::exception_ptr) { link->close(); });
      spawn(self->executor_, toConsole(self, link), [link](std::exception_ptr) { link->close(); });
    }
  }

  // Takes whole frames off the front of `bytes`, after `skip` bytes that are not framed.
  static std::vector<std::string> frames(std::string& bytes) {
    std::vector<std::string> whole;
    while (bytes.size() >= 4) {
      const auto size = (std::uint32_t{static_cast<unsigned char>(bytes[0])} << 24) |
                        (std::uint32_t{static_cast<unsigned char>(bytes[1])} << 16) |
                        (std::uint32_t{static_cast<unsigned char>(bytes[2])} << 8) |
                        std::uint32_t{static_cast<unsigned char>(bytes[3])};
      if (bytes.size() < 4 + size) break;
      whole.push_back(bytes.substr(0, 4 + size));
      bytes.erase(0, 4 + size);
    }
    return whole;
  }

  static Task<> toGateway(Proxy* self, std::shared_ptr<Link> link) {
    std::array<char, 65536> buffer;
    std::string bytes;
    bool greeted = false;
    for (;;) {
      const auto count =
          co_await link->console.async_read_some(asio::buffer(buffer), asio::use_awaitable);
      bytes.append(buffer.data(), count);
      if (!greeted) {
        if (bytes.size() < broker::wire::kGreeting.size()) continue;
        co_await asio::async_write(link->gateway, asio::buffer(bytes.data(), 4),
                                   asio::use_awaitable);
        bytes.erase(0, 4);
        greeted = true;
      }
      for (const auto& framed : frames(bytes)) {
        const std::string payload = framed.substr(4);
        // The first frame is the versions the console speaks, which is not a message.
        const bool message = !payload.empty() && payload.back() == '\0';
        if (message && broker::wire::messageId(payload) == 3) {  // an order
          self->orders.push_back(payload);
          if (self->swallowOrders) continue;
        }
        if (message && broker::wire::messageId(payload) == 4) {  // a cancel
          self->cancels.push_back(payload);
          if (self->swallowCancels) continue;
        }
        if (message && broker::wire::messageId(payload) == 91 && self->swallowMarketRules) {
          continue;
        }
        co_await asio::async_write(link->gateway, asio::buffer(framed), asio::use_awaitable);
      }
    }
  }

  static Task<> toConsole(Proxy* self, std::shared_ptr<Link> link) {
    std::array<char, 65536> buffer;
    std::string bytes;
    bool stalled = false;
    for (;;) {
      const auto count =
          co_await link->gateway.async_read_some(asio::buffer(buffer), asio::use_awaitable);
      if (stalled) continue;
      const Instant arrived = now();
      bytes.append(buffer.data(), count);
      for (const auto& framed : frames(bytes)) {
        if (link->stall) {
          stalled = true;
          co_await asio::async_write(link->console,
                                     asio::buffer(framed.data(), 4 + (framed.size() - 4) / 2),
                                     asio::use_awaitable);
          break;
        }
        const std::string payload = framed.substr(4);
        const int id =
            !payload.empty() && payload.back() == '\0' ? broker::wire::messageId(payload) : -1;
        if (self->dropOpenOrderAnswers > 0 && (id == 5 || id == 53)) {  // an open order, the end
          if (id == 53) --self->dropOpenOrderAnswers;
          continue;
        }
        if (self->dropCompletedOrderAnswers > 0 && (id == 101 || id == 102)) {
          if (id == 102) --self->dropCompletedOrderAnswers;
          continue;
        }
        // A status, an open order, an error or notice such as 202 "Order Canceled".
        if (self->dropOrderNews && (id == 3 || id == 4 || id == 5)) continue;
        const bool completed = id == 101;
        const std::string sent = self->garbleCompletedOrders && completed
                                     ? broker::wire::frame(std::string("101\0garbled\0", 12))
                                     : framed;
        if (self->delayToConsole > Duration::zero() || !link->held.empty()) {
          link->held.emplace_back(arrived + self->delayToConsole, sent);
          if (!link->writing) {
            link->writing = true;
            // Once all that was held has gone the link goes on; only a failure ends it.
            spawn(self->executor_, writeHeld(link), [link](std::exception_ptr failure) {
              if (failure) link->close();
            });
          }
          continue;
        }
        co_await asio::async_write(link->console, asio::buffer(sent), asio::use_awaitable);
      }
    }
  }

  // Passes on what was held, each piece once its time has come, in order.
  static Task<> writeHeld(std::shared_ptr<Link> link) {
    while (!link->held.empty()) {
      auto [due, bytes] = std::move(link->held.front());
      link->held.pop_front();
      co_await sleepUntil(due);
      co_await asio::async_write(link->console, asio::buffer(bytes), asio::use_awaitable);
    }
    link->writing = false;
  }

  Executor executor_;
  tcp::acceptor acceptor_;
  int target_;
  std::vector<std::shared_ptr<Link>> links_;
};

broker::sim::Scenario frozen() {
  auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
  scenario.seed = 0;
  return scenario;
}

// The same market with an account that holds nothing and has no orders: a gateway restarted onto
// an account closed meanwhile.
broker::sim::Scenario emptyAccount() {
  auto scenario = frozen();
  scenario.positions.clear();
  scenario.openOrders.clear();
  return scenario;
}

broker::Order makeOrder(std::string action, int quantity, std::string type, int limit = 0) {
  broker::Order made;
  made.action = std::move(action);
  made.totalQuantity = Decimal(quantity);
  made.orderType = std::move(type);
  if (limit != 0) made.lmtPrice = Decimal(limit);
  return made;
}

// The ids of a list such as "3, 7-9, 12".
std::set<broker::OrderId> idsOf(std::string_view runs) {
  std::set<broker::OrderId> ids;
  for (const auto& run : split(runs, ", ")) {
    const auto dash = run.find('-');
    const auto first = parseInteger(run.substr(0, dash));
    const auto last = dash == std::string::npos ? first : parseInteger(run.substr(dash + 1));
    if (!first || !last) return {};
    for (auto id = *first; id <= *last; ++id) ids.insert(id);
  }
  return ids;
}

// The text between `before` and `after` in the first log line holding `before`.
std::string between(const std::vector<std::string>& lines, std::string_view before,
                    std::string_view after) {
  for (const auto& text : lines) {
    const auto start = text.find(before);
    if (start == std::string::npos) continue;
    const auto from = start + before.size();
    return text.substr(from, text.find(after, from) - from);
  }
  return "";
}

class LinkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      for (const auto& text : logs.lines()) std::fprintf(stderr, "%s\n", text.c_str());
    }
  }

  std::unique_ptr<Console> start(double heartbeat = 10, int clientId = 1) {
    Options options;
    options.heartbeat = heartbeat;
    options.clientId = clientId;
    options.json = true;
    options.home = home.path() / ".tessaline";
    options.gateway = GatewayAddress{"127.0.0.1", proxy.port()};
    options.stream.webPort = 0;
    auto console = std::make_unique<Console>(loop.executor(), options);
    console->jsonOut = [](std::string_view) {};
    loop.run(console->start());
    return console;
  }

  void line(Console& console, std::string text) { loop.run(console.runLine(std::move(text))); }

  /// What a line gives as its result.
  Value result(Console& console, std::string text) {
    std::string out;
    console.jsonOut = [&out](std::string_view json) { out = json; };
    line(console, std::move(text));
    console.jsonOut = [](std::string_view) {};
    return parseJson(out)["result"];
  }

  /// Looks every tenth of a second of the test clock. Each look lets the clock skip only after a
  /// quiet spell of real time, so a wait of seconds must look seldom to take little of it. A test
  /// that needs an instant takes it from an event.
  void waitUntil(const std::function<bool()>& holds) {
    loop.run([&]() -> Task<> {
      while (!holds()) co_await sleep(std::chrono::milliseconds(100));
    });
  }

  /// Cuts the link and waits until the console is connected again.
  void cutAndReconnect(Console& console) {
    proxy.cut();
    waitUntil([&] { return !console.state().connected(); });
    waitUntil([&] { return console.state().connected(); });
  }

  static broker::TradePtr order(Console& console, broker::OrderId id) {
    for (const auto& trade : console.client().trades()) {
      if (trade->order.orderId == id && trade->order.clientId == 1) return trade;
    }
    return nullptr;
  }

  /// Another client of a gateway, connected.
  std::unique_ptr<broker::Client> otherClient(int port, int clientId) {
    auto other = std::make_unique<broker::Client>(loop.executor());
    broker::ConnectOptions options;
    options.port = port;
    options.clientId = clientId;
    options.origin = broker::Origin::simulated;
    loop.run(other->connect(options));
    return other;
  }

  broker::Contract qualified(broker::Client& client, const char* symbol) {
    return loop.run(client.qualifyContractsAsync({broker::Contract::stock(symbol)})).front();
  }

  /// Cuts the link and keeps the console away while `meanwhile` runs.
  void away(Console& console, const std::function<void()>& meanwhile) {
    proxy.resetOnAccept = true;
    proxy.cut();
    waitUntil([&] { return !console.state().connected(); });
    meanwhile();
    proxy.resetOnAccept = false;
    waitUntil([&] { return console.state().connected(); });
  }

  static bool working(Console& console, int clientId, broker::OrderId id) {
    return std::ranges::any_of(console.client().openTrades(), [&](const broker::TradePtr& trade) {
      return trade->order.clientId == clientId && trade->order.orderId == id && trade->isActive();
    });
  }

  static bool holds(Console& console, broker::ConId conId) {
    const auto& ib = console.client();
    const auto positions = ib.positions();
    const auto portfolio = ib.portfolio();
    const bool position = std::ranges::any_of(
        positions, [&](const broker::Position& held) { return held.contract.conId == conId; });
    const bool item = std::ranges::any_of(
        portfolio, [&](const broker::PortfolioItem& held) { return held.contract.conId == conId; });
    EXPECT_EQ(position, item) << "positions and portfolio agree";
    return position;
  }

  std::size_t placesSeen() const {
    std::size_t count = 0;
    for (const auto& request : gateway.orderRequests())
      count += request["request"].asText() == "place";
    return count;
  }

  support::LogCapture logs{log::Level::info};
  support::TempDir home;
  support::TestLoop loop{support::Quiet{}};
  broker::sim::Gateway gateway{loop.executor(), frozen()};
  Proxy proxy{loop.executor(), gateway.port()};
};

TEST_F(LinkTest, AnOrderLostWithTheLinkIsShownInactiveAndOneThatArrivedStaysWorking) {
  for (const bool delivered : {false, true}) {
    SCOPED_TRACE(delivered ? "delivered" : "swallowed");
    logs.clear();
    proxy.orders.clear();
    const std::size_t placedBefore = placesSeen();
    auto console = start();
    proxy.swallowOrders = !delivered;
    line(*console, "buy AAPL 1 LMT @ 155.00");
    waitUntil([&] { return proxy.orders.size() == 1; });
    const broker::OrderId id = console->client().trades().back()->order.orderId;
    proxy.swallowOrders = false;
    cutAndReconnect(*console);

    const auto trade = order(*console, id);
    ASSERT_TRUE(trade);
    const std::string lostLine = fmt::format(
        "WARNING [AAPL] Order {} (BUY 1 LMT 155.00) is not at the gateway: it did not reach the "
        "gateway, or was lost with the link; it is shown Inactive and is not sent again",
        id);
    if (delivered) {
      EXPECT_EQ(trade->orderStatus.status, "Submitted");
      EXPECT_FALSE(logs.has("is not at the gateway"));
      line(*console, fmt::format("cancel {}", id));
      waitUntil([&] { return trade->orderStatus.status == "Cancelled"; });
    } else {
      EXPECT_EQ(trade->orderStatus.status, "Inactive");
      EXPECT_TRUE(logs.has(lostLine)) << ::testing::PrintToString(logs.lines());
      // No cancel can reach it: a pattern passes it by, and its id is told so.
      EXPECT_EQ(result(*console, "cancel AAPL*")["error"], Value("Order {'AAPL*'} not found"));
      EXPECT_EQ(result(*console, fmt::format("cancel {}", id))["error"],
                Value(fmt::format("Order {} is not at the gateway", id)));
      EXPECT_TRUE(proxy.cancels.empty());
      // Nor does optput take it for an order to quote.
      line(*console, fmt::format("optput {}", id));
      EXPECT_TRUE(logs.has(fmt::format("ERROR No order found for id {}", id)));
    }
    // Nothing was sent again.
    EXPECT_EQ(proxy.orders.size(), 1u);
    EXPECT_EQ(placesSeen() - placedBefore, delivered ? 1u : 0u);
    loop.run(console->close());
  }
}

TEST_F(LinkTest, ManyOrdersLostWithTheLinkAreToldInOneLine) {
  auto console = start();
  proxy.swallowOrders = true;
  for (int order = 0; order < 7; ++order) line(*console, "buy AAPL 1 LMT @ 155.00");
  waitUntil([&] { return proxy.orders.size() == 7; });
  const auto last = console->client().trades().back()->order.orderId;
  proxy.swallowOrders = false;
  logs.clear();
  cutAndReconnect(*console);
  waitUntil([&] { return logs.has("orders are not at the gateway"); });
  EXPECT_TRUE(logs.has(fmt::format(
      "WARNING 7 orders are not at the gateway: it did not reach the gateway, or was lost with the "
      "link; orders {}-{} are shown Inactive and are not sent again",
      last - 6, last)))
      << ::testing::PrintToString(logs.lines());
  EXPECT_FALSE(logs.has("(BUY 1 LMT 155.00) is not at the gateway"));
  loop.run(console->close());
}

// While the console is away, another connection under its client id changes its resting order
// into one that fills at once, or cancels it: what a trader might do at the gateway's own screen.
TEST_F(LinkTest, AnOrderFilledOrCancelledWhileTheLinkWasDownIsShownSoAfterTheReconnect) {
  enum class Meanwhile { filled, cancelled, cancelledUnreadably };
  for (const auto meanwhile :
       {Meanwhile::filled, Meanwhile::cancelled, Meanwhile::cancelledUnreadably}) {
    const bool filling = meanwhile == Meanwhile::filled;
    const bool unreadable = meanwhile == Meanwhile::cancelledUnreadably;
    SCOPED_TRACE(filling ? "filled" : unreadable ? "cancelled, unreadably listed" : "cancelled");
    logs.clear();
    proxy.orders.clear();
    const std::size_t placedBefore = placesSeen();
    auto console = start();
    line(*console, "buy AAPL 1 LMT @ 155.00");
    waitUntil([&] { return proxy.orders.size() == 1; });
    const auto trade = console->client().trades().back();
    waitUntil([&] { return trade->orderStatus.status == "Submitted"; });
    const broker::OrderId id = trade->order.orderId;

    proxy.resetOnAccept = true;
    proxy.cut();
    waitUntil([&] { return !console->state().connected(); });
    broker::Client other(loop.executor());
    broker::ConnectOptions options;
    options.port = gateway.port();
    options.clientId = 1;
    options.origin = broker::Origin::simulated;
    // The gateway lets the client id go once it has seen the cut.
    loop.run([&]() -> Task<> {
      for (int tries = 0;; ++tries) {
        try {
          co_await other.connect(options);
          co_return;
        } catch (const broker::BrokerError& failure) {
          if (failure.code != 326 || tries == 50) throw;
        }
        co_await sleep(std::chrono::milliseconds(20));
      }
    });
    if (filling) {
      const auto contract = loop.run(other.qualifyContractsAsync({trade->contract})).front();
      broker::Order changed = trade->order;
      changed.lmtPrice = Decimal(240);
      other.placeOrder(contract, changed);
    } else {
      other.cancelOrder(trade->order);
    }
    // The gateway answers in order: once the open orders are in, the order is done.
    loop.run(other.reqAllOpenOrdersAsync());
    other.disconnect();
    EXPECT_TRUE(trade->isActive()) << "the console has not seen it yet";
    proxy.garbleCompletedOrders = unreadable;
    proxy.resetOnAccept = false;
    waitUntil([&] { return console->state().connected(); });
    proxy.garbleCompletedOrders = false;

    if (filling) {
      EXPECT_EQ(trade->orderStatus.status, "Filled");
      ASSERT_EQ(trade->fills.size(), 1u);
      EXPECT_EQ(trade->fills.front().execution.shares, Decimal(1));
      EXPECT_EQ(trade->fills.front().execution.price, 232.51) << "at the ask";
      EXPECT_EQ(trade->orderStatus.remaining, Decimal());
      // Told once, by its execution, which the gateway lists after the reconnect.
      EXPECT_EQ(
          std::ranges::count(logs.lines(), fmt::format("INFO [AAPL] Order {} bought 1 at 232.51: "
                                                       "filled",
                                                       id)),
          1);
      EXPECT_FALSE(logs.has("was filled at the gateway"));
    } else if (!unreadable) {
      EXPECT_EQ(trade->orderStatus.status, "Cancelled");
      EXPECT_TRUE(trade->fills.empty());
      EXPECT_TRUE(logs.has(
          fmt::format("INFO [AAPL] Order {} (BUY 1 LMT 155.0) was cancelled at the gateway", id)));
    } else {
      // Not working, which is what matters; the link stays, with one warning.
      EXPECT_EQ(trade->orderStatus.status, "Inactive");
      EXPECT_TRUE(console->state().connected());
      EXPECT_EQ(std::ranges::count_if(logs.lines(),
                                      [](const std::string& text) {
                                        return text.find(
                                                   "A completed order from the gateway "
                                                   "could not be read") != std::string::npos;
                                      }),
                1);
    }
    EXPECT_EQ(logs.has("is not at the gateway"), unreadable);
    // The console sent it once; the change came from the other connection.
    EXPECT_EQ(proxy.orders.size(), 1u);
    EXPECT_EQ(placesSeen() - placedBefore, filling ? 2u : 1u);
    loop.run(console->close());
  }
}

TEST_F(LinkTest, ACancelOfAnOrderTheGatewayDoesNotKnowLeavesItInactive) {
  auto console = start();
  proxy.swallowOrders = true;
  line(*console, "buy AAPL 1 LMT @ 155.00");
  waitUntil([&] { return proxy.orders.size() == 1; });
  const auto trade = console->client().trades().back();
  line(*console, fmt::format("cancel {}", trade->order.orderId));
  waitUntil([&] { return trade->isDone(); });
  EXPECT_EQ(trade->orderStatus.status, "Inactive");
  EXPECT_TRUE(logs.has("that needs to be cancelled is not found"));
  EXPECT_TRUE(logs.has(fmt::format(
      "[AAPL] Order {} (BUY 1 LMT 155.00) is not at the gateway: the gateway does not hold it as "
      "working",
      trade->order.orderId)));
  EXPECT_EQ(placesSeen(), 0u);
  loop.run(console->close());
}

TEST_F(LinkTest, ALinkStalledInsideAMessageIsLostWithinTheHeartbeatAndWebClientsSeeIt) {
  // Two seconds of silence, then five for the answer.
  auto console = start(2);
  ASSERT_TRUE(console->webPort());
  // Every connection status a web client is sent, in order.
  const auto seen = std::make_shared<std::vector<bool>>();
  const auto socket = loop.run(
      net::WebSocket::connect("ws://127.0.0.1:" + std::to_string(*console->webPort()) + "/"));
  spawn(
      loop.executor(),
      [](std::shared_ptr<net::WebSocket> from, std::shared_ptr<std::vector<bool>> into) -> Task<> {
        while (const auto message = co_await from->receive()) {
          const Value parsed = parseJson(message->data, NonFinite::tokens);
          if (parsed["type"] == Value("connection_status")) {
            into->push_back(parsed["data"]["ib_connected"].asBool());
          }
        }
      }(socket, seen),
      [](std::exception_ptr) {});
  waitUntil([&] { return !seen->empty(); });

  logs.clear();
  // When the console counts the link as lost, to the instant, whatever the waits below.
  std::optional<Instant> lostAt;
  const auto watching = console->client().disconnectedEvent.connect([&] { lostAt = now(); });
  proxy.stallMidMessage();
  const Instant stalled = now();
  // A question whose answer comes cut in half.
  spawn(
      loop.executor(),
      [](broker::Client* client) -> Task<> {
        co_await client->reqContractDetailsAsync(broker::Contract::stock("AAPL"));
      }(&console->client()),
      [](std::exception_ptr) {});
  waitUntil([&] { return !console->state().connected(); });
  ASSERT_TRUE(lostAt);
  EXPECT_LE(*lostAt - stalled, std::chrono::seconds(7) + std::chrono::milliseconds(100));
  const auto stopped = std::ranges::count_if(logs.lines(), [](const std::string& line) {
    return line.find("The gateway stopped answering") != std::string::npos;
  });
  EXPECT_EQ(stopped, 1);
  waitUntil([&] { return console->state().connected(); });
  waitUntil([&] { return seen->size() >= 3; });
  EXPECT_THAT(*seen, ElementsAre(true, false, true));
  loop.run(socket->close());
  loop.run(console->close());
}

/// A connection to a WebSocket server that asks for its upgrade at once and then reads nothing:
/// an idle web client, for as long as the server's pings let it be.
FileDescriptor idleWebClient(std::uint16_t port) {
  auto socket = support::connectTo(port);
  constexpr std::string_view kUpgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (::send(socket.get(), kUpgrade.data(), kUpgrade.size(), 0) !=
      static_cast<ssize_t>(kUpgrade.size())) {
    throwErrno("send");
  }
  return socket;
}

std::ptrdiff_t countLines(const support::LogCapture& logs, std::string_view piece) {
  return std::ranges::count_if(
      logs.lines(), [&](const std::string& line) { return line.find(piece) != std::string::npos; });
}

// A gateway that resets every connection for 45 s, from the start or after the console was
// connected: each failure is told once, with its reason alone, and the console is back within
// the longest pause of its return. With the link kept up the order simply stays working.
TEST_F(LinkTest, AGatewayAwayForLongIsToldOnceAndReconnectedWithinSecondsOfItsReturn) {
  enum class Away { atStart, afterConnecting, never };
  for (const auto away : {Away::atStart, Away::afterConnecting, Away::never}) {
    SCOPED_TRACE(away == Away::atStart           ? "away at start"
                 : away == Away::afterConnecting ? "away after connecting"
                                                 : "never away");
    logs.clear();
    proxy.orders.clear();
    const std::size_t placedBefore = placesSeen();
    proxy.resetOnAccept = away == Away::atStart;
    auto console = start();
    broker::TradePtr trade;
    if (away != Away::atStart) {
      line(*console, "buy AAPL 1 LMT @ 155.00");
      trade = console->client().trades().back();
      waitUntil([&] { return trade->orderStatus.status == "Submitted"; });
    }
    if (away == Away::afterConnecting) {
      proxy.resetOnAccept = true;
      proxy.cut();
      waitUntil([&] { return !console->state().connected(); });
    }
    loop.runFor(std::chrono::seconds(45));
    EXPECT_EQ(console->state().connected(), away == Away::never);
    proxy.resetOnAccept = false;
    const Instant back = now();
    waitUntil([&] { return console->state().connected(); });
    EXPECT_LE(now() - back, std::chrono::seconds(6));

    if (trade) {
      EXPECT_EQ(trade->orderStatus.status, "Submitted");
      EXPECT_EQ(proxy.orders.size(), 1u);
      EXPECT_EQ(placesSeen() - placedBefore, 1u);
      line(*console, fmt::format("cancel {}", trade->order.orderId));
      waitUntil([&] { return trade->orderStatus.status == "Cancelled"; });
    }
    const std::string failed =
        fmt::format("WARNING Could not connect to the gateway at 127.0.0.1:{}: ", proxy.port());
    EXPECT_EQ(countLines(logs, failed), away == Away::never ? 0 : 1);
    EXPECT_EQ(countLines(logs, "retrying in the background"), away == Away::atStart ? 1 : 0);
    EXPECT_EQ(countLines(logs, "Lost the gateway"), away == Away::afterConnecting ? 1 : 0);
    for (const auto& text : logs.lines()) {
      SCOPED_TRACE(text);
      for (const char* inside : {".hpp", "boost::", "asio", "[system:", "/usr/"}) {
        EXPECT_EQ(text.find(inside), std::string::npos);
      }
    }
    loop.run(console->close());
  }
}

// The web face may take descriptors, never the last ones: with idle connections queued beyond
// what the process may open, the link to the gateway is made again at once, and again once
// they have gone. The order made before stays working throughout and is not sent again.
TEST_F(LinkTest, IdleWebConnectionsBeyondTheDescriptorLimitLeaveTheConsoleItsGateway) {
  if (!support::kCanRunOutOfDescriptors) GTEST_SKIP() << "the sanitizer needs descriptors";
  auto console = start();
  ASSERT_TRUE(console->webPort());
  line(*console, "buy AAPL 1 LMT @ 155.00");
  const auto trade = console->client().trades().back();
  waitUntil([&] { return trade->orderStatus.status == "Submitted"; });
  const auto reconnectedWithin = [&](Duration limit) {
    proxy.cut();
    waitUntil([&] { return !console->state().connected(); });
    const Instant cut = now();
    waitUntil([&] { return console->state().connected(); });
    return now() - cut <= limit;
  };

  std::vector<FileDescriptor> idle;
  for (int i = 0; i < 80; ++i) idle.push_back(idleWebClient(*console->webPort()));
  {
    // Opened before the limit, so that only the console's side of each counts.
    const support::DescriptorLimit limit(64);
    loop.runFor(std::chrono::seconds(1));
    const auto closed =
        std::ranges::count_if(idle, [](const auto& peer) { return support::hungUp(peer); });
    EXPECT_GT(closed, 0) << "the web face was not short of descriptors";
    EXPECT_LT(closed, 80) << "the web face took none";
    EXPECT_EQ(countLines(logs, "Closing new WebSocket connections at once"), 1);
    EXPECT_TRUE(reconnectedWithin(std::chrono::seconds(6)));
    idle.clear();
    loop.runFor(std::chrono::seconds(1));
    EXPECT_TRUE(reconnectedWithin(std::chrono::seconds(6)));
  }
  EXPECT_EQ(trade->orderStatus.status, "Submitted");
  EXPECT_EQ(proxy.orders.size(), 1u);
  EXPECT_EQ(placesSeen(), 1u);
  loop.run(console->close());
}

// While the link is down the toolbar marks its quotes as stale, and the mark goes with the
// first fresh ticks; with the link kept up there is none.
TEST_F(LinkTest, QuotesAreMarkedStaleWhileTheLinkIsDownUntilFreshTicksCome) {
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "kept up");
    auto console = start();
    ASSERT_TRUE(loop.run(console->state().addQuotes({"AAPL"})).at(0));
    const auto ticker = console->client().tickers().front();
    waitUntil([&] { return hasPrice(ticker->bid); });
    const auto quoteRow = [&](bool color) {
      return toolbarLines(console->state(), {.width = 100, .color = color}).at(1);
    };
    EXPECT_THAT(quoteRow(false), Not(HasSubstr("stale")));
    if (cut) {
      proxy.resetOnAccept = true;
      proxy.cut();
      waitUntil([&] { return !console->state().connected(); });
      EXPECT_THAT(quoteRow(false), HasSubstr("AAPL 232.49 x 232.51 last 232.50 (stale)"));
      EXPECT_THAT(quoteRow(true), HasSubstr("\033[2m232.49 x 232.51"));
      const Instant lost = *console->client().lastLoss();
      proxy.resetOnAccept = false;
      waitUntil([&] { return console->state().connected() && ticker->time > lost; });
    } else {
      loop.runFor(std::chrono::seconds(10));
    }
    EXPECT_THAT(quoteRow(false), Not(HasSubstr("stale")));
    EXPECT_THAT(quoteRow(false), HasSubstr("AAPL 232.49 x 232.51 last 232.50"));
    loop.run(console->close());
  }
}

// A request the gateway answers too late is named in its failure, and its answer when it comes
// is logged as late for it; answered in time, there is neither.
TEST_F(LinkTest, ARequestThatTimesOutIsNamedAndItsLateAnswerToo) {
  for (const bool slow : {true, false}) {
    SCOPED_TRACE(slow ? "slow" : "in time");
    logs.clear();
    auto console = start(0);
    proxy.delayToConsole = slow ? std::chrono::seconds(12) : Duration{};
    const std::string outcome = loop.run([&]() -> Task<std::string> {
      try {
        const auto found =
            co_await console->client().reqContractDetailsAsync(broker::Contract::stock("AAPL"));
        co_return fmt::format("{} found", found.size());
      } catch (const broker::BrokerError& failure) {
        co_return failure.what();
      }
    });
    loop.runFor(std::chrono::seconds(5));
    proxy.delayToConsole = {};
    EXPECT_EQ(outcome, slow ? "The gateway did not answer within 10 s: contract details of AAPL"
                            : "1 found");
    const auto late = std::ranges::count_if(logs.lines(), [](const std::string& text) {
      return text.starts_with("WARNING A late answer to contract details of AAPL came 2") &&
             text.ends_with(" s after it was given up; it is dropped");
    });
    EXPECT_EQ(late, slow ? 1 : 0) << ::testing::PrintToString(logs.lines());
    EXPECT_EQ(countLines(logs, "request 1"), 0);
    loop.run(console->close());
  }
}

// A console refused for its client id says what the gateway said, and nothing of a lost link it
// never had; a slow gateway is not taken for one that holds the id.
TEST_F(LinkTest, AClientIdInUseIsToldOnlyWhenTheGatewaySaysSo) {
  for (const bool inUse : {true, false}) {
    SCOPED_TRACE(inUse ? "in use" : "slow");
    auto first = inUse ? start() : nullptr;
    logs.clear();
    proxy.delayToConsole = inUse ? Duration{} : std::chrono::seconds(12);
    auto second = start();
    proxy.delayToConsole = {};
    EXPECT_FALSE(second->state().connected());
    EXPECT_EQ(countLines(logs, "client id is already in use"), inUse ? 1 : 0);
    EXPECT_EQ(countLines(logs, "no greeting came within 10 s"), inUse ? 0 : 1);
    EXPECT_EQ(countLines(logs, "client id in use"), 0);
    EXPECT_EQ(countLines(logs, "Lost the gateway"), 0);
    EXPECT_EQ(countLines(logs, "Connection to the gateway lost"), 0);
    loop.run(second->close());
    if (first) loop.run(first->close());
  }
}

TEST_F(LinkTest, AMidpointOrderWithoutACapLeavesItsPricesEmpty) {
  auto console = start();
  line(*console, "buy AAPL 1 MIDPRICE");
  waitUntil([&] { return proxy.orders.size() == 1; });
  const auto fields = broker::wire::splitFields(proxy.orders.front());
  // The message id, the order id, the contract's twelve fields and the security id's two, then
  // side, quantity, type, limit and aux price.
  ASSERT_GT(fields.size(), 20u);
  EXPECT_EQ(fields[18], "MIDPRICE");
  EXPECT_EQ(fields[19], "");
  EXPECT_EQ(fields[20], "");
  // The independent client in tests/peers writes the same order's side to time in force so.
  using namespace std::string_view_literals;
  EXPECT_NE(proxy.orders.front().find("BUY\0"
                                      "1\0"
                                      "MIDPRICE\0\0\0"
                                      "DAY\0"sv),
            std::string::npos);
  EXPECT_TRUE(std::ranges::any_of(logs.lines(), [](const std::string& text) {
    return text.starts_with("INFO [AAPL] Placing order ") && text.ends_with(": BUY 1 MIDPRICE");
  }));
  loop.run(console->close());
}

// Another client sells the whole AAPL position and cancels its own order while the console is
// away. The control run leaves both as they were, so the checks cannot pass by showing nothing.
TEST_F(LinkTest, AfterAReconnectTheAccountAndEveryClientsOrdersAreAsTheGatewayHoldsThem) {
  const auto other = otherClient(gateway.port(), 4);
  const auto aapl = qualified(*other, "AAPL");
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "sold and cancelled meanwhile" : "nothing meanwhile");
    logs.clear();
    const auto resting = other->placeOrder(aapl, makeOrder("BUY", 1, "LMT", 150));
    loop.run(other->reqAllOpenOrdersAsync());
    const broker::OrderId id = resting->order.orderId;
    auto console = start();
    line(*console, "positions");
    ASSERT_TRUE(working(*console, 4, id));
    ASSERT_TRUE(holds(*console, aapl.conId));
    ASSERT_TRUE(console->state().pnlSingle.contains(aapl.conId));

    away(*console, [&] {
      if (!changed) return;
      other->cancelOrder(resting->order);
      other->placeOrder(aapl, makeOrder("SELL", 100, "MKT"));
      loop.run(other->reqAllOpenOrdersAsync());
    });

    EXPECT_EQ(working(*console, 4, id), !changed);
    EXPECT_EQ(holds(*console, aapl.conId), !changed);
    EXPECT_EQ(console->state().pnlSingle.contains(aapl.conId), !changed) << "the web snapshot";
    EXPECT_EQ(console->client().positions().size(), changed ? 2u : 3u) << "the SPY calls stay";
    EXPECT_EQ(
        logs.has(fmt::format(
            "INFO [AAPL] Order {} of client 4 (BUY 1 LMT 150.0) was cancelled at the gateway", id)),
        changed);
    loop.run(console->close());
  }
}

// The gateway restarts onto an account with nothing in it, where another client trades at once.
// The console's orders were never there, and none may pass for one of that client's.
TEST_F(LinkTest, AfterARestartTheOrdersTheNewGatewayNeverSawAreNotAtTheGateway) {
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "restarted" : "kept up");
    logs.clear();
    proxy.retarget(gateway.port());
    auto console = start();
    std::vector<broker::OrderId> mine;
    for (const char* entry :
         {"buy AAPL 1 LMT @ 155.00", "buy MSFT 1 LMT @ 300.00", "buy NVDA 2 LMT @ 100.00"}) {
      line(*console, entry);
      mine.push_back(console->client().trades().back()->order.orderId);
    }
    ASSERT_EQ(std::set(mine.begin(), mine.end()).size(), 3u);
    waitUntil([&] {
      return std::ranges::all_of(mine,
                                 [&](broker::OrderId id) { return working(*console, 1, id); });
    });

    std::optional<broker::sim::Gateway> fresh;
    std::unique_ptr<broker::Client> other;
    away(*console, [&] {
      if (!restarted) return;
      fresh.emplace(loop.executor(), emptyAccount());
      proxy.retarget(fresh->port());
      other = otherClient(fresh->port(), 2);
      const auto aapl = qualified(*other, "AAPL");
      const auto msft = qualified(*other, "MSFT");
      other->placeOrder(aapl, makeOrder("BUY", 2, "MKT"));
      const auto cancelled = other->placeOrder(msft, makeOrder("BUY", 2, "LMT", 300));
      other->placeOrder(aapl, makeOrder("SELL", 2, "LMT", 400));
      loop.run(other->reqAllOpenOrdersAsync());
      other->cancelOrder(cancelled->order);
      loop.run(other->reqAllOpenOrdersAsync());
    });

    for (const broker::OrderId id : mine) {
      SCOPED_TRACE(id);
      const auto trade = order(*console, id);
      ASSERT_TRUE(trade);
      EXPECT_EQ(trade->order.clientId, 1);
      EXPECT_EQ(trade->orderStatus.status, restarted ? "Inactive" : "Submitted");
    }
    // With the four the kept-up run left working, seven are not at the new gateway: too many for
    // a line each.
    EXPECT_EQ(logs.has(fmt::format(
                  "7 orders are not at the gateway: it did not reach the gateway, or was lost with "
                  "the link; orders 1-{} are shown Inactive and are not sent again",
                  mine.back())),
              restarted)
        << ::testing::PrintToString(logs.lines());
    EXPECT_FALSE(logs.has("was filled at the gateway"));
    EXPECT_FALSE(logs.has("was cancelled at the gateway"));
    // Client 2's working order is its own; the old gateway's order made by hand is gone.
    const auto trades = console->client().openTrades();
    const auto ofClient = [&](int clientId) {
      return std::ranges::count_if(trades, [&](const broker::TradePtr& trade) {
        return trade->order.clientId == clientId && trade->isActive();
      });
    };
    EXPECT_EQ(ofClient(2), restarted ? 1 : 0);
    EXPECT_EQ(ofClient(0), restarted ? 0 : 1);
    EXPECT_EQ(ofClient(1), restarted ? 0 : 3);
    // What the new gateway holds: the two AAPL the other client bought.
    const auto positions = console->client().positions();
    ASSERT_EQ(positions.size(), restarted ? 1u : 3u);
    EXPECT_EQ(console->client().portfolio().size(), positions.size());
    if (restarted) EXPECT_EQ(positions.front().position, 2);

    // A restarted gateway counts order ids from 1 again; the console's new orders go on past its
    // own, so none lands on an order of the run before, here or at the gateway.
    line(*console, "buy AAPL 1 LMT @ 156.00");
    const auto next = console->client().trades().back();
    const broker::OrderId id = next->order.orderId;
    EXPECT_GT(id, *std::ranges::max_element(mine));
    const auto& requests = restarted ? fresh->orderRequests() : gateway.orderRequests();
    const auto heard = [&] {
      return std::ranges::count_if(
          requests, [&](const Record& request) { return request["orderId"].asInteger() == id; });
    };
    // Working from the moment it is sent: the gateway hears it a little later.
    waitUntil([&] { return working(*console, 1, id) && heard() > 0; });
    EXPECT_EQ(heard(), 1);
    for (const broker::OrderId old : mine) {
      EXPECT_EQ(order(*console, old)->orderStatus.status, restarted ? "Inactive" : "Submitted");
    }
    loop.run(console->close());
  }
}

// The gateway takes 45 messages a second. A burst queued behind that rate is cut short by a lost
// link: each request that did not go is named, and the order it would have changed stands as the
// gateway last gave it, filled.
TEST_F(LinkTest, RequestsCutShortAreNamedAndAFilledOrderStaysFilled) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "kept up");
    logs.clear();
    auto console = start();
    broker::Client& ib = console->client();
    line(*console, "buy AAPL 1 LMT @ 155.00");
    const auto resting = ib.trades().back();
    waitUntil([&] { return resting->orderStatus.status == "Submitted"; });
    const broker::Contract aapl = resting->contract;

    const auto filling = ib.placeOrder(aapl, makeOrder("BUY", 1, "LMT", 240));
    std::vector<broker::TradePtr> burst;
    for (int i = 0; i < 150; ++i)
      burst.push_back(ib.placeOrder(aapl, makeOrder("BUY", 1, "LMT", 150)));
    if (cut) {
      broker::Order change = filling->order;
      change.lmtPrice = Decimal(241);
      ib.placeOrder(aapl, change);
    }
    ib.cancelOrder(resting->order);
    waitUntil([&] { return filling->orderStatus.status == "Filled"; });
    if (cut) {
      cutAndReconnect(*console);
    } else {
      waitUntil([&] { return resting->orderStatus.status == "Cancelled"; });
    }

    EXPECT_EQ(filling->orderStatus.status, "Filled");
    EXPECT_EQ(filling->order.lmtPrice, Decimal(240)) << "as the gateway holds it";
    EXPECT_EQ(resting->orderStatus.status, cut ? "Submitted" : "Cancelled");
    const std::set<broker::OrderId> named =
        idsOf(between(logs.lines(), "as the connection was lost: orders ", " (shown Inactive"));
    std::size_t sent = 0;
    for (const auto& trade : burst) {
      const broker::OrderId id = trade->order.orderId;
      SCOPED_TRACE(id);
      if (trade->orderStatus.status == "Submitted") {
        ++sent;
        EXPECT_FALSE(named.contains(id));
        continue;
      }
      EXPECT_TRUE(cut);
      EXPECT_TRUE(named.contains(id));
      EXPECT_EQ(trade->orderStatus.status, "Inactive");
      EXPECT_EQ(trade->log.back().message, broker::kNotSent);
    }
    EXPECT_EQ(named.size() + sent, burst.size());
    if (cut) {
      EXPECT_GT(named.size(), 90u) << "most of the burst waited";
      EXPECT_EQ(between(logs.lines(), "; changes of orders ", ";"),
                std::to_string(filling->order.orderId));
      EXPECT_EQ(between(logs.lines(), "; cancels of orders ", ";"),
                std::to_string(resting->order.orderId));
      EXPECT_FALSE(logs.has("is not at the gateway")) << "told once, as not sent";
    } else {
      EXPECT_EQ(sent, burst.size());
      EXPECT_FALSE(logs.has("not sent"));
    }
    for (const auto& trade : burst) {
      if (trade->isActive()) ib.cancelOrder(trade->order);
    }
    loop.run(ib.reqAllOpenOrdersAsync());
    loop.run(console->close());
  }
}

// What the gateway heard of an order: its requests, by kind ("place", a change too, or "cancel").
std::vector<std::string> heardOf(const broker::sim::Gateway& gateway, broker::OrderId id) {
  std::vector<std::string> kinds;
  for (const Record& request : gateway.orderRequests()) {
    if (request.at("orderId").asInteger() == id) kinds.push_back(request.at("request").asText());
  }
  return kinds;
}

// Ctrl-C drops what waits in line for the gateway's pace: each order shown Inactive and each
// change undone, none ever sent; a cancel in line still goes, but not one of an order that never
// went. Leaving sends what is in line first.
TEST_F(LinkTest, OrdersInLineAreDroppedUnsentOrSentBeforeLeaving) {
  for (const bool dropping : {true, false}) {
    SCOPED_TRACE(dropping ? "dropped" : "left");
    logs.clear();
    auto console = start();
    broker::Client& ib = console->client();
    line(*console, "buy AAPL 1 LMT @ 155.00");
    const auto cancelled = ib.trades().back();
    line(*console, "buy AAPL 1 LMT @ 154.00");
    const auto changed = ib.trades().back();
    waitUntil([&] {
      return cancelled->orderStatus.status == "Submitted" &&
             changed->orderStatus.status == "Submitted";
    });
    const broker::Contract aapl = changed->contract;

    std::vector<broker::TradePtr> burst;
    for (int i = 0; i < 100; ++i) {
      burst.push_back(ib.placeOrder(aapl, makeOrder("BUY", 1, "LMT", 150)));
    }
    broker::Order change = changed->order;
    change.lmtPrice = Decimal(153);
    ib.placeOrder(aapl, change);
    ib.cancelOrder(cancelled->order);
    burst.push_back(ib.placeOrder(aapl, makeOrder("BUY", 1, "LMT", 150)));
    ib.cancelOrder(burst.back()->order);
    EXPECT_EQ(ib.requestsWaiting(), 104u);

    if (!dropping) {
      loop.run(console->close());
      for (const auto& trade : burst) {
        EXPECT_EQ(heardOf(gateway, trade->order.orderId).front(), "place");
      }
      EXPECT_EQ(heardOf(gateway, changed->order.orderId).size(), 2u) << "placed and changed";
      EXPECT_EQ(heardOf(gateway, cancelled->order.orderId).back(), "cancel");
      EXPECT_TRUE(
          logs.has("orders, changes and cancels still waiting have been sent: about 3 s "
                   "at the gateway's pace"));
      EXPECT_FALSE(logs.has("not sent"));
      EXPECT_EQ(ib.requestsNotSent(), 0u);
      continue;
    }
    loop.run(sleep(std::chrono::milliseconds(500)));
    const broker::DroppedRequests dropped = console->dropWaitingOrders("Ctrl-C came");
    EXPECT_EQ(ib.requestsWaiting(), 1u) << "the cancel of a working order";
    waitUntil([&] { return cancelled->orderStatus.status == "Cancelled"; });
    loop.run(sleep(std::chrono::seconds(3)));

    EXPECT_GT(dropped.orders.size(), 50u);
    const std::set<broker::OrderId> unsent(dropped.orders.begin(), dropped.orders.end());
    std::size_t sent = 0;
    for (const auto& trade : burst) {
      const broker::OrderId id = trade->order.orderId;
      SCOPED_TRACE(id);
      const bool wasDropped = unsent.contains(id);
      EXPECT_EQ(heardOf(gateway, id).empty(), wasDropped);
      if (!wasDropped) {
        ++sent;
        continue;
      }
      EXPECT_EQ(trade->orderStatus.status, "Inactive");
      EXPECT_EQ(trade->log.back().message, "Not sent: Ctrl-C came");
    }
    EXPECT_EQ(sent + dropped.orders.size(), burst.size());
    EXPECT_TRUE(unsent.contains(burst.back()->order.orderId));
    EXPECT_EQ(dropped.changes, std::vector<broker::OrderId>{changed->order.orderId});
    EXPECT_EQ(changed->order.lmtPrice, Decimal(154)) << "as the gateway holds it";
    EXPECT_EQ(heardOf(gateway, changed->order.orderId), std::vector<std::string>{"place"});
    EXPECT_EQ(
        dropped.told(),
        fmt::format("{} orders not yet sent ({}, shown Inactive) and 1 change not yet sent "
                    "(order {} stands as the gateway last gave it)",
                    dropped.orders.size(), broker::idRuns(dropped.orders), changed->order.orderId));
    EXPECT_EQ(ib.requestsNotSent(), 0u) << "the trader's own drop fails nothing";
    loop.run(console->close());
    EXPECT_FALSE(logs.has("connection was lost"));
  }
}

// Leaving, the console waits for the gateway to say it has read the last orders. A link lost
// before it has leaves them neither sent nor known unsent: they are told so, as no reconnect will
// settle them, and the run counts them among what did not go.
TEST_F(LinkTest, OrdersNotKnownToHaveArrivedWhenTheLinkFallsAsTheConsoleLeavesAreTold) {
  auto console = start();
  broker::Client& ib = console->client();
  line(*console, "buy AAPL 1 LMT @ 155.00");
  const broker::Contract aapl = ib.trades().back()->contract;
  waitUntil([&] { return ib.trades().back()->orderStatus.status == "Submitted"; });
  proxy.delayToConsole = std::chrono::seconds(5);
  std::vector<broker::OrderId> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(ib.placeOrder(aapl, makeOrder("BUY", 1, "LMT", 150))->order.orderId);
  }
  const Job leaving = spawn(loop.executor(), console->close());
  loop.run(sleep(std::chrono::seconds(1)));
  EXPECT_EQ(ib.requestsWaiting(), 0u) << "all written";
  proxy.cut();
  loop.run(leaving.join());
  EXPECT_TRUE(logs.has(fmt::format(
      "3 requests went out as the connection was lost, and the gateway did not say it had read "
      "them: orders {}; whether it has them is not known",
      broker::idRuns(ids))));
  EXPECT_FALSE(logs.has("not sent"));
  EXPECT_EQ(ib.requestsNotSent(), 3u);
}

// Two hundred orders pasted at once leave at the gateway's pace of 45 a second, and the link is
// cut after one: `orders` lists what the gateway took, beside the order made there by hand, and
// totals those alone. The rest never left; only the details form lists them, outside the Total.
TEST_F(LinkTest, PastedOrdersCutShortLeaveTheListingWithWhatTheGatewayHolds) {
  auto console = start();
  for (int i = 0; i < 200; ++i) line(*console, "buy AAPL 1 LMT @ 155.00");
  loop.run(sleep(std::chrono::seconds(1)));
  cutAndReconnect(*console);

  const std::set<broker::OrderId> unsent =
      idsOf(between(logs.lines(), "as the connection was lost: orders ", " (shown Inactive"));
  const std::size_t taken = placesSeen();
  ASSERT_GT(taken, 10u);
  ASSERT_GT(unsent.size(), 100u);
  // One written as the link went may be lost on the wire, and is not at the gateway either.
  const std::size_t inactive = 200 - taken;
  ASSERT_LE(unsent.size(), inactive);
  // Each order the gateway took costs 155.00; the one made by hand, 10 at 200.00, 2,000.00.
  const std::string total = groupedText(155.0 * static_cast<double>(taken) + 2000, 2);
  const auto ids = [](const Value& rows) {
    std::set<broker::OrderId> listed;
    for (const auto& row : rows.items()) {
      if (const auto id = row["id"].integer(); id && row["clientId"].asText() == "1") {
        listed.insert(*id);
      }
    }
    return listed;
  };

  logs.clear();
  const Value listing = result(*console, "orders");
  ASSERT_EQ(listing.items().size(), taken + 2);
  EXPECT_EQ(listing.items().back()["lcost"].asText(), total);
  for (const broker::OrderId id : ids(listing)) EXPECT_FALSE(unsent.contains(id)) << id;
  EXPECT_TRUE(logs.has(fmt::format(
      "INFO {} Inactive orders are left out, as the gateway does not hold them: 'orders show' "
      "lists them",
      inactive)));

  logs.clear();
  const Value details = result(*console, "orders show");
  ASSERT_EQ(details.items().size(), 202u);
  EXPECT_EQ(details.items().back()["lcost"].asText(), total) << "the Inactive ones stay out";
  EXPECT_EQ(ids(details).size(), 200u);
  EXPECT_TRUE(logs.has(fmt::format(
      "INFO Inactive, not at the gateway and not in the Total: orders {}-{} (Not sent: the "
      "connection was lost)",
      *unsent.begin(), *unsent.rbegin())));
  loop.run(console->close());
}

// The gateway tells a client only of its own orders as they change. Client 41 places orders
// after the console has connected, then cancels one, changes one and places a third.
TEST_F(LinkTest, AConsoleKeptConnectedListsAnotherClientsOrdersAsAFreshConsoleDoes) {
  auto kept = start();
  const auto other = otherClient(gateway.port(), 41);
  const auto nvda = qualified(*other, "NVDA");
  const auto qqq = qualified(*other, "QQQ");
  const auto cancelled = other->placeOrder(nvda, makeOrder("BUY", 10, "LMT", 100));
  const auto changed = other->placeOrder(qqq, makeOrder("BUY", 5, "LMT", 400));
  loop.run(other->reqAllOpenOrdersAsync());
  const auto rowOf = [](const Value& rows, broker::OrderId id) -> const Value* {
    for (const auto& row : rows.items()) {
      if (row["clientId"].asText() == "41" && row["id"] == Value(id)) return &row;
    }
    return nullptr;
  };
  const Value placed = result(*kept, "orders");
  EXPECT_TRUE(rowOf(placed, cancelled->order.orderId));
  ASSERT_TRUE(rowOf(placed, changed->order.orderId));

  other->cancelOrder(cancelled->order);
  broker::Order change = changed->order;
  change.totalQuantity = Decimal(6);
  change.lmtPrice = Decimal(401);
  other->placeOrder(qqq, change);
  const auto added = other->placeOrder(nvda, makeOrder("SELL", 2, "LMT", 150));
  loop.run(other->reqAllOpenOrdersAsync());

  const Value now = result(*kept, "orders");
  EXPECT_FALSE(rowOf(now, cancelled->order.orderId));
  const Value* terms = rowOf(now, changed->order.orderId);
  ASSERT_TRUE(terms);
  EXPECT_EQ((*terms)["qty"].asText(), "6");
  EXPECT_EQ((*terms)["lmt"].asText(), "401.00");
  EXPECT_TRUE(rowOf(now, added->order.orderId));
  auto fresh = start(10, 2);
  EXPECT_EQ(now, result(*fresh, "orders"));
  loop.run(fresh->close());
  loop.run(kept->close());
}

// The gateway's answer to one listing of open orders is lost on the way, or comes after the
// console has given it up. The listing given up is taken out of line: the next `orders` is closed
// by its own answer, at once and without a warning, and shows what the gateway holds. Another
// client's order cancelled meanwhile is gone from it, and this console's own order, cancelled
// while the proxy also dropped what the gateway told of it, is not shown working on the word of
// the older listing: it is checked with the gateway, which says it was cancelled.
TEST_F(LinkTest, AListingWhoseAnswerIsLostPutsNoLaterListingOutOfStep) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "the answer came late" : "the answer was lost");
    logs.clear();
    // The link is watched less often than the answer is held back.
    auto console = start(60);
    const auto other = otherClient(gateway.port(), 41);
    const auto nvda = qualified(*other, "NVDA");
    const auto theirs = other->placeOrder(nvda, makeOrder("BUY", 10, "LMT", 100));
    loop.run(other->reqAllOpenOrdersAsync());
    line(*console, "buy AAPL 1 LMT @ 155.00");
    const auto own = console->client().trades().back();
    waitUntil([&] { return own->orderStatus.status == "Submitted"; });
    const auto rowOf = [](const Value& rows, int clientId, broker::OrderId id) {
      return std::ranges::any_of(rows.items(), [&](const Value& row) {
        return row["clientId"].asText() == std::to_string(clientId) && row["id"] == Value(id);
      });
    };

    ASSERT_TRUE(rowOf(result(*console, "orders"), 41, theirs->order.orderId));
    if (late) {
      proxy.delayToConsole = std::chrono::seconds(12);
    } else {
      proxy.dropOpenOrderAnswers = 1;
    }
    const Instant asked = now();
    Value listing = result(*console, "orders");
    EXPECT_GE(now() - asked, std::chrono::seconds(10));
    EXPECT_TRUE(logs.has("The gateway did not send its open orders in time"));
    EXPECT_TRUE(rowOf(listing, 41, theirs->order.orderId)) << "as last listed";
    proxy.delayToConsole = {};
    // Once what was held back has come, the late answer among it, with no listing waiting: it is
    // news, and closes nothing.
    loop.run(sleep(std::chrono::seconds(13)));

    other->cancelOrder(theirs->order);
    loop.run(other->reqAllOpenOrdersAsync());
    proxy.dropOrderNews = true;
    const std::size_t cancelsBefore = gateway.orderRequests().size();
    line(*console, fmt::format("cancel {}", own->order.orderId));
    waitUntil([&] { return gateway.orderRequests().size() > cancelsBefore; });
    loop.run(sleep(std::chrono::milliseconds(500)));
    proxy.dropOrderNews = false;
    ASSERT_EQ(own->orderStatus.status, "PendingCancel") << "nothing told the console";

    logs.clear();
    const Instant again = now();
    listing = result(*console, "orders");
    EXPECT_LT(now() - again, std::chrono::seconds(2)) << "answered at once";
    EXPECT_FALSE(logs.has("in time")) << ::testing::PrintToString(logs.lines());
    EXPECT_FALSE(rowOf(listing, 41, theirs->order.orderId)) << "cancelled by its client";
    EXPECT_FALSE(rowOf(listing, 1, own->order.orderId));
    EXPECT_EQ(own->orderStatus.status, "Cancelled");
    EXPECT_TRUE(logs.has(fmt::format(
        "INFO [AAPL] Order {} (BUY 1 LMT 155.0) was cancelled at the gateway", own->order.orderId)))
        << ::testing::PrintToString(logs.lines());
    EXPECT_FALSE(logs.has("is not at the gateway"));
    other->disconnect();
    loop.run(console->close());
  }
}

// The same for the completed orders. This console's order is cancelled while the proxy drops what
// the gateway tells of it, so the next `orders` leaves it out and the console checks it with the
// gateway's lists; their completed orders do not come, and the check is given up. The next
// `orders` checks it again, and its completed orders, closed by their own answer, come at once.
TEST_F(LinkTest, ACompletedOrdersAnswerThatIsLostPutsNoLaterCheckOutOfStep) {
  auto console = start(60);
  line(*console, "buy AAPL 1 LMT @ 155.00");
  const auto own = console->client().trades().back();
  waitUntil([&] { return own->orderStatus.status == "Submitted"; });
  proxy.dropOrderNews = true;
  const std::size_t requestsBefore = gateway.orderRequests().size();
  line(*console, fmt::format("cancel {}", own->order.orderId));
  waitUntil([&] { return gateway.orderRequests().size() > requestsBefore; });
  loop.run(sleep(std::chrono::milliseconds(500)));
  proxy.dropOrderNews = false;
  ASSERT_EQ(own->orderStatus.status, "PendingCancel");

  proxy.dropCompletedOrderAnswers = 1;
  const Instant asked = now();
  line(*console, "orders");
  EXPECT_GE(now() - asked, std::chrono::seconds(10));
  const std::string unchecked = fmt::format(
      "WARNING [AAPL] Order {} (BUY 1 LMT 155.0) could not be checked with the gateway: The "
      "gateway did not send its completed orders in time",
      own->order.orderId);
  EXPECT_TRUE(logs.has(unchecked)) << ::testing::PrintToString(logs.lines());
  EXPECT_EQ(own->orderStatus.status, "PendingCancel") << "nothing said how it ended";

  logs.clear();
  const Instant again = now();
  line(*console, "orders");
  EXPECT_LT(now() - again, std::chrono::seconds(2)) << "answered at once";
  EXPECT_FALSE(logs.has("in time")) << ::testing::PrintToString(logs.lines());
  EXPECT_EQ(own->orderStatus.status, "Cancelled");
  EXPECT_TRUE(logs.has(fmt::format(
      "INFO [AAPL] Order {} (BUY 1 LMT 155.0) was cancelled at the gateway", own->order.orderId)));
  loop.run(console->close());
}

// A gateway restarted with this console's order still on its books lists it under another
// permanent id. Kept up or started again meanwhile, the console holds it as its own.
TEST_F(LinkTest, AnOrderTheRestartedGatewayListsUnderThisClientAndIdIsThisConsoles) {
  for (const bool consoleRestarted : {false, true}) {
    SCOPED_TRACE(consoleRestarted ? "console restarted too" : "console kept up");
    logs.clear();
    proxy.retarget(gateway.port());
    auto console = start();
    line(*console, "buy AAPL 1 LMT @ 155.00");
    const auto placed = console->client().trades().back();
    const broker::OrderId id = placed->order.orderId;
    waitUntil([&] { return working(*console, 1, id); });

    auto scenario = emptyAccount();
    broker::sim::ScenarioOrder kept;
    kept.contract = broker::Contract::stock("AAPL");
    kept.totalQuantity = 1;
    kept.lmtPrice = 155;
    kept.clientId = 1;
    kept.orderId = id;
    scenario.openOrders = {kept};
    std::optional<broker::sim::Gateway> fresh;
    const auto restart = [&] {
      fresh.emplace(loop.executor(), scenario);
      proxy.retarget(fresh->port());
    };
    if (consoleRestarted) {
      loop.run(console->close());
      restart();
      console = start();
    } else {
      away(*console, restart);
    }

    EXPECT_FALSE(logs.has("is not at the gateway"));
    const auto listed = order(*console, id);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->orderStatus.status, "Submitted");
    if (!consoleRestarted) EXPECT_EQ(listed, placed) << "one order, not two";
    line(*console, fmt::format("modify {} @ 154", id));
    line(*console, fmt::format("cancel {}", id));
    waitUntil([&] { return listed->orderStatus.status == "Cancelled"; });
    const auto asked = [&](std::string_view request) {
      return std::ranges::count_if(fresh->orderRequests(), [&](const Record& seen) {
        return seen["request"].asText() == request && seen["orderId"].asInteger() == id;
      });
    };
    EXPECT_EQ(asked("place"), 1) << "the change";
    EXPECT_EQ(asked("cancel"), 1);
    EXPECT_EQ(listed->order.lmtPrice, Decimal(154));
    loop.run(console->close());
  }
}

// A change and a cancel that left the console but were lost on the wire: after the reconnect the
// gateway lists both orders as they were, and the trader is told that neither took.
TEST_F(LinkTest, AChangeOrCancelLostOnTheWireIsToldOnceTheGatewayListsTheOrderAsItWas) {
  for (const bool lostOnTheWire : {false, true}) {
    SCOPED_TRACE(lostOnTheWire ? "lost on the wire" : "delivered");
    logs.clear();
    proxy.orders.clear();
    proxy.cancels.clear();
    auto console = start();
    broker::Client& ib = console->client();
    line(*console, "buy AAPL 1 LMT @ 155.00");
    const auto changed = ib.trades().back();
    line(*console, "buy AAPL 1 LMT @ 154.00");
    const auto cancelled = ib.trades().back();
    waitUntil([&] {
      return changed->orderStatus.status == "Submitted" &&
             cancelled->orderStatus.status == "Submitted";
    });

    proxy.swallowOrders = proxy.swallowCancels = lostOnTheWire;
    broker::Order change = changed->order;
    change.lmtPrice = Decimal(156);
    ib.placeOrder(changed->contract, change);
    ib.cancelOrder(cancelled->order);
    waitUntil([&] { return proxy.orders.size() == 3 && proxy.cancels.size() == 1; });
    if (!lostOnTheWire) waitUntil([&] { return cancelled->orderStatus.status == "Cancelled"; });
    proxy.swallowOrders = proxy.swallowCancels = false;
    cutAndReconnect(*console);

    EXPECT_EQ(changed->orderStatus.status, "Submitted");
    EXPECT_EQ(changed->order.lmtPrice, Decimal(lostOnTheWire ? 155 : 156));
    EXPECT_EQ(cancelled->orderStatus.status, lostOnTheWire ? "Submitted" : "Cancelled");
    EXPECT_EQ(logs.has(fmt::format("WARNING [AAPL] The change of order {} to BUY 1 LMT 156 did not "
                                   "reach the gateway, or was lost with the link: the order "
                                   "stands as BUY 1 LMT 155.0",
                                   changed->order.orderId)),
              lostOnTheWire);
    EXPECT_EQ(logs.has(fmt::format("WARNING [AAPL] The cancel of order {} (BUY 1 LMT 154.0) did "
                                   "not reach the gateway, or was lost with the link: the order "
                                   "is still working",
                                   cancelled->order.orderId)),
              lostOnTheWire);
    EXPECT_EQ(logs.has("did not reach the gateway"), lostOnTheWire);
    if (lostOnTheWire) ib.cancelOrder(cancelled->order);
    ib.cancelOrder(changed->order);
    waitUntil([&] { return changed->isDone() && cancelled->isDone(); });
    loop.run(console->close());
  }
}

// A gateway restarted onto another login: the console that traded DU0000001 sends it nothing,
// says so once in one line naming both accounts, refuses orders as while away, and is back on
// its own account as soon as that gateway is.
TEST_F(LinkTest, AGatewayBackOnAnotherAccountGetsNothingAndTheConsoleWaitsForItsOwn) {
  auto console = start();
  ASSERT_EQ(console->client().account(), "DU0000001");
  ASSERT_EQ(console->client().originLabel(), "PAPER");

  auto live = frozen();
  live.account = "U7654321";
  broker::sim::Gateway other{loop.executor(), live};
  const auto notices = countLines(logs, "Gateway notice");
  proxy.retarget(other.port());
  proxy.cut();
  const std::string refusal =
      "ERROR Could not connect to the gateway at 127.0.0.1:" + std::to_string(proxy.port()) +
      ": The gateway manages U7654321, not account DU0000001 that this console traded";
  waitUntil([&] { return logs.has(refusal); });
  // Several more tries meanwhile, and still one line.
  loop.run([]() -> Task<> { co_await sleep(std::chrono::seconds(20)); }());
  EXPECT_EQ(std::ranges::count_if(
                logs.lines(), [&](const std::string& text) { return text.starts_with(refusal); }),
            1);
  // Nor are the refused gateway's notices told at each try.
  EXPECT_EQ(countLines(logs, "Gateway notice"), notices);
  EXPECT_FALSE(console->state().connected());
  EXPECT_EQ(console->client().account(), "DU0000001");
  EXPECT_EQ(console->client().originLabel(), "PAPER");

  line(*console, "buy AAPL 1 LMT @ 201");
  EXPECT_TRUE(proxy.orders.empty());
  EXPECT_TRUE(other.orderRequests().empty());
  EXPECT_FALSE(logs.has("Connected to the gateway at 127.0.0.1:" + std::to_string(proxy.port()) +
                        " as client 1 (account U7654321)"));
  // Nothing of the other account was taken in: its positions are not this console's.
  for (const auto& held : console->client().positions()) EXPECT_EQ(held.account, "DU0000001");

  proxy.retarget(gateway.port());
  waitUntil([&] { return console->state().connected(); });
  EXPECT_EQ(console->client().account(), "DU0000001");
  EXPECT_EQ(countLines(logs, "Gateway notice"), notices + 1);
  line(*console, "buy AAPL 1 LMT @ 155.00");
  waitUntil([&] { return proxy.orders.size() == 1; });
  EXPECT_TRUE(other.orderRequests().empty());
  loop.run(console->close());
}

// The gateway answers everything but the market rules. An SPX option steps by 0.05 below 3.00 and
// by 0.10 from there; its minimum tick, 0.05, would put 30.47 at 30.45, between the 0.10 steps.
// So the order is refused in words and nothing goes; once the rule comes, the same line goes on
// the tick. An order that carries no price goes all the same.
TEST_F(LinkTest, AnOrderWhoseIncrementsDoNotComeIsRefusedNeverSentOffTheTick) {
  auto console = start();
  proxy.swallowMarketRules = true;
  const std::string option = "SPXW250117C05900000";
  line(*console, "buy " + option + " 1 LMT @ 30.47");
  EXPECT_TRUE(logs.has("The gateway has not told the price increments of " + option +
                       ", so no price can be put on its tick: nothing sent"))
      << ::testing::PrintToString(logs.lines());
  EXPECT_FALSE(logs.has("using the minimum tick"));
  EXPECT_TRUE(proxy.orders.empty());

  // The client's own check holds too: the details are known, the rule is not.
  const auto contract = loop.run(console->client().qualifyContractsAsync({broker::Contract::option(
                                     "SPX", "20250117", 5900, "C", "SMART", "SPXW")}))
                            .front();
  ASSERT_NE(contract.conId, 0);
  EXPECT_THROW(console->client().checkOrder(contract, makeOrder("BUY", 1, "LMT", 30)),
               broker::OrderRefused);

  // One rule whatever the order's type: a midpoint order capped is refused in the same words as
  // a limit order; one that carries no price, a market order or a midpoint order without a cap
  // that the gateway prices, needs no increment and goes, without waiting for the rule again.
  logs.clear();
  line(*console, "buy " + option + " 1 MID @ 30.47");
  EXPECT_TRUE(logs.has("The gateway has not told the price increments of " + option +
                       ", so no price can be put on its tick: nothing sent"));
  EXPECT_TRUE(proxy.orders.empty());
  for (const char* type : {"MKT", "MID"}) {
    SCOPED_TRACE(type);
    const std::size_t before = proxy.orders.size();
    const Instant asked = now();
    line(*console, fmt::format("buy {} 1 {}", option, type));
    EXPECT_LT(now() - asked, std::chrono::seconds(1));
    waitUntil([&] { return proxy.orders.size() == before + 1; });
  }
  EXPECT_NO_THROW(console->client().checkOrder(contract, makeOrder("BUY", 1, "MIDPRICE")));
  waitUntil([&] { return gateway.orderRequests().size() == 2; });
  EXPECT_EQ(gateway.orderRequests()[0]["orderType"], Value("MKT"));
  EXPECT_EQ(gateway.orderRequests()[1]["orderType"], Value("MIDPRICE"));
  proxy.orders.clear();

  proxy.swallowMarketRules = false;
  line(*console, "buy " + option + " 1 LMT @ 30.47");
  waitUntil([&] { return proxy.orders.size() == 1; });
  waitUntil([&] { return gateway.orderRequests().size() == 3; });
  EXPECT_EQ(gateway.orderRequests().back()["lmtPrice"].number(), 30.4);
  loop.run(console->close());
}

}  // namespace
}  // namespace tessaline::console
