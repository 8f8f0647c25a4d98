// The broker's fundamental reports, from the simulated gateway.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"
#include "halvo/dispatch.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "tessaline/cmds/cmdtable.h"

namespace tessaline::cmds {
namespace {

using ::testing::HasSubstr;

// Connects a real client to the simulated gateway and sends typed lines through the same command
// table as the program. Member order matters: the loop comes first because the gateway, client and
// state take its executor, and being first it is also destroyed last.
class FundamentalTest : public ::testing::Test {
 protected:
  FundamentalTest() {
    // Commands that start other commands go through this runner, so it has to be set before the
    // first line is run. It captures the fixture, which outlives the state.
    state.runner = [this](std::string cmd, std::string oargs) {
      return dispatch.runop(std::move(cmd), std::move(oargs), state);
    };
    state.connectOptions.port = gateway.port();
    state.connectOptions.origin = broker::Origin::simulated;
    state.connectOptions.timeout = std::chrono::seconds(5);
    loop.run(client.connect(state.connectOptions));
  }

  // Drives the loop until the command is done, so the tests can be written as plain sequential
  // code.
  Value run(std::string line) { return loop.run(state.buildAndRun(std::move(line))); }

  support::TestLoop loop{support::RealTime{}};
  broker::sim::Gateway gateway{loop.executor(),
                               broker::sim::builtinScenario(*makeDate(2025, 1, 15))};
  broker::Client client{loop.executor()};
  host::Cache cache;
  host::State state{loop.executor(), client, cache};
  CmdTable table = build_cmd_table(commandRegistry());
  halvo::Dispatch<host::State> dispatch{dispatchTable(table)};
};

// The report type defaults to ReportSnapshot, "fund" is a shorter name for the command, and the
// extra word after RESC is ignored.
TEST_F(FundamentalTest, FetchesTheReportOfAQualifiedContract) {
  support::LogCapture log;
  const auto snapshot = run("fundamental AAPL");
  EXPECT_EQ(snapshot["symbol"], Value("AAPL"));
  EXPECT_EQ(snapshot["report_type"], Value("ReportSnapshot"));
  EXPECT_THAT(snapshot["data"].str(), HasSubstr("<ReportSnapshot"));
  EXPECT_EQ(snapshot["count"], Value(1));
  EXPECT_TRUE(log.has("[AAPL] Requesting fundamental data: ReportSnapshot"));
  EXPECT_THAT(run("fund AAPL RESC extra")["data"].str(), HasSubstr("<RESC"));
}

TEST_F(FundamentalTest, RefusesWhatItCannotAskFor) {
  support::LogCapture log;
  // Report types are case-sensitive, so the lower-case spelling is refused and the six valid ones
  // are listed.
  const auto badType = run("fundamental AAPL reportsnapshot");
  EXPECT_EQ(badType["error"], Value("Invalid report type: reportsnapshot"));
  EXPECT_EQ(badType["valid_types"].items().size(), 6u);
  EXPECT_EQ(badType["count"], Value(0));
  EXPECT_EQ(run("fundamental ''"), Value(Record{{"error", "No symbol provided"}, {"count", 0}}));
  // An unknown symbol never gets a contract id from the broker, and without one the report is not
  // requested.
  EXPECT_EQ(run("fundamental NOSUCHTHING"),
            Value(Record{{"error", "Contract has no conId"}, {"count", 0}}));
  EXPECT_TRUE(log.has("Contract has no conId: "));
}

}  // namespace
}  // namespace tessaline::cmds
