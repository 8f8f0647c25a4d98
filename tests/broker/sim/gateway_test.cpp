// The simulated gateway as a client that writes what it likes sees it: every request it cannot
// read or take is answered with an error, and the connection stays; a client that never finishes
// its handshake is dropped.
#include "broker/sim/gateway.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <array>

#include "broker/client.h"
#include "broker/sim_fixture.h"
#include "broker/wire/frame.h"
#include "broker/wire/messages.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/peers.h"

namespace broker::testing {
namespace {

using asio::ip::tcp;

/// A connection that sends payloads as given, built field by field.
class RawConnection {
 public:
  explicit RawConnection(Executor executor) : socket_(executor) {}

  /// Greets, agrees on the version and starts as `clientId`; ends once the gateway sent the next
  /// order id.
  Task<> open(int port, int clientId) {
    co_await socket_.async_connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
        asio::use_awaitable);
    std::string hello(wire::kGreeting);
    hello += wire::frame(fmt::format("v100..{}", wire::kServerVersion));
    co_await asio::async_write(socket_, asio::buffer(hello), asio::use_awaitable);
    co_await next();  // version and time
    co_await send({"71", "2", std::to_string(clientId), ""});
    while (wire::messageId(co_await next()) != wire::NextValidId::kId) {
    }
  }

  Task<> send(std::vector<std::string> fields) {
    std::string payload;
    for (const auto& field : fields) payload += field + '\0';
    const std::string framed = wire::frame(payload);
    co_await asio::async_write(socket_, asio::buffer(framed), asio::use_awaitable);
  }

  Task<std::string> next() {
    while (true) {
      if (auto payload = frames_.next()) co_return *payload;
      std::array<char, 4096> buffer;
      const std::size_t count =
          co_await socket_.async_read_some(asio::buffer(buffer), asio::use_awaitable);
      frames_.feed({buffer.data(), count});
    }
  }

  /// The next error that is not a notice of the data farms.
  Task<wire::ErrorMessage> nextError() {
    while (true) {
      const std::string payload = co_await next();
      if (wire::messageId(payload) != wire::ErrorMessage::kId) continue;
      auto error = wire::decode<wire::ErrorMessage>(payload);
      if (error.code < 2100 || error.code >= 2200) co_return error;
    }
  }

  /// The next payload of message `id`.
  Task<std::string> nextOf(int id) {
    while (true) {
      std::string payload = co_await next();
      if (wire::messageId(payload) == id) co_return payload;
    }
  }

 private:
  tcp::socket socket_;
  wire::FrameReader frames_;
};

class GatewayRequests : public SimTest {};

TEST_F(GatewayRequests, EveryRequestItCannotReadOrTakeIsAnsweredAndTheConnectionStays) {
  loop.run([&]() -> Task<> {
    RawConnection raw(loop.executor());
    co_await raw.open(gateway->port(), 3);

    struct Case {
      const char* what;
      std::vector<std::string> fields;
      int id;
      int code;
      const char* says;
    };
    // A well-formed order for AAPL, with its order id, contract id and quantity replaced.
    const auto order = [](std::string orderId, std::string conId, std::string quantity) {
      Contract aapl = Contract::stock("AAPL");
      aapl.conId = 900001;
      Order limit;
      limit.action = "BUY";
      limit.totalQuantity = Decimal(1);
      limit.orderType = "LMT";
      limit.lmtPrice = Decimal(230);
      const std::string payload = wire::encode(wire::PlaceOrder{1, aapl, limit});
      std::vector<std::string> fields;
      for (const auto field : wire::splitFields(payload)) fields.emplace_back(field);
      fields[1] = std::move(orderId);
      fields[2] = std::move(conId);
      fields[17] = std::move(quantity);  // after the twelve contract and two security id fields
      return fields;
    };
    const Case cases[] = {
        {"an order whose contract id is no number", order("41", "lots", "1"), 41, 201, "'lots'"},
        {"an order of 1e20 shares", order("42", "900001", "100000000000000000000"), 42, 201,
         "The order size 100000000000000000000"},
        {"an order of an unknown contract", order("43", "123", "1"), 43, 200,
         "No security definition"},
        {"an order id beyond 32 bits", order("99999999999", "x", "1"), -1, 201, "'x'"},
        {"an order that ends early", {"3", "44", "900001"}, 44, 201, "ends too early"},
        {"a contract request that ends early", {"9", "8"}, -1, 320, "ends too early"},
        {"a message id that is no number", {"three"}, -1, 320, "'three'"},
    };
    for (const auto& [what, fields, id, code, says] : cases) {
      SCOPED_TRACE(what);
      co_await raw.send(fields);
      const auto error = co_await raw.nextError();
      EXPECT_EQ(error.id, id);
      EXPECT_EQ(error.code, code);
      EXPECT_NE(error.message.find(says), std::string::npos) << error.message;
    }
    // Still connected, and still answering.
    co_await raw.send({"49", "1"});
    const auto time = wire::decode<wire::CurrentTime>(co_await raw.nextOf(wire::CurrentTime::kId));
    EXPECT_GT(time.time, 0);
  });
  EXPECT_EQ(gateway->orderRequests().size(), 2u) << "the orders it could read";
}

}  // namespace
}  // namespace broker::testing

