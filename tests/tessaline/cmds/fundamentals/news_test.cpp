/*
 * Drives the news command through the YahooCommands fixture with stubbed Yahoo answers. Articles
 * are asked for by a POST to /xhr/ncp, and the failure tests also stub the search endpoint, so
 * that neither source can supply news. They keep two cases apart: an answer that cannot be
 * understood is an error, while sources that refuse the request leave an empty record and a
 * warning.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "tessaline/cmds/fundamentals/yahoo_commands.h"

namespace tessaline::cmds {
namespace {

using NewsTest = testing::YahooCommands;

TEST_F(NewsTest, NeedsASymbol) {
  // A missing symbol and a quoted blank one get the same usage error.
  for (const auto* line : {"news", "news '  '"}) {
    EXPECT_EQ(run(line), Value(errorRecord("Symbol is required. Usage: news <symbol>")));
  }
  // The symbol is checked before anything is sent.
  EXPECT_TRUE(yahoo.stub.requests().empty());
}

TEST_F(NewsTest, FlattensTheArticlesOfTheUpperCasedSymbol) {
  YAHOO_SERVE_OR_SKIP(yahoo, "POST", "/xhr/ncp", "news_stream_AAPL.json");
  // Only the first word is used: msft appears neither in the result nor in the symbol list of the
  // request body.
  const auto result = run("news aapl msft");
  EXPECT_EQ(result.fields().keys(),
            (std::vector<std::string>{"symbol", "source", "as_of", "articles", "count"}));
  EXPECT_EQ(result["symbol"], Value("AAPL"));
  EXPECT_EQ(result["source"], Value("yahoo"));
  // The size is cast because the count is compared as a signed 64-bit integer.
  EXPECT_EQ(result["count"], Value(static_cast<std::int64_t>(result["articles"].items().size())));
  const auto& first = result["articles"][0];
  EXPECT_EQ(first["provider"], Value("Yahoo Finance"));
  EXPECT_EQ(first["published"], Value("2025-10-29T20:33:56Z"));
  EXPECT_TRUE(first["summary"].truthy());
  // An article may come without a link, and then the field is present but null.
  EXPECT_TRUE(first["link"].isNull() || first["link"].text());
  EXPECT_THAT(yahoo.requestsTo("/xhr/ncp").at(0).body, ::testing::HasSubstr(R"(["AAPL"])"));
}

// An answer of another shape is no day without news.
TEST_F(NewsTest, FailsOnAnAnswerOfAnotherShape) {
  yahoo.stub.on("POST", "/xhr/ncp", {.body = R"({"unexpected":true})"});
  yahoo.stub.on("GET", "/v1/finance/search", {.body = R"({"unexpected":true})"});
  std::string said;
  // The failure may arrive as an error record or as an exception. Both end up in said, so the test
  // fixes the message and not the way it travels.
  try {
    said = run("news AAPL")["error"].str();
  } catch (const std::exception& failure) {
    said = failure.what();
  }
  EXPECT_THAT(said, ::testing::HasSubstr("was not understood"));
}

// The warning says why; the record is the one of a day without news.
TEST_F(NewsTest, WarnsOnceWhenNoNewsCouldBeRead) {
  yahoo.stub.on("POST", "/xhr/ncp", {.status = 503, .body = ""});
  yahoo.stub.on("GET", "/v1/finance/search", {.status = 429, .body = ""});
  // The capture must exist before the command runs, or the warning would be missed.
  support::LogCapture log;
  const auto result = run("news AAPL");
  EXPECT_EQ(result.fields().keys(),
            (std::vector<std::string>{"symbol", "source", "as_of", "count", "articles"}));
  EXPECT_EQ(result["count"], Value(0));
  EXPECT_EQ(result["articles"], Value(List()));
  // The whole log is compared, so a second line would fail the test. The warning carries the 429
  // of the search endpoint, not the 503 of the first one.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"WARNING [news] yahoo news read failed: yahoo is rate "
                                      "limiting requests (HTTP 429); try again in a minute"}));
}

}  // namespace
}  // namespace tessaline::cmds
