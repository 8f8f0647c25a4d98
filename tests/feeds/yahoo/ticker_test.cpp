/*
 * Checks the tables and records a Ticker builds from Yahoo replies, with a loopback stub answering
 * in place of the service. Apart from the last test, which calls the word and table helpers
 * directly, a test registers replies on the stub, points a client at it and compares the shaped
 * result. A reply has to be registered before the Ticker call that fetches it. Some tests also
 * read back the requests the stub recorded, to check how often or with what query the client
 * asked. Tests that need a recorded sample skip when it is not at hand, while those with inline
 * JSON run regardless.
 */
#include "feeds/yahoo/ticker.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/number.h"
#include "feeds/yahoo/yahoo_stub.h"

namespace feeds::yahoo {
namespace {

using testing::YahooStub;

// One Ticker is used throughout, because the request count below depends on what that object has
// already fetched.
TEST(YahooTicker, ReadsEachModuleOnceForAllItsTables) {
  YahooStub yahoo;
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v10/finance/quoteSummary/AAPL",
                      "quoteSummary_AAPL_all_modules.json");
  Ticker ticker("AAPL", yahoo.client());
  const auto estimate = ticker.earningsEstimate();
  EXPECT_EQ(estimate.rows, (std::vector<std::string>{"0q", "+1q", "0y", "+1y"}));
  EXPECT_EQ(estimate.at(0, "avg"), Value(1.60796));
  EXPECT_EQ(estimate.at(0, "currency"), Value("USD"));
  EXPECT_EQ(ticker.epsTrend().at(0, "30daysAgo"), Value(1.67117));
  EXPECT_EQ(ticker.epsRevisions().at(0, "downLast30days"), Value(20));
  EXPECT_FALSE(ticker.revenueEstimate().empty());
  EXPECT_EQ(ticker.growthEstimates().at(0, "indexTrend"), Value(0.1459));
  // Five tables have been read by now, yet two requests are expected: the four estimate and EPS
  // tables share one reply, and growthEstimates adds the index figures. A table that fetched for
  // itself would raise the count.
  EXPECT_EQ(yahoo.requestsTo("/v10/finance/quoteSummary/AAPL").size(), 2u);  // trend, index

  const auto recommendations = ticker.recommendations();
  // This is an ASSERT because the next lines index into row 0, which would be meaningless on an
  // empty table.
  ASSERT_EQ(recommendations.rows.size(), 4u);
  EXPECT_EQ(recommendations.at(0, "period"), Value("0m"));
  EXPECT_EQ(recommendations.at(0, "strongBuy"), Value(7));

  const auto calendar = ticker.calendar();
  EXPECT_EQ(calendar["Earnings Low"], Value(1.5));
  EXPECT_EQ(calendar["Earnings Date"].items().size(), 2u);
  EXPECT_EQ(ticker.priceTargets().keys(),
            (std::vector<std::string>{"current", "high", "low", "mean", "median"}));
  EXPECT_EQ(ticker.majorHolders().at(3, "Value"), Value(6956));
  EXPECT_EQ(ticker.institutionalHolders().at(0, "Holder"), Value("Vanguard Group Inc"));
  EXPECT_EQ(ticker.earningsHistory().rows.front(), "2024-03-31");
}

TEST(YahooTicker, LaysTheQuoteOverTheCompanyInformation) {
  YahooStub yahoo;
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v10/finance/quoteSummary/AAPL",
                      "quoteSummary_AAPL_all_modules.json");
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v7/finance/quote", "quote_AAPL.json");
  // Both replies are registered, so the result is the company summary with the quote's fields
  // merged over it.
  const auto info = Ticker("AAPL", yahoo.client()).info();
  EXPECT_EQ(info["dividendYield"], Value(0.41));
  EXPECT_TRUE(info["sector"].text());
  EXPECT_TRUE(info["trailingEps"].number());
  EXPECT_TRUE(info["forwardPE"].number());

  // Without the quote, the summary's fraction is turned into the same percentage.
  YahooStub alone;
  // The second stub has no quote route, so info() has to manage with the summary alone. A fraction
  // of 0.0041 becomes 0.0041 * 100 = 0.41, the same figure the merged record gives above.
  YAHOO_SERVE_OR_SKIP(alone, "GET", "/v10/finance/quoteSummary/AAPL",
                      "quoteSummary_AAPL_all_modules.json");
  EXPECT_EQ(Ticker("AAPL", alone.client()).info()["dividendYield"], Value(0.41));
}