namespace broker::sim {
namespace {

using support::connectTo;
using support::hungUp;

TEST(SimGateway, DropsAClientThatDoesNotFinishTheHandshakeInTime) {
  support::TestLoop loop{support::Quiet{}};
  support::LogCapture logs{log::Level::warning};
  Gateway gateway(loop.executor(), testing::frozenScenario());
  const auto port = static_cast<std::uint16_t>(gateway.port());
  auto silent = connectTo(port);
  auto greetedOnly = connectTo(port);
  greetedOnly.writeAll(wire::kGreeting);

  Client client(loop.executor());
  ConnectOptions options;
  options.port = gateway.port();
  options.origin = Origin::simulated;
  loop.run(client.connect(options));

  loop.runFor(std::chrono::seconds(9));
  EXPECT_FALSE(hungUp(silent));
  EXPECT_FALSE(hungUp(greetedOnly));
  loop.runFor(std::chrono::seconds(2));
  EXPECT_TRUE(hungUp(silent));
  EXPECT_TRUE(hungUp(greetedOnly));
  EXPECT_TRUE(logs.has("a client did not finish the handshake in 10 s"));
  // A client that got through has no such limit.
  EXPECT_TRUE(client.isConnected());
  EXPECT_FALSE(loop.run(client.reqContractDetailsAsync(Contract::stock("AAPL"))).empty());
}

TEST(SimGateway, FrozenPricesStopOnlyThePricesAndTheMarketGoesOnTicking) {
  support::TestLoop loop{support::Quiet{}};
  Scenario scenario = testing::frozenScenario();
  // This client's sale, marketable from the start: nothing is placed, so only a tick fills it.
  ScenarioOrder resting;
  resting.contract = Contract::stock("AAPL");
  resting.action = "SELL";
  resting.totalQuantity = 10;
  resting.lmtPrice = 200;
  resting.clientId = 1;
  resting.orderId = 7;
  scenario.openOrders.push_back(resting);
  Gateway gateway(loop.executor(), std::move(scenario));

  Client client(loop.executor());
  ConnectOptions options;
  options.port = gateway.port();
  options.origin = Origin::simulated;
  loop.run(client.connect(options));
  const auto aapl = loop.run(client.qualifyContractsAsync({Contract::stock("AAPL")})).front().conId;
  int profits = 0, singles = 0, liquidations = 0;
  const auto countProfits = client.pnlEvent.connect([&](const PnL&) { ++profits; });
  const auto countSingles = client.pnlSingleEvent.connect([&](const PnLSingle&) { ++singles; });
  const auto countAccount = client.accountValueEvent.connect(
      [&](const AccountValue& value) { liquidations += value.tag == "NetLiquidation"; });
  const auto single = client.reqPnLSingle(client.account(), "", aapl);
  const auto account = client.reqPnL(client.account());
  const double bid = 232.49;

  // The sale fills at the unmoving bid, whether its tick came before this client connected or
  // after.
  loop.runFor(std::chrono::seconds(1));
  EXPECT_EQ(single->position, 90);
  // Less the commission of the sale, the dollar a stock order pays at least.
  EXPECT_DOUBLE_EQ(single->realizedPnL, 10 * (bid - 210) - 1);
  EXPECT_DOUBLE_EQ(account->realizedPnL, 10 * (bid - 210) - 1);

  // Four seconds more, sixteen ticks: profit and loss at each (the last may still be on its
  // way), the account at its slower pace.
  profits = singles = liquidations = 0;
  loop.runFor(std::chrono::seconds(4));
  EXPECT_GE(profits, 12);
  EXPECT_GE(singles, 12);
  EXPECT_GE(liquidations, 1);
  EXPECT_EQ(single->position, 90) << "filled once";
}

TEST(SimGateway, GoesOnListeningWhenDescriptorsRunOut) {
  if (!support::kCanRunOutOfDescriptors) GTEST_SKIP() << "the sanitizer needs descriptors";
  support::TestLoop loop{support::Quiet{}};
  support::LogCapture logs{log::Level::warning};
  Gateway gateway(loop.executor(), testing::frozenScenario());
  std::vector<FileDescriptor> silent;
  for (int i = 0; i < 3; ++i)
    silent.push_back(connectTo(static_cast<std::uint16_t>(gateway.port())));
  {
    const support::DescriptorLimit limit(2);
    loop.runFor(std::chrono::seconds(1));
  }
  EXPECT_TRUE(logs.has("accepting a connection failed"));

  Client client(loop.executor());
  ConnectOptions options;
  options.port = gateway.port();
  options.origin = Origin::simulated;
  loop.run(client.connect(options));
  EXPECT_TRUE(client.isConnected());
}

}  // namespace
}  // namespace broker::sim
