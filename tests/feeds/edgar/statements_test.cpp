/*
 * Checks that XBRL filings and company-facts JSON turn into the right income, balance and cash
 * flow statements. Input comes from sample files on disk or from small documents built in the
 * test. It goes through XbrlFiling::parse() or CompanyFacts::parse(), then statement() picks one
 * kind, and the tests look up rows by label or concept and compare cells column by column, newest
 * column first. Tests that need samples skip themselves when the files are absent, while the
 * hand-made ones run anywhere. Malformed and oversized inputs have to end in an XbrlError with a
 * telling message, and the last test bounds the memory that a large read takes.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/files.h"
#include "feeds/edgar/xbrl.h"
#include "support/heap.h"
#include "support/sandbox.h"

namespace feeds::edgar {
namespace {

using namespace std::chrono;

std::optional<std::string> sampleText(const std::string& name) {
  // Two things count as "no sample": no samples path at all, and a path whose file is not there.
  // Both give nullopt, which callers turn into a skip.
  const auto path = support::samplePath("edgar/" + name);
  if (!path || !std::filesystem::exists(*path)) return std::nullopt;
  return readFile(*path);
}

/// The filing's documents from the samples folder, or nothing without the samples.
std::optional<XbrlDocuments> sampleFiling(const std::string& folder, const std::string& stem) {
  // The instance alone decides whether the sample is present. The schema and both linkbases are
  // dereferenced without a check, so a sample folder that has the instance must hold those three
  // as well.
  auto instance = sampleText(folder + "/" + stem + "_htm.xml");
  if (!instance) return std::nullopt;
  XbrlDocuments documents{.instance = *instance,
                          .schema = *sampleText(folder + "/" + stem + ".xsd"),
                          .presentation = *sampleText(folder + "/" + stem + "_pre.xml"),
                          .labels = *sampleText(folder + "/" + stem + "_lab.xml")};
  // The summary is optional: without it the field keeps its default and the filing is still
  // returned.
  if (auto summary = sampleText(folder + "/FilingSummary.xml")) documents.filingSummary = *summary;
  return documents;
}

// Takes the first row with exactly this label, breakdown rows included. The pointer leads into
// statement.rows, so the statement must be a named variable that outlives it; null means no such
// label.
const StatementRow* rowNamed(const Statement& statement, std::string_view label) {
  const auto found = std::find_if(statement.rows.begin(), statement.rows.end(),
                                  [&](const StatementRow& row) { return row.label == label; });
  return found == statement.rows.end() ? nullptr : &*found;
}

// Searches by prefixed concept name, as in "us-gaap_Assets". The empty-axis condition leaves out
// breakdown rows, so the result is the line's own total even where members are listed below it.
// When a concept has several lines, the first one is returned.
const StatementRow* rowOf(const Statement& statement, std::string_view conceptName) {
  const auto found = std::find_if(
      statement.rows.begin(), statement.rows.end(),
      [&](const StatementRow& row) { return row.conceptName == conceptName && row.axis.empty(); });
  return found == statement.rows.end() ? nullptr : &*found;
}

/// As rowOf(), for a line the test reads at once: a missing one fails the test, not the run.
const StatementRow& lineOf(const Statement& statement, std::string_view conceptName) {
  const auto* row = rowOf(statement, conceptName);
  if (row == nullptr) throw std::runtime_error("no line " + std::string(conceptName));
  // The reference points into the statement's rows and is good only as long as the statement is.
  return *row;
}

// A period end is matched to the nearest nominal quarter end, not to the calendar quarter it falls
// in. With a year end of 30 September, 28 December 2024 is three days short of 31 December, the
// first quarter end after the 2024 year closed, and so is Q1 of 2025.
TEST(FiscalQuarter, CountsFromTheYearEndWithSlackForWeekYears) {
  const auto september = September / 30d;
  struct Case {
    Date end;
    int year;
    int quarter;
  };
  // The 2023 rows fall one day after the nominal ends: 1 October 2023 must still be Q4 of 2023 and
  // not open fiscal 2024, and 1 July 2023 must still be Q3.
  for (const auto& [end, year, quarter] : std::initializer_list<Case>{
           {2024y / December / 28d, 2025, 1},
           {2025y / March / 29d, 2025, 2},
           {2025y / June / 28d, 2025, 3},
           {2025y / September / 27d, 2025, 4},
           {2023y / October / 1d, 2023, 4},  // a 53-week year ends after its nominal date
           {2023y / July / 1d, 2023, 3},
       }) {
    const auto fiscal = fiscalQuarterOf(end, september);
    // The date is streamed into the message because the loop runs many cases through one line, and
    // the numbers alone would not tell which failed.
    EXPECT_EQ(fiscal.year, year) << isoDate(end);
    EXPECT_EQ(fiscal.quarter, quarter) << isoDate(end);
  }
  // A nominal end before the 28th, as the service writes a 52-week year's.
  EXPECT_EQ(fiscalQuarterOf(2025y / March / 29d, September / 27d).quarter, 2);
  // A June year end: a quarter ending in September opens the year that ends next June.
  EXPECT_EQ(fiscalQuarterOf(2024y / September / 30d, June / 30d).year, 2025);
  // September is the third month after a June year end, hence quarter 1, of the year that the
  // check above gives as 2025.
  EXPECT_EQ(fiscalQuarterOf(2024y / September / 30d, June / 30d).quarter, 1);
  // The year end itself belongs to the year it closes: the last day of December is quarter 4, not
  // quarter 1 of the next.
  EXPECT_EQ(fiscalQuarterOf(2024y / December / 31d, December / 31d).quarter, 4);
}

// One parse serves every statement asked for below, in three degrees of detail: segments brings in
// the notes' breakdowns, the default keeps those that the statement itself shows, and none leaves
// bare lines.
TEST(XbrlStatement, AnnualReportGivesTheReportedFigures) {
  const auto documents = sampleFiling("apple_10-K_2023-09-30", "aapl-20230930");
  if (!documents) GTEST_SKIP() << "no samples";
  const auto filing = XbrlFiling::parse(*documents);
  EXPECT_EQ(filing->documentType, "10-K");
  EXPECT_EQ(filing->fiscalYearFocus, 2023);

  const auto income = filing->statement(StatementKind::income, Breakdowns::segments);
  ASSERT_TRUE(income);
  // Asserted, not expected, because the lines below index up to periods[2]. An annual income
  // statement has three years, newest first.
  ASSERT_EQ(income->periods.size(), 3u);
  EXPECT_EQ(income->periods[0].heading, "2023-09-30 (FY)");
  EXPECT_EQ(income->periods[0].fiscalYear, 2023);
  EXPECT_EQ(income->periods[2].heading, "2021-09-25 (FY)");

  const auto* revenue =
      rowOf(*income, "us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax");
  ASSERT_TRUE(revenue);
  // Cells hold full dollars, so 383,285 million is written 383'285e6. Whole numbers of this size
  // are exact in a double, which is why plain equality works. A cell is an optional, and an empty
  // one fails the comparison too.
  EXPECT_EQ(revenue->cells[0], 383'285e6);
  EXPECT_EQ(lineOf(*income, "us-gaap_NetIncomeLoss").cells[0], 96'995e6);
  const auto* eps = rowOf(*income, "us-gaap_EarningsPerShareDiluted");
  ASSERT_TRUE(eps);
  // Equality here asks for the very double that the literal 6.13 gives, so the reader must round
  // decimal text correctly.
  EXPECT_EQ(eps->cells[0], 6.13);
  EXPECT_TRUE(eps->perShare);

  // Breakdowns follow their line, labelled by member, with the axis they come from.
  const auto iphone =
      std::find_if(income->rows.begin(), income->rows.end(),
                   [](const StatementRow& row) { return row.label.ends_with(" - iPhone"); });
  // The iterator is checked against end() with an assertion, since the next lines dereference it.
  ASSERT_NE(iphone, income->rows.end());
  EXPECT_EQ(iphone->axis, "ProductOrServiceAxis");
  EXPECT_EQ(iphone->cells[0], 200'583e6);
  // One side is an iterator and the other a pointer into the same vector, so both are turned into
  // row indexes before they are compared. The breakdown has to come somewhere after its line.
  EXPECT_GT(iphone - income->rows.begin(), revenue - income->rows.data());
  const auto americas = std::find_if(
      income->rows.begin(), income->rows.end(),
      [](const StatementRow& row) { return row.axis == "StatementBusinessSegmentsAxis"; });
  // Any row on the segments axis is enough; which segment it is does not matter here.
  EXPECT_NE(americas, income->rows.end());

  // Labels are unique, so a breakdown can be told from its line by label alone.
  std::set<std::string> labels;
  // insert() reports false in .second when the label was there already, so a repeated label fails
  // and is printed.
  for (const auto& row : income->rows) EXPECT_TRUE(labels.insert(row.label).second) << row.label;
  // The statement itself shows products and services; the notes' iPhone and segments are not
  // among its own lines.
  std::vector<std::string> own;
  // Without a second argument, statement() gives the breakdowns that the statement itself
  // presents, fewer than segments gave above.
  const auto ownLines = filing->statement(StatementKind::income);
  for (const auto& row : ownLines->rows) {
    // Only breakdown rows have an axis, so the list leaves out the lines themselves. The
    // comparison below ignores order but allows no extra and no missing member.
    if (!row.axis.empty()) own.push_back(row.label);
  }
  EXPECT_THAT(
      own, ::testing::UnorderedElementsAre("Net sales - Products", "Net sales - Services",
                                           "Cost of sales - Products", "Cost of sales - Services"));

  const auto balance = filing->statement(StatementKind::balance);
  ASSERT_TRUE(balance);
  // A balance sheet is filed for a day, not a span, yet its column gets the same "(FY)" heading as
  // the income statement of the year that ends then.
  EXPECT_EQ(balance->periods.at(0).heading, "2023-09-30 (FY)");
  EXPECT_EQ(lineOf(*balance, "us-gaap_Assets").cells[0], 352'583e6);

  const auto plain = filing->statement(StatementKind::income, Breakdowns::none);
  EXPECT_TRUE(std::none_of(plain->rows.begin(), plain->rows.end(),
                           [](const StatementRow& row) { return !row.axis.empty(); }));
  EXPECT_TRUE(filing->statement(StatementKind::cashFlow));
}

TEST(XbrlStatement, QuarterlyReportHasQuarterAndYearToDateColumns) {
  for (const auto& [folder, stem, quarterHeading, year] :
       {std::tuple{"apple_10-Q_2023-07-01", "aapl-20230701", "2023-07-01 (Q3)", 2023},
        std::tuple{"apple_10-Q_2025-03-29", "aapl-20250329", "2025-03-29 (Q2)", 2025}}) {
    // The skip returns from the whole test, so one missing sample also leaves out the cases after
    // it.
    const auto documents = sampleFiling(folder, stem);
    if (!documents) GTEST_SKIP() << "no samples";
    // The filing is a temporary that is gone after this line, so the statement must not refer to
    // anything the filing owns.
    const auto income = XbrlFiling::parse(*documents)->statement(StatementKind::income);
    ASSERT_TRUE(income) << folder;
    // Four columns: the quarter and the year to date, each for this year and for the year before.
    ASSERT_EQ(income->periods.size(), 4u) << folder;
    EXPECT_EQ(income->periods[0].heading, quarterHeading);
    EXPECT_EQ(income->periods[0].fiscalYear, year);
    EXPECT_EQ(income->periods[0].mark, PeriodMark::quarter);
    EXPECT_EQ(income->periods[1].mark, PeriodMark::yearToDate);
    // Both columns of the current year come first, so the third is already a year back: 2022 for
    // the report of July 2023.
    EXPECT_EQ(income->periods[2].fiscalYear, year - 1);
  }
}

TEST(XbrlStatement, OtherFilersReportsGiveTheirDocumentsFigures) {
  const auto amazon = sampleFiling("amazon_10-K_2022-12-31", "amzn-20221231");
  const auto tesla = sampleFiling("tesla_10-Q_2024-06-30", "tsla-20240630");
  if (!amazon || !tesla) GTEST_SKIP() << "no samples";
  const auto year = XbrlFiling::parse(*amazon)->statement(StatementKind::income, Breakdowns::none);
  ASSERT_TRUE(year);
  EXPECT_EQ(year->periods.at(0).heading, "2022-12-31 (FY)");
  // Every figure is written as a double, because the loop's list needs all its pairs to have one
  // type; an integer among them would not compile. The losses check that a negative value keeps
  // its sign in the cell.
  for (const auto& [conceptName, figure] :
       {std::pair{"us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax", 513'983e6},
        std::pair{"us-gaap_OperatingIncomeLoss", 12'248e6},
        std::pair{"us-gaap_NetIncomeLoss", -2'722e6},
        std::pair{"us-gaap_EarningsPerShareBasic", -0.27},
        std::pair{"us-gaap_EarningsPerShareDiluted", -0.27}}) {
    const auto* row = rowOf(*year, conceptName);
    ASSERT_TRUE(row) << conceptName;
    EXPECT_EQ(row->cells[0], figure) << conceptName;
  }
  // "Benefit (provision) for income taxes": the expense is shown negated.
  EXPECT_TRUE(lineOf(*year, "us-gaap_IncomeTaxExpenseBenefit").negated);
  // The net loss is a negative value as filed. The negated flag speaks only of how a line is to be
  // shown, so it stays off here.
  EXPECT_FALSE(lineOf(*year, "us-gaap_NetIncomeLoss").negated);

  const auto filing = XbrlFiling::parse(*tesla);
  const auto quarter = filing->statement(StatementKind::income, Breakdowns::none);
  ASSERT_TRUE(quarter);
  ASSERT_EQ(quarter->periods.size(), 4u);
  EXPECT_EQ(quarter->periods[0].heading, "2024-06-30 (Q2)");
  // Both columns end on the same day, so only the mark in the heading tells the three months from
  // the six.
  EXPECT_EQ(quarter->periods[1].heading, "2024-06-30 (YTD)");
  for (const auto& [conceptName, figure] :
       {std::pair{"us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax", 25'500e6},
        std::pair{"us-gaap_OperatingIncomeLoss", 1'605e6},
        std::pair{"us-gaap_NetIncomeLoss", 1'478e6},
        std::pair{"us-gaap_EarningsPerShareBasic", 0.46},
        std::pair{"us-gaap_EarningsPerShareDiluted", 0.42}}) {
    const auto* row = rowOf(*quarter, conceptName);
    ASSERT_TRUE(row) << conceptName;
    EXPECT_EQ(row->cells[0], figure) << conceptName;
  }
  // The filer's own label, though the heading above reads the same.
  EXPECT_EQ(lineOf(*quarter, "us-gaap_RevenueFromContractWithCustomerExcludingAssessedTax").label,
            "Revenues");
  const auto balance = filing->statement(StatementKind::balance, Breakdowns::none);
  ASSERT_TRUE(balance);
  // The whole vector is compared, which also fixes the number of columns at two: the balance at
  // the quarter's end, then the earlier one.
  EXPECT_EQ(lineOf(*balance, "us-gaap_DeferredCostsLeasingNetNoncurrent").cells,
            (std::vector<std::optional<double>>{5'541e6, 5'989e6}));
  const auto cash = filing->statement(StatementKind::cashFlow, Breakdowns::none);
  ASSERT_TRUE(cash);
  // In the same report the income statement opens with the quarter, but the cash flow statement
  // opens with the year to date, so column 0 does not mean the same span in each statement.
  EXPECT_EQ(cash->periods.at(0).heading, "2024-06-30 (YTD)");
  // Looked up by label because opening and closing cash can be two lines of one concept, and
  // rowOf() would return whichever comes first.
  EXPECT_EQ(
      rowNamed(*cash, "Cash and cash equivalents and restricted cash, end of period")->cells[0],
      15'354e6);
}

TEST(XbrlStatement, ComesFromTheSchemaWithoutFilingSummary) {
  // A hand-made filing: one role, its linkbases inside the schema, a prefix of the filer's own.
  const XbrlDocuments documents{.instance = R"(<?xml version="1.0"?>
<x:xbrl xmlns:x="http://www.xbrl.org/2003/instance" xmlns:g="http://fasb.org/us-gaap/2024"
        xmlns:d="http://xbrl.sec.gov/dei/2024" xmlns:m="http://www.xbrl.org/2003/instance">
  <x:context id="y"><x:entity><x:identifier scheme="s">1</x:identifier></x:entity>
    <x:period><x:startDate>2024-01-01</x:startDate><x:endDate>2024-12-31</x:endDate></x:period></x:context>
  <x:context id="q"><x:entity><x:identifier scheme="s">1</x:identifier></x:entity>
    <x:period><x:startDate>2024-10-01</x:startDate><x:endDate>2024-12-31</x:endDate></x:period></x:context>
  <x:unit id="usd"><x:measure>iso4217:USD</x:measure></x:unit>
  <d:DocumentType contextRef="y">10-K</d:DocumentType>
  <g:Revenues contextRef="y" unitRef="usd" decimals="-6">1000000</g:Revenues>
  <g:Revenues contextRef="y" unitRef="usd" decimals="-6">1000000</g:Revenues>
  <g:CostOfRevenue contextRef="y" unitRef="usd" decimals="-7">0</g:CostOfRevenue>
  <g:CostOfRevenue contextRef="y" unitRef="usd" decimals="-6">400000</g:CostOfRevenue>
  <g:Revenues contextRef="q" unitRef="usd" decimals="-6">300000</g:Revenues>
</x:xbrl>)",
                                .schema = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:l="http://www.xbrl.org/2003/linkbase"
           xmlns:k="http://www.w3.org/1999/xlink">
 <xs:annotation><xs:appinfo>
  <l:roleType roleURI="http://x.com/role/Ops"><l:definition>0002 - Statement - Statement of Earnings</l:definition></l:roleType>
  <l:roleType roleURI="http://x.com/role/Tax"><l:definition>0009 - Disclosure - Income Taxes</l:definition></l:roleType>
  <l:linkbase>
   <l:presentationLink k:role="http://x.com/role/Ops">
    <l:loc k:label="a" k:href="g.xsd#us-gaap_IncomeStatementAbstract"/>
    <l:loc k:label="r" k:href="g.xsd#us-gaap_Revenues"/>
    <l:loc k:label="c" k:href="g.xsd#us-gaap_CostOfRevenue"/>
    <l:presentationArc k:from="a" k:to="c" order="2"/>
    <l:presentationArc k:from="a" k:to="r" order="1"/>
   </l:presentationLink>
   <l:labelLink>
    <l:loc k:label="r" k:href="g.xsd#us-gaap_Revenues"/>
    <l:label k:label="rl" k:role="http://www.xbrl.org/2003/role/label">Sales</l:label>
    <l:labelArc k:from="r" k:to="rl"/>
   </l:labelLink>
  </l:linkbase>
 </xs:appinfo></xs:annotation>
</xs:schema>)"};
  // No filing summary is given, so the statement has to be found through the schema's role
  // definitions: "0002 - Statement - Statement of Earnings" names a statement of income, while the
  // role marked "Disclosure" does not.
  const auto income = XbrlFiling::parse(documents)->statement(StatementKind::income);
  ASSERT_TRUE(income);
  // A 10-K shows its years only; the repeated fact counts once, the most precise where it is
  // repeated rounded.
  ASSERT_EQ(income->periods.size(), 1u);
  // The instance states no fiscal year end, yet the full-year span is headed as a year. The
  // October to December context has a fact of its own, 300,000, which gets no column.
  EXPECT_EQ(income->periods[0].heading, "2024-12-31 (FY)");
  // The heading and two lines, sorted by the arcs' order attribute: the arc to the cost line is
  // written first but has order 2, so revenue with order 1 comes before it.
  ASSERT_EQ(income->rows.size(), 3u);
  // The label linkbase has no entry for this concept, so the name without its "us-gaap_" prefix
  // stands in. The same happens to the cost line below, while revenue has a label, "Sales".
  EXPECT_EQ(income->rows[0].label, "IncomeStatementAbstract");
  EXPECT_TRUE(income->rows[0].abstract);
  EXPECT_EQ(income->rows[1].label, "Sales");
  // The level counts arcs from the root of the presentation: the abstract is at the top and its
  // children are at 1.
  EXPECT_EQ(income->rows[1].level, 1);
  EXPECT_EQ(income->rows[1].cells[0], 1e6);
  EXPECT_EQ(income->rows[2].label, "CostOfRevenue");
  // The same fact is filed twice: 0 with decimals -7 and 400,000 with decimals -6. Rounded to ten
  // millions 400,000 is 0, so the two agree, and the more precise one must win although it comes
  // second.
  EXPECT_EQ(income->rows[2].cells[0], 400e3);
  // A statement the filing does not present gives an empty result, not an error.
  EXPECT_FALSE(XbrlFiling::parse(documents)->statement(StatementKind::balance));
}

/// A context of a hand-made instance, with one axis and member when given.
std::string contextXml(const char* id, const char* period, const char* member = nullptr) {
  // One word makes both names: "Vehicles" gives the dimension g:VehiclesAxis and the member
  // g:VehiclesMember. Without a member the segment is empty and the fact belongs to the line as a
  // whole.
  const auto segment =
      member
          ? fmt::format(
                R"(<x:segment><i:explicitMember dimension="g:{}Axis">g:{}Member</i:explicitMember></x:segment>)",
                member, member)
          : std::string();
  // The period goes in as ready XML, either one instant or a start and an end date. The prefixes
  // x, g and i are bound only by the root element that handmadeFiling() writes, so the fragment
  // has no meaning outside it.
  return fmt::format(R"(<x:context id="{}"><x:entity><x:identifier scheme="s">1</x:identifier>{}
      </x:entity><x:period>{}</x:period></x:context>)",
                     id, segment, period);
}

/// A hand-made filing of one statement: the instance's contexts and facts, and the locators and
/// arcs of its one presentation role, whose title names the statement.
XbrlDocuments handmadeFiling(const std::string& instanceBody, const std::string& title,
                             const std::string& presentation) {
  // All three arguments are pasted in as they are, without escaping, so they must be valid XML
  // already. Facts have to refer to the unit "usd", the only one declared. The linkbase sits
  // inside the schema and there are no labels, so the separate presentation and label documents
  // stay empty and rows are named by concept.
  return {.instance = fmt::format(R"(<?xml version="1.0"?>
<x:xbrl xmlns:x="http://www.xbrl.org/2003/instance" xmlns:g="http://fasb.org/us-gaap/2024"
        xmlns:d="http://xbrl.sec.gov/dei/2024" xmlns:i="http://xbrl.org/2006/xbrldi">
  <x:unit id="usd"><x:measure>iso4217:USD</x:measure></x:unit>
  {}
</x:xbrl>)",
                                  instanceBody),
          .schema = fmt::format(R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:l="http://www.xbrl.org/2003/linkbase"
           xmlns:k="http://www.w3.org/1999/xlink">
 <xs:annotation><xs:appinfo>
  <l:roleType roleURI="http://x.com/role/One"><l:definition>0002 - Statement - {}</l:definition></l:roleType>
  <l:linkbase><l:presentationLink k:role="http://x.com/role/One">{}</l:presentationLink></l:linkbase>
 </xs:appinfo></xs:annotation>
</xs:schema>)",
                                title, presentation)};
}

// The two arcs to one cash locator differ in their preferred label, and that decides which balance
// a column takes. With a start label, the quarter from 1 July takes 30 June's 140 and the nine
// months from 1 January take 31 December's 100. With an end label, both take 30 September's 170.
TEST(XbrlStatement, BalancesBelongToEveryColumnThatEndsOrStartsOnThem) {
  // A third quarter's cash flows over three and nine months: the closing cash ends both columns,
  // and each column opens on the balance of the day before it starts.
  const auto documents = handmadeFiling(
      contextXml("q", "<x:startDate>2024-07-01</x:startDate><x:endDate>2024-09-30</x:endDate>") +
          contextXml("n",
                     "<x:startDate>2024-01-01</x:startDate><x:endDate>2024-09-30</x:endDate>") +
          contextXml("opened", "<x:instant>2023-12-31</x:instant>") +
          contextXml("june", "<x:instant>2024-06-30</x:instant>") +
          contextXml("closed", "<x:instant>2024-09-30</x:instant>") + R"(
  <d:DocumentType contextRef="q">10-Q</d:DocumentType>
  <d:CurrentFiscalYearEndDate contextRef="q">--12-31</d:CurrentFiscalYearEndDate>
  <g:NetCashProvidedByUsedInOperatingActivities contextRef="q" unitRef="usd">30</g:NetCashProvidedByUsedInOperatingActivities>
  <g:NetCashProvidedByUsedInOperatingActivities contextRef="n" unitRef="usd">70</g:NetCashProvidedByUsedInOperatingActivities>
  <g:Cash contextRef="opened" unitRef="usd">100</g:Cash>
  <g:Cash contextRef="june" unitRef="usd">140</g:Cash>
  <g:Cash contextRef="closed" unitRef="usd">170</g:Cash>)",
      "Statement of Cash Flows", R"(
    <l:loc k:label="a" k:href="g.xsd#us-gaap_StatementOfCashFlowsAbstract"/>
    <l:loc k:label="c" k:href="g.xsd#us-gaap_Cash"/>
    <l:loc k:label="o" k:href="g.xsd#us-gaap_NetCashProvidedByUsedInOperatingActivities"/>
    <l:presentationArc k:from="a" k:to="c" order="1" preferredLabel="http://www.xbrl.org/2003/role/periodStartLabel"/>
    <l:presentationArc k:from="a" k:to="o" order="2"/>
    <l:presentationArc k:from="a" k:to="c" order="3" preferredLabel="http://www.xbrl.org/2003/role/periodEndLabel"/>)");
  const auto cash = XbrlFiling::parse(documents)->statement(StatementKind::cashFlow);
  ASSERT_TRUE(cash);
  // Five contexts give only two columns: the three instants supply opening and closing balances
  // and make no column of their own.
  ASSERT_EQ(cash->periods.size(), 2u);
  EXPECT_EQ(cash->periods[0].heading, "2024-09-30 (Q3)");
  EXPECT_EQ(cash->periods[1].heading, "2024-09-30 (YTD)");
  // One abstract, opening cash, operating cash and closing cash. The cash concept fills two rows
  // because two arcs lead to it with different labels.
  ASSERT_EQ(cash->rows.size(), 4u);
  using Cells = std::vector<std::optional<double>>;
  EXPECT_EQ(cash->rows[1].cells, (Cells{140.0, 100.0}));  // opening cash
  // A flow is matched on its full span, so the two columns differ although they end on the same
  // day.
  EXPECT_EQ(cash->rows[2].cells, (Cells{30.0, 70.0}));
  EXPECT_EQ(cash->rows[3].cells, (Cells{170.0, 170.0}));  // closing cash
}

TEST(XbrlStatement, ALinkbaseThatLoopsIsWalkedInBoundedTime) {
  // Each line points back at the other twice: a walk of every path would take 2^64 steps.
  const auto documents = handmadeFiling(contextXml("y", "<x:instant>2024-12-31</x:instant>") + R"(
  <d:DocumentType contextRef="y">10-K</d:DocumentType>
  <d:CurrentFiscalYearEndDate contextRef="y">--12-31</d:CurrentFiscalYearEndDate>
  <g:Assets contextRef="y" unitRef="usd">500</g:Assets>
  <g:Cash contextRef="y" unitRef="usd">70</g:Cash>)",
                                        "Balance Sheets", R"(
    <l:loc k:label="a" k:href="g.xsd#us-gaap_StatementOfFinancialPositionAbstract"/>
    <l:loc k:label="t" k:href="g.xsd#us-gaap_Assets"/>
    <l:loc k:label="c" k:href="g.xsd#us-gaap_Cash"/>
    <l:presentationArc k:from="a" k:to="t" order="1"/>
    <l:presentationArc k:from="t" k:to="c" order="1"/>
    <l:presentationArc k:from="t" k:to="c" order="2"/>
    <l:presentationArc k:from="c" k:to="t" order="1"/>
    <l:presentationArc k:from="c" k:to="t" order="2"/>)");
  // Nothing here measures time: a walk without a bound would show as a test that does not finish.
  const auto balance = XbrlFiling::parse(documents)->statement(StatementKind::balance);
  ASSERT_TRUE(balance);
  // Only an upper limit is set. The abstract and the two lines make three rows, which leaves room
  // for one repeat, and which row that is stays open.
  EXPECT_LE(balance->rows.size(), 4u);
}

// The presentation lists the vehicles axis but no segment axis, and that decides what a line may
// borrow. A value filed only for a member of a listed axis can fill the line itself; one filed
// only on an unlisted axis cannot.
TEST(XbrlStatement, LinesShowWhatTheirStatementShows) {
  // A balance sheet whose table has an axis of its own: one line is filed for one of its
  // members alone; another line is filed only on an axis of the notes; treasury stock is shown
  // negated.
  const auto documents =
      handmadeFiling(contextXml("y", "<x:instant>2024-12-31</x:instant>") +
                         contextXml("v", "<x:instant>2024-12-31</x:instant>", "Vehicles") +
                         contextXml("s", "<x:instant>2024-12-31</x:instant>", "Segment") + R"(
  <d:DocumentType contextRef="y">10-K</d:DocumentType>
  <d:CurrentFiscalYearEndDate contextRef="y">--12-31</d:CurrentFiscalYearEndDate>
  <g:Assets contextRef="y" unitRef="usd">500</g:Assets>
  <g:LeasedVehicles contextRef="v" unitRef="usd">55</g:LeasedVehicles>
  <g:Goodwill contextRef="s" unitRef="usd">20</g:Goodwill>
  <g:TreasuryStockValue contextRef="y" unitRef="usd">7</g:TreasuryStockValue>)",
                     "Balance Sheets", R"(
    <l:loc k:label="a" k:href="g.xsd#us-gaap_StatementOfFinancialPositionAbstract"/>
    <l:loc k:label="t" k:href="g.xsd#us-gaap_StatementTable"/>
    <l:loc k:label="x" k:href="g.xsd#us-gaap_VehiclesAxis"/>
    <l:loc k:label="m" k:href="g.xsd#us-gaap_VehiclesMember"/>
    <l:loc k:label="i" k:href="g.xsd#us-gaap_StatementLineItems"/>
    <l:loc k:label="v" k:href="g.xsd#us-gaap_LeasedVehicles"/>
    <l:loc k:label="g" k:href="g.xsd#us-gaap_Goodwill"/>
    <l:loc k:label="r" k:href="g.xsd#us-gaap_TreasuryStockValue"/>
    <l:loc k:label="s" k:href="g.xsd#us-gaap_Assets"/>
    <l:presentationArc k:from="a" k:to="t" order="1"/>
    <l:presentationArc k:from="t" k:to="x" order="1"/>
    <l:presentationArc k:from="x" k:to="m" order="1"/>
    <l:presentationArc k:from="t" k:to="i" order="2"/>
    <l:presentationArc k:from="i" k:to="v" order="1"/>
    <l:presentationArc k:from="i" k:to="g" order="2"/>
    <l:presentationArc k:from="i" k:to="r" order="3" preferredLabel="http://www.xbrl.org/2009/role/negatedLabel"/>
    <l:presentationArc k:from="i" k:to="s" order="4"/>)");
  const auto filing = XbrlFiling::parse(documents);
  const auto plain = filing->statement(StatementKind::balance, Breakdowns::none);
  ASSERT_TRUE(plain);
  // The three contexts share one date and differ only by member, so they must fold into a single
  // column.
  ASSERT_EQ(plain->periods.size(), 1u);
  EXPECT_EQ(lineOf(*plain, "us-gaap_LeasedVehicles").cells[0], 55.0);
  // The line is still there, since lineOf() would throw without it; only its cell is empty. The 20
  // filed for the segment must not pass for the company's total.
  EXPECT_FALSE(lineOf(*plain, "us-gaap_Goodwill").cells[0]);
  const auto* treasury = rowOf(*plain, "us-gaap_TreasuryStockValue");
  // The flag and the value are kept apart: the flag says that the line is shown with its sign
  // turned, and the cell keeps the 7 that was filed. Whoever prints the row has to apply the flag.
  EXPECT_TRUE(treasury->negated);
  EXPECT_EQ(treasury->cells[0], 7.0);  // as filed
  EXPECT_FALSE(lineOf(*plain, "us-gaap_Assets").negated);
  // The notes' member is no line of the statement, and the statement's own member, shown on its
  // line already, is not repeated.
  const auto detailed = filing->statement(StatementKind::balance, Breakdowns::own);
  std::vector<std::string> breakdowns;
  // Rows with an axis are the breakdowns. The vehicles member could be one, but its 55 already
  // stands on the line, so nothing is left to list.
  for (const auto& row : detailed->rows) {
    if (!row.axis.empty()) breakdowns.push_back(row.label);
  }
  EXPECT_THAT(breakdowns, ::testing::IsEmpty());
}

/// The documents of a sample folder whose files are named as given; nothing without the samples.
std::optional<XbrlDocuments> namedFiling(const std::string& folder, const std::string& instance,
                                         const std::string& stem, bool withSchema = true) {
  // Here the instance's file name is given in full, for filings where it does not follow from the
  // stem as in sampleFiling(). As there, the instance decides whether the sample exists, and the
  // linkbases must come with it.
  auto text = sampleText(folder + "/" + instance);
  if (!text) return std::nullopt;
  return XbrlDocuments{.instance = *text,
                       .schema = withSchema ? *sampleText(folder + "/" + stem + ".xsd") : "",
                       .presentation = *sampleText(folder + "/" + stem + "_pre.xml"),
                       .labels = *sampleText(folder + "/" + stem + "_lab.xml")};
}

// Lists the statement's own lines in the order shown, without headings and breakdowns. Repeats are
// kept, so a caller can tell whether a line appears twice.
std::vector<std::string> conceptsOf(const Statement& statement) {
  std::vector<std::string> names;
  for (const auto& row : statement.rows) {
    if (!row.abstract && row.axis.empty()) names.push_back(row.conceptName);
  }
  return names;
}

TEST(XbrlStatement, LinesKeepTheFilingsOrderWhateverLocatorsItUses) {
  // Every arc of this presentation has locators of its own, several for one abstract.
  const auto documents =
      namedFiling("unp_10-K_2012-12-31", "unp-20121231.xml", "unp-20121231", false);
  if (!documents) GTEST_SKIP() << "no samples";
  // The schema was left out on purpose, so the income statement has to be recognised without any
  // role definitions.
  const auto income = XbrlFiling::parse(*documents)->statement(StatementKind::income);
  ASSERT_TRUE(income);
  const auto names = conceptsOf(*income);
  ASSERT_GE(names.size(), 6u);
  EXPECT_EQ(names.front(), "us-gaap_CargoAndFreightRevenue");
  // A name that is not found gets the index names.size(), so the checks below cannot pass by
  // accident: if net income were missing, basic earnings would need an index one past that, which
  // no name can have.
  const auto at = [&](std::string_view name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(at("us-gaap_OperatingIncomeLoss"), at("us-gaap_NetIncomeLoss"));
  EXPECT_EQ(at("us-gaap_EarningsPerShareBasic"), at("us-gaap_NetIncomeLoss") + 1);
  EXPECT_EQ(at("us-gaap_EarningsPerShareDiluted"), at("us-gaap_NetIncomeLoss") + 2);
  EXPECT_EQ(at("us-gaap_WeightedAverageNumberOfSharesOutstandingBasic"),
            at("us-gaap_NetIncomeLoss") + 3);
  // Each line once, however many locators reach it.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(lineOf(*income, "us-gaap_NetIncomeLoss").cells[0], 3'943e6);
}

TEST(XbrlStatement, StatementsHoldNoneOfTheNotesMembers) {
  const auto documents = namedFiling("gahc_10-Q_2024-09-30", "Form10q_htm.xml", "gahc-20240930");
  if (!documents) GTEST_SKIP() << "no samples";
  const auto filing = XbrlFiling::parse(*documents);
  // Only the balance sheet's own table has an axis, of its classes of preferred stock.
  const std::pair<StatementKind, std::set<std::string>> cases[] = {
      {StatementKind::income, {}},
      {StatementKind::cashFlow, {}},
      {StatementKind::balance, {"Series B Preferred Stock", "Series C Preferred Stock"}},
  };
  // An empty set of members means that the statement may not have a single breakdown row.
  for (const auto& [kind, members] : cases) {
    const auto statement = filing->statement(kind);
    ASSERT_TRUE(statement);
    // Several lines can be split by the same members, so the names go into a set and each counts
    // once.
    std::set<std::string> shown;
    for (const auto& row : statement->rows) {
      if (row.axis.empty()) continue;
      // A breakdown's label is the line's label, " - " and the member, and the last separator is
      // the one that counts. In "Net sales - Products" it is at 9, and 3 characters further starts
      // "Products".
      shown.insert(row.label.substr(row.label.rfind(" - ") + 3));
    }
    EXPECT_EQ(shown, members);
  }
}

TEST(XbrlStatement, AReportAfterACombinationGivesTheSuccessorsPeriod) {
  const auto documents =
      namedFiling("aeon_10-Q_2023-09-30", "aeon-20230930x10q_htm.xml", "aeon-20230930");
  if (!documents) GTEST_SKIP() << "no samples";
  // The successor's quarter runs from 22 July; the predecessor's periods end on 21 July.
  const auto income = XbrlFiling::parse(*documents)->statement(StatementKind::income);
  ASSERT_TRUE(income);
  ASSERT_FALSE(income->periods.empty());
  // The successor's span is only 71 days, 22 July to 30 September, yet it has to count as the
  // third quarter and come first, ahead of the predecessor's periods.
  EXPECT_EQ(income->periods[0].heading, "2023-09-30 (Q3)");
  EXPECT_EQ(lineOf(*income, "us-gaap_OperatingIncomeLoss").cells[0], 57'872e3);
  // This concept has the filer's own prefix, which must work in a lookup just as "us-gaap" does.
  EXPECT_EQ(lineOf(*income, "aeon_LossAndComprehensiveLoss").cells[0], 43'875e3);
  EXPECT_EQ(lineOf(*income, "us-gaap_EarningsPerShareBasic").cells[0], 1.19);
}

TEST(XbrlStatement, ADocumentOfAnotherKindIsRefusedByName) {
  const auto documents = sampleFiling("apple_10-K_2023-09-30", "aapl-20230930");
  if (!documents) GTEST_SKIP() << "no samples";
  // This page is well-formed XML, so only its content can give it away. The plain text further
  // down fails earlier, as not well-formed. The bare linkbase passes both checks and is refused
  // because it has no presentation in it.
  const std::string html = "<html><body><p>Service unavailable</p></body></html>";
  const std::string otherLinkbase =
      R"(<link:linkbase xmlns:link="http://www.xbrl.org/2003/linkbase"/>)";
  const struct {
    // A pointer to member says which of the documents the case replaces, so one loop can break the
    // labels, the presentation or the instance.
    std::string XbrlDocuments::* document;
    std::string text;
    const char* message;
  } cases[] = {
      {&XbrlDocuments::labels, html, "label linkbase aapl-20230930_lab.xml is not what it"},
      {&XbrlDocuments::labels, "not XML at all",
       "label linkbase aapl-20230930_lab.xml is not well"},
      {&XbrlDocuments::presentation, otherLinkbase, "holds no presentationLink"},
      {&XbrlDocuments::instance, html, "XBRL instance aapl-20230930_htm.xml is not what it"},
  };
  for (const auto& [document, text, message] : cases) {
    SCOPED_TRACE(message);
    // Each case starts from a fresh copy of the whole filing, so exactly one document is wrong and
    // the message can only be about that one.
    auto broken = *documents;
    // The file names serve the messages: each error is expected to say which document it refused,
    // and it can do so only if the name is passed along.
    broken.names = {.instance = "aapl-20230930_htm.xml",
                    .presentation = "aapl-20230930_pre.xml",
                    .labels = "aapl-20230930_lab.xml"};
    broken.*document = text;
    try {
      XbrlFiling::parse(broken);
      // Reached only when parse() did not throw. It records a failure without leaving the test, so
      // the remaining cases still run.
      ADD_FAILURE() << "read as whole";
    } catch (const XbrlError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(message));
    }
  }
}

TEST(XbrlStatement, RefusesADocumentWhoseTreeWouldFillMemory) {
  // Empty elements take some twenty times the bytes that spell them once parsed.
  std::string instance = "<xbrl>";
  // Four bytes an element make 18 MB of text, which at twenty times the size would be about 360 MB
  // as a tree. The refusal therefore has to look at what the document would become, not just at
  // its length.
  for (int i = 0; i < 4'500'000; ++i) instance += "<a/>";
  instance += "</xbrl>";
  try {
    XbrlFiling::parse({.instance = instance});
    FAIL() << "no error";
  } catch (const XbrlError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("too large to read"));
  }
}

TEST(XbrlStatement, RefusesMalformedDocumentsAndExpandsNoEntity) {
  EXPECT_THROW(XbrlFiling::parse({.instance = "<xbrl><context id="}), XbrlError);
  // Well-formed but empty: a bare root element is refused as well, not read as a filing without
  // statements.
  EXPECT_THROW(XbrlFiling::parse({.instance = "<xbrl/>"}), XbrlError);
  // An entity declared in the document is not expanded, so no outside file is ever read.
  const XbrlDocuments hostile{.instance = R"(<?xml version="1.0"?>
<!DOCTYPE xbrl [<!ENTITY big SYSTEM "file:///etc/passwd">]>
<xbrl><context id="c"><period><instant>2024-12-31</instant></period></context>
<Assets contextRef="c" unitRef="u">&big;5</Assets></xbrl>)"};
  // Two outcomes are accepted: parse() may refuse the document with a message, or read it and find
  // no balance sheet. What fails is a balance sheet built from this text.
  try {
    const auto balance = XbrlFiling::parse(hostile);
    EXPECT_FALSE(balance->statement(StatementKind::balance));
  } catch (const XbrlError& error) {
    EXPECT_STRNE(error.what(), "");
  }
}

TEST(CompanyFacts, QuartersAreConsecutiveWithTheFourthDerived) {
  const auto json = sampleText("companyfacts_CIK0000320193.json");
  if (!json) GTEST_SKIP() << "no samples";
  const auto facts = CompanyFacts::parse(*json);
  // Sixteen columns are asked for, and with false as the last argument they are quarters.
  const auto income = facts->statement(StatementKind::income, 16, false);
  ASSERT_TRUE(income);
  ASSERT_EQ(income->periods.size(), 16u);
  EXPECT_EQ(income->periods[0].heading, "Q1 2026");  // the quarter ended 2025-12-27
  for (std::size_t i = 1; i < income->periods.size(); ++i) {
    const auto& newer = income->periods[i - 1];
    const auto& older = income->periods[i];
    // Going one column back must step the quarter by one, with a turn at the year: 4 % 4 + 1 is 1,
    // and 3 % 4 + 1 is 4. A gap or a repeated quarter breaks the chain.
    EXPECT_EQ(older.quarter % 4 + 1, newer.quarter) << older.heading;
  }
  const auto q4 = std::find_if(income->periods.begin(), income->periods.end(),
                               [](const Period& period) { return period.heading == "Q4 2023"; });
  ASSERT_NE(q4, income->periods.end());
  const auto column = static_cast<std::size_t>(q4 - income->periods.begin());
  const auto* revenue = rowNamed(*income, "Total Revenue");
  ASSERT_TRUE(revenue);
  // The quarter is the year less its first nine months: 383,285 - 293,787 = 89,498 million. The
  // comparison leaves a few units in the last place for the subtraction.
  EXPECT_DOUBLE_EQ(*revenue->cells[column], 89'498e6);
  // Per-share figures are not derived: the year less three quarters is no quarter's EPS.
  const auto* eps = rowNamed(*income, "Diluted Earnings Per Share");
  ASSERT_TRUE(eps);
  EXPECT_TRUE(eps->perShare);

  const auto balance = facts->statement(StatementKind::balance, 16, false);
  ASSERT_TRUE(balance);
  const auto fy23 = std::find_if(balance->periods.begin(), balance->periods.end(),
                                 [](const Period& period) { return period.heading == "Q4 2023"; });
  ASSERT_NE(fy23, balance->periods.end());
  // The column is looked up again in the balance sheet's own periods, since the index found for
  // the income statement need not fit here. The figure is the one that the annual report gives for
  // the same day.
  EXPECT_EQ(rowNamed(*balance, "Total Assets")
                ->cells[static_cast<std::size_t>(fy23 - balance->periods.begin())],
            352'583e6);
  EXPECT_FALSE(facts->statement(StatementKind::cashFlow));
}

/// One hand-written value of the company facts; an empty start is an instant.
struct Filed {
  const char* conceptName;
  const char* start;
  const char* end;
  double value;
  const char* filed;
  // The defaults suit a dollar amount from a quarterly report, so most entries stop after the
  // filing date; shares, per-share figures, ratios and annual values name their own.
  const char* unit = "USD";
  const char* form = "10-Q";
};

// Turns a flat list into the nested shape of the service's JSON: concept, then unit, then a list
// of values. The maps sort concepts and units by name, while values of one concept and unit keep
// the order given, so a test can control which of two values comes first.
std::string factsJson(const std::vector<Filed>& values) {
  std::map<std::string, std::map<std::string, std::vector<std::string>>> byConcept;
  for (const auto& v : values) {
    // Tests the first character: an empty string ends at once, and then the "start" key is left
    // out altogether, which marks the value as an instant.
    const auto start = *v.start ? fmt::format(R"("start": "{}", )", v.start) : std::string();
    // fmt writes a double in the shortest form that reads back the same, so 0.82 arrives as 0.82.
    // The accession number is made from the filing date, so values filed on one day belong to one
    // report.
    byConcept[v.conceptName][v.unit].push_back(
        fmt::format(R"({{{}"end": "{}", "val": {}, "accn": "a-{}", "form": "{}", "filed": "{}"}})",
                    start, v.end, v.value, v.filed, v.form, v.filed));
  }
  std::vector<std::string> concepts;
  for (const auto& [name, units] : byConcept) {
    std::vector<std::string> lists;
    for (const auto& [unit, items] : units) {
      lists.push_back(fmt::format(R"("{}": [{}])", unit, fmt::join(items, ", ")));
    }
    concepts.push_back(fmt::format(R"("{}": {{"units": {{{}}}}})", name, fmt::join(lists, ", ")));
  }
  // In a format string "{{" and "}}" stand for single braces, so "{{{}}}" puts one pair of braces
  // around the inserted text. Any change here has to keep the pairs balanced.
  return fmt::format(R"({{"entityName": "Handmade", "facts": {{"us-gaap": {{{}}}}}}})",
                     fmt::join(concepts, ", "));
}

TEST(CompanyFacts, AFallbackIsTheSameQuantityOrTheSumOfItsParts) {
  const auto facts = CompanyFacts::parse(factsJson({
      {"Revenues", "2024-01-01", "2024-03-31", 100e6, "2024-05-01"},
      {"Revenues", "2024-04-01", "2024-06-30", 110e6, "2024-08-01"},
      // Selling and marketing apart from general and administrative, then the latter alone.
      {"SellingAndMarketingExpense", "2024-01-01", "2024-03-31", 30e6, "2024-05-01"},
      {"GeneralAndAdministrativeExpense", "2024-01-01", "2024-03-31", 10e6, "2024-05-01"},
      {"GeneralAndAdministrativeExpense", "2024-04-01", "2024-06-30", 12e6, "2024-08-01"},
      // Other quantities than the lines they once stood in for.
      {"CostsAndExpenses", "2024-04-01", "2024-06-30", 90e6, "2024-08-01"},
      {"OtherNonoperatingIncomeExpense", "2024-04-01", "2024-06-30", 2e6, "2024-08-01"},
      {"ProfitLoss", "2024-04-01", "2024-06-30", 15e6, "2024-08-01"},
      {"IncomeLossFromContinuingOperationsBeforeIncomeTaxesDomestic", "2024-04-01", "2024-06-30",
       14e6, "2024-08-01"},
      {"Assets", "", "2024-06-30", 500e6, "2024-08-01"},
      {"CashCashEquivalentsRestrictedCashAndRestrictedCashEquivalents", "", "2024-06-30", 60e6,
       "2024-08-01"},
      {"StockholdersEquityIncludingPortionAttributableToNoncontrollingInterest", "", "2024-06-30",
       200e6, "2024-08-01"},
  }));
  const auto income = facts->statement(StatementKind::income, 2, false);
  ASSERT_TRUE(income);
  ASSERT_EQ(income->periods.at(0).heading, "Q2 2024");
  std::vector<std::string> labels;
  // The full list of labels is compared, so it also proves what is absent: the other nonoperating
  // income, the profit including minorities and the domestic pre-tax income were filed for this
  // quarter but get no line.
  for (const auto& row : income->rows) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Total Revenue",
                                              "Selling, General and Administrative Expense",
                                              "Total Costs and Expenses"}));
  // The first quarter has both parts, 30 + 10 = 40 million. The second has only the 12 million of
  // general and administrative expense, and showing that as the whole would understate it, so its
  // cell, the first one, is empty.
  const auto* selling = rowNamed(*income, "Selling, General and Administrative Expense");
  // The whole is its parts where both are filed, and nothing where one is missing.
  EXPECT_EQ(selling->cells, (std::vector<std::optional<double>>{std::nullopt, 40e6}));
  // The summed line has the concept name of the whole, although no value was filed under that
  // name.
  EXPECT_EQ(selling->conceptName, "us-gaap_SellingGeneralAndAdministrativeExpense");

  const auto balance = facts->statement(StatementKind::balance, 1, false);
  ASSERT_TRUE(balance);
  // Cash with restricted cash and equity with minority interests were filed for the same day, but
  // they are wider quantities than the plain lines, so only total assets remains.
  ASSERT_EQ(balance->rows.size(), 1u);
  EXPECT_EQ(balance->rows[0].label, "Total Assets");
}

TEST(CompanyFacts, AFourthQuarterIsTheYearLessTheFiledNineMonths) {
  // Operating income of a year ending in late January, filed in millions: the three quarters
  // add up to 57,420 while the nine months filed with the third are 57,419.
  constexpr const char* kIncome = "OperatingIncomeLoss";
  // Three quarters and the full year, with no value for the last quarter itself. The year comes
  // from a 10-K and starts on the same day as the first quarter, which is what ties them together.
  const std::vector<Filed> quarters = {
      {kIncome, "2024-01-29", "2024-04-28", 16'909e6, "2024-05-29"},
      {kIncome, "2024-04-29", "2024-07-28", 18'642e6, "2024-08-28"},
      {kIncome, "2024-07-29", "2024-10-27", 21'869e6, "2024-11-20"},
      {kIncome, "2024-01-29", "2025-01-26", 81'453e6, "2025-02-26", "USD", "10-K"},
  };
  auto withNine = quarters;
  // The nine months start with the year and end with the third quarter, in the same report as that
  // quarter.
  withNine.push_back({kIncome, "2024-01-29", "2024-10-27", 57'419e6, "2024-11-20"});
  const auto fourthOf = [](const std::string& json) {
    const auto income = CompanyFacts::parse(json)->statement(StatementKind::income, 4, false);
    // Gives an empty value when there is no statement or its newest column is not the fourth
    // quarter, so a wrong heading fails the comparison and no other quarter's figure is taken by
    // mistake.
    if (!income || income->periods.at(0).heading != "Q4 2025") return std::optional<double>();
    return rowNamed(*income, "Operating Income")->cells.at(0);
  };
  // 81,453 - 57,419 = 24,034 million. The sum of the rounded quarters, 57,420, would give 24,033,
  // one million off the filer's own account.
  EXPECT_EQ(fourthOf(factsJson(withNine)), 24'034e6);
  // Without the filer's nine months, the three quarters stand in for them.
  EXPECT_EQ(fourthOf(factsJson(quarters)), 24'033e6);
}

TEST(CompanyFacts, LinesTakeTheConceptsFilersMovedTo) {
  const auto facts = CompanyFacts::parse(factsJson({
      // Interest expense as such, then only as the nonoperating kind.
      {"InterestExpense", "2024-01-29", "2024-04-28", 64e6, "2024-05-29"},
      {"InterestExpenseNonoperating", "2024-01-29", "2024-04-28", 60e6, "2024-05-29"},
      {"InterestExpenseNonoperating", "2024-04-29", "2024-07-28", 61e6, "2024-08-28"},
      {"Revenues", "2024-04-29", "2024-07-28", 30'040e6, "2024-08-28"},
      // Short-term investments move from marketable to debt securities; a period with both
      // keeps the marketable ones.
      {"MarketableSecuritiesCurrent", "", "2024-04-28", 26'237e6, "2024-05-29"},
      {"DebtSecuritiesCurrent", "", "2024-04-28", 25'000e6, "2024-05-29"},
      {"DebtSecuritiesCurrent", "", "2024-07-28", 28'400e6, "2024-08-28"},
  }));
  using Cells = std::vector<std::optional<double>>;
  const auto income = facts->statement(StatementKind::income, 2, false);
  ASSERT_TRUE(income);
  // The concept is chosen for each period, not once for the line. The earlier quarter has both and
  // takes 64 million from plain interest expense, not the 60 of the nonoperating kind; the later
  // has only the latter, 61.
  EXPECT_EQ(rowNamed(*income, "Interest Expense")->cells, (Cells{61e6, 64e6}));
  const auto balance = facts->statement(StatementKind::balance, 2, false);
  ASSERT_TRUE(balance);
  const auto* investments = rowNamed(*balance, "Short-term Investments");
  ASSERT_TRUE(investments);
  // The same rule for balances: 26,237 million of marketable securities win over 25,000 of debt
  // securities in April, and July falls back to debt securities.
  EXPECT_EQ(investments->cells, (Cells{28'400e6, 26'237e6}));
}

TEST(CompanyFacts, FiguresOfFilingsBeforeASplitCountTodaysShares) {
  using Cells = std::vector<std::optional<double>>;
  // A missing row gives an empty vector, which fails the comparison in the test where a null
  // pointer would end the run.
  const auto cellsOf = [](const Statement& statement, std::string_view label) {
    const auto* row = rowNamed(statement, label);
    return row ? row->cells : Cells{};
  };
  // Ten new shares for one in the summer of 2024: the second quarter's report restates the
  // year-earlier quarter, while the first quarters are known only from the reports before.
  constexpr const char* kEps = "EarningsPerShareDiluted";
  constexpr const char* kShares = "WeightedAverageNumberOfDilutedSharesOutstanding";
  const auto restated = CompanyFacts::parse(factsJson({
      {kEps, "2023-01-01", "2023-03-31", 0.82, "2023-05-01", "USD/shares"},
      {kShares, "2023-01-01", "2023-03-31", 100e6, "2023-05-01", "shares"},
      {"NetIncomeLoss", "2023-01-01", "2023-03-31", 200e6, "2023-05-01"},
      {kEps, "2023-04-01", "2023-06-30", 3.0, "2023-08-01", "USD/shares"},
      {kShares, "2023-04-01", "2023-06-30", 100e6, "2023-08-01", "shares"},
      {kEps, "2024-01-01", "2024-03-31", 4.0, "2024-05-01", "USD/shares"},
      {kShares, "2024-01-01", "2024-03-31", 100e6, "2024-05-01", "shares"},
      {kEps, "2023-01-01", "2023-03-31", 0.82, "2024-05-01", "USD/shares"},
      {"NetIncomeLoss", "2024-01-01", "2024-03-31", 400e6, "2024-05-01"},
      {kEps, "2024-04-01", "2024-06-30", 0.5, "2024-08-01", "USD/shares"},
      {kShares, "2024-04-01", "2024-06-30", 1000e6, "2024-08-01", "shares"},
      {kEps, "2023-04-01", "2023-06-30", 0.3, "2024-08-01", "USD/shares"},
      {kShares, "2023-04-01", "2023-06-30", 1000e6, "2024-08-01", "shares"},
  }));
  // Six quarters back from Q2 2024 reach Q1 2023. Nothing is filed for the last two quarters of
  // 2023, but they keep their columns, which is why indexes 2 and 3 are skipped below.
  const auto income = restated->statement(StatementKind::income, 6, false);
  ASSERT_TRUE(income);
  ASSERT_EQ(income->periods.at(0).heading, "Q2 2024");
  const auto none = std::nullopt;
  const auto eps = cellsOf(*income, "Diluted Earnings Per Share");
  ASSERT_EQ(eps.size(), 6u);
  // Filed after the split, so it already counts today's shares and must not be divided again. The
  // same goes for the restated 0.3 at index 4.
  EXPECT_EQ(eps[0], 0.5);
  // Worked out on the filed digits: 0.82 is 0.082 today, not 0.08199999999999999.
  EXPECT_EQ(eps[1], 0.4);
  EXPECT_EQ(eps[4], 0.3);
  // This quarter was filed twice at 0.82, both times before the split, and is divided by ten just
  // once. The ratio comes from the year-earlier quarter, which went from 3.0 to 0.3 a share and
  // from 100 to 1,000 million shares.
  EXPECT_EQ(eps[5], 0.082);
  EXPECT_EQ(cellsOf(*income, "Weighted Average Shares Outstanding, Diluted"),
            (Cells{1000e6, 1000e6, none, none, 1000e6, 1000e6}));
  // Money stays as filed.
  EXPECT_EQ(cellsOf(*income, "Net Income"), (Cells{none, 400e6, none, none, none, 200e6}));

  // Three for one, stated by the company in its first report after the split and restated
  // nowhere.
  const auto stated = CompanyFacts::parse(factsJson({
      {kEps, "2024-01-01", "2024-03-31", 6.0, "2024-05-01", "USD/shares"},
      {kEps, "2024-04-01", "2024-06-30", 2.1, "2024-08-01", "USD/shares"},
      {"StockholdersEquityNoteStockSplitConversionRatio1", "", "2024-06-10", 3.0, "2024-08-01",
       "pure"},
  }));
  const auto split = stated->statement(StatementKind::income, 2, false);
  ASSERT_TRUE(split);
  // The stated ratio applies to the report filed before it: 6.0 / 3 = 2.0. The 2.1 came in the
  // same report as the ratio and stays as it is.
  EXPECT_EQ(cellsOf(*split, "Diluted Earnings Per Share"), (Cells{2.1, 2.0}));
}

TEST(CompanyFacts, RefusesTruncatedJson) {
  EXPECT_THROW(CompanyFacts::parse(R"({"facts": {"us-gaap": {)"), XbrlError);
  try {
    // The figure has 31 digits, while 64 bits hold 20 at most. It must be refused with its digits
    // in the message, not rounded to a nearby double.
    CompanyFacts::parse(R"({"facts": {"us-gaap": {"Revenues": {"units": {"USD": [
        {"end": "2024-03-31", "val": 1234567890123456789012345678901}]}}}}})");
    ADD_FAILURE() << "a figure beyond 64 bits was read";
  } catch (const XbrlError& error) {
    EXPECT_THAT(error.what(), ::testing::EndsWith(
                                  "JSON number 1234567890123456789012345678901 is beyond 64 bits"));
  }
  // Complete JSON without any concepts is no error: it parses, and the statement is simply empty.
  EXPECT_FALSE(CompanyFacts::parse(R"({"facts": {}})")->statement(StatementKind::income));
  // Small numbers fill the reader's index four times over what spells them.
  std::string numbers = R"({"facts": {}, "x": [)";
  // Two characters a number make 56 MB of text, and an index of four times that would be about 224
  // MB. The refusal is for the density of the values, as its message says.
  for (int i = 0; i < 28'000'000; ++i) numbers += "1,";
  numbers += "1]}";
  try {
    CompanyFacts::parse(numbers);
    ADD_FAILURE() << "read whole";
  } catch (const XbrlError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("too dense to read"));
  }
}

TEST(CompanyFacts, AFigureSentAsTextIsThatNumber) {
  const auto facts = [](std::string_view value) {
    // The value is put in without quotes of its own, so the caller chooses between a JSON number
    // and a JSON string by passing the quotes along.
    return fmt::format(R"({{"facts": {{"us-gaap": {{"Revenues": {{"units": {{"USD": [
        {{"start": "2024-01-01", "end": "2024-03-31", "val": {}, "form": "10-Q"}}]}}}}}}}}}})",
                       value);
  };
  const auto sent = CompanyFacts::parse(facts(R"("1.5e8")"));
  // The quoted "1.5e8" and the bare 150000000 have to give the same double, exponent included.
  EXPECT_EQ(sent->concepts.at("Revenues").at("USD").at(0).value,
            CompanyFacts::parse(facts("150000000"))->concepts.at("Revenues").at("USD").at(0).value);
  try {
    // The text starts with digits, so a reader that stops at the first bad character would return
    // 12. The whole text must be a number, and the error quotes it.
    CompanyFacts::parse(facts(R"("12x")"));
    ADD_FAILURE() << "a word was read as a figure";
  } catch (const XbrlError& error) {
    EXPECT_STREQ(error.what(), "The company facts' value of '12x' is not understood");
  }
}

TEST(CompanyFacts, TwentyMegabytesTakeLessThanTwiceTheirSizeToRead) {
  // Rows as the service writes them; five of the concepts are ones that the statements read.
  std::string json = R"({"cik": 7, "entityName": "Handmade", "facts": {"us-gaap": {)";
  // One megabyte more than the loop aims for: it stops after the concept that passes 20 MB, and a
  // concept is far smaller than the spare room. Without this the string would grow by
  // reallocation, and its unused capacity would distort the measurement.
  json.reserve(std::size_t{21} << 20);
  const char* kept[] = {"Revenues", "NetIncomeLoss", "Assets", "Liabilities", "CostOfRevenue"};
  for (int concept_ = 0; json.size() < std::size_t{20} << 20; ++concept_) {
    if (concept_ > 0) json += ',';
    // The five names that the statements read go to positions 0, 5, 10, 15 and 20, so they are
    // spread among concepts that are not needed. The rest get a made-up name with their number.
    json += fmt::format(R"("{}": {{"label": "A concept", "description": "What it counts.",
        "units": {{"USD": [)",
                        concept_ % 5 == 0 && concept_ / 5 < 5 ? kept[concept_ / 5]
                                                              : fmt::format("Other{}", concept_));
    // The rows repeat the same twelve months: row 13 has month 13 % 12 + 1 = 2 again. All thousand
    // are expected back below, so parsing must not fold values of the same period.
    for (int row = 0; row < 1000; ++row) {
      json +=
          fmt::format(R"({}{{"start": "2019-{:02d}-01", "end": "2019-{:02d}-28", "val": {}, )"
                      R"("accn": "0000320193-19-{:06d}", "fy": 2019, "fp": "Q1", "form": "10-Q", )"
                      R"("filed": "2019-05-01", "frame": "CY2019Q1"}})",
                      row ? "," : "", row % 12 + 1, row % 12 + 1, row * 1000, row);
    }
    json += "]}}";
  }
  json += "}}}";
  // Taken now because the text is moved away below and its size could not be read afterwards.
  const auto size = json.size();
  // The peak only ever rises, so it is restarted after the text is built; otherwise memory used
  // while building could hide what parsing takes.
  if (!support::restartPeakResident()) GTEST_SKIP() << "the platform does not say";
  const auto start = support::peakResidentBytes();
  // Handed over by move: a copy would add the text's full size to the peak and use up half of the
  // allowance.
  const auto facts = CompanyFacts::parse(std::move(json));
  const auto peak = support::peakResidentBytes();
  // Both readings are checked for being there before they are dereferenced for the subtraction.
  ASSERT_TRUE(start && peak);
  EXPECT_EQ(facts->concepts.at("Revenues").at("USD").size(), 1000u);
  // The text itself is part of the start: with it, under three times its size.
  EXPECT_LT(*peak - *start, 2 * size) << "for facts of " << size << " bytes";
}

}  // namespace
}  // namespace feeds::edgar
