/*
 * Runs whole consoles against the simulated gateway with a table of four small commands, and
 * checks what a typed line gives back, how failures and interrupts end, how a lost gateway is
 * found again and what the toolbar shows. The console tests build a console with make, start it
 * themselves, and type through line, which turns the loop until the line is finished. JSON output
 * collects in the fixture's vector, while messages and printed results go to a LogCapture, which
 * has to exist before the output it is to catch. The last tests call the command line parser
 * alone, without a console.
 */
#include "tessaline/console/console.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async.h"
#include "broker/sim/gateway.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/console/options.h"
#include "tessaline/console/toolbar.h"

namespace tessaline::console {
namespace {

using cmds::CommandClass;
using cmds::DArg;
using cmds::DArgs;
using cmds::IOp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives back its words inside a record that holds another record, so both ways of output are
// tested on nested values.
struct IOpEcho final : IOp {
  using IOp::IOp;
  Words words;
  DArgs argmap() override { return {DArg("*words", words)}; }
  Task<Value> run() override { co_return Record{{"words", words}, {"nested", Record{{"n", 1}}}}; }
};
struct IOpFail final : IOp {
  using IOp::IOp;
  // This is no coroutine, so the exception leaves the call itself before there is a Task to await.
  // The line break in the message shows whether JSON output still fits on one line.
  Task<Value> run() override { throw std::runtime_error("boom\nsecond line"); }
};
struct IOpSlow final : IOp {
  using IOp::IOp;
  Task<Value> run() override {
    // A wait for the interrupt to cut short; "woke" is not expected in any test.
    co_await sleep(std::chrono::hours(1));
    co_return "woke";
  }
};
struct IOpTrade final : IOp {
  using IOp::IOp;
  // Marks the command as one to refuse while the gateway is away. The other three don't set it and
  // run regardless.
  static constexpr bool requires_gateway = true;
  Task<Value> run() override { co_return "traded"; }
};

std::vector<CommandClass> testCommands() {
  return {
      cmds::command<IOpEcho>({.names = {"echo"}, .category = "Utilities"}),
      cmds::command<IOpFail>({.names = {"fail"}, .category = "Utilities"}),
      cmds::command<IOpSlow>({.names = {"slow"}, .category = "Utilities"}),
      cmds::command<IOpTrade>({.names = {"trade"}, .category = "Order Management"}),
  };
}

broker::sim::Scenario frozen() {
  auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
  scenario.seed = 0;
  return scenario;
}

// Consoles are locals of the tests, so they are destroyed before the loop, the directory and the
// vector that jsonOut writes to.
class ConsoleTest : public ::testing::Test {
 protected:
  Options options(bool json = false) {
    Options o;
    o.home = home / ".tessaline";
    o.json = json;
    return o;
  }

  std::unique_ptr<Console> make(Options o) {
    // Only builds the console. Starting is left to the test, which may first want to capture the
    // log.
    auto console =
        std::make_unique<Console>(loop.executor(), std::move(o), frozen(), testCommands());
    // The line arrives as a view, so it is copied into a string of its own.
    console->jsonOut = [this](std::string_view line) { json.emplace_back(line); };
    return console;
  }

  // True when the line ran without a failure; a failing command gives false and does not throw
  // here.
  bool line(Console& console, std::string text) {
    return loop.run(console.runLine(std::move(text)));
  }

