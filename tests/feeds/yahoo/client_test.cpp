/*
 * Drives the Yahoo client against a stub server and its reply reader against literal or recorded
 * text. The client tests follow one path: register replies by method and path, make the call, then
 * check the value or exception that comes back and, in several, the requests the stub recorded.
 * Replies must be registered before the call that needs them. The last tests skip the network and
 * hand a body straight to readQuoteSummary, comparing what it keeps with a general parse, with a
 * literal record, or with a bound on memory.
 */
#include "feeds/yahoo/client.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/clock.h"
#include "base/files.h"
#include "base/json.h"
#include "feeds/yahoo/yahoo_stub.h"
#include "support/heap.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace feeds::yahoo {
namespace {

using ::testing::HasSubstr;
using testing::kCrumb;
using ::testing::Not;
using testing::YahooStub;

TEST(YahooClient, OpensASessionAndSendsItsCrumbAndCookie) {
  YahooStub yahoo;
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v10/finance/quoteSummary/AAPL",
                      "quoteSummary_AAPL_all_modules.json");
  const auto modules = yahoo.client().quoteSummary("AAPL", {"earningsTrend", "financialData"});

  // Wrapped numbers come back bare, and `{}` as null.
  const auto& trend = modules["earningsTrend"]["trend"][0];
  EXPECT_EQ(trend["earningsEstimate"]["avg"], Value(1.60796));
  EXPECT_EQ(trend["epsRevisions"]["upLast7days"], Value(0));
  EXPECT_TRUE(trend["epsRevisions"]["downLast90days"].isNull());

  const auto sent = yahoo.requestsTo("/v10/finance/quoteSummary/AAPL");
  // Stops the test here on a wrong count, since sent[0] below would read past an empty list.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].queryValue("crumb"), std::string(kCrumb));
  // The modules travel as one query value, joined by commas in the order the caller gave them.
  EXPECT_EQ(sent[0].queryValue("modules"), "earningsTrend,financialData");
  // value_or turns a missing header into an empty string, so its absence shows as a failed match
  // and not as a read of an empty optional.
  EXPECT_THAT(sent[0].header("Cookie").value_or(""), HasSubstr("secretcookie"));
  EXPECT_THAT(sent[0].header("User-Agent").value_or(""), HasSubstr("Mozilla"));
}

TEST(YahooClient, EncodesTheSymbolAsOnePathSegment) {
  YahooStub yahoo;
  // The caret becomes %5E and the slash %2F, so "^GSPC/.." stays one segment. With the slash left
  // bare, the symbol would add a segment of its own to the path.
  yahoo.stub.on("GET", "/v8/finance/chart/%5EGSPC%2F..",
                {.body = R"({"chart":{"result":[{"meta":{}}]}})"});
  // A symbol that is nothing but dots has them escaped too: left as they are, /v8/finance/chart/..
  // can be normalised to /v8/finance/ before it is sent.
  yahoo.stub.on("GET", "/v8/finance/chart/%2E%2E",
                {.body = R"({"chart":{"result":[{"meta":{}}]}})"});
  EXPECT_FALSE(yahoo.client().chart("^GSPC/..", {{"range", "5y"}}).isNull());
  EXPECT_FALSE(yahoo.client().chart("..", {}).isNull());
}

TEST(YahooClient, RenewsARefusedSessionOnce) {
  YahooStub yahoo;
  // Two replies for one path are served in the order they were registered: the refusal first, then
  // the quote.
  yahoo.stub.on("GET", "/v7/finance/quote", {.status = 401, .body = "{}"});
  yahoo.stub.on("GET", "/v7/finance/quote",
                {.body = R"({"quoteResponse":{"result":[{"symbol":"AAPL"}]}})"});
  EXPECT_EQ(yahoo.client().quote("AAPL")["symbol"], Value("AAPL"));
  // One crumb opens the session and a second follows the 401. The quote is likewise asked for
  // twice, refused and then repeated, and the caller sees just the good answer.
  EXPECT_EQ(yahoo.requestsTo("/v1/test/getcrumb").size(), 2u);
  EXPECT_EQ(yahoo.requestsTo("/v7/finance/quote").size(), 2u);
}

