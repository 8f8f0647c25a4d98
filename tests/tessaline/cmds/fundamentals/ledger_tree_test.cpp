#include "tessaline/cmds/fundamentals/ledger_tree.h"

#include <gtest/gtest.h>

#include "sample_service.h"

namespace tessaline::cmds::fundamentals {
namespace {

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
  statement.rows = {
      {.label = "Revenue", .level = 0, .cells = {2'500'000.0, 0.0}},
      {.label = "Heading", .level = 0, .abstract = true, .cells = {std::nullopt, std::nullopt}},
      {.label = "Diluted EPS", .level = 1, .perShare = true, .cells = {6.08, std::nullopt}}};
  const auto lines = statementLines(statement, {0, 1});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["values"]["Q1 2025"], Value(2.5));
  EXPECT_EQ(lines[0]["values"]["Q4 2024"], Value(0.0));   // zero is an amount
  EXPECT_EQ(lines[1]["values"]["Q1 2025"], Value(6.08));  // per share stays as reported
  EXPECT_EQ(lines[1]["level"], Value(1));
}

TEST_F(SampleService, LedgerTreeFromTheFacts) {
  const auto result = ledgerTree(client, "AAPL", "all", "p4");
  ASSERT_FALSE(result.fields().contains("error")) << result;
  EXPECT_EQ(result.fields().keys(), (std::vector<std::string>{"symbol", "IS", "BS", "CF"}));
  EXPECT_EQ(result["IS"]["periods"].items().size(), 4u);
  EXPECT_EQ(result["IS"]["lines"][0]["values"]["Q4 2023"], Value(89498.0));
  EXPECT_TRUE(result["CF"].fields().contains("note"));
  EXPECT_EQ(ledgerTree(client, "AAPL", "XX", "")["error"],
            Value("Invalid kind 'XX'. Use IS, BS, CF, or ALL."));
}

}  // namespace
}  // namespace tessaline::cmds::fundamentals
