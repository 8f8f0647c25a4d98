/*
 * Checks the choice of strikes for range, the name of the file they go to, and the order in which
 * remove takes its targets. These are plain functions on values, so no console or gateway is
 * needed.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "tessaline/cmds/market_data/range.h"
#include "tessaline/cmds/market_data/remove.h"

namespace tessaline::cmds::market_data {
namespace {

TEST(StrikeRange, KeepsStrikesStrictlyInsideOnTheFirstExpirationNotPassed) {
  // The expirations are listed out of order on purpose: the earliest one not before the given day
  // must be used, wherever it stands.
  const host::ExpiryStrikes chain{{"20250124", {95, 100, 105}},
                                  {"20250110", {99}},
                                  {"20250115", {94, 95, 96, 100, 104, 105, 106}}};
  // The bounds themselves are left out: 95 and 105 go, while 96, 100 and 104 stay.
  const StrikeRange range = strikeRange(chain, "20250115", 95, 105, "XYZ");
  EXPECT_EQ(range.skipped, Words{"20250110"});
  EXPECT_EQ(range.used, "20250115");
  EXPECT_EQ(range.symbols,
            (Words{"XYZ250115P00096000", "XYZ250115C00096000", "XYZ250115P00100000",
                   "XYZ250115C00100000", "XYZ250115P00104000", "XYZ250115C00104000"}));

  const auto inf = std::numeric_limits<double>::infinity();
  // Seven strikes, each with a put and a call.
  EXPECT_EQ(strikeRange(chain, "20250115", -inf, inf, "XYZ").symbols.size(), 14u);
  // Comparisons with NaN are false, so no strike lies inside.
  EXPECT_TRUE(strikeRange(chain, "20250115", kNaN, kNaN, "XYZ").symbols.empty());
  EXPECT_FALSE(strikeRange(chain, "20250125", 0, 1000, "XYZ").used);
  // The strike is written in thousandths over eight digits: 212.5 becomes 00212500.
  EXPECT_EQ(strikeRange({{"20250117", {212.5}}}, "20250115", 200, 220, "/ES").symbols.front(),
            "/ES250117P00212500");
}

TEST(StrikeRange, FileNamesStayInTheFolder) {
  EXPECT_EQ(strikeFileName("SPX"), "strikes-SPX.txt");
  EXPECT_EQ(strikeFileName("/ES"), "strikes-_ES.txt");
  EXPECT_EQ(strikeFileName("../X"), "strikes-.._X.txt");
}

TEST(RemovalOrder, RowsComeLastFromTheHighestDown) {
  // Removing a row shifts those below it up, so going from the highest down keeps the remaining
  // row numbers right.
  EXPECT_EQ(removalOrder({":7", ":2", "AAPL", ":5"}), (Words{"AAPL", ":7", ":5", ":2"}));
  EXPECT_EQ(removalOrder({":3", ":7", ":5"}), (Words{":7", ":5", ":3"}));
  // Names keep their typed order, and a repeated row is kept, not merged.
  EXPECT_EQ(removalOrder({":2", "AAPL", ":2", "MSFT"}), (Words{"AAPL", "MSFT", ":2", ":2"}));
  for (const char* bad : {":", ":X", ":1*"}) {
    EXPECT_THROW(removalOrder({"AAPL", bad}), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace tessaline::cmds::market_data