TEST(YahooTicker, AFigureSentAsTextMeansWhatTheNumberDoes) {
  // The arguments are pasted in as raw JSON, so the caller's own quotes decide whether a figure
  // arrives as a number or as text. The yield sits in a raw/fmt pair while marketCap and
  // trailingPE are bare, which covers both layouts. Doubled braces are fmt's escape for a single
  // one.
  const auto summaryWith = [](std::string_view yield, std::string_view cap) {
    return fmt::format(R"({{"quoteSummary": {{"result": [{{"summaryDetail": {{
        "dividendYield": {{"raw": {}, "fmt": "0.41%"}}, "marketCap": {}, "trailingPE": "31.5",
        "currency": "USD"}}}}], "error": null}}}})",
                       yield, cap);
  };
  const auto infoOf = [&](std::string_view yield, std::string_view cap) {
    YahooStub yahoo;
    yahoo.stub.on("GET", "/v10/finance/quoteSummary/AAPL", {.body = summaryWith(yield, cap)});
    // A 404 for the quote keeps its figures out of the result, so what is compared comes from the
    // summary built above.
    yahoo.stub.on("GET", "/v7/finance/quote", {.status = 404});
    return Ticker("AAPL", yahoo.client()).info();
  };
  const auto asNumbers = infoOf("0.0041", "3000000000000");
  const auto asTexts = infoOf(R"("0.0041")", R"("3000000000000")");
  EXPECT_EQ(asTexts["dividendYield"], Value(0.41));
  for (const char* key : {"dividendYield", "marketCap"}) {
    // The numeric form serves as the reference here, so the text form has to match it in type as
    // well as in amount.
    EXPECT_EQ(asTexts[key], asNumbers[key]) << key;
  }
  EXPECT_EQ(asTexts["trailingPE"], Value(31.5));
  // Conversion must not touch fields that hold words: the currency stays text in the same record
  // where trailingPE turned into 31.5.
  EXPECT_EQ(asTexts["currency"], Value("USD"));
  // A try block is used instead of EXPECT_THROW so that the message can be checked too. It has to
  // name the field, the module reply, the symbol and the text that failed. The market cap of 1 is
  // readable, which leaves the yield as the cause.
  try {
    infoOf(R"("n/a")", "1");
    ADD_FAILURE() << "a word was read as a figure";
  } catch (const UnreadableReply& error) {
    EXPECT_STREQ(error.what(),
                 "yahoo: the dividendYield in the quoteSummary of AAPL, 'n/a', was not understood");
  }

  // A statement's reported value, as text or as a number.
  YahooStub yahoo;
  yahoo.stub.on("GET", "/ws/fundamentals-timeseries/v1/finance/timeseries/AAPL", {.body = R"(
      {"timeseries": {"result": [{"meta": {"type": ["quarterlyTotalRevenue"]},
        "quarterlyTotalRevenue": [
          {"asOfDate": "2024-12-31", "currencyCode": "USD", "reportedValue": {"raw": "1.5e9"}},
          {"asOfDate": "2024-09-30", "currencyCode": "USD", "reportedValue": {"raw": 1.4e9}}]}],
        "error": null}})"});
  // The first point carries its raw value as the text \"1.5e9\" and the second as a number, and
  // both must come out as plain doubles in the order sent.
  const auto series = yahoo.client().timeseries("AAPL", {"quarterlyTotalRevenue"}, 0, 1);
  const auto& points = series.at("quarterlyTotalRevenue");
  EXPECT_EQ(points.at(0).reportedValue, 1.5e9);
  EXPECT_EQ(points.at(1).reportedValue, 1.4e9);
  EXPECT_EQ(points.at(0).asOfDate, "2024-12-31");
}

TEST(YahooTicker, ShapesStatementsNewestPeriodFirst) {
  YahooStub yahoo;
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/ws/fundamentals-timeseries/v1/finance/timeseries/AAPL",
                      "timeseries_AAPL_financials_quarterly.json");
  const auto statement = Ticker("AAPL", yahoo.client()).income(Frequency::quarterly);
  EXPECT_EQ(statement.currency, "USD");
  EXPECT_EQ(statement.table.columns.front(), "2024-12-31");
  EXPECT_EQ(statement.table.rows.front(), "Total Revenue");
  // Cells are addressed by row position and column name, so this reads Total Revenue for the
  // newest quarter.
  EXPECT_TRUE(statement.table.at(0, "2024-12-31").number());
  const auto sent = yahoo.requestsTo("/ws/fundamentals-timeseries/v1/finance/timeseries/AAPL");
  // The query lists the wanted series joined by commas, with the frequency as a prefix on the
  // names. An absent parameter becomes an empty string, which fails the match instead of reading
  // an empty optional.
  EXPECT_THAT(sent.at(0).queryValue("type").value_or(""),
              ::testing::StartsWith("quarterlyTotalRevenue,quarterlyOperatingRevenue"));
}

TEST(YahooTicker, MergesDividendsAndSplitsByExchangeDate) {
  YahooStub yahoo;
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v8/finance/chart/AAPL",
                      "chart_AAPL_daily_dividend_and_split.json");
  const auto actions = Ticker("AAPL", yahoo.client()).actions();
  // Rows run oldest first here, unlike the statements, whose newest period leads. The split and
  // the dividend fall on different dates, so each gives its own row.
  ASSERT_EQ(actions.rows, (std::vector<std::string>{"2020-08-31", "2020-11-06"}));
  EXPECT_EQ(actions.at(0, "Stock Splits"), Value(4.0));
  EXPECT_EQ(actions.at(1, "Dividends"), Value(0.205));
}

