// The streamer wired to a console state on the simulated gateway, seen by a real web client.
#include "tessaline/console/webstream.h"

#include <CLI/CLI.hpp>
#include <gmock/gmock.h>

#include <functional>
#include <map>

#include "base/async.h"
#include "base/json.h"
#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace tessaline::console {
namespace {

using ::testing::ElementsAre;

// Runs the simulated gateway, the broker client and the console state on one loop, already
// connected when a test body begins. Each test makes its own WebStream on `state` as a local, so
// the stream goes away before the members it works on.
class WebStreamTest : public ::testing::Test {
 protected:
  WebStreamTest() {
    state.connectOptions.port = gateway.port();
    state.connectOptions.origin = broker::Origin::simulated;
    state.connectOptions.timeout = std::chrono::seconds(5);
    loop.run(client.connect(state.connectOptions));
  }

  // A fixed date and seed, so that the figures do not depend on the day of the run.
  static broker::sim::Scenario frozen() {
    auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
    scenario.seed = 0;
    return scenario;
  }

  /// A web client of `web`, greeted: its four snapshot messages are read.
  struct Browser {
    std::shared_ptr<net::WebSocket> socket;
    std::vector<Value> snapshot;
  };
  // Reading exactly four messages leaves the socket at the first update, which is where
  // positionsTold and collect start. The stream must have been given a web port, since port() is
  // dereferenced here.
  Task<Browser> browse(const WebStream& web) {
    Browser browser{
        co_await net::WebSocket::connect("ws://127.0.0.1:" + std::to_string(*web.port()) + "/")};
    for (int i = 0; i < 4; ++i)
      browser.snapshot.push_back(
          parseJson((co_await browser.socket->receive())->data, NonFinite::tokens));
    co_return browser;
  }

  /// The positions the browser's updates tell of, read until `enough` holds of them.
  static Task<std::map<std::int64_t, double>> positionsTold(
      Browser& browser, std::function<bool(std::map<std::int64_t, double>&)> enough) {
    // Holds the latest size for each contract id; a later update overwrites an earlier one.
    std::map<std::int64_t, double> told;
    // The gateway tells every position four times a second, so this bound is half a minute.
    for (int read = 0; read < 400 && !enough(told); ++read) {
      // Messages of every kind count towards the bound. When it runs out, what was told so far is
      // returned, and the caller's checks fail on it.
      const Value message =
          parseJson((co_await browser.socket->receive())->data, NonFinite::tokens);
      if (message["type"] != Value("pnlsingle_update")) continue;
      told[static_cast<std::int64_t>(*message["data"]["conId"].number())] =
          *message["data"]["position"].number();
    }
    co_return told;
  }

  static broker::Order marketOrder(const char* action, int quantity) {
    broker::Order order;
    order.action = action;
    order.totalQuantity = Decimal(quantity);
    order.orderType = "MKT";
    return order;
  }

  /// Waits until the gateway has answered what was sent before: it answers in order.
  void sync() { loop.run(client.reqContractDetailsAsync(broker::Contract::stock("AAPL"))); }

  // Looks the contract up at the gateway, because the tests need its conId as the key of updates
  // and snapshots.
  broker::Contract qualified(broker::Contract contract) {
    return loop.run(client.qualifyContractsAsync({std::move(contract)})).front();
  }

