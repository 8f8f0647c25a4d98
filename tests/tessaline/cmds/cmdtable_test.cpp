/*
 * Checks how registered command classes become a table ordered by category and name, and how
 * commands run from it. The table tests build small registries and compare the order, the entries
 * or the exact text of the refusal. The run tests share a fixture in which a typed line reaches
 * the dispatcher through the runner set on the state. A command that runs another by text comes
 * back in by that same path. The state has no gateway, so commands that need one must throw while
 * the others give their result.
 */
#include "tessaline/cmds/cmdtable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/loop.h"
#include "support/prelude.h"

namespace tessaline::cmds {
namespace {

using ::testing::ElementsAre;

// This class and the two after it differ in name and result, so an entry or an error message shows
// which of them it came from.
struct IOpAlpha final : IOp {
  using IOp::IOp;
  Task<Value> run() override { co_return "alpha"; }
};
struct IOpBeta final : IOp {
  using IOp::IOp;
  Task<Value> run() override { co_return "beta"; }
};
struct IOpGamma final : IOp {
  using IOp::IOp;
  Task<Value> run() override { co_return "gamma"; }
};

template <class Command>
CommandClass reg(std::vector<std::string> names, std::string category = "Utilities") {
  return command<Command>({.names = std::move(names), .category = std::move(category)});
}

// Names come in the table's own order, which the tests compare. A category that is not there makes
// at() throw.
std::vector<std::string> namesOf(const CmdTable& table, const std::string& category) {
  std::vector<std::string> names;
  for (const auto& [name, cls] : table.at(category)) names.push_back(name);
  return names;
}

TEST(CommandTable, KeepsRegistrationOrderOfCategoriesAndNames) {
  // "add" is registered after another category has begun, yet it joins the first one, behind "rm".
  // A category keeps the place where it was first seen.
  const CmdTable table = build_cmd_table({
      reg<IOpAlpha>({"remove", "rm"}, "Live Market Quotes"),
      reg<IOpBeta>({"set"}, "Utilities"),
      reg<IOpGamma>({"add"}, "Live Market Quotes"),
  });
  std::vector<std::string> categories;
  for (const auto& [category, names] : table) categories.push_back(category);
  EXPECT_THAT(categories, ElementsAre("Live Market Quotes", "Utilities"));
  EXPECT_THAT(namesOf(table, "Live Market Quotes"), ElementsAre("remove", "rm", "add"));
  EXPECT_EQ(table.at("Live Market Quotes").at("rm").className, "IOpAlpha");
  EXPECT_EQ(table.at("Live Market Quotes").at("remove").className, "IOpAlpha");
}

TEST(CommandTable, ClassWithoutNamesStillPlacesItsCategory) {
  // The first class adds no name but still creates its category, ahead of the default one that "b"
  // falls into.
  const CmdTable table = build_cmd_table({reg<IOpAlpha>({}, "Portfolio"), reg<IOpBeta>({"b"})});
  ASSERT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.begin()->second.empty());
  EXPECT_EQ(table.begin()->first, "Portfolio");
}

TEST(CommandTable, RefusesEveryNameGivenTwice) {
  struct Case {
    const char* what;
    std::vector<CommandClass> registry;
    std::string message;
  };
  // The message names the earlier class first, then the one that clashes. With both "a" and "b"
  // doubled just "a" is reported, as the first clash ends the build. Within one category the
  // message is a single line; across categories it lists each holder.
  const std::vector<Case> cases = {
      {"a name twice in one class",
       {reg<IOpAlpha>({"a", "a"})},
       "Duplicate command name 'a' in category 'Utilities': IOpAlpha and IOpAlpha"},
      {"one class registered twice",
       {reg<IOpAlpha>({"a", "b"}), reg<IOpAlpha>({"a", "b"})},
       "Duplicate command name 'a' in category 'Utilities': IOpAlpha and IOpAlpha"},
      {"an alias that is another command's name",
       {reg<IOpAlpha>({"remove", "rm"}, "Live Market Quotes"),
        reg<IOpBeta>({"erase", "rm"}, "Live Market Quotes")},
       "Duplicate command name 'rm' in category 'Live Market Quotes': IOpAlpha and IOpBeta"},
      {"a name in another category",
       {reg<IOpAlpha>({"x"}, "Utilities"), reg<IOpBeta>({"x"}, "Portfolio")},
       "Duplicate command name 'x' across categories:\n  - Utilities: IOpAlpha\n"
       "  - Portfolio: IOpBeta"},
      {"the same category is asked first",
       {reg<IOpAlpha>({"x"}, "Utilities"), reg<IOpBeta>({"y"}, "Portfolio"),
        reg<IOpGamma>({"x"}, "Utilities")},
       "Duplicate command name 'x' in category 'Utilities': IOpAlpha and IOpGamma"},
  };
  for (const Case& each : cases) {
    try {
      // The table is not kept: coming back from this call at all is the failure.
      build_cmd_table(each.registry);
      ADD_FAILURE() << each.what << ": built";
    } catch (const std::invalid_argument& failure) {
      EXPECT_EQ(failure.what(), each.message) << each.what;
    }
  }
}

TEST(CommandTable, TheConsoleCommandSetBuilds) {
  EXPECT_NO_THROW(CMD_TABLE());
  // Both calls must give the same object, not equal copies.
  EXPECT_EQ(&CMD_TABLE(), &CMD_TABLE());
}

// --- The command base, run through the dispatcher on a state without a gateway.

struct IOpNeedsGateway : IOp {
  using IOp::IOp;
  // Read from the class when it is registered, and the derived class below gets it by inheritance
  // without repeating it.
  static constexpr bool requires_gateway = true;
  Task<Value> run() override { co_return "ran"; }
};
struct IOpInheritsGateway final : IOpNeedsGateway {
  using IOpNeedsGateway::IOpNeedsGateway;
};

struct IOpOuter final : IOp {
  using IOp::IOp;
  std::string inner;
  // Ties the typed word to the member, so binding must come before run() reads it.
  DArgs argmap() override { return {DArg("inner", inner)}; }
  // Waits for the inner command before trying a name that no command has. The unknown one is
  // expected to give null and not to throw, so the record is still returned.
  Task<Value> run() override {
    const Value first = co_await runoplive(inner);
    const Value second = co_await runoplive("nosuch", "x");
    co_return Record{{"inner", first}, {"unknown", second}};
  }
};

class CommandBase : public ::testing::Test {
 protected:
  CommandBase() {
    // The runner uses the dispatcher through this, and the constructor's body runs once the
    // members below are built, so it is ready by then.
    state.runner = [this](std::string cmd, std::string oargs) {
      return dispatch.runop(std::move(cmd), std::move(oargs), state);
    };
  }
  Value run(std::string line) { return loop.run(state.buildAndRun(std::move(line))); }

