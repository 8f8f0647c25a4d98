/*
 * Checks how the ledger turns reported statements into display lines. parseLedgerPeriods reads the
 * period word, statementLines scales and signs the rows of a Statement, and ledgerTree runs the
 * whole command for one or all kinds. The first test uses a hand-made statement. The others ask
 * the SampleService client for three filers and compare single lines by label and column heading,
 * in millions except for per-share figures.
 */
#include "tessaline/cmds/fundamentals/ledger_tree.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "sample_service.h"

namespace tessaline::cmds::fundamentals {
namespace {

// Words that hold no whole number after the p fall back to 8, so a typing error never fails here.
// nullopt stands for no limit and comes from ALL and p0, while p00 is read as the number 0.
TEST(LedgerTree, PeriodWordsAndLines) {
  for (const auto& [word, periods] :
       std::initializer_list<std::pair<const char*, std::optional<std::int64_t>>>{
           {"", 8},
           {" P1 ", 1},
           {"ALL", std::nullopt},
           {"p0", std::nullopt},
           {"p00", 0},
           {"p-2", -2},
           {"p", 8},
           {"p1.5", 8},
           {"4", 8}}) {
    EXPECT_EQ(parseLedgerPeriods(word), periods) << word;
  }
  feeds::edgar::Statement statement;
  statement.periods = {{.heading = "Q1 2025"}, {.heading = "Q4 2024"}};
  // Each row tries one rule: plain scaling, an abstract heading, a per-share amount and a negated
  // label. Cells line up with the periods by position.
  statement.rows = {
      {.label = "Revenue", .level = 0, .cells = {2'500'000.0, 0.0}},
      {.label = "Heading", .level = 0, .abstract = true, .cells = {std::nullopt, std::nullopt}},
      {.label = "Diluted EPS", .level = 1, .perShare = true, .cells = {6.08, std::nullopt}},
      {.label = "Purchases of property", .level = 1, .negated = true, .cells = {5e6, 0.0}}};
  const auto lines = statementLines(statement, {0, 1});
  // The abstract row is dropped, so the indexes shift: lines[1] is the EPS row, which was rows[2].
  // The size is asserted first because the checks below index into the list.
  ASSERT_EQ(lines.size(), 3u);
  // 2,500,000 divided by a million gives 2.5.
  EXPECT_EQ(lines[0]["values"]["Q1 2025"], Value(2.5));
  EXPECT_EQ(lines[0]["values"]["Q4 2024"], Value(0.0));   // zero is an amount
  EXPECT_EQ(lines[1]["values"]["Q1 2025"], Value(6.08));  // per share stays as reported
  EXPECT_EQ(lines[1]["level"], Value(1));
  // A payment filed as a positive figure is shown as the statement shows it, in brackets.
  EXPECT_EQ(lines[2]["values"]["Q1 2025"], Value(-5.0));
  // Negating 0.0 gives -0.0, which compares equal to 0.0 as a double. Only the written text shows
  // that the minus sign was removed.
  EXPECT_EQ(toJson(lines[2]["values"]["Q4 2024"]), "0.0");
}

TEST_F(SampleService, LedgerTreeFromTheFacts) {
  const auto result = ledgerTree(client, "AAPL", "all", "p4");
  ASSERT_FALSE(result.fields().contains("error")) << result;
  // The keys are compared as a list, so their order counts as well.
  EXPECT_EQ(result.fields().keys(), (std::vector<std::string>{"symbol", "IS", "BS", "CF"}));
  EXPECT_EQ(result["IS"]["periods"].items().size(), 4u);
  EXPECT_EQ(result["IS"]["lines"][0]["values"]["Q4 2023"], Value(89498.0));
  EXPECT_TRUE(result["CF"].fields().contains("note"));
  // The hint offers ALL, where the KPI digest tells the user to omit the kind.
  EXPECT_EQ(ledgerTree(client, "AAPL", "XX", "")["error"],
            Value("Invalid kind 'XX'. Use IS, BS, CF, or ALL."));
}

TEST_F(SampleService, LedgerTreeOfOtherFilersReadsAsTheirDocuments) {
  // Finds the first line whose label matches exactly, capitals included, and returns its values by
  // heading. A label that is not found yields an empty Value, so the comparison that follows
  // fails.
  const auto lineOf = [](const Value& statement, std::string_view label) {
    for (const auto& line : statement["lines"].items()) {
      if (line["label"].asText() == label) return line["values"];
    }
    return Value();
  };
  // p1 limits the reports, not the columns: the balance sheet below still shows the year-end
  // column 2023-12-31 beside the quarter.
  const auto tesla = ledgerTree(client, "TSLA", "all", "p1");
  ASSERT_FALSE(tesla.fields().contains("error")) << tesla;
  const auto& income = tesla["IS"];
  EXPECT_EQ(income["period"], Value("2024-06-30 (Q2)"));
  // The revenue line keeps the filer's label, though its heading reads the same.
  EXPECT_EQ(lineOf(income, "Revenues")["2024-06-30 (Q2)"], Value(25500.0));
  EXPECT_EQ(lineOf(income, "Net income")["2024-06-30 (Q2)"], Value(1494.0));
  EXPECT_EQ(lineOf(income, "Net income attributable to common stockholders")["2024-06-30 (Q2)"],
            Value(1478.0));
  EXPECT_EQ(lineOf(income, "Basic (in dollars per share)")["2024-06-30 (Q2)"], Value(0.46));
  EXPECT_EQ(lineOf(income, "Diluted (in dollars per share)")["2024-06-30 (Q2)"], Value(0.42));
  // Interest expense appears as a deduction, hence -86 and not 86.
  EXPECT_EQ(lineOf(income, "Interest expense")["2024-06-30 (Q2)"], Value(-86.0));
  // Kinds of property on the statement's own axis.
  const auto& balance = tesla["BS"];
  EXPECT_EQ(lineOf(balance, "Operating lease vehicles, net")["2024-06-30 (Q2)"], Value(5541.0));
  EXPECT_EQ(lineOf(balance, "Solar energy systems, net")["2023-12-31 (FY)"], Value(5229.0));
  EXPECT_EQ(lineOf(balance, "Total assets")["2024-06-30 (Q2)"], Value(112832.0));
  const auto& cash = tesla["CF"];
  // Cash flow is reported for the year to date, so its period differs from the "(Q2)" of the
  // income statement in the same report.
  EXPECT_EQ(cash["period"], Value("2024-06-30 (YTD)"));
  EXPECT_EQ(lineOf(cash,
                   "Purchases of property and equipment excluding finance leases, net of "
                   "sales")["2024-06-30 (YTD)"],
            Value(-5043.0));
  // Opening and closing cash are balances at two different dates, yet both must land in the one
  // year-to-date column: 17189 at the start and 15354 at the end.
  EXPECT_EQ(
      lineOf(
          cash,
          "Cash and cash equivalents and restricted cash, beginning of period")["2024-06-30 (YTD)"],
      Value(17189.0));
  EXPECT_EQ(
      lineOf(cash,
             "Cash and cash equivalents and restricted cash, end of period")["2024-06-30 (YTD)"],
      Value(15354.0));

  const auto amazon = ledgerTree(client, "AMZN", "all", "p1");
  ASSERT_FALSE(amazon.fields().contains("error")) << amazon;
  const auto& loss = amazon["IS"];
  EXPECT_EQ(lineOf(loss, "Total net sales")["2022-12-31 (FY)"], Value(513983.0));
  EXPECT_EQ(lineOf(loss, "Other operating expense (income), net")["2022-12-31 (FY)"],
            Value(1263.0));
  // The two years check the sign both ways under one label: a benefit of 3217 is positive, and a
  // provision of 4791 is shown as -4791.
  EXPECT_EQ(lineOf(loss, "Benefit (provision) for income taxes")["2022-12-31 (FY)"], Value(3217.0));
  EXPECT_EQ(lineOf(loss, "Benefit (provision) for income taxes")["2021-12-31 (FY)"],
            Value(-4791.0));
  EXPECT_EQ(lineOf(loss, "Net income (loss)")["2022-12-31 (FY)"], Value(-2722.0));
  EXPECT_EQ(lineOf(loss, "Diluted earnings per share (in dollars per share)")["2022-12-31 (FY)"],
            Value(-0.27));
  EXPECT_EQ(lineOf(amazon["BS"], "Total assets")["2022-12-31 (FY)"], Value(462675.0));
  EXPECT_EQ(lineOf(amazon["CF"],
                   "CASH, CASH EQUIVALENTS, AND RESTRICTED CASH, END OF PERIOD")["2022-12-31 (FY)"],
            Value(54253.0));
}

}  // namespace
}  // namespace tessaline::cmds::fundamentals
