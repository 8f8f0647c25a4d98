#include "feeds/edgar/documents.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"
#include "support/heap.h"
#include "support/sandbox.h"

namespace feeds::edgar {
namespace {

std::optional<std::string> sampleText(const std::string& name) {
  const auto path = support::samplePath("edgar/" + name);
  if (!path || !std::filesystem::exists(*path)) return std::nullopt;
  return readFile(*path);
}

TEST(Form4, ReadsEachTransactionOfTheSamples) {
  struct Case {
    const char* file;
    const char* insider;
    const char* position;
    std::size_t count;
    InsiderTrade first;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"apple_2022-05-04.xml",
            "Adams Katherine L.",
            "SVP, GC and Secretary",
            7,
            {.date = "2022-05-04",
             .code = "S",
             .shares = 9136,
             .price = 159.94,
             .sharesAfter = 468198}},
           {"aar_2025-01-10.xml",
            "Garascia Jessica A.",
            "Senior VP, GC, CAO & Secretary",
            1,
            {.date = "2025-01-10",
             .code = "S",
             .shares = 1500,
             .price = 66.903,
             .sharesAfter = 37565}},
           {"snowflake_2022-12-13_with_derivatives.xml",
            "Scarpelli Michael",
            "Chief Financial Officer",
            7,
            {.date = "2022-12-13",
             .code = "M",
             .shares = 200000,
             .price = 8.88,
             .sharesAfter = 301097}},
       }) {
    const auto xml = sampleText(std::string("form4/") + c.file);
    if (!xml) GTEST_SKIP() << "no samples";
    const auto parsed = parseForm4(*xml);
    ASSERT_TRUE(parsed) << c.file;
    const auto& form = *parsed;
    ASSERT_EQ(form.trades.size(), c.count) << c.file;
    const auto& trade = form.trades.front();
    EXPECT_EQ(trade.insider, c.insider);
    EXPECT_EQ(trade.position, c.position);
    EXPECT_EQ(trade.date, c.first.date);
    EXPECT_EQ(trade.code, c.first.code);
    EXPECT_EQ(trade.shares, c.first.shares);
    EXPECT_EQ(trade.price, c.first.price);
    EXPECT_EQ(trade.sharesAfter, c.first.sharesAfter);
    EXPECT_DOUBLE_EQ(trade.value(), c.first.shares * c.first.price);
  }
  // Derivative rows come after the plain ones; a price given only as a footnote reads 0.
  const auto snowflake = parseForm4(*sampleText("form4/snowflake_2022-12-13_with_derivatives.xml"));
  ASSERT_TRUE(snowflake);
  EXPECT_TRUE(snowflake->trades.back().derivative);
  EXPECT_EQ(snowflake->trades.back().type(), "Exercise");
}

TEST(Form4, ZonedDatesMissingFieldsAndRoles) {
  const auto parsed = parseForm4(R"(<ownershipDocument>
  <reportingOwner><reportingOwnerId><rptOwnerName>Doe Jane</rptOwnerName></reportingOwnerId>
    <reportingOwnerRelationship><isDirector>1</isDirector><isTenPercentOwner>true</isTenPercentOwner>
    </reportingOwnerRelationship></reportingOwner>
  <nonDerivativeTable><nonDerivativeTransaction>
    <transactionDate><value>2024-03-01-05:00</value></transactionDate>
    <transactionCoding><transactionCode>G</transactionCode></transactionCoding>
    <transactionAmounts><transactionShares><value>10</value></transactionShares>
      <transactionPricePerShare><footnoteId id="F1"/></transactionPricePerShare></transactionAmounts>
  </nonDerivativeTransaction></nonDerivativeTable></ownershipDocument>)");
  ASSERT_TRUE(parsed);
  const auto& form = *parsed;
  ASSERT_EQ(form.trades.size(), 1u);
  EXPECT_EQ(form.trades[0].position, "Director, 10% Owner");
  EXPECT_EQ(form.trades[0].date, "2024-03-01");
  EXPECT_EQ(form.trades[0].price, 0.0);
  EXPECT_EQ(form.trades[0].sharesAfter, 0.0);
  EXPECT_EQ(form.trades[0].type(), "Gift");
  EXPECT_THROW(parseForm4("<ownershipDocument><issuer>"), SecError);
  // Another kind of document is no failure: there is simply no Form 4 in it.
  EXPECT_FALSE(parseForm4("<html/>"));
}

