/*
 * Checks a table of labelled rows: how rows widen the columns, how sorting, summing, mapping and
 * filling treat missing cells, and how frames are joined by label and printed. Most tests build a
 * small frame, change it in place and compare records() or render() with exact text. The join test
 * takes its two frames from a shared helper that ends each one in a total row.
 */
#include "base/frame.h"

#include <gtest/gtest.h>

#include "base/number.h"

namespace base {
namespace {

// Builds one side of a price ladder. Sizes are stored as grouped text, so the total is summed from
// the plain integers alongside: 300 and 1500 give a last row of "1,800".
Frame ladder(const std::vector<std::pair<const char*, int>>& rungs) {
  Frame frame({"price", "size", "xchanges", "marketMaker"});
  int total = 0;
  for (const auto& [price, size] : rungs) {
    frame.addRow(Record{{"price", price},
                        {"size", groupDigits(std::to_string(size))},
                        {"xchanges", 1},
                        {"marketMaker", List{"NSDQ"}}});
    total += size;
  }
  // The row is labelled "sum" instead of being numbered, and it leaves out price, xchanges and
  // marketMaker, so those cells are missing until something fills them.
  frame.addRowSafe("sum", Record{{"size", groupDigits(std::to_string(total))}});
  return frame;
}

TEST(Frame, RowsColumnsAndRecords) {
  Frame frame({"symbol", "last"});
  frame.addRow(Record{{"symbol", "AAPL"}, {"last", 232.5}});
  // A key not yet known adds a column at the end, and the row before it reads as null there. A
  // column the record leaves out is null as well.
  frame.addRow(Record{{"last", 410.0}, {"volume", 1200}});
  frame.addRowSafe("total", Record{{"volume", 1200}});
  // Using a label twice adds a second row and leaves the first alone, hence four rows below.
  frame.addRowSafe("total", Record{{"symbol", "again"}});

  EXPECT_EQ(frame.columns(), (Words{"symbol", "last", "volume"}));
  EXPECT_EQ(frame.size(), 4U);
  EXPECT_TRUE(frame.cell(0, "volume").isNull());
  EXPECT_TRUE(frame.cell(1, "symbol").isNull());
  EXPECT_EQ(frame.cell(3, "symbol"), Value("again"));
  EXPECT_EQ(Value(frame.records()).repr(),
            "[{'symbol': 'AAPL', 'last': 232.5, 'volume': None}, "
            "{'symbol': None, 'last': 410.0, 'volume': 1200}, "
            "{'symbol': None, 'last': None, 'volume': 1200}, "
            "{'symbol': 'again', 'last': None, 'volume': None}]");

  // An unknown column is a ValueError, whereas a row past the end is std::out_of_range: four rows
  // are numbered 0 to 3.
  EXPECT_THROW(frame.cell(0, "bid"), ValueError);
  EXPECT_THROW(frame.sum("bid"), ValueError);
  EXPECT_THROW(frame.sortBy({{"bid"}}), ValueError);
  EXPECT_THROW(frame.cell(4, "last"), std::out_of_range);
}

TEST(Frame, SortsStablyWithMissingLast) {
  Frame frame({"group", "value"});
  // The integer 2 and the double 2.0 compare equal, so their order after a sort shows whether it
  // is stable. NaN and null both count as missing and likewise keep the order they were added in.
  const std::pair<Value, Value> rows[] = {
      {"b", 2}, {"a", kNaN}, {"b", 1.5}, {"a", 3}, {Value(), 1}, {"a", Value()}, {"b", 2.0},
  };
  for (const auto& [group, value] : rows) frame.addRow(Record{{"group", group}, {"value", value}});

  // Captures the frame by reference, so each call shows the order left by the latest sort.
  const auto labels = [&] {
    std::string out;
    for (const auto& record : frame.records())
      out += record["group"].str() + "=" + record["value"].str() + " ";
    return out;
  };
  // The flag is true for ascending. Missing values come last in either direction, so reversing an
  // ascending result would not do.
  frame.sortBy({{"value", false}});
  EXPECT_EQ(labels(), "a=3 b=2 b=2.0 b=1.5 None=1 a=nan a=None ");
  frame.sortBy({{"value", true}});
  EXPECT_EQ(labels(), "None=1 b=1.5 b=2 b=2.0 a=3 a=nan a=None ");
  // The second key decides only within equal groups: a=nan and a=None end group a, not the table.
  // The row whose group is null goes last.
  frame.sortBy({{"group", true}, {"value", false}});
  EXPECT_EQ(labels(), "a=3 a=nan a=None b=2 b=2.0 b=1.5 None=1 ");
}

TEST(Frame, SumsMapsAndFills) {
  Frame frame({"size"});
  for (const Value& size : {Value(100), Value(0.5), Value(), Value(kNaN), Value("12"), Value(true)})
    frame.addRow(Record{{"size", size}});
  // Only the real numbers count, 100 + 0.5. Null and NaN are skipped, and neither the text "12"
  // nor true is taken as a number.
  EXPECT_EQ(frame.sum("size"), 100.5);

  // The function is called for null cells too, so it has to handle them itself.
  frame.mapColumn("size", [](const Value& cell) {
    return cell.isNull() ? Value("missing") : Value(cell.repr());
  });
  EXPECT_EQ(frame.cell(2, "size"), Value("missing"));
  EXPECT_EQ(frame.cell(0, "size"), Value("100"));

  Frame sparse({"a", "b"});
  sparse.addRow(Record{{"a", 1}});
  sparse.fillMissing(-1);
  EXPECT_EQ(Value(sparse.records()).repr(), "[{'a': 1, 'b': -1}]");
}

TEST(Frame, SideBySideMatchesRowsByLabel) {
  const Frame bids = ladder({{"10.02", 300}, {"10.01", 1500}});
  const Frame asks = ladder({{"10.03", 200}, {"10.04", 100}, {"10.05", 700}});
  // Labels of the first frame lead in their own order, 0, 1, sum, and the label found only in the
  // second, 2, follows. Row index 2 is therefore the total on both sides.
  Frame joined = Frame::sideBySide({{"Bids", bids}, {"Asks", asks}});
  // Fills the whole bid side of row 2 and also the cells that the sum rows never had, which is why
  // -1 appears in both places below.
  joined.fillMissing(-1);

  EXPECT_EQ(joined.columns(),
            (Words{"Bids.price", "Bids.size", "Bids.xchanges", "Bids.marketMaker", "Asks.price",
                   "Asks.size", "Asks.xchanges", "Asks.marketMaker"}));
  ASSERT_EQ(joined.size(), 4U);
  EXPECT_EQ(joined.cell(2, "Asks.size"), Value("1,000"));
  EXPECT_EQ(joined.cell(2, "Bids.price"), Value(-1));
  EXPECT_EQ(joined.cell(3, "Bids.size"), Value(-1));
  EXPECT_EQ(joined.cell(3, "Asks.price"), Value("10.05"));
  // A name without its prefix finds the first column that ends in it: the bid's 300, not the ask's
  // 200.
  EXPECT_EQ(joined.cell(0, "size"), Value("300"));

  EXPECT_EQ(joined.render(),
            "     Bids                                 Asks\n"
            "     price   size  xchanges  marketMaker  price   size  xchanges  marketMaker\n"
            "0    10.02    300         1  ['NSDQ']     10.03    200         1  ['NSDQ']\n"
            "1    10.01  1,500         1  ['NSDQ']     10.04    100         1  ['NSDQ']\n"
            "sum     -1  1,800        -1  -1              -1  1,000        -1  -1\n"
            "2       -1     -1        -1  -1           10.05    700         1  ['NSDQ']");
}

TEST(Frame, SideBySidePairsRepeatedLabelsInTurn) {
  Frame left({"qty"});
  left.addRowSafe(7, Record{{"qty", 1}});
  left.addRowSafe(7, Record{{"qty", 2}});
  Frame right({"price"});
  right.addRowSafe(9, Record{{"price", 1.5}});
  // Label 9 comes first on the right but has no partner. The right's first two 7s pair with the
  // left's two, and the third gets a row of its own after 9, keeping the right frame's order.
  right.addRowSafe(7, Record{{"price", 2.5}});
  right.addRowSafe(7, Record{{"price", 3.5}});
  right.addRowSafe(7, Record{{"price", 4.5}});
  const Frame joined = Frame::sideBySide({{"L", left}, {"R", right}});
  EXPECT_EQ(Value(joined.records()).repr(),
            "[{'L.qty': 1, 'R.price': 2.5}, {'L.qty': 2, 'R.price': 3.5}, "
            "{'L.qty': None, 'R.price': 1.5}, {'L.qty': None, 'R.price': 4.5}]");
}

TEST(Frame, RendersAlignedColumns) {
  Frame frame({"symbol", "last", "note"});
  // 株式 fills four terminal columns, as wide as the heading "note". Counting characters or bytes
  // would misplace the padding.
  frame.addRow(Record{{"symbol", "AAPL"}, {"last", 232.5}, {"note", "株式"}});
  frame.addRow(Record{{"symbol", "BRK B"}, {"last", 1e-05}});
  frame.addRow(Record{{"symbol", "X"}, {"last", Value()}, {"note", "ok"}});
  EXPECT_EQ(frame.render(),
            "   symbol   last  note\n"
            "0  AAPL    232.5  株式\n"
            "1  BRK B   1e-05\n"
            "2  X              ok");

  // An empty text is as blank as a missing cell: the figures keep to the right.
  Frame figures({"pnl"});
  figures.addRow(Record{{"pnl", "1,234.50"}});
  figures.addRow(Record{{"pnl", ""}});
  EXPECT_EQ(figures.render(), "        pnl\n0  1,234.50\n1");

  // A frame with columns but no rows still prints its heading after an empty label column; one
  // without columns prints nothing.
  EXPECT_EQ(Frame({"a"}).render(), "  a");
  EXPECT_TRUE(Frame().render().empty());
}

TEST(Frame, PrintsUnderItsTitle) {
  Frame frame({"n"});
  frame.addRow(Record{{"n", 1}});
  // Capture has to start before printing. The expected text also pins the line break that ends the
  // table, which render() itself leaves off.
  testing::internal::CaptureStdout();
  printFrame(frame, "AAPL :: 1 of 3");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AAPL :: 1 of 3\n   n\n0  1\n");
}

}  // namespace
}  // namespace base
