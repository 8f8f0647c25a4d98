#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "support/log_capture.h"
#include "tessaline/cmds/fundamentals/yahoo_commands.h"

namespace tessaline::cmds {
namespace {

using ::testing::HasSubstr;
using YahooPauseTest = testing::YahooCommands;

constexpr std::string_view kChart = "/v8/finance/chart/AAPL";

// What a line said: its error, or the failure it ended with.
std::string saidBy(const std::function<Value()>& line) {
  try {
    const auto result = line();
    return result["error"].text().value_or(result.str());
  } catch (const std::exception& failure) {
    return failure.what();
  }
}

// The pause a 429 asks for belongs to the console, not to the command that met it: every Yahoo
// command after it fails at once with what is left of the wait, and none asks the service.
TEST_F(YahooPauseTest, NoCommandAsksBeforeTheWaitIsOver) {
  ManualClock clock{support::kTestStart};
  // The chart answers 429 once, then a bar of the test's day.
  yahoo.stub.on("GET", std::string(kChart), {.status = 429, .headers = {{"Retry-After", "60"}}});
  yahoo.stub.on("GET", std::string(kChart), {.body = R"({"chart": {"result": [{
      "meta": {"exchangeTimezoneName": "America/New_York"},
      "timestamp": [1736949600],
      "indicators": {"quote": [{"high": [12], "low": [10], "close": [11], "volume": [10]}]}}],
      "error": null}})"});
  EXPECT_THAT(saidBy([&] { return run("money-tide AAPL"); }),
              HasSubstr("it asks to wait 60 seconds"));
  const auto asked = yahoo.stub.requests().size();
  ASSERT_EQ(asked, 1u);

  clock.advance(std::chrono::seconds(20));
  for (const auto* line :
       {"money-tide AAPL", "consensus AAPL", "financial AAPL info", "financial AAPL statements",
        "news AAPL", "earnings AAPL", "preview AAPL", "value-band AAPL", "operating AAPL"}) {
    SCOPED_TRACE(line);
    EXPECT_THAT(
        saidBy([&] { return run(line); }),
        HasSubstr("yahoo is rate limiting requests (HTTP 429); it asks to wait 40 seconds"));
  }
  EXPECT_EQ(yahoo.stub.requests().size(), asked);

  clock.advance(std::chrono::seconds(40));
  const auto again = run("money-tide AAPL 1d");
  EXPECT_FALSE(again.fields().contains("error")) << again;
  EXPECT_EQ(yahoo.requestsTo(kChart).size(), 2u);
}

// A 429 met halfway through a report that reads several sources ends the report with the wait,
// rather than a warning for each later source and a report of no data.
TEST_F(YahooPauseTest, ARateLimitWithAWaitEndsTheWholeReport) {
  ManualClock clock{support::kTestStart};
  yahoo.stub.on("GET", "/v10/finance/quoteSummary/AAPL",
                {.status = 429, .headers = {{"Retry-After", "3600"}}});
  EXPECT_EQ(saidBy([&] { return run("consensus AAPL"); }),
            "yahoo is rate limiting requests (HTTP 429); it asks to wait 60 minutes");
  EXPECT_EQ(yahoo.requestsTo("/v10/finance/quoteSummary/AAPL").size(), 1u);
}

class SilentYahooTest : public testing::YahooCommands {
 protected:
  SilentYahooTest() : YahooCommands(support::Quiet{}) {}
};

// A service that does not answer is waited on once in a command, not once for each source, and
// the report says that nothing answered rather than that there was nothing; the next command
// asks again.
TEST_F(SilentYahooTest, AServiceThatDoesNotAnswerIsWaitedOnOncePerCommand) {
  constexpr std::string_view kSummary = "/v10/finance/quoteSummary/AAPL";
  // Read on the stub's thread while a hanging request may still be held there.
  std::atomic<bool> silent = true;
  yahoo.stub.on("GET", std::string(kSummary), [&](const auto&) {
    return silent ? support::StubReply::hanging() : support::StubReply{.status = 500, .body = ""};
  });
  support::LogCapture log;
  for (const auto& [line, nothing] : {std::pair{"consensus AAPL", "No consensus data available"},
                                      std::pair{"preview AAPL", "No preview data available"}}) {
    SCOPED_TRACE(line);
    const auto started = now();
    const auto result = run(line);
    EXPECT_GE(now() - started, 30s);
    EXPECT_LT(now() - started, 40s);
    EXPECT_EQ(result["error"],
              Value(std::string(nothing) + ": yahoo did not answer in time (within 30 seconds)"));
  }
  EXPECT_EQ(yahoo.requestsTo(kSummary).size(), 2u);
  EXPECT_TRUE(
      log.has("[consensus] yahoo info failed: yahoo did not answer in time: no answer to "
              "the quoteSummary of AAPL within 30 seconds"));
  // Each source skipped still says why.
  EXPECT_TRUE(
      log.has("[consensus] yahoo recommendations failed: yahoo did not answer in time "
              "(within 30 seconds) earlier in this command, so the quoteSummary of AAPL "
              "was not asked for"));

  // A service that answers at once, if with an error, is asked for each source as before.
  silent = false;
  const auto started = now();
  EXPECT_EQ(run("consensus AAPL")["error"], Value("No consensus data available"));
  EXPECT_EQ(now() - started, 0s);
  EXPECT_GT(yahoo.requestsTo(kSummary).size(), 3u);
  EXPECT_TRUE(
      log.has("[consensus] yahoo eps_trend failed: yahoo: HTTP 500 from quoteSummary of AAPL"));
}

}  // namespace
}  // namespace tessaline::cmds
