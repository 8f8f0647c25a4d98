/*
 * Checks money_tide against a stubbed Yahoo chart service: the request that each period leads to,
 * the record made from the bars, and what becomes of bad replies. A test registers a reply for the
 * chart path of a symbol, runs the command, and reads the record or the request that the stub
 * kept. Missing input and unreadable replies end as an error field, whereas a volume that is out
 * of range is thrown.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/number.h"
#include "support/hostile.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/fundamentals/yahoo_commands.h"

namespace tessaline::cmds::indicators {

// Declared outside the unnamed namespace below, where the same line would declare a different
// function, local to this file.
CommandClass money_tide();

namespace {

constexpr std::string_view kChart = "/v8/finance/chart/AAPL";

// Two one-minute bars at 09:30 and 09:31 New York time on 2025-03-04.
constexpr std::string_view kTwoBars = R"({"chart": {"result": [{
    "meta": {"exchangeTimezoneName": "America/New_York"},
    "timestamp": [1741098600, 1741098660],
    "indicators": {"quote": [{"high": [12, 12], "low": [10, 10], "close": [11, 11.5],
                              "volume": [10, 10]}]}}], "error": null}})";

class MoneyTideTest : public testing::YahooCommands {
 protected:
  Value run(std::string line) {
    auto op = money_tide().create(state);
    op->oargs = std::move(line);
    // Even an empty line has to pass setup() here, so the usage error comes from run() as a
    // record.
    EXPECT_TRUE(op->setup());
    return loop.run(op->run());
  }
};

TEST_F(MoneyTideTest, PutsTheSourceAndConfigurationBeforeTheFlow) {
  yahoo.stub.on("GET", std::string(kChart), {.body = std::string(kTwoBars)});
  // The spaces are dropped and the symbol is put in upper case, without which the request would
  // not meet the stub's path.
  const Value result = run(" aapl ");
  // Comparing the whole list checks the order of the keys as well as their presence.
  EXPECT_EQ(result.fields().keys(),
            (std::vector<std::string>{"symbol", "source", "as_of", "config", "flow_direction",
                                      "summary", "bar_stats", "top_inflow", "top_outflow",
                                      "recent_bars", "hourly_buckets", "note"}));
  EXPECT_EQ(result["symbol"], Value("AAPL"));
  EXPECT_EQ(result["source"], Value("yahoo"));
  EXPECT_EQ(result["config"],
            Value(Record{{"period", "1d"}, {"interval", "1m"}, {"label", "Today (1m bars)"}}));
  // The first bar, 1741098600, is 14:30 UTC. The bucket shows it in the zone that the reply names,
  // five hours behind.
  EXPECT_EQ(result["hourly_buckets"][0]["time"], Value("2025-03-04 09:30:00-05:00"));
  const auto requests = yahoo.requestsTo(kChart);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].queryValue("range"), "1d");
  EXPECT_EQ(requests[0].queryValue("interval"), "1m");
}

TEST_F(MoneyTideTest, AsksForAWeekAndForTwoDaysByDates) {
  // Bars on three days, Friday 28 February to Tuesday 4 March 2025, at 15:59 New York time.
  yahoo.stub.on("GET", std::string(kChart), {.body = R"({"chart": {"result": [{
      "meta": {"exchangeTimezoneName": "America/New_York"},
      "timestamp": [1740776340, 1741035540, 1741121940],
      "indicators": {"quote": [{"high": [12, 12, 12], "low": [10, 10, 10], "close": [11, 11, 11],
                                "volume": [10, 10, 10]}]}}], "error": null}})"});
  const struct {
    const char* line;
    std::int64_t bars;
  } cases[] = {{"AAPL 1W extra", 3}, {"AAPL 2d", 2}};
  // Both cases get the same three bars. A week keeps them all, while 2d keeps those of Monday and
  // Tuesday, so the cut to two days is made after the reply has come.
  for (const auto& [line, bars] : cases) {
    SCOPED_TRACE(line);
    const auto result = run(line);
    EXPECT_EQ(result["bar_stats"]["total_bars"], Value(bars));
    const auto request = yahoo.requestsTo(kChart).back();
    // These periods are asked for by their two dates, so no range goes with them.
    EXPECT_EQ(request.queryValue("range"), std::nullopt);
    // A missing parameter becomes an empty text, which does not parse, and the ASSERT then ends
    // the test before anything is dereferenced.
    const auto from = parseInteger(request.queryValue("period1").value_or(""));
    const auto to = parseInteger(request.queryValue("period2").value_or(""));
    ASSERT_TRUE(from && to);
    // A week back, so that two days hold two sessions past any weekend.
    EXPECT_EQ(*to - *from, 7 * 86400);
    // The 600 seconds leave room for the time that passes between the request and this line.
    EXPECT_NEAR(static_cast<double>(*to), toEpochSeconds(now()), 600);
  }
}

TEST_F(MoneyTideTest, ReportsEachFailureWithoutAConfiguration) {
  // The whole record is compared: without a symbol it has the error and nothing else.
  EXPECT_EQ(run(""),
            Value(Record{{"error", "Symbol is required. Usage: money-tide <symbol> [period]"}}));
  // Blanks within quotes count as no symbol too.
  EXPECT_EQ(run("'  '")["error"], Value("Symbol is required. Usage: money-tide <symbol> [period]"));
  // A result without timestamps is a period without data, not a failed fetch. The record still
  // names the symbol, source and time, but has no config.
  yahoo.stub.on(
      "GET", std::string(kChart),
      {.body = R"({"chart": {"result": [{"meta": {}, "indicators": {"quote": [{}]}}]}})"});
  const Value empty = run("AAPL 5d");
  EXPECT_EQ(empty.fields().keys(),
            (std::vector<std::string>{"symbol", "source", "as_of", "error"}));
  EXPECT_EQ(empty["error"], Value("No data for period=5d, interval=15m"));
  yahoo.stub.on("GET", "/v8/finance/chart/MSFT", {.status = 500, .body = "<html>down</html>"});
  EXPECT_THAT(run("MSFT")["error"].str(), ::testing::StartsWith("Failed to fetch data: "));

  // Timestamps whose figures are missing or cut short are no day without money.
  const auto chartWith = [](std::string_view indicators) {
    // The two timestamps are fixed, so the cases differ only in the lists that should match them
    // in length.
    return R"({"chart": {"result": [{"meta": {}, "timestamp": [1741098600, 1741098660],
               "indicators": )" +
           std::string(indicators) + "}]}}";
  };
  support::StubReply reply;
  yahoo.stub.on("GET", "/v8/finance/chart/TSLA",
                [&](const support::StubRequest&) { return reply; });
  // std::pair turns the literals into const char pointers, which gives the three elements one
  // type, as a braced list in a range-for needs.
  for (const auto& [indicators, error] : {
           std::pair{R"({})", "Yahoo's chart has 2 bars and no quote lists"},
           std::pair{R"({"quote": [{"high": [1, 1], "low": [1, 1], "close": [1, 1]}]})",
                     "Yahoo's chart has 2 bars and no volume list"},
           std::pair{
               R"({"quote": [{"high": [1, 1], "low": [1], "close": [1, 1], "volume": [1, 1]}]})",
               "Yahoo's chart has 2 bars and 1 in its low list"},
       }) {
    SCOPED_TRACE(indicators);
    // The stub's handler refers to this variable, so each assignment sets the next answer.
    reply = {.body = chartWith(indicators)};
    EXPECT_EQ(run("TSLA")["error"], Value(std::string("Failed to fetch data: ") + error));
  }
  // A bar the service sends empty has no volume, and the day still adds up.
  reply = {.body = chartWith(R"({"quote": [{"high": [12, null], "low": [10, null],
                                             "close": [11.5, null], "volume": [10, null]}]})")};
  const Value day = run("TSLA");
  EXPECT_FALSE(day.fields().contains("error")) << day;
  // The null volume is read as 0 and the bar is kept, so the second bar is still there to look at.
  EXPECT_EQ(day["recent_bars"][1]["volume"], Value(0));
}

TEST_F(MoneyTideTest, AHostileVolumeFailsTheReplyNeverWraps) {
  const auto chartWith = [](std::string_view volume) {
    return R"({"chart": {"result": [{
        "meta": {"exchangeTimezoneName": "America/New_York"},
        "timestamp": [1741098600],
        "indicators": {"quote": [{"high": [12], "low": [10], "close": [11.5],
                                  "volume": [)" +
           std::string(volume) + "]}]}}], \"error\": null}}";
  };
  support::StubReply reply;
  yahoo.stub.on("GET", std::string(kChart), [&](const support::StubRequest&) { return reply; });
  // 1e30 and 1e19 lie above the signed 64-bit limit of about 9.22e18, and no volume is below zero.
  // Each has to throw instead of ending as an error field or as a wrong number.
  for (const auto* volume : {"1e30", "1e19", "-5"}) {
    SCOPED_TRACE(volume);
    reply = {.body = chartWith(volume)};
    EXPECT_THROW(run("AAPL"), OutsideNumberError);
  }
  // A fraction is cut, as for any volume the service sends.
  reply = {.body = chartWith("2.7")};
  EXPECT_EQ(run("AAPL")["recent_bars"][0]["volume"], Value(2));

  // Too large for a double, nested past reason, 300 MB once decoded: each a failed fetch.
  const support::StubReply unreadable[] = {
      {.body = chartWith("1e400")},
      {.body = support::nestedJson(100'000)},
      {.body = support::gzippedZeros(std::size_t{300} << 20),
       .headers = {{"Content-Encoding", "gzip"}}},
  };
  // 1e400 is past the largest double, about 1.8e308, and 300 << 20 makes 314572800 bytes out of a
  // much smaller gzip body. Unlike the volumes above, these already fail while the reply is being
  // read, so they end as an error field.
  for (const auto& hostile : unreadable) {
    reply = hostile;
    EXPECT_THAT(run("AAPL")["error"].str(), ::testing::StartsWith("Failed to fetch data: "));
  }
}

TEST_F(MoneyTideTest, ReadsARecordedDayOfMinuteBars) {
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", std::string(kChart), "chart_AAPL_1m.json");
  const Value result = run("AAPL");
  // Stops here and prints the record if the command failed, since an error record has no bars to
  // read.
  ASSERT_FALSE(result.fields().contains("error")) << result;
  // Only bounds are checked for the recorded figures. A full regular session has 390 one-minute
  // bars, and a money flow index cannot exceed 100.
  EXPECT_GT(result["bar_stats"]["total_bars"].asInteger(), 100);
  EXPECT_FALSE(result["hourly_buckets"].items().empty());
  EXPECT_LE(result["summary"]["money_flow_index"].asNumber(), 100);
}

}  // namespace
}  // namespace tessaline::cmds::indicators