  support::LogCapture logs{log::Level::warning};
  // The order of these members matters: the gateway, client and state take the loop's executor,
  // and the state takes the client and cache. Destruction runs the other way, so the loop outlives
  // them.
  support::TestLoop loop{support::RealTime{}};
  broker::sim::Gateway gateway{loop.executor(), frozen()};
  broker::Client client{loop.executor()};
  host::Cache cache;
  host::State state{loop.executor(), client, cache};
};

TEST_F(WebStreamTest, GreetsAClientWithTheSnapshotOfTheLiveTable) {
  // The row is added before the stream exists, so its quote can reach the web client only from the
  // state's table.
  loop.run(state.addQuotes({"AAPL"}));
  // Port 0 lets the system pick a free port, which web.port() then reports.
  WebStream web(state, {.webPort = 0});
  ASSERT_TRUE(web.port());
  const auto types = loop.run([&]() -> Task<std::vector<Value>> {
    const auto socket =
        co_await net::WebSocket::connect("ws://127.0.0.1:" + std::to_string(*web.port()) + "/");
    std::vector<Value> messages;
    for (int i = 0; i < 4; ++i)
      messages.push_back(parseJson((co_await socket->receive())->data, NonFinite::tokens));
    co_await socket->close();
    co_return messages;
  });
  ASSERT_EQ(types.size(), 4U);
  // The order is part of what is checked: other tests take the positions from place 3 of the
  // snapshot.
  EXPECT_THAT(
      (std::vector<Value>{types[0]["type"], types[1]["type"], types[2]["type"], types[3]["type"]}),
      ElementsAre(Value("account_snapshot"), Value("quote_snapshot"), Value("connection_status"),
                  Value("pnlsingle_snapshot")));
  EXPECT_EQ(types[1]["data"][0]["symbol"], Value("AAPL"));
  EXPECT_EQ(types[2]["data"]["ib_connected"], Value(true));
  // The first and last messages carry one time stamp, as parts of the same snapshot.
  EXPECT_EQ(types[0]["ts"], types[3]["ts"]);
}

TEST_F(WebStreamTest, AClientBeforeAnyListingGetsEveryPositionWithItsDay) {
  WebStream web(state, {.webPort = 0});
  // The gateway answers in order, so after this round trip whatever was asked of it earlier has
  // been answered. Without it the greeting could come before the day's figures.
  sync();
  const auto browser = loop.run(browse(web));
  loop.run(browser.socket->close());
  const Value& positions = browser.snapshot[3]["data"];
  const auto held = client.portfolio();
  ASSERT_EQ(held.size(), 3U) << "100 AAPL and a SPY call vertical";
  ASSERT_EQ(positions.asRecord().size(), held.size());
  for (const auto& item : held) {
    const Value& position = positions[std::to_string(item.contract.conId)];
    EXPECT_EQ(position["position"], Value(item.position)) << item.contract.localSymbol;
    EXPECT_EQ(position["marketValue"], Value(item.marketValue)) << item.contract.localSymbol;
    EXPECT_NE(position["dailyPnL"], Value(0.0)) << item.contract.localSymbol;
  }
}

TEST_F(WebStreamTest, EveryClientSeesASoldPositionGoToZeroAndABoughtOneAppear) {
  WebStream web(state, {.webPort = 0});
  const broker::Contract aapl = qualified(broker::Contract::stock("AAPL"));
  const broker::Contract msft = qualified(broker::Contract::stock("MSFT"));
  const auto seen = loop.run([&]() -> Task<std::vector<std::map<std::int64_t, double>>> {
    std::vector<Browser> browsers;
    // Both clients are greeted before the orders go out, so the changes must reach them as updates
    // and not in their snapshots.
    browsers.push_back(co_await browse(web));
    browsers.push_back(co_await browse(web));
    // Sells the whole holding of 100, so the position ends at zero; MSFT is not held beforehand.
    client.placeOrder(aapl, marketOrder("SELL", 100));
    client.placeOrder(msft, marketOrder("BUY", 5));
    std::vector<std::map<std::int64_t, double>> positions;
    for (auto& browser : browsers) {
      // The test for the key must come before told[...], which would insert a 0 for a missing
      // contract and make AAPL look sold before any update said so.
      positions.push_back(co_await positionsTold(browser, [&](auto& told) {
        return told.contains(aapl.conId) && told[aapl.conId] == 0 && told.contains(msft.conId);
      }));
      co_await browser.socket->close();
    }
    co_return positions;
  });
  for (const auto& told : seen) {
    // at() throws for a contract never told of, so a browser that ran out of reads fails here too.
    EXPECT_EQ(told.at(aapl.conId), 0.0);
    EXPECT_EQ(told.at(msft.conId), 5.0);
  }
  // Once closed it is gone: a client that comes later holds the new position and not the old.
  const auto later = loop.run(browse(web));
  loop.run(later.socket->close());
  const Value& positions = later.snapshot[3]["data"];
  EXPECT_FALSE(positions.asRecord().contains(std::to_string(aapl.conId)));
  EXPECT_EQ(positions[std::to_string(msft.conId)]["position"], Value(5.0));
  // The state's own entry for the closed contract is gone as well, not just left out of the
  // snapshot.
  EXPECT_FALSE(state.pnlSingle.contains(aapl.conId));
}

TEST_F(WebStreamTest, APositionClosedWhileTheLinkWasDownIsToldOnReconnecting) {
  WebStream web(state, {.webPort = 0});
  const broker::Contract aapl = qualified(broker::Contract::stock("AAPL"));
  auto browser = loop.run(browse(web));
  // Cuts the gateway's links only; the browser stays connected to the stream and must hear of the
  // sale over that same socket.
  gateway.dropConnections();
  broker::Client other(loop.executor());
  auto options = state.connectOptions;
  // A client id of its own keeps this second connection apart from the fixture's client, which is
  // to miss the sale.
  options.clientId = 7;
  loop.run(other.connect(options));
  other.placeOrder(aapl, marketOrder("SELL", 100));
  // Waits for an answer sent after the order was taken, so the position is closed before the first
  // client connects again.
  loop.run(other.reqAllOpenOrdersAsync());
  loop.run(client.connect(state.connectOptions));
  const auto told = loop.run(positionsTold(
      browser, [&](auto& told) { return told.contains(aapl.conId) && told[aapl.conId] == 0; }));
  loop.run(browser.socket->close());
  EXPECT_EQ(told.at(aapl.conId), 0.0);
  EXPECT_FALSE(state.pnlSingle.contains(aapl.conId));
}

// Every message that reaches the socket, until it closes; a test stops it with a time-out.
Task<> collect(std::shared_ptr<net::WebSocket> socket, std::shared_ptr<std::vector<Value>> into) {
  while (const auto message = co_await socket->receive()) {
    into->push_back(parseJson(message->data, NonFinite::tokens));
  }
}

// The gateway tells the same figures of a market that stands still four times a second; a web
// client hears each quote, account value and position only when it changes.
TEST_F(WebStreamTest, AStillMarketSendsNoUpdateTwiceRunning) {
  WebStream web(state, {.webPort = 0});
  const auto browser = loop.run(browse(web));
  // Added after the greeting, so that the new rows show up as quote updates in what is collected.
  loop.run(state.addQuotes({"AAPL", "SPY"}));
  const auto messages = std::make_shared<std::vector<Value>>();
  loop.run([&]() -> Task<> {
    try {
      // The time-out is the expected end, as the socket stays open. Two seconds hold about eight
      // rounds of the gateway's figures, enough for a repeat to show.
      co_await withTimeout(std::chrono::seconds(2), collect(browser.socket, messages));
    } catch (const TimeoutError&) {
    }
  });
  loop.run(browser.socket->close());

  // The last text sent for each subject, where a subject is the kind of message plus its symbol,
  // contract id or account value names. Without that, an AAPL quote would be compared with the SPY
  // quote before it.
  std::map<std::string, std::string> last;
  std::map<std::string, int> updates;
  for (const Value& message : *messages) {
    const std::string type = message["type"].asText();
    const Value& data = message["data"];
    std::string key = type;
    if (type == "quote_update") {
      key += " " + data["symbol"].asText();
    } else if (type == "pnlsingle_update") {
      key += " " + data["conId"].repr();
    } else if (type == "account_update") {
      // An account update is known by the names it carries, so it is compared only with one
      // carrying the same names.
      for (const std::string& name : data.asRecord().keys()) key += " " + name;
    } else {
      continue;
    }
    ++updates[type];
    const std::string text = toJson(data, JsonStyle::compact, NonFinite::tokens);
    // Only a direct repeat fails: a figure may go from A to B and back to A. The first message of
    // a subject is compared with an empty text, which no JSON equals.
    EXPECT_NE(last[key], text) << key;
    last[key] = text;
  }
  // Each kind came once at least: the quotes added, and the account and positions once told.
  EXPECT_GT(updates["quote_update"], 0);
  EXPECT_GT(updates["account_update"], 0);
  EXPECT_GT(updates["pnlsingle_update"], 0);
}

TEST_F(WebStreamTest, LoadsFormulaFilesOnlyWhenAsked) {
  support::TempDir dir;
  dir.write("mine.lua", "function one() return 1 end\n");
  // Naming the directory is not enough: without `formulas` the registry keeps its 16 entries, and
  // without a web port nothing listens.
  WebStream plain(state, {.formulasDir = dir.path()});
  EXPECT_EQ(plain.registry().size(), 16U);
  EXPECT_FALSE(plain.port());
  WebStream loaded(state, {.formulas = true, .formulasDir = dir.path()});
  // The name is made of the file's stem and the function's name in capitals: `one` in mine.lua
  // becomes MINE.ONE.
  EXPECT_EQ(loaded.registry().list().back(), "MINE.ONE");
}

TEST(WebStreamOptions, ReadTheirWords) {
  const auto parse = [](std::vector<std::string> words) {
    CLI::App app;
    WebStreamOptions options;
    addWebStreamOptions(app, options);
    // CLI11 takes a vector of arguments last word first, so the words are turned round before
    // parsing.
    std::ranges::reverse(words);
    app.parse(words);
    return options;
  };
  EXPECT_FALSE(parse({}).webPort);
  EXPECT_FALSE(parse({}).formulas);
  const auto given = parse({"--web", "8765", "--formulas"});
  EXPECT_EQ(given.webPort, 8765);
  EXPECT_TRUE(given.formulas);
  // Past 65535, the highest port number, so it is refused while parsing and not cut down to fit.
  EXPECT_THROW(parse({"--web", "70000"}), CLI::ParseError);
  EXPECT_EQ(parse({}).maxWebClients, gateway::WebClients::kDefaultMaxClients);
  EXPECT_EQ(parse({"--web-clients", "3"}).maxWebClients, 3U);
  EXPECT_THROW(parse({"--web-clients", "0"}), CLI::ParseError);
}

}  // namespace
}  // namespace tessaline::console