TEST(YahooTicker, ReadsIntradayBarsInTheExchangesZone) {
  YahooStub yahoo;
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v8/finance/chart/AAPL", "chart_AAPL_1m.json");
  // The reply without trading goes under another symbol's path, so one stub can serve both cases
  // side by side.
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v8/finance/chart/MSFT", "chart_AAPL_1m_no_trading.json");
  Ticker ticker("AAPL", yahoo.client());
  const auto bars = ticker.history("1d", "1m");
  ASSERT_EQ(bars.size(), 391u);
  EXPECT_EQ(bars.front().time.iso(), "2024-10-02T09:30:00-04:00");
  EXPECT_EQ(bars.front().volume, 1205461.0);
  // A minute without a close stays in the list as a bar with NaN, so it counts towards the 391.
  // Code that consumes the bars has to test for it.
  EXPECT_EQ(std::ranges::count_if(bars, [](const auto& bar) { return std::isnan(bar.close); }), 1);
  EXPECT_TRUE(Ticker("MSFT", yahoo.client()).history("1wk", "5m").empty());

  const auto sent = yahoo.stub.requests();
  // Indexing from 0 also shows that the chart requests come first, with no session request before
  // them. The one-day period travels as a range, while the week of five-minute bars is sent with
  // an explicit period1 and no range.
  EXPECT_EQ(sent[0].queryValue("range"), "1d");
  EXPECT_EQ(sent[1].queryValue("range"), std::nullopt);
  EXPECT_TRUE(sent[1].queryValue("period1"));
}

TEST(YahooTicker, TurnsTheHistorysSurpriseIntoAPercentageWithoutNoise) {
  YahooStub yahoo;
  // The failing POST forces earningsDates() to fall back on the earningsHistory module of the
  // summary.
  yahoo.stub.on("POST", "/v1/finance/visualization", {.status = 500, .body = "{}"});
  yahoo.stub.on("GET", "/v10/finance/quoteSummary/AAPL",
                {.body = R"({"quoteSummary": {"result": [{"earningsHistory": {"history": [
                   {"quarter": 1711843200, "epsActual": 1.53, "epsEstimate": 1.5,
                    "surprisePercent": 0.044099998},
                   {"quarter": 1719705600, "epsActual": 1.4, "epsEstimate": 1.1185,
                    "surprisePercent": 0.2517}]}}], "error": null}})"});
  const auto dates = Ticker("AAPL", yahoo.client()).earningsDates();
  ASSERT_EQ(dates.rows.size(), 2u);
  // The reply lists the older quarter first, but the table puts the newest on top, so 0.2517 lands
  // in row 0 as 25.17. Equality is exact, so stray binary digits from multiplying by 100 would
  // fail. The other row keeps 4.4099998, which rules out plain rounding to two decimals.
  EXPECT_EQ(dates.at(0, "Surprise(%)"), Value(25.17));
  EXPECT_EQ(dates.at(1, "Surprise(%)"), Value(4.4099998));
}

TEST(YahooTicker, FallsBackOnSearchNewsWhenTheStreamFails) {
  YahooStub yahoo;
  yahoo.stub.on("POST", "/xhr/ncp", {.status = 500, .body = "{}"});
  YAHOO_SERVE_OR_SKIP(yahoo, "GET", "/v1/finance/search", "search_AAPL_with_news.json");
  const auto news = Ticker("AAPL", yahoo.client()).news();
  ASSERT_FALSE(news.empty());
  // Search results must be reshaped into the nested content layout, so that callers read the same
  // keys whichever source answered.
  EXPECT_TRUE(news[0]["content"]["title"].text());
  EXPECT_TRUE(news[0]["content"]["clickThroughUrl"]["url"].text());
  EXPECT_TRUE(news[0]["content"]["pubDate"].text());
}

TEST(YahooTable, SplitsKeysIntoWordsAndConvertsMissingCells) {
  for (const auto& [key, words] : std::vector<std::pair<std::string, std::string>>{
           {"TotalRevenue", "Total Revenue"},
           {"BasicEPS", "Basic EPS"},
           {"EBITDA", "EBITDA"},
           {"PeRatio", "Pe Ratio"},
           {"NetIncomeFromContinuingAndDiscontinuedOperation",
            "Net Income From Continuing And Discontinued Operation"}}) {
    // A run of capitals stays together as one word: BasicEPS splits before EPS, and EBITDA is left
    // whole.
    EXPECT_EQ(splitWords(key), words);
  }
  Table table;
  table.addRow("a", Record{{"x", 1.5}});
  table.addRow("b", Record{{"y", kNaN}});
  // Row a has no y and row b has no x, while b's y is NaN. All three gaps become null, with
  // columns as the outer keys and rows as the inner ones.
  EXPECT_EQ(frameToRecord(table), (Record{{"x", Record{{"a", 1.5}, {"b", nullptr}}},
                                          {"y", Record{{"a", nullptr}, {"b", nullptr}}}}));
  // In contrast to frameToRecord, columnForm leaves the NaN cell as a double. The type is checked
  // because NaN does not compare equal to itself.
  EXPECT_TRUE(columnForm(table)["y"]["b"].is<double>());
}

}  // namespace
}  // namespace feeds::yahoo