TEST(YahooClient, ReportsTooManyRequestsAsRateLimitingWithoutItsSecrets) {
  YahooStub yahoo;
  yahoo.stub.on("GET", "/v10/finance/quoteSummary/AAPL",
                {.status = 429, .body = "Too Many Requests"});
  // Set up at trace level and before the client is made, so the checks below also cover the most
  // detailed lines and those written while the session opens.
  support::LogCapture log(log::Level::trace);
  try {
    yahoo.client().quoteSummary("AAPL", {"financialData"});
    FAIL() << "no failure";
  } catch (const RateLimited& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("rate limiting"));
    EXPECT_THAT(failure.what(), Not(HasSubstr(std::string(kCrumb))));
  }
  for (const auto& line : log.lines()) {
    EXPECT_THAT(line, Not(HasSubstr(std::string(kCrumb))));
    EXPECT_THAT(line, Not(HasSubstr("secretcookie")));
  }
}

TEST(YahooClient, KeepsToTheWaitARateLimitAsksFor) {
  // Nothing passes this clock to the client, yet advancing it changes the client's answers. It is
  // declared first so that it is in place before the client exists and is destroyed after it.
  ManualClock clock{support::kTestStart};
  YahooStub yahoo;
  yahoo.stub.on("GET", "/v8/finance/chart/AAPL",
                {.status = 429, .headers = {{"Retry-After", "3600"}}});
  const auto client = yahoo.client();
  // Gives the failure's text, or "no failure" when the call succeeds, so both outcomes can go
  // through the same matcher.
  const auto failure = [&] {
    try {
      client.chart("AAPL", {});
    } catch (const RateLimited& limited) {
      return std::string(limited.what());
    }
    return std::string("no failure");
  };
  // Retry-After is in seconds: 3600 reads as 60 minutes. Half an hour later the client answers
  // from the remembered limit with the 30 minutes left, and the request count stays at 1.
  EXPECT_THAT(failure(), HasSubstr("wait 60 minutes"));
  clock.advance(std::chrono::minutes(30));
  EXPECT_THAT(failure(), HasSubstr("wait 30 minutes"));
  EXPECT_EQ(yahoo.requestsTo("/v8/finance/chart/AAPL").size(), 1u);
  // Exactly at the end of the hour the wait is over, so a second request goes out. The stub
  // repeats its last reply, and a new 60 minutes begin.
  clock.advance(std::chrono::minutes(30));
  EXPECT_THAT(failure(), HasSubstr("wait 60 minutes"));
  EXPECT_EQ(yahoo.requestsTo("/v8/finance/chart/AAPL").size(), 2u);
}

TEST(YahooClient, ARepliesOtherShapeIsNotUnderstood) {
  YahooStub yahoo;
  for (const auto* path :
       {"/v10/finance/quoteSummary/AAPL", "/v7/finance/quote", "/v8/finance/chart/AAPL",
        "/ws/fundamentals-timeseries/v1/finance/timeseries/AAPL", "/v1/finance/search"}) {
    // Valid JSON without the expected members. It has to raise an error, because an empty result
    // would look the same as an unknown symbol.
    yahoo.stub.on("GET", path, {.body = R"({"unexpected":true})"});
  }
  yahoo.stub.on("POST", "/xhr/ncp", {.body = R"({"unexpected":true})"});
  const auto client = yahoo.client();
  // The lambdas all have different types; std::function gives them one, so that a single loop can
  // run them.
  const std::function<void()> calls[] = {
      [&] { client.quoteSummary("AAPL", {"financialData"}); },
      [&] { client.quote("AAPL"); },
      [&] { client.chart("AAPL", {}); },
      [&] { client.timeseries("AAPL", {"annualTotalRevenue"}, 0, 1); },
      [&] { client.newsStream("AAPL"); },
      [&] { client.searchNews("AAPL", 4); },
  };
  for (const auto& call : calls) {
    try {
      call();
      // Unlike FAIL, this does not leave the test, so the remaining calls are still tried.
      ADD_FAILURE() << "read as no data";
    } catch (const UnreadableReply& failure) {
      EXPECT_THAT(failure.what(), HasSubstr("was not understood"));
    }
  }
}

