// The longest bar histories the simulated gateway gives, asked for through the console: the
// gateway making and sending them, the client reading them and barvault building, printing and
// saving its table must leave every turn of the loop short, so that quotes, the toolbar and
// Ctrl-C go on meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/async.h"
#include "base/files.h"
#include "base/json.h"
#include "broker/sim/gateway.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"

namespace tessaline::console {
namespace {

TEST(LongHistory, BarvaultOfTheLargestHistoriesNeverHoldsTheLoop) {
  support::LogCapture log;
  support::TempDir home;
  const support::ScopedEnv dataDir("TESSALINE_DATA_DIR", (home / "data").string());
  support::TestLoop loop{support::Quiet{}};
  auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
  scenario.seed = 0;
  scenario.tickInterval = std::chrono::hours(1);
  Options options;
  options.home = home / ".tessaline";
  options.json = true;
  std::vector<std::string> out;
  Console console(loop.executor(), options, scenario);
  console.jsonOut = [&](std::string_view line) { out.emplace_back(line); };
  loop.run(console.start());
  loop.run(console.state().addQuotes({"AAPL"}));

  // A trading day of one-second bars and the morning so far, and a year of minutes: just under
  // the most one request is answered with. A sanitizer build reads, tables and prints bars so
  // much slower that an hour of seconds and a month of minutes stand in there.
  struct Case {
    const char* line;
    const char* file;
    std::int64_t fewestBars;
  };
  const std::vector<Case> cases =
      support::sanitizedBuild()
          ? std::vector<Case>{{"barvault AAPL 1 \"1 secs\"", "AAPL.1.table.json", 1800},
                              {"barvault AAPL 30 \"1 min\"", "AAPL.60.table.json", 5000}}
          : std::vector<Case>{{"barvault AAPL 2 \"1 secs\"", "AAPL.1.table.json", 23400},
                              {"barvault AAPL 365 \"1 min\"", "AAPL.60.table.json", 95000}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.line);
    out.clear();
    log.clear();
    loop.takeLongestTurn();
    loop.run(console.runLine(each.line));
    const auto longest = loop.takeLongestTurn();
    EXPECT_LE(longest, support::longestTurnAllowed())
        << "one turn of the loop took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";

    ASSERT_EQ(out.size(), 1U);
    const Value result = parseJson(out[0]);
    EXPECT_GE(result["result"]["bars"].integer(), each.fewestBars) << out[0];
    const Value saved = parseJson(readFile(home / "data" / "bardb" / each.file));
    EXPECT_EQ(static_cast<std::int64_t>(saved["data"].items().size()),
              result["result"]["bars"].integer());
    // The whole table is printed, one line a bar under its title and heading.
    const std::string printed = log.printed();
    EXPECT_TRUE(printed.starts_with("AAPL History\n")) << printed.substr(0, 80);
    EXPECT_EQ(std::ranges::count(printed, '\n'), *result["result"]["bars"].integer() + 2);
  }
  console.shutdown();
}

}  // namespace
}  // namespace tessaline::console