TEST(Report13F, ReadsCoverAndTableInDollars) {
  const auto cover = sampleText("13f/lts_one_2023-09-30_primary_doc.xml");
  const auto table = sampleText("13f/lts_one_2023-09-30_information_table.xml");
  if (!cover || !table) GTEST_SKIP() << "no samples";
  const auto report = parse13F(*cover, *table, false);
  EXPECT_EQ(report.manager, "LTS One Management LP");
  EXPECT_EQ(report.period, "2023-09-30");
  EXPECT_EQ(report.entryTotal, 14);
  EXPECT_EQ(report.valueTotal, 454'926'000.0);
  ASSERT_EQ(report.holdings.size(), 14u);
  EXPECT_EQ(report.holdings[0].cusip, "459506101");
  EXPECT_EQ(report.holdings[0].value, 154'405'000.0);
  EXPECT_EQ(report.holdings[0].shares, 2'265'000.0);
  EXPECT_EQ(report.holdings[1].issuer, "IRHYTHM TECHNOLOGIES INC");

  // Before 2023 values were in thousands.
  const auto older = sampleText("13f/baupost_2017-03-31_information_table.xml");
  const auto holdings = parseInformationTable(*older, true);
  EXPECT_EQ(holdings.at(0).issuer, "CHENIERE ENERGY INC");
  EXPECT_EQ(holdings.at(0).value, 1'027'004'000.0);
}

TEST(Report13F, MergesRowsAndComparesBothWays) {
  const auto table = [](std::string rows) {
    return "<ns:informationTable xmlns:ns=\"x\">" + rows + "</ns:informationTable>";
  };
  const auto row = [](const char* cusip, const char* value, const char* shares,
                      const char* putCall = "") {
    return fmt::format(
        "<ns:infoTable><ns:nameOfIssuer>I{}</ns:nameOfIssuer><ns:cusip>{}</ns:cusip><ns:value>{}</"
        "ns:value>"
        "<ns:shrsOrPrnAmt><ns:sshPrnamt>{}</ns:sshPrnamt></ns:shrsOrPrnAmt>{}</ns:infoTable>",
        cusip, cusip, value, shares,
        *putCall ? fmt::format("<ns:putCall>{}</ns:putCall>", putCall) : "");
  };
  Report13F now{.holdings = parseInformationTable(
                    table(row("A", "100", "10") + row("A", "50", "5") + row("A", "7", "1", "Put") +
                          row("N", "300", "30") + row("S", "20", "2")),
                    false)};
  ASSERT_EQ(now.holdings.size(), 4u);
  EXPECT_EQ(now.holdings[0].cusip, "N");
  EXPECT_EQ(now.holdings[1].value, 150.0);  // A's two rows, apart from its put
  Report13F before{
      .holdings = parseInformationTable(
          table(row("A", "100", "10") + row("S", "20", "2") + row("C", "80", "8")), false)};
  const auto changes = compareHoldings(now, before);
  ASSERT_EQ(changes.size(), 5u);
  const auto of = [&](const char* cusip, const char* putCall = "") {
    return *std::find_if(changes.begin(), changes.end(), [&](const HoldingChange& c) {
      return c.cusip == cusip && c.putCall == putCall;
    });
  };
  EXPECT_EQ(of("A").status, HoldingStatus::increased);
  EXPECT_DOUBLE_EQ(of("A").shareChangePercent, 50.0);
  EXPECT_EQ(of("N").status, HoldingStatus::increased);  // opened
  EXPECT_TRUE(std::isnan(of("N").shareChangePercent));
  EXPECT_EQ(of("C").status, HoldingStatus::decreased);  // sold out
  EXPECT_EQ(of("C").shares, 0.0);
  EXPECT_DOUBLE_EQ(of("C").valueChangePercent, -100.0);
  EXPECT_EQ(of("S").status, HoldingStatus::unchanged);
  EXPECT_EQ(of("A", "Put").status, HoldingStatus::increased);
}

TEST(Exhibits, ReadsAPageOfLooseTagsAndRefusesOneNestedPastReason) {
  const std::string row =
      "<tr><td>1<td>Annual report<td><a href=x>x.htm</a><td>10-K"
      "<tr><td>2<td>Consent<td>ex23.htm<td>EX-23<br><img src=y>";
  std::string loose = "<p><table><tr><th>Seq<th>Description<th>Document<th>Type";
  for (int i = 0; i < 2000; ++i) loose += row;
  const auto exhibits = parseExhibits(loose + "</table>");
  EXPECT_EQ(exhibits.size(), 2000u);
  EXPECT_EQ(exhibits[0].number, "EX-23");

  // The parser's time grows with the square of the depth: minutes, gigabytes, for a megabyte.
  // A slash does not close a <div>, nor an end tag what it does not name: both nest as deep.
  for (const char* step : {"<div>", "<div/>", "<div></span>"}) {
    std::string deep;
    for (int i = 0; i < 200'000; ++i) deep += step;
    EXPECT_THROW(parseExhibits(deep), SecError) << step;
  }
  // An end tag closes what it names and all left open inside it.
  std::string closed;
  for (int i = 0; i < 2000; ++i) closed += "<div><span><b></div>";
  EXPECT_NO_THROW(parseExhibits(closed));
}

TEST(Submissions, ReadsTheSamplesAndRefusesWhatLeavesTheFolder) {
  if (const auto json = sampleText("submissions_CIK0000320193.json")) {
    const auto submissions = parseSubmissions(*json, true, "CIK 320193");
    EXPECT_EQ(submissions.company.cik, 320193);
    EXPECT_EQ(submissions.company.name, "Apple Inc.");
    EXPECT_EQ(submissions.company.fiscalYearEnd, "0926");
    ASSERT_FALSE(submissions.filings.empty());
    EXPECT_EQ(submissions.filings[0].accession, "0001059235-26-000004");
    EXPECT_EQ(submissions.filings[0].primaryDocument, "xslF345X05/wk-form4_1772148856.xml");
    const auto tickers = parseTickers(*sampleText("company_tickers.json"));
    EXPECT_EQ(tickers.at("AAPL").cik, 320193);
    EXPECT_TRUE(tickers.contains("BRK-B"));
    // Every class of a company, its main one first.
    EXPECT_EQ(tickers.at("GOOG").tickers, (std::vector<std::string>{"GOOGL", "GOOG"}));
    const auto names = parseFolderIndex(*sampleText("filing_folder_index_apple_8-K.json"));
    EXPECT_NE(std::find(names.begin(), names.end(), "aapl-20241230.xsd"), names.end());
    const auto exhibits = parseExhibits(*sampleText("filing_index_page_10-K.html"));
    ASSERT_FALSE(exhibits.empty());
    EXPECT_TRUE(exhibits[0].number.starts_with("EX-"));
  }
  for (const char* name : {"../x.xml", "a/b.xml", "..", "", "a%2fb", "x.xml?y", "c:\\x"}) {
    EXPECT_FALSE(isPlainFileName(name)) << name;
  }
  EXPECT_TRUE(isPlainFileName("aapl-20230930_htm.xml"));
  const auto index =
      parseFolderIndex(R"({"directory":{"item":[{"name":"../../etc"},{"name":"ok.xml"}]}})");
  EXPECT_EQ(index, std::vector<std::string>{"ok.xml"});
  // A CIK beyond ten digits is no company.
  const auto tickers = parseTickers(
      R"({"0":{"cik_str":99999999999,"ticker":"BIG","title":"x"},"1":{"cik_str":"42","ticker":"ok","title":"y"}})");
  EXPECT_FALSE(tickers.contains("BIG"));
  EXPECT_EQ(tickers.at("OK").cik, 42);
  EXPECT_THROW(parseSubmissions(R"({"filings": {"recent": )", true, "CIK 7"), SecError);
}

TEST(Submissions, ColumnsOfOtherLengthsOrKindsRefuseTheList) {
  const auto page = [](std::string_view columns) {
    return fmt::format(R"({{"cik": "7", "name": "Seven", "filings": {{"recent": {{
        "accessionNumber": ["0000000007-25-000002", "0000000007-25-000001"], {}}}}}}})",
                       columns);
  };
  const auto failureOf = [](const std::string& text, bool firstPage = true) {
    try {
      parseSubmissions(text, firstPage, "Seven [7]");
    } catch (const SecError& error) {
      return std::string(error.what());
    }
    return std::string("read");
  };
  const std::pair<const char*, const char*> refused[] = {
      {R"("form": ["10-K"])", "its form holds 1 entries, its accessionNumber 2"},
      {R"("form": ["10-K", 57])", "entry 2 of its form is 57, where a text belongs"},
      {R"("primaryDocument": "a.htm")", "its primaryDocument is not a list"},
      {R"("isXBRL": [1, 2])", "entry 2 of its isXBRL is 2, where 0 or 1 belongs"},
      {R"("size": [10, "big"])", "entry 2 of its size is \"big\", where a size in bytes belongs"},
      {R"("size": [10, -1])", "entry 2 of its size is -1, where a size in bytes belongs"},
  };
  for (const auto& [columns, why] : refused) {
    EXPECT_EQ(failureOf(page(columns)),
              std::string("The SEC's submissions list of Seven [7] is not understood: ") + why);
  }
  // Numbers sent as text count as the numbers; a missing column leaves its fields empty.
  const auto read = parseSubmissions(
      page(R"("form": ["10-K", "4"], "isXBRL": ["1", true], "size": ["12", 5])"), true, "CIK 7");
  ASSERT_EQ(read.filings.size(), 2u);
  EXPECT_EQ(read.filings[1].form, "4");
  EXPECT_TRUE(read.filings[0].isXbrl && read.filings[1].isXbrl);
  EXPECT_EQ(read.filings[0].size, 12);
  EXPECT_EQ(read.filings[1].primaryDocument, "");
  // An older page names no company: the caller's name stands in.
  EXPECT_THAT(failureOf(R"({"accessionNumber": ["a"], "form": []})", false),
              ::testing::StartsWith("The SEC's submissions list of Seven [7] is not understood"));
}

