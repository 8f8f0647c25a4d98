/*
 * Runs the financial command from the typed line to the finished record, with Yahoo's endpoints
 * replaced by stubs. The words are checked first, then the getter for the report type fetches its
 * data, and the result is wrapped with a count. Much of the code is about where a failure shows
 * up: a failing getter reports under "data", an answer of an unexpected shape reports at the top,
 * and news just comes back empty. The later tests cover sparse replies and cancelling a fetch that
 * is still waiting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "tessaline/cmds/fundamentals/yahoo_commands.h"

namespace tessaline::cmds {
namespace {

using FinancialTest = testing::YahooCommands;
using ::testing::HasSubstr;

// Fills in the fixture's stub service, so the calls below name just the method, path and
// recording.
#define SERVE_OR_SKIP(...) YAHOO_SERVE_OR_SKIP(yahoo, __VA_ARGS__)

TEST_F(FinancialTest, ChecksItsWordsBeforeFetching) {
  support::LogCapture log;
  EXPECT_EQ(run("financial ''"), Value(Record{{"error", "No symbol provided"}, {"count", 0}}));
  // Report types are matched exactly: "Info" with a capital is refused, and the reply lists the
  // seven accepted words.
  const auto bad = run("fin AAPL Info");
  EXPECT_EQ(bad["error"], Value("Unknown report type: Info"));
  EXPECT_EQ(bad["valid_types"].items().size(), 7u);
  EXPECT_TRUE(
      log.has("Valid types: ['info', 'statements', 'actions', 'estimates', "
              "'recommendations', 'ownership', 'news']"));
  // Proves the order of work: both bad commands were refused before anything went out to the
  // service.
  EXPECT_TRUE(yahoo.stub.requests().empty());
}

// One set of recordings answers the seven report types, so these checks also pin the layout each
// type gives its data.
TEST_F(FinancialTest, GivesEveryReportTypeFromTheRecordedReplies) {
  SERVE_OR_SKIP("GET", "/v10/finance/quoteSummary/AAPL", "quoteSummary_AAPL_all_modules.json");
  SERVE_OR_SKIP("GET", "/v7/finance/quote", "quote_AAPL.json");
  SERVE_OR_SKIP("GET", "/v8/finance/chart/AAPL", "chart_AAPL_daily_dividend_and_split.json");
  SERVE_OR_SKIP("GET", "/ws/fundamentals-timeseries/v1/finance/timeseries/AAPL",
                "timeseries_AAPL_financials_annual.json");
  SERVE_OR_SKIP("POST", "/xhr/ncp", "news_stream_AAPL.json");

  // With no report type the command falls back to "info", and "yf" is another name for
  // "financial".
  const auto info = run("yf AAPL");
  EXPECT_EQ(info["report_type"], Value("info"));
  EXPECT_EQ(info["count"], Value(1));
  EXPECT_EQ(info["data"]["dividendYield"], Value(0.41));

  const auto statements = run("financial AAPL statements")["data"];
  // Statements are nested by statement, then period end, then line item.
  EXPECT_EQ(statements["income"]["2024-09-30"]["Total Revenue"], Value(391035000000.0));

  const auto actions = run("financial AAPL actions")["data"];
  // The split ratio is the text "4.0", not a number, unlike the dividend amounts.
  EXPECT_EQ(actions["splits"], Value(List{Record{{"date", "2020-08-31"}, {"stockSplit", "4.0"}}}));
  EXPECT_EQ(actions["dividends"][0]["dividend"], Value(0.205));

  const auto estimates = run("financial AAPL estimates")["data"];
  EXPECT_EQ(estimates.fields().keys(),
            (std::vector<std::string>{"earnings", "revenue", "eps_trend", "growth"}));
  // The trend is keyed by column first and period second, the reverse of the consensus command,
  // which puts "0q" on the outside.
  EXPECT_EQ(estimates["eps_trend"]["current"]["0q"], Value(1.60796));

  const auto recommendations = run("financial AAPL recommendations")["data"];
  // These five figures add up to 46, the analyst total that the consensus test expects from the
  // same recording.
  EXPECT_EQ(recommendations["recommendations"][0], Value(Record{{"period", "0m"},
                                                                {"strongBuy", 7},
                                                                {"buy", 21},
                                                                {"hold", 14},
                                                                {"sell", 2},
                                                                {"strongSell", 2}}));
  EXPECT_TRUE(recommendations["price_targets"]["mean"].number());

  const auto ownership = run("financial AAPL ownership")["data"];
  // Major holders are a list of category and value pairs, while institutional holders are keyed by
  // column and then by the row number as text.
  EXPECT_EQ(ownership["major_holders"][3],
            Value(Record{{"category", "institutionsCount"}, {"value", 6956}}));
  EXPECT_EQ(ownership["institutional_holders"]["Holder"]["0"], Value("Vanguard Group Inc"));

  const auto news = run("financial AAPL news");
  EXPECT_EQ(news["count"], Value(1));
  // This is a reference into the news record, which therefore has to stay in a variable of its
  // own.
  const auto& first = news["data"][0];
  EXPECT_EQ(first.fields().keys(), (std::vector<std::string>{"id", "title", "description",
                                                             "provider", "published", "link"}));
  EXPECT_EQ(first["provider"], Value("Yahoo Finance"));
}

// A service failure inside a getter is part of the data: the error sits under "data" with a count
// of 0, and there is no error field at the top. Code that reads the result has to look in both
// places.
TEST_F(FinancialTest, KeepsAFailingGetterUnderData) {
  yahoo.stub.on("GET", "/v10/finance/quoteSummary/AAPL", {.status = 429, .body = ""});
  support::LogCapture log;
  const auto result = run("financial AAPL estimates");
  EXPECT_EQ(result["count"], Value(0));
  EXPECT_THAT(result["data"]["error"].str(), HasSubstr("rate limiting"));
  EXPECT_FALSE(result.fields().contains("error"));
  EXPECT_TRUE(log.has("Error getting estimates for AAPL"));
}

// Here the service did answer, but with JSON the reader cannot use. That is reported at the top
// level, and "data" is missing altogether.
TEST_F(FinancialTest, AReplyOfAnotherShapeIsAnError) {
  yahoo.stub.on("GET", "/v10/finance/quoteSummary/AAPL", {.body = R"({"unexpected":true})"});
  const auto result = run("financial AAPL info");
  EXPECT_THAT(result["error"].str(), HasSubstr("was not understood"));
  EXPECT_EQ(result["count"], Value(0));
  EXPECT_FALSE(result.fields().contains("data"));
}

// News is the one report type whose failure gives no items, not an error record.
TEST_F(FinancialTest, GivesNoNewsWhenTheServiceFails) {
  // News has two sources, the stream and then the search, so both have to fail before the list is
  // empty.
  yahoo.stub.on("POST", "/xhr/ncp", {.status = 503, .body = ""});
  yahoo.stub.on("GET", "/v1/finance/search", {.status = 503, .body = ""});
  support::LogCapture log;
  const auto result = run("financial AAPL news");
  EXPECT_EQ(
      result,
      Value(Record{{"symbol", "AAPL"}, {"report_type", "news"}, {"data", List()}, {"count", 0}}));
  // The whole log is compared: one error line, naming the search that failed last, and none for
  // the stream that failed before it.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "ERROR Error getting news for AAPL: yahoo: HTTP 503 from search of AAPL"}));
}

// An item with null content is kept, with null fields but an empty description, while the
// advertisement entry is dropped. For "b" the empty summary gives way to the description "D", a
// provider that is plain text is accepted, and a null link stays null.
TEST_F(FinancialTest, FlattensNewsItemsWhoseContentIsMissingOrNull) {
  yahoo.stub.on("POST", "/xhr/ncp", {.body = R"({"data":{"tickerStream":{"stream":[
                   {"id":"a","content":null},
                   {"id":"b","content":{"title":"T","summary":"","description":"D",
                     "provider":"Wire","clickThroughUrl":null}},
                   {"id":"ad","ad":{"x":1}}]}}})"});
  const auto news = run("financial AAPL news")["data"];
  EXPECT_EQ(news, Value(List{Record{{"id", "a"},
                                    {"title", nullptr},
                                    {"description", ""},
                                    {"provider", nullptr},
                                    {"published", nullptr},
                                    {"link", nullptr}},
                             Record{{"id", "b"},
                                    {"title", "T"},
                                    {"description", "D"},
                                    {"provider", "Wire"},
                                    {"published", nullptr},
                                    {"link", nullptr}}}));
}

}  // namespace
}  // namespace tessaline::cmds

namespace tessaline::cmds {
namespace {

// These recordings hold few modules and write their numbers in the formatted shape, so the checks
// ask for plain number types as well as for values. What a missing module leads to differs by
// command: an empty record, a missing field or an error.
TEST_F(FinancialTest, CopesWithASummaryOfFewModulesInTheirFormattedShape) {
  SERVE_OR_SKIP("GET", "/v10/finance/quoteSummary/MSFT",
                "quoteSummary_MSFT_financialData_formatted.json");
  SERVE_OR_SKIP("GET", "/v10/finance/quoteSummary/AAPL",
                "quoteSummary_AAPL_holders_formatted.json");
  SERVE_OR_SKIP("GET", "/v7/finance/quote", "quote_AAPL_MSFT.json");
  // An empty result with a null error is a valid answer that holds no series, not a failed
  // request.
  yahoo.stub.on("GET", "/ws/fundamentals-timeseries/v1/finance/timeseries/MSFT",
                {.body = R"({"timeseries":{"result":[],"error":null}})"});
  support::LogCapture log;
  const auto info = run("financial MSFT info");
  EXPECT_EQ(info["count"], Value(1));
  EXPECT_TRUE(info["data"]["targetMeanPrice"].is<double>());
  EXPECT_EQ(info["data"]["symbol"], Value("MSFT"));
  EXPECT_TRUE(run("financial MSFT recommendations")["data"]["price_targets"]["mean"].number());
  // Without the estimate modules the data is an empty record, with no error inside it.
  EXPECT_EQ(run("financial MSFT estimates")["data"], Value(Record()));

  const auto ownership = run("financial AAPL ownership")["data"];
  EXPECT_EQ(ownership["major_holders"][3]["category"], Value("institutionsCount"));
  // Holder counts must stay whole numbers when unwrapped, whereas the target price above must be a
  // double.
  EXPECT_TRUE(ownership["major_holders"][3]["value"].is<std::int64_t>());
  EXPECT_TRUE(ownership["institutional_holders"]["Holder"]["0"].text());

  const auto consensus = run("consensus msft");
  EXPECT_TRUE(consensus["price_target"]["mean"].number());
  // The price target was found, so the command succeeds even though the ratings are missing; its
  // error is kept for the case where nothing was found.
  EXPECT_TRUE(consensus["analyst_ratings"].isNull());
  EXPECT_FALSE(run("earnings msft").fields().contains("quarterly"));
  EXPECT_EQ(run("preview msft")["error"], Value("No preview data available"));
}

}  // namespace
}  // namespace tessaline::cmds

namespace tessaline::cmds {
namespace {

// The stub never answers, so the command can end only by being cancelled from outside after 200
// ms.
TEST_F(FinancialTest, StopsAWaitingFetchWhenCancelled) {
  yahoo.stub.on("GET", "/v10/finance/quoteSummary/AAPL", support::StubReply::hanging());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(loop.run(withTimeout(200ms,
                                    [](host::State* state) -> Task<> {
                                      // The state arrives as a parameter because a coroutine
                                      // copies its parameters into its own frame; a capture would
                                      // live only as long as the lambda object.
                                      co_await state->buildAndRun("financial AAPL estimates");
                                    }(&state))),
               TimeoutError);
  // The transfer ends with the command, long before its own time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace tessaline::cmds
