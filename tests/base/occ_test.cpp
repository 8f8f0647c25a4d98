#include "base/occ.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/number.h"

namespace base {
namespace {

using namespace std::chrono;

TEST(Occ, ReadsSymbols) {
  struct Case {
    std::string_view text, root;
    Date expiration;
    char right;
    double strike;
    std::string_view tradingClass;
  };
  for (const auto& c : {
           Case{"AAPL250117C00232500", "AAPL", 2025y / 1 / 17, 'C', 232.5, ""},
           Case{"SPXW251219p05900000-SPXW", "SPXW", 2025y / 12 / 19, 'P', 5900, "SPXW"},
           Case{"BRK B 260320C00500000", "BRK B", 2026y / 3 / 20, 'C', 500, ""},
           Case{"/ES250321C06000000", "/ES", 2025y / 3 / 21, 'C', 6000, ""},
           Case{"250117P00000500", "", 2025y / 1 / 17, 'P', 0.5, ""},
           Case{"NVDA990101C123456789", "NVDA", 2099y / 1 / 1, 'C', 123456.789, ""},
       }) {
    const auto symbol = OccSymbol::parse(c.text);
    ASSERT_TRUE(symbol) << c.text;
    EXPECT_EQ(symbol->root, c.root);
    EXPECT_EQ(symbol->expiration, c.expiration);
    EXPECT_EQ(symbol->right, c.right);
    EXPECT_DOUBLE_EQ(symbol->strike, c.strike);
    EXPECT_EQ(symbol->tradingClass, c.tradingClass);
  }
}

TEST(Occ, RefusesWhatIsNoSymbol) {
  for (const std::string_view text : {
           "",
           "AAPL",
           "AAPL250117C0023250",    // seven strike digits
           "AAPL250117X00232500",   // no right
           "AAPL250230C00232500",   // 30 February
           "AAPL25011C00232500",    // five date digits
           "AAPL250117C00232500-",  // an empty trading class
           "AAPL250117C00232500-A B",
       }) {
    EXPECT_FALSE(OccSymbol::parse(text)) << text;
  }
}

TEST(Occ, WritesSymbolsBack) {
  for (const std::string_view text :
       {"AAPL250117C00232500", "SPXW251219P05900000-SPXW", "NVDA990101C123456789"}) {
    EXPECT_EQ(OccSymbol::parse(text)->str(), text);
  }
  EXPECT_EQ(OccSymbol::parse("aapl250117c00232500")->str(), "aapl250117C00232500");
  const OccSymbol built{"SPY", 2025y / 6 / 20, 'P', 32.3, ""};
  EXPECT_EQ(built.str(), "SPY250620P00032300");
}

TEST(Occ, StrikeIsTheDecimalValueTruncated) {
  struct Case {
    double strike;
    std::string_view digits;
  };
  for (const auto& [strike, digits] : {
           Case{32.3, "00032300"},  // 32.3 * 1000 is 32299.999... as a double
           Case{232.5, "00232500"},
           Case{0, "00000000"},
           Case{0.0015, "00000001"},
           Case{4.35, "00004350"},
           Case{12345.6789, "12345678"},
           Case{123456.5, "123456500"},
       }) {
    EXPECT_EQ(occStrike(strike), digits) << strike;
  }
  for (const double bad : {-1.0, kNaN, std::numeric_limits<double>::infinity(), 1e15}) {
    EXPECT_THROW(occStrike(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace base