TEST(Submissions, ALongListOfLongTextsIsRefusedBeforeItIsRead) {
  // Some 105 MB of texts: each may be kept and, with escapes, copied once more as it is read.
  const std::string document(5'000'000, 'x');
  std::string text = R"({"cik": "7", "name": "Seven", "filings": {"recent": {"accessionNumber": [)";
  text.reserve(std::size_t{106} << 20);
  for (int i = 0; i < 21; ++i) text += (i ? ",\"" : "\"") + document + '"';
  text += "]}}}";
  ASSERT_GT(text.size(), 104'000'000u);
  const bool measured = support::restartPeakResident();
  const auto start = support::peakResidentBytes();
  try {
    parseSubmissions(std::move(text), true, "Seven [7]");
    ADD_FAILURE() << "read whole";
  } catch (const SecError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith(
                                  "The SEC's submissions list of Seven [7] is too large to read"));
  }
  // Refused before it was read: nothing was made of it.
  if (const auto peak = support::peakResidentBytes(); measured && start && *peak > *start) {
    EXPECT_LT(*peak - *start, std::size_t{8} << 20);
  }
}

TEST(Submissions, ALongListTakesLessThanTwiceItsSizeBesideItsText) {
  // A hundred thousand filings, each of the columns the service sends.
  constexpr int kFilings = 100'000;
  const auto column = [](std::string_view name, const auto& item) {
    std::string text = fmt::format(R"("{}": [)", name);
    for (int i = 0; i < kFilings; ++i) text += (i ? "," : "") + item(i);
    return text + "]";
  };
  std::string body = R"({"cik": "7", "name": "Seven", "filings": {"recent": {)";
  body +=
      column("accessionNumber", [](int i) { return fmt::format(R"("0000000007-25-{:06d}")", i); });
  for (const char* name : {"filingDate", "reportDate"}) {
    body += ',' + column(name, [](int) { return std::string(R"("2025-02-26")"); });
  }
  for (const char* name : {"act", "fileNumber", "filmNumber", "items", "core_type"}) {
    body += ',' + column(name, [](int) { return std::string(R"("34")"); });
  }
  body += ',' + column("form", [](int i) { return std::string(i % 3 ? R"("4")" : R"("10-Q")"); });
  body += ',' + column("size", [](int i) { return std::to_string(5000 + i); });
  body += ',' + column("isXBRL", [](int i) { return std::to_string(i % 2); });
  body += ',' + column("primaryDocument",
                       [](int i) { return fmt::format(R"("xslF345X05/wk-form4_{}.xml")", i); });
  body += "}}}";
  const auto size = body.size();
  std::string text;
  text.reserve(size + 64);
  text = body;
  body = {};
  if (!support::restartPeakResident()) GTEST_SKIP() << "the platform does not say";
  const auto start = support::peakResidentBytes();
  const auto read = parseSubmissions(std::move(text), true, "Seven [7]");
  const auto peak = support::peakResidentBytes();
  ASSERT_TRUE(start && peak);
  ASSERT_EQ(read.filings.size(), static_cast<std::size_t>(kFilings));
  EXPECT_EQ(read.filings.back().accession, "0000000007-25-099999");
  EXPECT_EQ(read.filings.back().primaryDocument, "xslF345X05/wk-form4_99999.xml");
  EXPECT_EQ(read.filings[3].form, "10-Q");
  EXPECT_EQ(read.filings[3].size, 5003);
  EXPECT_TRUE(read.filings[3].isXbrl);
  EXPECT_EQ(read.filings[3].cik, 7);
  // With the text, which goes before the filings are made, under three times its size.
  EXPECT_LT(*peak - *start, 2 * size) << "for a list of " << size << " bytes";
}

}  // namespace
}  // namespace feeds::edgar
