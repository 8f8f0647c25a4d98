// The streamer wired to a console state on the simulated gateway, seen by a real web client.
#include "tessaline/console/webstream.h"

#include <CLI/CLI.hpp>
#include <gmock/gmock.h>

#include "base/json.h"
#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace tessaline::console {
namespace {

using ::testing::ElementsAre;

class WebStreamTest : public ::testing::Test {
 protected:
  WebStreamTest() {
    state.connectOptions.port = gateway.port();
    state.connectOptions.origin = broker::Origin::simulated;
    state.connectOptions.timeout = std::chrono::seconds(5);
    loop.run(client.connect(state.connectOptions));
  }

  static broker::sim::Scenario frozen() {
    auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
    scenario.seed = 0;
    return scenario;
  }

  support::LogCapture logs{log::Level::warning};
  support::TestLoop loop{support::RealTime{}};
  broker::sim::Gateway gateway{loop.executor(), frozen()};
  broker::Client client{loop.executor()};
  host::Cache cache;
  host::State state{loop.executor(), client, cache};
};

TEST_F(WebStreamTest, GreetsAClientWithTheSnapshotOfTheLiveTable) {
  loop.run(state.addQuotes({"AAPL"}));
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
  EXPECT_THAT(
      (std::vector<Value>{types[0]["type"], types[1]["type"], types[2]["type"], types[3]["type"]}),
      ElementsAre(Value("account_snapshot"), Value("quote_snapshot"), Value("connection_status"),
                  Value("pnlsingle_snapshot")));
  EXPECT_EQ(types[1]["data"][0]["symbol"], Value("AAPL"));
  EXPECT_EQ(types[2]["data"]["ib_connected"], Value(true));
  EXPECT_EQ(types[0]["ts"], types[3]["ts"]);
}

TEST_F(WebStreamTest, LoadsFormulaFilesOnlyWhenAsked) {
  support::TempDir dir;
  dir.write("mine.lua", "function one() return 1 end\n");
  WebStream plain(state, {.formulasDir = dir.path()});
  EXPECT_EQ(plain.registry().size(), 16U);
  EXPECT_FALSE(plain.port());
  WebStream loaded(state, {.formulas = true, .formulasDir = dir.path()});
  EXPECT_EQ(loaded.registry().list().back(), "MINE.ONE");
}

TEST(WebStreamOptions, ReadTheirWords) {
  const auto parse = [](std::vector<std::string> words) {
    CLI::App app;
    WebStreamOptions options;
    addWebStreamOptions(app, options);
    std::ranges::reverse(words);
    app.parse(words);
    return options;
  };
  EXPECT_FALSE(parse({}).webPort);
  EXPECT_FALSE(parse({}).formulas);
  const auto given = parse({"--web", "8765", "--formulas"});
  EXPECT_EQ(given.webPort, 8765);
  EXPECT_TRUE(given.formulas);
  EXPECT_THROW(parse({"--web", "70000"}), CLI::ParseError);
  EXPECT_EQ(parse({}).maxWebClients, gateway::WebClients::kDefaultMaxClients);
  EXPECT_EQ(parse({"--web-clients", "3"}).maxWebClients, 3U);
  EXPECT_THROW(parse({"--web-clients", "0"}), CLI::ParseError);
}

}  // namespace
}  // namespace tessaline::console