TEST(YahooClient, GivesNothingForAnUnknownSymbol) {
  YahooStub yahoo;
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v10/finance/quoteSummary/NOPE",
                      "error_quoteSummary_unknown_symbol.json", 404);
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v8/finance/chart/NOPE", "error_chart_unknown_symbol.json",
                      404);
  // No 404 here, unlike the two above: the quote reply has to be recognised as empty from its
  // body. Its path does not name the symbol either.
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v7/finance/quote", "error_quote_unknown_symbol.json");
  const auto client = yahoo.client();
  // What stands for nothing differs by call: an empty record for the summary and the quote, null
  // for the chart.
  EXPECT_TRUE(client.quoteSummary("NOPE", {"financialData"}).empty());
  EXPECT_TRUE(client.chart("NOPE", {}).isNull());
  EXPECT_TRUE(client.quote("NOPE").empty());
}

TEST(YahooClient, NamesOtherFailuresAndMalformedReplies) {
  YahooStub yahoo;
  yahoo.stub.on("GET", "/v10/finance/quoteSummary/AAPL",
                {.status = 500,
                 .body = R"({"quoteSummary":{"error":{"code":"x","description":"it broke"}}})"});
  yahoo.stub.on("GET", "/v10/finance/quoteSummary/MSFT", {.body = "<html>"});
  const auto client = yahoo.client();
  // The inner catch checks the message and rethrows, so that EXPECT_THROW can still check that
  // something was thrown. Without the rethrow it would see no exception.
  EXPECT_THROW(
      {
        try {
          client.quoteSummary("AAPL", {"financialData"});
        } catch (const YahooError& failure) {
          EXPECT_THAT(failure.what(), HasSubstr("it broke"));
          throw;
        }
      },
      YahooError);
  EXPECT_THROW(client.quoteSummary("MSFT", {"financialData"}), YahooError);
  // This error body is not JSON and has no description to quote, so the message falls back on the
  // status and the name of the request.
  yahoo.stub.on("GET", "/v8/finance/chart/MSFT", {.status = 503, .body = "<html>busy</html>"});
  try {
    client.chart("MSFT", {});
    ADD_FAILURE() << "no failure";
  } catch (const YahooError& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("HTTP 503 from chart of MSFT"));
  }
}

TEST(YahooClient, TakesItsHostAndProxyFromTheEnvironment) {
  YahooStub yahoo;
  {
    // Names under .invalid never resolve, so the request can arrive only through the proxy. The
    // URL is plain http because over https a proxy is sent a CONNECT for the host and does not see
    // the path.
    support::ScopedEnv url("TESSALINE_YAHOO_URL", "http://yahoo.invalid");
    support::ScopedEnv proxy("HTTPS_PROXY", yahoo.stub.url(""));
    const auto options = ClientOptions::fromEnvironment();
    EXPECT_EQ(options.baseUrl, "http://yahoo.invalid");
    yahoo.stub.on("GET", "/v8/finance/chart/AAPL", {.body = R"({"chart":{"result":[{}]}})"});
    Client(options).chart("AAPL", {});
  }
  // Asked as a proxy, the stub sees the whole URL.
  const auto sent = yahoo.stub.requests();
  ASSERT_FALSE(sent.empty());
  // The last request is the one to look at, as those that open the session come before it.
  EXPECT_THAT(sent.back().target, HasSubstr("http://yahoo.invalid/v8/finance/chart/AAPL"));
}

TEST(YahooClient, ReadsTheNewsStreamWithoutAdvertisements) {
  YahooStub yahoo;
  YAHOO_SERVE_OR_SKIP(yahoo, "POST", "/xhr/ncp", "news_stream_AAPL.json");
  const auto items = yahoo.client().newsStream("AAPL");
  // Needed beside the loop, which would pass on an empty list without checking anything.
  EXPECT_FALSE(items.empty());
  for (const auto& item : items) EXPECT_TRUE(item["ad"].isNull());
  const auto sent = yahoo.requestsTo("/xhr/ncp");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].body, HasSubstr(R"("s":["AAPL"])"));
  EXPECT_EQ(sent[0].queryValue("queryRef"), "latestNews");
}

