/*
 * Checks the KPI digest in two stages: first its helpers on hand-made input, then the whole
 * kpiDigest command. parseKpiPeriods turns the period word into a count, and extractKpis picks
 * labelled rows out of a Statement, scaled for display. The command tests go through the
 * SampleService fixture, whose client reads from its stub, so a test can replace a single answer
 * and leave the rest as they are. Results are nested by statement kind, then "metrics", KPI name,
 * "values" and column heading. Failures come back as "error" text, either at the top or under the
 * kind concerned.
 */
#include "tessaline/cmds/fundamentals/kpi_digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sample_service.h"

namespace tessaline::cmds::fundamentals {
namespace {

using feeds::edgar::Statement;

// Case and outer blanks do not matter. ALL and P0 both give 0, while nullopt marks a word that is
// no period at all. A negative count such as p-2 passes through as -2, so the parser leaves range
// checks to its caller.
TEST(KpiDigest, PeriodWords) {
  for (const auto& [word, periods] :
       std::initializer_list<std::pair<const char*, std::optional<std::int64_t>>>{
           {"", std::nullopt},
           {" ALL ", 0},
           {"P0", 0},
           {"p1", 1},
           {"P4", 4},
           {"p00", 0},
           {"p-2", -2},
           {"p", std::nullopt},
           {"px", std::nullopt},
           {"4", std::nullopt},
           {"q4", std::nullopt}}) {
    EXPECT_EQ(parseKpiPeriods(word), periods) << word;
  }
}

TEST(KpiDigest, FirstQualifyingRowWins) {
  // One statement serves both kinds, since the kind passed to extractKpis decides which KPIs are
  // looked for. The near misses stand above the rows that are wanted: "Cost of revenue" before
  // "Total revenue", and the liabilities-and-equity sum before "Total liabilities". The equity
  // label has a typographic apostrophe, which must match too.
  Statement statement;
  statement.periods = {{.heading = "2024-12-31 (FY)"}, {.heading = "2023-12-31 (FY)"}};
  statement.rows = {
      {.label = "Cost of revenue", .cells = {1e6, 2e6}},
      {.label = "Total revenue", .cells = {1'234'500.0, std::nullopt}},
      {.label = "Total liabilities and stockholders' equity", .cells = {9e6, 9e6}},
      {.label = "Total liabilities", .cells = {5e6, 4e6}},
      {.label = "Total stockholders\u2019 equity", .cells = {4e6, 5e6}},
      {.label = "Diluted earnings per share", .cells = {1.25, 1.1}},
  };
  const auto income = extractKpis(statement, "IS", {0, 1});
  EXPECT_EQ(income["Revenue"]["values"]["2024-12-31 (FY)"], Value(1.234));  // ties to even
  // An empty cell leaves its heading out of the values instead of adding a null.
  EXPECT_FALSE(income["Revenue"]["values"].fields().contains("2023-12-31 (FY)"));
  // Per-share figures skip the division by a million: 1.1 stays 1.1, whereas liabilities of 5e6
  // become 5.0.
  EXPECT_EQ(income["EPS (Diluted)"]["unit"], Value("USD/share"));
  EXPECT_EQ(income["EPS (Diluted)"]["values"]["2023-12-31 (FY)"], Value(1.1));
  const auto balance = extractKpis(statement, "BS", {0});
  EXPECT_EQ(balance["Total Liabilities"]["values"]["2024-12-31 (FY)"], Value(5.0));
  EXPECT_EQ(balance["Total Equity"]["values"]["2024-12-31 (FY)"], Value(4.0));
}

TEST_F(SampleService, KpiDigestOfTheFacts) {
  // Symbol and kind are given in lower case, yet the result is keyed by "BS".
  const auto result = kpiDigest(client, "aapl", "bs", "p4");
  ASSERT_FALSE(result["BS"].fields().contains("error")) << result;
  EXPECT_EQ(result["BS"]["periods"].items().size(), 4u);
  EXPECT_EQ(result["BS"]["metrics"]["Total Assets"]["values"]["Q4 2023"], Value(352583.0));
  const auto income = kpiDigest(client, "AAPL", "IS", "all");
  EXPECT_EQ(income["IS"]["periods"].items().size(), 16u);
  EXPECT_EQ(income["IS"]["metrics"]["Revenue"]["values"]["Q4 2023"], Value(89498.0));
  // An unknown kind is refused as a whole, so the error stands at the top level and not under a
  // statement.
  EXPECT_EQ(kpiDigest(client, "AAPL", "XX", "")["error"],
            Value("Invalid kind 'XX'. Use IS, BS, CF, or omit for all."));
}

TEST_F(SampleService, KpiDigestTellsABrokenLinkbaseByName) {
  // Tesla's report is the one filing of its list, so the command reads that one.
  const std::string presentation =
      "/Archives/edgar/data/1318605/000131860524000001/tsla-20240630_pre.xml";
  for (const std::string body : {"", "<html><body>Please wait</body></html>"}) {
    SCOPED_TRACE(body);
    // The handler stays in the stub after this pass ends, so it captures its own copy of body.
    stub.on("GET", presentation, [body](const auto&) { return support::StubReply{.body = body}; });
    const auto said = kpiDigest(client, "TSLA", "IS", "")["IS"]["error"].str();
    EXPECT_THAT(said, ::testing::HasSubstr("tsla-20240630_pre.xml"));
    // A damaged file must not be reported in the words for a statement that is not there.
    EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("not available")));
  }
}