  // Members are built in this order and destroyed in reverse: the loop comes before the client and
  // state that take its executor, and the table before the dispatcher made from it.
  support::TestLoop loop;
  broker::Client client{loop.executor()};
  host::Cache cache;
  host::State state{loop.executor(), client, cache};
  CmdTable table = build_cmd_table({
      reg<IOpAlpha>({"alpha"}),
      reg<IOpNeedsGateway>({"needs"}),
      reg<IOpInheritsGateway>({"inherits"}),
      reg<IOpOuter>({"outer"}),
  });
  halvo::Dispatch<host::State> dispatch{dispatchTable(table)};
};

TEST_F(CommandBase, RefusesCommandsThatNeedTheGatewayWhileThereIsNone) {
  EXPECT_EQ(run("alpha"), Value("alpha"));
  EXPECT_THROW(run("needs"), GatewayMissing);
  EXPECT_THROW(run("inherits"), GatewayMissing);
  // The table entry of the derived class carries the flag it inherited.
  EXPECT_TRUE(table.at("Utilities").at("inherits").requiresGateway);
}

TEST_F(CommandBase, RunsOtherCommandsByTextReentrantly) {
  EXPECT_EQ(run("outer alpha"), Value(Record{{"inner", "alpha"}, {"unknown", nullptr}}));
  // A prefix resolves as typed; the outer command runs itself again inside.
  EXPECT_EQ(run("  out   al  "), Value(Record{{"inner", "alpha"}, {"unknown", nullptr}}));
  // The inner outer gets no word for its argument, so it gives null and the nesting ends there.
  EXPECT_EQ(run("outer outer")["inner"], Value(nullptr));
  EXPECT_EQ(run("   "), Value(nullptr));
}

}  // namespace
}  // namespace tessaline::cmds