  support::TempDir home;
  support::TestLoop loop{support::Quiet{}};
  std::vector<std::string> json;
};

TEST_F(ConsoleTest, JsonModeGivesOneLineForEachLineThatIsNotBlank) {
  support::LogCapture log;
  auto console = make(options(true));
  loop.run(console->start());
  EXPECT_TRUE(log.has("simulated gateway"));
  // Seven lines typed, five answers expected: the empty line and the one of spaces give none. The
  // semicolon inside a;b does not split the line, and the quotes make c d one word.
  for (const char* typed : {"echo a;b \"c d\"", "", "   ", "fail", "nosuch", "echo", "slo?"}) {
    line(*console, typed);
  }
  EXPECT_THAT(
      json, ElementsAre(R"({"result": {"words": ["a;b", "c d"], "nested": {"n": 1}}})",
                        R"({"failure": "boom\nsecond line"})",
                        R"({"failure": "Unknown command: 'nosuch'"})",
                        R"({"result": {"words": [], "nested": {"n": 1}}})", R"({"result": null})"));
  // The log keeps the line break as it is, where the JSON line has it escaped.
  EXPECT_TRUE(log.has("ERROR fail: boom\nsecond line"));
}

TEST_F(ConsoleTest, PrintsResultsForReadingAndGoesOnAfterAFailure) {
  support::LogCapture log;
  auto console = make(options());
  loop.run(console->start());
  // Each failure is followed by a line that works, to show that the console goes on. The unclosed
  // quote fails the line as well.
  EXPECT_FALSE(line(*console, "fail"));
  EXPECT_TRUE(line(*console, "echo x"));
  EXPECT_THAT(log.printed(), HasSubstr("{'words': ['x'], 'nested': {'n': 1}}"));
  EXPECT_TRUE(json.empty());
  EXPECT_FALSE(line(*console, "echo \"unclosed"));
  EXPECT_TRUE(line(*console, "trade"));
}

TEST_F(ConsoleTest, InterruptStopsTheLineAndNotTheConsole) {
  support::LogCapture log;
  auto console = make(options());
  loop.run(console->start());
  const bool finished = loop.run([&]() -> Task<bool> {
    // Starts as true, so a false at the end can only come from runLine. It is shared with the
    // spawned coroutine, which runs apart from this one.
    const auto ok = std::make_shared<bool>(true);
    // The lambda takes the console and the flag as parameters, which are kept in the coroutine's
    // frame. Captures would live in the closure, and that is gone at the end of this statement
    // while the coroutine still runs.
    const Job running =
        spawn(co_await currentExecutor, [](Console* c, std::shared_ptr<bool> ok) -> Task<> {
          *ok = co_await c->runLine("slow");
        }(console.get(), ok));
    while (!console->busy()) co_await yield();
    // Sent only once the console is busy; before that there would be no line to stop. The join
    // then makes sure the flag is written before it is read.
    console->interrupt();
    co_await running.join();
    co_return *ok;
  });
  EXPECT_FALSE(finished);
  EXPECT_TRUE(log.has("ERROR slow: Interrupted"));
  EXPECT_TRUE(line(*console, "echo"));
}

TEST_F(ConsoleTest, RefusesGatewayCommandsWhileAwayAndReconnectsByItself) {
  support::LogCapture log;
  // A port that nothing listens on yet.
  int port = 0;
  {
    // A gateway is opened just to be given a free port, and is gone at the end of the statement.
    // The same number is used again further down, when a gateway does appear there.
    port = broker::sim::Gateway(loop.executor(), frozen()).port();
  }
  Options o = options(true);
  o.gateway = GatewayAddress{"127.0.0.1", port};
  auto console = make(o);
  loop.run(console->start());
  // The reason alone, not the networking library's source location.
  EXPECT_TRUE(log.has(fmt::format(
      "Could not connect to the gateway at 127.0.0.1:{}: Connection refused; retrying in the "
      "background",
      port)));
  // trade needs the gateway and is refused, while echo runs without it, so each gives one JSON
  // line.
  line(*console, "trade");
  line(*console, "echo");
  ASSERT_EQ(json.size(), 2u);
  EXPECT_THAT(json[0], HasSubstr("Not connected to the gateway"));
  EXPECT_THAT(json[1], HasSubstr("result"));

  auto gateway = std::make_unique<broker::sim::Gateway>(loop.executor(), frozen(), port);
  // Named because it is used twice, for the first connection and for the one after the drop.
  // Nothing tells the console to connect; the test only watches its state.
  const auto waitConnected = [&]() -> Task<> {
    while (!console->state().connected()) co_await sleep(std::chrono::milliseconds(100));
  };
  loop.run(waitConnected);
  EXPECT_TRUE(line(*console, "trade"));

  // A quote table outlives a lost connection and is quoted again after it.
  const auto added = loop.run(console->state().addQuotes({"AAPL"}));
  ASSERT_TRUE(added.at(0));
  // The test first waits until the console has noticed the loss. Otherwise waitConnected could
  // return at once on the old connection.
  gateway->dropConnections();
  loop.run([&]() -> Task<> {
    while (console->state().connected()) co_await sleep(std::chrono::milliseconds(10));
  });
  loop.run(waitConnected);
  EXPECT_TRUE(log.has("Lost the gateway"));
  EXPECT_TRUE(console->client().ticker(*added[0]));
  EXPECT_EQ(console->state().quotesPositional().size(), 1u);
}

TEST_F(ConsoleTest, StartUpStopsOnANameGivenTwice) {
  auto registry = testCommands();
  // A second class claims the name fail, in another category. The constructor accepts the table,
  // and it is start that throws.
  registry.push_back(cmds::command<IOpEcho>({.names = {"fail"}, .category = "Portfolio"}));
  Console console(loop.executor(), options(), frozen(), registry);
  EXPECT_THROW(loop.run(console.start()), std::invalid_argument);
}

TEST_F(ConsoleTest, ToolbarShowsRowsThatFitAndCountsTheRest) {
  auto console = make(options());
  loop.run(console->start());
  loop.run(console->state().addQuotes({"AAPL", "MSFT", "NVDA", "SPY", "QQQ"}));
  // Four lines hold the status, two quotes and the count of the rest: 5 quotes less 2 shown leaves
  // 3, in rows 2 to 4.
  ToolbarLook look{.width = 40, .maxLines = 4, .color = false};
  const auto lines = toolbarLines(console->state(), look);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], HasSubstr("SIM connected client 1"));
  EXPECT_THAT(lines[1], HasSubstr("  0 AAPL"));
  EXPECT_THAT(lines[2], HasSubstr("  1 MSFT"));
  EXPECT_EQ(lines[3], "    ... 3 more quotes (rows 2 to 4)");
  for (const auto& text : lines) EXPECT_LE(displayWidth(text), 40u);
  look.color = true;
  const auto painted = toolbarLines(console->state(), look);
  EXPECT_THAT(painted[0], HasSubstr("\033["));
  // The colour codes take no columns: each row is as wide as without them.
  ASSERT_EQ(painted.size(), lines.size());
  for (std::size_t at = 0; at < lines.size(); ++at) {
    EXPECT_EQ(toolbarColumns(painted[at]), displayWidth(lines[at])) << lines[at];
  }
  // A wide terminal puts quotes side by side, row numbers in order.
  const auto wide = toolbarLines(console->state(), {.width = 200, .maxLines = 4, .color = false});
  EXPECT_LE(wide.size(), 3u);
  std::string quotes;
  // Starts at 1 to leave out the status line, so the pattern below looks at quotes alone.
  for (std::size_t at = 1; at < wide.size(); ++at) quotes += wide[at] + "\n";
  EXPECT_THAT(quotes, ::testing::ContainsRegex("0 AAPL.*1 MSFT.*2 NVDA.*3 SPY.*4 QQQ"));
  EXPECT_THAT(quotes, ::testing::Not(HasSubstr("more quotes")));
  EXPECT_EQ(toolbarPrice(kNaN, 2), "-");
  EXPECT_EQ(toolbarPrice(1234.5, 2), "1,234.50");
}