/// Each field of `kept` stands in `whole` as it is, items of lists in their places.
void expectKeptAsSent(const Value& kept, const Value& whole, const std::string& path) {
  // Traces pile up through the recursion, so a mismatch deep down is reported with its place, such
  // as institutionOwnership.ownershipList[3].position.
  SCOPED_TRACE(path);
  if (kept.is<Record>()) {
    ASSERT_TRUE(whole.is<Record>());
    // Walks the fields of `kept`, so a field dropped from `whole` goes unnoticed here. Lists are
    // stricter: a dropped item would shift the others, so their lengths must agree.
    for (const auto& field : kept.fields()) {
      expectKeptAsSent(field.value, whole[field.key], path + "." + field.key);
    }
  } else if (kept.is<List>()) {
    ASSERT_TRUE(whole.is<List>());
    ASSERT_EQ(kept.items().size(), whole.items().size());
    for (std::size_t at = 0; at < kept.items().size(); ++at) {
      expectKeptAsSent(kept.items()[at], whole.items()[at], fmt::format("{}[{}]", path, at));
    }
  } else {
    EXPECT_EQ(kept, whole);
  }
}

TEST(YahooClient, KeepsOfTheSummaryWhatTheTablesReadAsSent) {
  for (const auto* name :
       {"quoteSummary_AAPL_all_modules.json", "quoteSummary_AAPL_holders_formatted.json",
        "quoteSummary_MSFT_financialData_formatted.json"}) {
    SCOPED_TRACE(name);
    const auto file = support::samplePath(std::string("yahoo/") + name);
    if (!file) GTEST_SKIP() << "no recorded samples (TESSALINE_SAMPLES)";
    const auto body = readFile(*file);
    // The yardstick: the same body parsed into a full tree, with its wrapped numbers made bare
    // afterwards.
    const auto whole = unwrapNumbers(parseOutsideJson(body))["quoteSummary"]["result"][0];
    // Asks for each module the sample holds. The keys compare as lists, so the modules must also
    // come back in this order.
    const auto modules = whole.asRecord().keys();
    const auto kept = readQuoteSummary(body, modules, "quoteSummary of AAPL");
    ASSERT_EQ(kept.keys(), modules);
    for (const auto& module : kept) expectKeptAsSent(module.value, whole[module.key], module.key);
    // The company information keeps every scalar; a holder what its table shows.
    for (const auto& field : whole["financialData"].fields()) {
      if (!field.value.is<List>() && !field.value.is<Record>()) {
        EXPECT_EQ(kept["financialData"][field.key], field.value) << field.key;
      }
    }
    for (const auto& holder : kept["institutionOwnership"]["ownershipList"].items()) {
      EXPECT_EQ(holder.asRecord().keys(),
                (std::vector<std::string>{"reportDate", "organization", "pctHeld", "position",
                                          "value", "pctChange"}));
    }
    // A module no table reads comes whole.
    if (whole.asRecord().contains("price")) EXPECT_EQ(kept["price"], whole["price"]);
  }
  // A misshapen reply, and an unknown symbol beside the service's error.
  EXPECT_THROW(readQuoteSummary(R"({"quoteSummary": {"result": 3}})", {"price"}, "q"),
               UnreadableReply);
  EXPECT_THROW(readQuoteSummary(R"({"quoteSummary": {"result": [4]}})", {"price"}, "q"),
               UnreadableReply);
  // A missing value, then 2^64 - 1, which is past the largest signed 64-bit integer,
  // 9223372036854775807. The number is refused, not wrapped or rounded.
  for (const auto* broken :
       {R"({"quoteSummary": {"result": [{"price": }]}})",
        R"({"quoteSummary": {"result": [{"price": 18446744073709551615}]}})"}) {
    EXPECT_THROW(readQuoteSummary(broken, {"price"}, "q"), YahooError) << broken;
  }
  EXPECT_TRUE(
      readQuoteSummary(R"({"quoteSummary": {"result": null, "error": {"code": "Not Found"}}})",
                       {"price"}, "q")
          .empty());
}

