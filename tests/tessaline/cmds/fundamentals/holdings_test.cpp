/*
 * Checks two reports built from SEC filings: officers' trades from Form 4 documents and investment
 * managers' holdings from 13F reports. Both go from a company's list of submissions to the
 * documents in its archive folders, so the tests stub the list and the documents and then call the
 * report function. Many cases concern bad input: broken XML, figures too large or negative,
 * replies that are too long and a service that never answers. They pin which of these spoil one
 * document and which spoil the whole report.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/files.h"
#include "support/hostile.h"
#include "support/http_stub.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/cmds/fundamentals/investors.h"
#include "tessaline/cmds/fundamentals/officer_deals.h"

namespace tessaline::cmds::fundamentals {
namespace {

using ::testing::HasSubstr;

// An absent sample gives nothing instead of an error, so a test can skip itself where the
// recordings are not installed.
std::optional<std::string> sample(const std::string& name) {
  const auto path = support::samplePath("edgar/" + name);
  if (!path || !std::filesystem::exists(*path)) return std::nullopt;
  return readFile(*path);
}

// Each test gets a fresh stub and a client pointed at it. The stub has to be declared before the
// client, which takes its address while being built.
struct Service : ::testing::Test {
  ManualClock clock{support::kTestStart};
  support::HttpStub stub;
  feeds::edgar::Client client{{.baseUrl = stub.url(""), .identity = "Test Desk test@example.com"}};

  // Serves a company's list of submissions. The service's format is a set of parallel arrays, in
  // which position n of each array describes filing n, so the five strings have to grow together.
  // The texts go into the JSON unescaped and must not contain quotes or backslashes.
  void listFilings(
      int cik, const std::string& name,
      const std::vector<std::tuple<std::string, std::string, std::string, std::string>>& filings) {
    std::string accessions, forms, dates, reports, documents;
    for (const auto& [accession, form, date, document] : filings) {
      // Worked out before the accession is added, so it is empty for the first filing only and
      // then serves all five arrays.
      const auto comma = accessions.empty() ? "" : ",";
      accessions += fmt::format("{}\"{}\"", comma, accession);
      forms += fmt::format("{}\"{}\"", comma, form);
      dates += fmt::format("{}\"{}\"", comma, date);
      // The same date is used as filing date and report date, which is why the 13F tests pass the
      // end of the quarter here.
      reports += fmt::format("{}\"{}\"", comma, date);
      documents += fmt::format("{}\"{}\"", comma, document);
    }
    // The company number is padded to ten digits, so 7 is served as CIK0000000007; the doubled
    // braces stand for single ones in the JSON.
    stub.on(
        "GET", fmt::format("/submissions/CIK{:010d}.json", cik),
        {.body = fmt::format(
             R"({{"cik":"{}","name":"{}","filings":{{"recent":{{"accessionNumber":[{}],"form":[{}],
                "filingDate":[{}],"reportDate":[{}],"primaryDocument":[{}]}}}}}})",
             cik, name, accessions, forms, dates, reports, documents)});
  }
};

// A word of digits is a count, capped at 200; anything else, including a sign or a decimal point,
// falls back to 20. Zero stays 0, and the 23-digit number is capped at 200 instead of overflowing
// or falling back to the default.
TEST(OfficerDealsCount, DigitsOnlyUpTo200) {
  for (const auto& [word, count] : std::initializer_list<std::pair<const char*, std::size_t>>{
           {"", 20},
           {"50", 50},
           {"007", 7},
           {"200", 200},
           {"500", 200},
           {"0", 0},
           {"-5", 20},
           {"+5", 20},
           {"5.0", 20},
           {"ten", 20},
           {"99999999999999999999999", 200}}) {
    EXPECT_EQ(parseTradeCount(word), count) << word;
  }
}

TEST_F(Service, OfficerDealsReadsFormFourFilingsNewestFirst) {
  const auto apple = sample("form4/apple_2022-05-04.xml");
  if (!apple) GTEST_SKIP() << "no samples";
  stub.on("GET", "/files/company_tickers.json",
          {.body = R"({"0":{"cik_str":320193,"ticker":"AAPL","title":"Apple Inc."},
                        "1":{"cik_str":7,"ticker":"BRKN","title":"Broken Co"},
                        "2":{"cik_str":8,"ticker":"OTHR","title":"Other Co"}})"});
  // The newest filing holds cut-off XML and the older one is good, so trades can appear only if a
  // broken document is passed over and reading goes on.
  listFilings(
      320193, "Apple Inc.",
      {{"0000320193-22-000062", "4", "2022-05-06", "xslF345X03/broken.xml"},
       {"0000320193-22-000061", "4", "2022-05-04", "xslF345X03/wf-form4_165187623819106.xml"}});
  stub.on("GET", "/Archives/edgar/data/320193/000032019322000062/broken.xml",
          {.body = "<ownershipDocument><nonDer"});
  // The list names the document inside an "xslF345X03/" folder, but it is served without that
  // folder, so the reader has to strip the prefix to reach the raw XML.
  stub.on("GET", "/Archives/edgar/data/320193/000032019322000061/wf-form4_165187623819106.xml",
          {.body = *apple});
  const auto result = insiderTrades(client, "AAPL", 3);
  ASSERT_FALSE(result.fields().contains("error")) << result;
  // Three is the limit passed in, and the one good document is enough to fill it.
  EXPECT_EQ(result["count"], Value(3));
  const auto& first = result["trades"][0];
  EXPECT_EQ(first["transaction_type"], Value("Sale"));
  EXPECT_EQ(first["shares"], Value(9136));
  EXPECT_EQ(first["price"], Value(159.94));
  EXPECT_EQ(first["date"], Value("2022-05-04"));
  EXPECT_EQ(first["insider"], Value("Adams Katherine L."));
  EXPECT_EQ(first["remaining_shares"], Value(468198));

  // Every document failing is a failure, not a quiet "no trades", and the list was read.
  listFilings(7, "Broken Co",
              {{"0000000007-22-000001", "4", "2022-05-06", "broken.xml"},
               {"0000000007-22-000002", "4", "2022-05-05", "cut.xml"}});
  // The two documents fail in different ways, one with HTTP 500 and one with cut-off XML; the
  // message counts both but quotes only the first.
  stub.on("GET", "/Archives/edgar/data/7/000000000722000001/broken.xml", {.status = 500});
  stub.on("GET", "/Archives/edgar/data/7/000000000722000002/cut.xml",
          {.body = "<ownershipDocument><nonDer"});
  const auto failed = insiderTrades(client, "BRKN", 3);
  EXPECT_THAT(failed["error"].asText(),
              ::testing::StartsWith("None of the 2 Form 4 documents could be read; the first: "));
  EXPECT_THAT(failed["error"].asText(), HasSubstr("500"));
  // Filings without a Form 4 document are passed over: no trades, and no failure either.
  listFilings(8, "Other Co",
              {{"0000000008-22-000001", "4", "2022-05-06", ""},
               {"0000000008-22-000002", "4", "2022-05-05", "cover.xml"}});
  // An empty document name and a page whose root is not an ownership document both mean there is
  // no Form 4 to read, which is not counted as a failure.
  stub.on("GET", "/Archives/edgar/data/8/000000000822000002/cover.xml", {.body = "<html/>"});
  const auto other = insiderTrades(client, "OTHR", 3);
  EXPECT_FALSE(other.fields().contains("error")) << other;
  EXPECT_EQ(other["count"], Value(0));
  EXPECT_THAT(insiderTrades(client, "ZZZZ", 3)["error"].asText(),
              HasSubstr("Failed to get company ZZZZ: "));
}

// Two quarterly reports are compared. KEPT has 300 shares in both, NEW is only in the later one
// and GONE only in the earlier one, so GONE counts as reduced from 50 shares to none, a change of
// -100 percent.
TEST_F(Service, InvestorsShowsTheLatestReportAndItsChanges) {
  listFilings(1061768, "BAUPOST GROUP LLC/MA",
              {{"0001061768-17-000004", "13F-HR", "2017-06-30", "primary_doc.xml"},
               {"0001061768-17-000003", "13F-HR", "2017-03-31", "primary_doc.xml"}});
  for (
      const auto& [accession, period, table] :
      {std::tuple{
           "000106176817000004", "06-30-2017",
           R"(<informationTable><infoTable><nameOfIssuer>KEPT</nameOfIssuer><cusip>K</cusip><value>30</value>
                      <shrsOrPrnAmt><sshPrnamt>300</sshPrnamt></shrsOrPrnAmt></infoTable>
                      <infoTable><nameOfIssuer>NEW</nameOfIssuer><cusip>N</cusip><value>70</value>
                      <shrsOrPrnAmt><sshPrnamt>7</sshPrnamt></shrsOrPrnAmt></infoTable></informationTable>)"},
       std::tuple{
           "000106176817000003", "03-31-2017",
           R"(<informationTable><infoTable><nameOfIssuer>KEPT</nameOfIssuer><cusip>K</cusip><value>20</value>
                      <shrsOrPrnAmt><sshPrnamt>300</sshPrnamt></shrsOrPrnAmt></infoTable>
                      <infoTable><nameOfIssuer>GONE</nameOfIssuer><cusip>G</cusip><value>5</value>
                      <shrsOrPrnAmt><sshPrnamt>50</sshPrnamt></shrsOrPrnAmt></infoTable></informationTable>)"}}) {
    const std::string folder = fmt::format("/Archives/edgar/data/1061768/{}/", accession);
    // The name of the holdings table is not fixed, so the folder's index has to be read to find it
    // next to the cover page.
    stub.on(
        "GET", folder + "index.json",
        {.body =
             R"({"directory":{"item":[{"name":"primary_doc.xml"},{"name":"form13fInfoTable.xml"}]}})"});
    stub.on("GET", folder + "primary_doc.xml",
            {.body = fmt::format("<edgarSubmission><formData><coverPage><reportCalendarOrQuarter>{}"
                                 "</reportCalendarOrQuarter>"
                                 "<filingManager><name>Baupost Group "
                                 "LLC/MA</name></filingManager></coverPage><summaryPage>"
                                 "<tableEntryTotal>2</tableEntryTotal><tableValueTotal>100</"
                                 "tableValueTotal></summaryPage>"
                                 "</formData></edgarSubmission>",
                                 period)});
    stub.on("GET", folder + "form13fInfoTable.xml", {.body = table});
  }
  const auto top = investorsReport(client, "0001061768", "top", "1");
  ASSERT_FALSE(top.fields().contains("error")) << top;
  // The name comes from the report's cover page, not from the list of submissions, which spells it
  // in capitals.
  EXPECT_EQ(top["manager"], Value("Baupost Group LLC/MA"));
  // Leading zeros of the company number are dropped from the result, so both spellings lead to the
  // same manager.
  EXPECT_EQ(top["cik"], Value("1061768"));
  // The cover page writes the period as 06-30-2017; the result puts the year first.
  EXPECT_EQ(top["report_period"], Value("2017-06-30"));
  EXPECT_EQ(top["count"], Value(1));
  EXPECT_EQ(top["holdings"][0]["issuer"], Value("NEW"));  // largest value first
  EXPECT_EQ(top["holdings"][0]["value"], Value(70000));   // filed in thousands
  // 70 of the 30 + 70 in the table; the limit of one row does not change the base of the
  // percentage.
  EXPECT_EQ(top["holdings"][0]["pct_portfolio"], Value(70.0));

  // The view name may be written in either case, and the earlier report is fetched only to be
  // compared with, so its period comes back as "previous_period".
  const auto moved = investorsReport(client, "1061768", "Changes", "");
  ASSERT_FALSE(moved.fields().contains("error")) << moved;
  EXPECT_EQ(moved.fields().keys(),
            (std::vector<std::string>{"manager", "cik", "report_period", "increased", "unchanged",
                                      "reduced", "previous_period"}));
  EXPECT_EQ(moved["increased"]["items"][0]["issuer"], Value("NEW"));
  EXPECT_EQ(moved["reduced"]["items"][0]["share_change_pct"], Value(-100.0));
  EXPECT_EQ(moved["previous_period"], Value("2017-03-31"));

  EXPECT_EQ(investorsReport(client, " ", "", "")["error"],
            Value("CIK or ticker is required. Usage: investors <cik_or_ticker>"));
  // Eleven digits are still taken for a company number, not for a ticker, and the failed lookup
  // becomes an error record.
  EXPECT_THAT(investorsReport(client, "99999999999", "", "")["error"].asText(),
              HasSubstr("Failed to get company for CIK 99999999999: "));
}

TEST_F(Service, InvestorsRefusesAFigureNoFilingHolds) {
  listFilings(9, "Odd Capital",
              {{"0000000009-24-000001", "13F-HR", "2024-06-30", "primary_doc.xml"}});
  const std::string folder = "/Archives/edgar/data/9/000000000924000001/";
  stub.on("GET", folder + "index.json",
          {.body = R"({"directory":{"item":[{"name":"primary_doc.xml"},{"name":"t.xml"}]}})"});
  // The number of entries is passed as text so that forms such as "1e30" reach the parser as
  // written.
  const auto cover = [](std::string_view entries) {
    return fmt::format(
        "<edgarSubmission><formData><coverPage><filingManager><name>Odd</name></filingManager>"
        "</coverPage><summaryPage><tableEntryTotal>{}</tableEntryTotal></summaryPage></formData>"
        "</edgarSubmission>",
        entries);
  };
  const auto table = [](std::string_view value) {
    return fmt::format(
        "<informationTable><infoTable><cusip>C</cusip><value>{}</value></infoTable>"
        "</informationTable>",
        value);
  };
  support::StubReply coverReply{.body = cover("1")};
  support::StubReply tableReply;
  // The handlers capture the replies by reference, so assigning a new body below changes the next
  // answer without registering the path again. Both replies therefore have to outlive the
  // requests.
  stub.on("GET", folder + "primary_doc.xml", [&](const auto&) { return coverReply; });
  stub.on("GET", folder + "t.xml", [&](const auto&) { return tableReply; });
  // Fetches the index, cover and table afresh, so each call sees the bodies as they stand at that
  // moment.
  const auto report = [&] { return investorsReport(client, "9", "", ""); };

  // The value comes back as 2, not 2000: this 2024 filing is in dollars, unlike the 2017 one
  // above.
  tableReply.body = table("2.7");
  EXPECT_EQ(report()["holdings"][0]["value"], Value(2));  // dollars are cut, as ever
  tableReply.body = table("-5");
  // A negative value is let through, although a negative entry total or share count is refused.
  EXPECT_EQ(report()["holdings"][0]["value"], Value(-5));
  // Deep nesting is read without recursion: the row is still found.
  tableReply.body = "<informationTable>";
  // With 200,000 levels, a reader that calls itself for each level could run out of stack.
  for (int i = 0; i < 200'000; ++i) tableReply.body += "<n>";
  tableReply.body += "<infoTable><cusip>C</cusip><value>7</value></infoTable>";
  for (int i = 0; i < 200'000; ++i) tableReply.body += "</n>";
  tableReply.body += "</informationTable>";
  EXPECT_EQ(report()["holdings"][0]["value"], Value(7));

  // The 23 nines are read as a double, which is why the message shows 1e+23; 1e400 is beyond the
  // range of a double and becomes infinity. One such value makes the whole report an error, with
  // no partial list of holdings.
  for (const auto& [value, message] :
       {std::pair{"99999999999999999999999", "13F value of 1e+23 lies beyond 64 bits"},
        std::pair{"1e400", "13F value of inf is not a finite number"}}) {
    tableReply.body = table(value);
    support::LogCapture log;
    EXPECT_EQ(report(), Value(Record{{"error", message}})) << value;
    EXPECT_TRUE(log.has(std::string("[investors] Error formatting data: ") + message));
  }

  // The table is put back to a good value, so that only the cover page can cause the errors that
  // follow.
  tableReply.body = table("5");
  // Entry totals are stricter than values: 2.7 is refused here, not cut to 2. The messages quote
  // the text as filed, so 1e400 is not shown as infinity.
  for (const auto& [entries, message] :
       {std::pair{"1e30", "The 13F entry total of 1e30 lies beyond 64 bits"},
        std::pair{"-5", "The 13F entry total of -5 is negative"},
        std::pair{"2.7", "The 13F entry total of 2.7 is not a whole number"},
        std::pair{"1e400", "The 13F entry total of 1e400 is not a finite number"}}) {
    coverReply.body = cover(entries);
    EXPECT_EQ(report()["error"], Value(std::string("Failed to load 13F data: ") + message));
  }

  // 300 MB once decoded; this client stops at a megabyte.
  feeds::edgar::Client bounded{{.baseUrl = stub.url(""),
                                .identity = "Test Desk test@example.com",
                                .maxReply = std::size_t{1} << 20}};
  // The cover must be readable again, or the report would fail before it reaches the oversized
  // table.
  coverReply.body = cover("1");
  // Zeros compress to a tiny fraction of their size, so the limit has to be applied to the decoded
  // bytes while unpacking; checking the length of the transfer would let this reply through.
  tableReply = {.body = support::gzippedZeros(std::size_t{300} << 20),
                .headers = {{"Content-Encoding", "gzip"}}};
  EXPECT_THAT(investorsReport(bounded, "9", "", "")["error"].asText(),
              HasSubstr("longer than 1048576 bytes"));
}

TEST_F(Service, OfficerDealsCountsAShareCountNoFilingHoldsAsAFailedFiling) {
  stub.on("GET", "/files/company_tickers.json",
          {.body = R"({"0":{"cik_str":9,"ticker":"ODD","title":"Odd Co"}})"});
  listFilings(9, "Odd Co", {{"0000000009-24-000001", "4", "2024-06-30", "f4.xml"}});
  support::StubReply form;
  stub.on("GET", "/Archives/edgar/data/9/000000000924000001/f4.xml",
          [&](const auto&) { return form; });
  // Only the share count is filled in; the trade is still listed, so the other fields of a
  // transaction may be missing.
  const auto withShares = [](std::string_view shares) {
    return fmt::format(
        "<ownershipDocument><nonDerivativeTable><nonDerivativeTransaction><transactionAmounts>"
        "<transactionShares><value>{}</value></transactionShares></transactionAmounts>"
        "</nonDerivativeTransaction></nonDerivativeTable></ownershipDocument>",
        shares);
  };
  form.body = withShares("2.7");
  // As with 13F values, the fraction is cut off.
  EXPECT_EQ(insiderTrades(client, "ODD", 5)["trades"][0]["shares"], Value(2));
  for (const auto& [shares, message] :
       {std::pair{"1e30", "Form 4 share count of 1e+30 lies beyond 64 bits"},
        std::pair{"-5", "Form 4 share count of -5.0 is negative"},
        std::pair{"1e400", "Form 4 share count of inf is not a finite number"}}) {
    form.body = withShares(shares);
    // With a single document the message has its own wording, without the "None of the 2" count. A
    // negative count is refused here because a sale is told by the kind of transaction, not by the
    // sign.
    EXPECT_EQ(insiderTrades(client, "ODD", 5)["error"],
              Value(std::string("The Form 4 document could not be read: ") + message));
  }
  // 300 MB once decoded; this client stops at a megabyte.
  feeds::edgar::Client bounded{{.baseUrl = stub.url(""),
                                .identity = "Test Desk test@example.com",
                                .maxReply = std::size_t{1} << 20}};
  form = {.body = support::gzippedZeros(std::size_t{300} << 20),
          .headers = {{"Content-Encoding", "gzip"}}};
  // The limit belongs to the client, so it holds for Form 4 documents just as for 13F tables.
  EXPECT_THAT(insiderTrades(bounded, "ODD", 5)["error"].asText(),
              HasSubstr("longer than 1048576 bytes"));
}

// Four filings are listed and none of their documents ever answers. After the first time-out the
// reader gives up on the rest, since waiting for each would multiply the delay; an HTTP 500, by
// contrast, does not stop it from trying the next document.
TEST_F(Service, OfficerDealsAsksASilentServiceForOneFormFourOnly) {
  stub.on("GET", "/files/company_tickers.json",
          {.body = R"({"0":{"cik_str":9,"ticker":"ODD","title":"Odd Co"}})"});
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> filings;
  for (int n = 1; n <= 4; ++n) {
    // The zeros are written out by hand, so n has to stay a single digit: 1 gives
    // 0000000009-24-000001, and the folder below is the same number without dashes.
    const auto accession = fmt::format("0000000009-24-00000{}", n);
    filings.emplace_back(accession, "4", "2024-06-30", "f4.xml");
    stub.on("GET", fmt::format("/Archives/edgar/data/9/00000000092400000{}/f4.xml", n),
            support::StubReply::hanging());
  }
  listFilings(9, "Odd Co", filings);
  feeds::edgar::Client impatient{
      {.baseUrl = stub.url(""), .identity = "Test Desk test@example.com", .timeout = 100ms}};
  support::LogCapture log;
  // The singular wording shows that only the document really asked for is counted, not the four on
  // the list.
  EXPECT_THAT(insiderTrades(impatient, "ODD", 5)["error"].asText(),
              ::testing::StartsWith("The Form 4 document could not be read: SEC did not answer "
                                    "in time for "));
  std::size_t asked = 0;
  // The ticker and submissions requests do not start with /Archives, so only document fetches are
  // counted; each match adds 1.
  for (const auto& request : stub.requests()) asked += request.path.starts_with("/Archives");
  EXPECT_EQ(asked, 1u);
  EXPECT_TRUE(log.has("the later Form 4 documents were not asked for"));
}

}  // namespace
}  // namespace tessaline::cmds::fundamentals