TEST_F(ConsoleTest, ToolbarNamesASpreadByItsLegs) {
  auto console = make(options());
  loop.run(console->start());
  // The 230 call is sold and the 235 call bought. The lower strike is worth more, so the spread as
  // a whole has a negative price.
  loop.run(console->state().addQuotes({"sto 1 AAPL250117C00230000 bto 1 AAPL250117C00235000"}));
  // Gives the first quotes time to arrive, since the row is matched with its prices.
  loop.runFor(std::chrono::milliseconds(200));
  const auto lines = toolbarLines(console->state(), {.width = 200, .maxLines = 4, .color = false});
  ASSERT_EQ(lines.size(), 2u);
  // A credit spread quotes below zero.
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("  0 AAPL 250117 -1 230C \\+1 235C -[0-9.]+ x "
                                                "-[0-9.]+ last .*"));
}

TEST(CommandLine, ReadsTheOptions) {
  const char* argv[] = {"tessaline", "--gateway", "localhost:4002", "--client-id",
                        "7",         "--json",    "--log-level",    "warning"};
  const auto parsed = parseCommandLine(8, argv);
  // std::get throws if the parser gave an exit code instead of options, so a refused line fails
  // the test here.
  const Options& options = std::get<Options>(parsed);
  EXPECT_EQ(options.gateway->host, "localhost");
  EXPECT_EQ(options.gateway->port, 4002);
  EXPECT_EQ(options.clientId, 7);
  EXPECT_TRUE(options.json);
  EXPECT_EQ(options.logLevel, log::Level::warning);
  EXPECT_THROW(parseGatewayAddress("localhost"), std::invalid_argument);
  EXPECT_THROW(parseGatewayAddress("host:99999"), std::invalid_argument);
  const char* bad[] = {"tessaline", "--log-level", "loud"};
  // A refused command line comes back as an int, the exit code, which is 2 for a bad value.
  EXPECT_EQ(std::get<int>(parseCommandLine(3, bad)), 2);
}

// A number out of range is refused naming the range, not as a value that could not be converted.
TEST(CommandLine, ANumericOptionNamesTheRangeItTakes) {
  // Each row holds an option, a value just outside what it takes, and text the error must contain;
  // some rows give only the part with the range.
  const struct {
    const char* option;
    const char* value;
    const char* says;
  } cases[] = {
      {"--web", "70000",
       "--web: '70000' is not a whole number from 0 to 65535 (a loopback port; 0 takes a free "
       "one)"},
      {"--web", "-1", "from 0 to 65535"},
      {"--web-clients", "0", "--web-clients: '0' is not a whole number from 1 to 10000"},
      {"--client-id", "1.5", "--client-id: '1.5' is not a whole number from 0 to 999999999"},
      {"--heartbeat", "nan", "--heartbeat: 'nan' is not a number of seconds from 0 to 3600"},
  };
  for (const auto& [option, value, says] : cases) {
    const char* argv[] = {"tessaline", option, value};
    testing::internal::CaptureStderr();
    const auto parsed = parseCommandLine(3, argv);
    // Ends the capture before the checks, because ASSERT_TRUE leaves the test at once and stderr
    // would stay redirected.
    const std::string error = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(std::holds_alternative<int>(parsed)) << option << " " << value;
    EXPECT_NE(std::get<int>(parsed), 0);
    EXPECT_NE(error.find(says), std::string::npos) << error;
  }
  // The top of the range is itself allowed, and a heartbeat may be a fraction where a client id
  // may not.
  const char* port[] = {"tessaline", "--web", "65535", "--heartbeat", "2.5"};
  const Options options = std::get<Options>(parseCommandLine(5, port));
  EXPECT_EQ(options.stream.webPort, 65535);
  EXPECT_EQ(options.heartbeat, 2.5);
}

}  // namespace
}  // namespace tessaline::console
