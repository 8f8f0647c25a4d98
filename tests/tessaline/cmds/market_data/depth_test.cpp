/*
 * Checks how becomeDepth turns one side of an order book into a table: levels at one price merge
 * into a rung, the rungs are sorted, and a sum row follows. Its flag is true for asks, lowest
 * price first, and false for bids; its last argument is the number of decimals in a price. The
 * final test sets two such tables next to each other, as the trader sees them.
 */
#include "tessaline/cmds/market_data/depth.h"

#include <gtest/gtest.h>

namespace tessaline::cmds::market_data {
namespace {

using broker::DomLevel;

// Joins one column from top to bottom into a single text, so that order and format are checked
// together; a null cell reads "None".
std::string column(const Frame& frame, std::string_view name) {
  Words cells;
  for (std::size_t row = 0; row < frame.size(); ++row) cells.push_back(frame.cell(row, name).str());
  return join(cells, "; ");
}

TEST(DepthLadder, AnEmptySideIsOneRowOfSizeZero) {
  const Frame ladder = becomeDepth({}, true, 2);
  // With no levels there are no price or maker columns, so code that reads those must check for
  // them first. The size is the number 0 here, not text as in a filled ladder.
  EXPECT_EQ(ladder.columns(), Words{"size"});
  ASSERT_EQ(ladder.size(), 1u);
  EXPECT_EQ(ladder.cell(0, "size"), Value(0));
}

TEST(DepthLadder, LevelsAtOnePriceBecomeOneRungAndASumFollows) {
  const Frame ladder = becomeDepth({{5001.25, 100, "A"}, {5001.25, 200, "B"}}, true, 2);
  EXPECT_EQ(ladder.columns(), (Words{"price", "size", "xchanges", "marketMaker"}));
  ASSERT_EQ(ladder.size(), 2u);
  EXPECT_EQ(ladder.cell(0, "price"), Value("5,001.25"));
  // 100 + 200 at the same price; the sum row repeats 300 because this is the one rung.
  EXPECT_EQ(ladder.cell(0, "size"), Value("300"));
  EXPECT_EQ(ladder.cell(0, "xchanges"), Value(2));
  EXPECT_EQ(ladder.cell(0, "marketMaker"), Value(List{"A", "B"}));
  EXPECT_EQ(ladder.cell(1, "size"), Value("300"));
  EXPECT_TRUE(ladder.cell(1, "price").isNull());
  EXPECT_EQ(
      ladder.records().back(),
      Value(Record{
          {"price", nullptr}, {"size", "300"}, {"xchanges", nullptr}, {"marketMaker", nullptr}}));
}

TEST(DepthLadder, BidsComeHighestFirstAndAsksLowestFirst) {
  const std::vector<DomLevel> side{{10.00, 1, "A"}, {10.02, 2, "B"}, {10.01, 3, "C"}};
  EXPECT_EQ(column(becomeDepth(side, false, 2), "price"), "10.02; 10.01; 10.00; None");
  EXPECT_EQ(column(becomeDepth(side, true, 2), "price"), "10.00; 10.01; 10.02; None");
}

TEST(DepthLadder, SizesAndPricesAsTheTraderReadsThem) {
  // One fractional size makes the whole side fractional.
  EXPECT_EQ(column(becomeDepth({{1, 100, "A"}, {2, 0.5, "B"}}, true, 2), "size"),
            "100.0; 0.5; 100.5");
  // In doubles 0.1 + 0.2 is 0.30000000000000004, so the sum has to be rounded before it is shown.
  EXPECT_EQ(column(becomeDepth({{1, 0.1, "A"}, {1, 0.2, "B"}}, true, 2), "size"), "0.3; 0.3");
  EXPECT_EQ(column(becomeDepth({{1, 1500, "A"}}, true, 2), "size"), "1,500; 1,500");
  // The flag asks for the fractional form even for a whole size, as a side with one fractional
  // size needs.
  EXPECT_EQ(sizeText(1500, true), "1,500.0");
  EXPECT_EQ(sizeText(0.00001, true), "1e-05");

  // 0.125 is exact in binary, so this is a true tie, and it goes to the even digit: 0.12, not
  // 0.13.
  EXPECT_EQ(column(becomeDepth({{0.125, 1, "A"}}, true, 2), "price"), "0.12; None");
  EXPECT_EQ(column(becomeDepth({{1234567.5, 1, "A"}}, true, 2), "price"), "1,234,567.50; None");
  EXPECT_EQ(column(becomeDepth({{5001, 1, "A"}}, true, 0), "price"), "5,001; None");
}

TEST(DepthLadder, SidesJoinByRowWithMissingCellsEmpty) {
  // Rows are matched by label, not by position: the sums share a line although the bids have one
  // rung and the asks two.
  Frame joined = Frame::sideBySide({{"Bids", becomeDepth({{10, 1, "A"}}, false, 2)},
                                    {"Asks", becomeDepth({{11, 1, "A"}, {12, 2, "B"}}, true, 2)}});
  joined.fillMissing("");
  // The ask side's extra rung comes after the sum; a cell without a figure is empty, as it is
  // null in the result.
  EXPECT_EQ(joined.render(),
            "     Bids                                Asks\n"
            "     price  size  xchanges  marketMaker  price  size  xchanges  marketMaker\n"
            "0    10.00     1         1  ['A']        11.00     1         1  ['A']\n"
            "sum            1                                   3\n"
            "1                                        12.00     2         1  ['B']");
}

}  // namespace
}  // namespace tessaline::cmds::market_data