TEST_F(SampleService, KpiDigestAsksNothingBeforeARateLimitsWaitIsOver) {
  support::HttpStub server;
  // A separate client starts with no wait pending, and its own server counts only the requests of
  // this test.
  feeds::edgar::Client fresh{{.baseUrl = server.url(""), .identity = "Desk desk@example.com"}};
  server.on("GET", "/files/company_tickers.json",
            {.status = 429, .headers = {{"Retry-After", "60"}}});
  const auto result = kpiDigest(fresh, "AAPL", "", "");
  EXPECT_THAT(result.str(), ::testing::HasSubstr("wait 60 seconds"));
  // The empty kind asks for all three statements, yet the first 429 ends the whole command after
  // one request.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_THAT(kpiDigest(fresh, "AAPL", "IS", "").str(),
              ::testing::HasSubstr("ask again in 60 seconds"));
  // The count is still 1, so the second refusal came from the client's remembered wait and not
  // from the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(SampleService, KpiDigestOfOtherFilersLatestReports) {
  const auto tesla = kpiDigest(client, "TSLA", "", "");
  ASSERT_FALSE(tesla.fields().contains("error")) << tesla;
  // Fits the income statement and balance sheet only. The cash flow column is headed "(YTD)", so
  // it is read by its full path below.
  const auto quarter = [&](const char* kind, const char* kpi) {
    return tesla[kind]["metrics"][kpi]["values"]["2024-06-30 (Q2)"];
  };
  EXPECT_EQ(tesla["IS"]["period"], Value("2024-06-30"));
  EXPECT_EQ(quarter("IS", "Revenue"), Value(25500.0));
  EXPECT_EQ(quarter("IS", "Operating Income"), Value(1605.0));
  EXPECT_EQ(quarter("BS", "Total Assets"), Value(112832.0));
  // Not the intangible assets, whose concept is named "excluding goodwill".
  EXPECT_EQ(quarter("BS", "Goodwill"), Value(249.0));
  EXPECT_EQ(tesla["CF"]["metrics"]["Operating Cash Flow"]["values"]["2024-06-30 (YTD)"],
            Value(3854.0));

  const auto amazon = kpiDigest(client, "AMZN", "IS", "");
  const auto& year = amazon["IS"]["metrics"];
  EXPECT_EQ(year["Revenue"]["values"]["2022-12-31 (FY)"], Value(513983.0));
  // A loss keeps its sign, both in millions here and per share in the next check.
  EXPECT_EQ(year["Net Income"]["values"]["2022-12-31 (FY)"], Value(-2722.0));
  EXPECT_EQ(year["EPS (Diluted)"]["values"]["2022-12-31 (FY)"], Value(-0.27));
  EXPECT_EQ(year["EPS (Basic)"]["unit"], Value("USD/share"));
}

}  // namespace
}  // namespace tessaline::cmds::fundamentals
