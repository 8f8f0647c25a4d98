// Rules in the whole console: typed at the prompt, quoted from the simulated gateway, and run
// through the console's own command table when they fire.
#include <gmock/gmock.h>

#include "base/async.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/cmds/cmdtable.h"
#include "tessaline/console/console.h"
#include "tessaline/host/automation.h"

namespace tessaline::console {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string>* said = nullptr;

// A stand-in for the speech command: it writes down what it would say.
struct IOpSay final : cmds::IOp {
  using IOp::IOp;
  Words words;
  cmds::DArgs argmap() override { return {cmds::DArg("*words", words)}; }
  Task<Value> run() override {
    said->push_back(join(words, " "));
    co_return nullptr;
  }
};

class RulesInTheConsole : public ::testing::Test {
 protected:
  RulesInTheConsole() {
    said = &lines;
    auto registry = cmds::commandRegistry();
    // The stand-in takes the real command's place.
    std::erase_if(registry, [](const cmds::CommandClass& cls) {
      return std::ranges::find(cls.names, "say") != cls.names.end();
    });
    registry.push_back(cmds::command<IOpSay>({.names = {"say"}, .category = "Utilities"}));
    auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
    scenario.seed = 0;  // SPY stays at 590
    Options options;
    options.home = home / ".tessaline";
    console = std::make_unique<Console>(loop.executor(), options, scenario, registry);
    loop.run(console->start());
    automation = std::make_unique<host::Automation>(console->state());
  }
  ~RulesInTheConsole() override {
    automation.reset();
    console->shutdown();
    said = nullptr;
  }

  bool line(std::string text) { return loop.run(console->runLine(std::move(text))); }

  support::LogCapture log;
  support::TempDir home;
  support::TestLoop loop{support::Quiet{}};
  std::unique_ptr<Console> console;
  std::unique_ptr<host::Automation> automation;
  std::vector<std::string> lines;
};

TEST_F(RulesInTheConsole, ARuleTypedAtThePromptFiresOnceOnLiveQuotes) {
  EXPECT_TRUE(line("whenso if SPY > 500: say SPY is up; say twice"));
  EXPECT_TRUE(line("whenso SPY < 500: say SPY is down"));
  loop.run([]() -> Task<> { co_await sleep(5s); });
  EXPECT_THAT(lines, ElementsAre("SPY is up", "twice"));
  EXPECT_TRUE(console->state().quoteState.contains("SPY"));  // set-up quoted it
  EXPECT_EQ(automation->whensoRuntime.report().active.size(), 1u);
}

TEST_F(RulesInTheConsole, ARuleOnARowWatchesTheQuoteInThatRowOrIsRefused) {
  EXPECT_TRUE(line("add SPY"));
  EXPECT_FALSE(line("whenso :5 > 500: say nothing there"));
  EXPECT_TRUE(log.has("ERROR whenso: Row :5 holds no quote to watch"));
  EXPECT_TRUE(line("whenso :0 > 500: say row zero is up"));
  EXPECT_TRUE(log.has("'rule': 'SPY > 500: say row zero is up'"));
  EXPECT_TRUE(log.has("'symbols': ['SPY']"));
  // SPY was live before the rule, so the rule waits for its next tick; the frozen market sends
  // none of its own.
  const auto spy = console->state().quoteState.find("SPY");
  ASSERT_TRUE(spy);
  spy->ticker->time = now();
  console->client().pendingTickersEvent.emit({spy->ticker});
  loop.run([]() -> Task<> { co_await sleep(5s); });
  EXPECT_THAT(lines, ElementsAre("row zero is up"));
  EXPECT_EQ(automation->whensoRuntime.report().all.size(), 1u);
}

TEST_F(RulesInTheConsole, AFlowFileLoadsAndItsPeersCancelEachOther) {
  const auto path = home.write("exits.whenso", R"(stop_loss = "if SPY < 445: say STOPPED"
take_profit = "if SPY > 455: say PROFIT"
flow exits: stop_loss | take_profit
start: exits
)");
  EXPECT_TRUE(line("rulepack :load " + path.string()));
  loop.run([]() -> Task<> { co_await sleep(5s); });
  EXPECT_THAT(lines, ElementsAre("PROFIT"));
  EXPECT_THAT(automation->whensoRuntime.report().active, IsEmpty());
}

}  // namespace
}  // namespace tessaline::console