TEST(YahooClient, KeepsEscapedNamesEmptyRecordsAndWrappersAsTheyStand) {
  const auto kept = readQuoteSummary(
      R"({"quoteSummary": {"result": [{"price": {"a\"b": {"raw": 1, "fmt": "1"}, "e": {}, )"
      R"("l": [1, {"raw": 2}], "w": {"raw": 3, "x": 4}}, "institutionOwnership": )"
      R"({"ownershipList": [{"organization": "A\\B \u00e9", "position": {"raw": 5, "fmt": "5"}, )"
      R"("maxAge": 1, "extra": {"raw": 6}, "value": {"fmt": "7"}}, {}]}, "unasked": [1]}]}})",
      {"price", "institutionOwnership"}, "quoteSummary of X");
  // {"raw": 1, "fmt": "1"} becomes 1, but `w` stays a record because `x` is more than a wrapper
  // holds. In the holder, `maxAge` and `extra` are dropped, and so is `value`, which has no `raw`.
  // The empty holder becomes null and keeps its place in the list.
  EXPECT_EQ(
      kept,
      (Record{{"price", Record{{"a\"b", 1},
                               {"e", Value()},
                               {"l", List{1, 2}},
                               {"w", Record{{"x", 4}, {"raw", 3}}}}},
              {"institutionOwnership",
               Record{{"ownershipList",
                       List{Record{{"organization", "A\\B é"}, {"position", 5}}, Value()}}}}}));
  try {
    // 1e400 is beyond a double, whose largest value is about 1.8e308. The error must name the
    // request by the label passed in.
    readQuoteSummary(R"({"quoteSummary": {"result": [{"price": {"a": 1e400}}]}})", {"price"},
                     "quoteSummary of X");
    ADD_FAILURE() << "read";
  } catch (const YahooError& failure) {
    EXPECT_THAT(failure.what(), HasSubstr("yahoo: the reply to the quoteSummary of X"));
  }
}

TEST(YahooClient, ReadsALargeSummaryIntoTheFiguresItKeeps) {
  // Twenty megabytes of holders, each of the shape the service sends.
  std::string body = R"({"quoteSummary": {"result": [{"institutionOwnership": {"ownershipList": [)";
  int holders = 0;
  while (body.size() < std::size_t{20} << 20) {
    if (holders > 0) body += ',';
    // Doubled braces are fmt's escape for a single one. Numbering the holders makes their figures
    // differ, so the last one can be told from the rest below.
    body += fmt::format(
        R"({{"maxAge": 1, "reportDate": {{"raw": 1711843200, "fmt": "2024-03-31"}}, )"
        R"("organization": "Holder number {}", "pctHeld": {{"raw": 0.0123, "fmt": "1.23%"}}, )"
        R"("position": {{"raw": {}, "fmt": "1.3B", "longFmt": "1,300,000,000"}}, )"
        R"("value": {{"raw": {}, "fmt": "228.7B"}}}})",
        holders, 1300000000 + holders, 228700000000 + holders);
    ++holders;
  }
  body += R"(]}}], "error": null}})";
  const auto size = body.size();
  // Asked first just to learn whether the peak can be measured here, before more work is done.
  if (!support::restartPeakResident()) GTEST_SKIP() << "the platform does not say";
  // What reading takes beside the body, which the process holds already: the reader's index and
  // the text of what is kept, then, the body let go, that text and the records of five members a
  // holder: with the body, under three times its size (a general tree took six and a half).
  // As a body comes from the network, with room past its end.
  std::string text;
  // Reserving first lets the assignment below reuse this buffer, which keeps the spare 64 bytes.
  text.reserve(size + 64);
  text = body;
  body = {};
  // Restarted once the text is ready, so that the peak reached while building it does not count.
  ASSERT_TRUE(support::restartPeakResident());
  const auto before = support::peakResidentBytes();
  // Moved in, not copied: a second copy of the body would alone take half of the allowance checked
  // below.
  const auto summary = readQuoteSummary(std::move(text), {"institutionOwnership"}, "quoteSummary");
  const auto most = support::peakResidentBytes();
  ASSERT_TRUE(before && most);
  const auto& list = summary["institutionOwnership"]["ownershipList"].items();
  ASSERT_EQ(list.size(), static_cast<std::size_t>(holders));
  // Holders count from 0, so the last is holders - 1. The 64-bit start keeps the sum in the type
  // the value is compared as.
  EXPECT_EQ(list.back()["position"], Value(std::int64_t{1300000000} + holders - 1));
  EXPECT_EQ(list.back()["organization"], Value(fmt::format("Holder number {}", holders - 1)));
  // Measures growth over the level before the call: for a body of about 21 million bytes, less
  // than about 42 million more.
  EXPECT_LT(*most - *before, 2 * size) << "for a reply of " << size << " bytes";
}

}  // namespace
}  // namespace feeds::yahoo
