// Price rounding to a tick and price printing, against figures worked out by hand.
#include "halvo/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/number.h"

namespace halvo {
namespace {

struct RoundCase {
  std::string increment;
  std::string price;
  ROUND direction;
  int decimals;
  std::string rounded;
};

TEST(Numeric, RoundsToAnIncrement) {
  const std::vector<RoundCase> cases = {
      {"0.05", "1.23", ROUND::NEAR, 2, "1.25"},
      {"0.05", "1.23", ROUND::UP, 2, "1.25"},
      {"0.05", "1.23", ROUND::DOWN, 2, "1.20"},
      // Half-way prices go to the even multiple.
      {"0.05", "1.225", ROUND::NEAR, 2, "1.20"},
      {"0.05", "1.275", ROUND::NEAR, 2, "1.30"},
      {"5", "4412.5", ROUND::NEAR, 2, "4410.00"},
      {"5", "4412.5", ROUND::UP, 2, "4415.00"},
      // A price on a multiple keeps its own digits.
      {"0.05", "1.2", ROUND::NEAR, 2, "1.2"},
      {"0.05", "1.0", ROUND::UP, 2, "1.0"},
      {"0.25", "-0.1", ROUND::UP, 2, "0.00"},
      {"0.25", "-0.1", ROUND::NEAR, 2, "0.00"},
      {"0.25", "-0.1", ROUND::DOWN, 2, "-0.25"},
      // Two decimals can round a finer tick off itself.
      {"0.005", "1.2345", ROUND::NEAR, 2, "1.24"},
      {"0.005", "1.2345", ROUND::UP, 2, "1.24"},
      {"0.005", "1.2345", ROUND::DOWN, 2, "1.23"},
      {"0.005", "1.2345", ROUND::DOWN, 3, "1.230"},
      {"0.25", "3.1", ROUND::NEAR, 0, "3"},
      {"0.01", "100.014999", ROUND::UP, 2, "100.02"},
      {"0.01", "100.010001", ROUND::DOWN, 2, "100.01"},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.increment + " " + c.price + " " + std::to_string(static_cast<int>(c.direction)));
    EXPECT_EQ(roundnear(c.increment, c.price, c.direction, c.decimals).str(), c.rounded);
  }
}

TEST(Numeric, RoundsDoublesByTheirShortestText) {
  // 1.225 is stored just below itself; its shortest text is what the trader typed.
  EXPECT_EQ(roundnear(0.05, 1.225).str(), "1.20");
  EXPECT_EQ(roundnear(0.01, 2.675, ROUND::UP).str(), "2.68");
  EXPECT_EQ(roundnear5(1.23, ROUND::DOWN).str(), "1.20");
  EXPECT_EQ(roundnear10(1.23, ROUND::UP).str(), "1.30");
  EXPECT_EQ(roundnear10(1.2, ROUND::NEAR).str(), "1.2");
}

TEST(Numeric, RefusesWhatHasNoMultiple) {
  EXPECT_THROW(roundnear(0.0, 1.5), DecimalError);
  EXPECT_THROW(roundnear(0.05, std::numeric_limits<double>::infinity()), DecimalError);
  EXPECT_THROW(roundnear(0.05, kNaN, ROUND::NEAR), DecimalError);
  EXPECT_TRUE(roundnear(0.05, kNaN, ROUND::UP).isNan());
  EXPECT_THROW(roundnear("0.05", "1.2x"), DecimalError);
}

TEST(Numeric, FormatsPrices) {
  const std::vector<std::tuple<double, int, std::string>> cases = {
      {120, 4, "120.00"},
      {120.3, 4, "120.30"},
      {1234.5, 4, "1,234.50"},
      {-1234.5, 4, "-1,234.50"},
      {123.4567, 4, "123.4567"},
      {1.23456, 4, "1.2346"},
      {1234.56789, 4, "1,234.5679"},
      {1.23401, 4, "1.234"},
      {0.00123456, 4, "0.0012"},
      {0.00005, 4, "5e-05"},
      {1e16, 4, "1e+16"},
      {1.23456, 2, "1.23"},
      {1.23456, 6, "1.23456"},
      {1.00001, 4, "1"},
      {2.50001, 4, "2.5"},
      {99.99999, 4, "100"},
      {1234567.125, 4, "1,234,567.125"},
      {kNaN, 4, "nan"},
  };
  for (const auto& [price, decimals, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fmtPrice(price, decimals), text);
  }
  EXPECT_THROW(fmtPrice(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

TEST(Numeric, PadsPrices) {
  const std::vector<std::tuple<std::optional<double>, int, std::string>> cases = {
      {1.2, 10, "      1.20"},
      {100, 10, "    100.00"},
      {1.2345, 10, "    1.2345"},
      {1.23401, 10, "     1.234"},
      {1.23456, 10, "    1.2346"},
      {1234.56789, 10, "1,234.5679"},
      {12345678.9, 10, "12,345,678.90"},
      {-2.5, 8, "   -2.50"},
      {0.004, 10, "      0.00"},
      {-0.001, 10, "     -0.00"},
      {0.0, 10, "          "},
      {std::nullopt, 10, "          "},
      {std::nullopt, 0, " "},
      {kNaN, 10, "       NaN"},
      {1e17, 6, " 1e+17"},
  };
  for (const auto& [price, padding, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fmtPricePad(price, padding), text);
  }
  EXPECT_THROW(fmtPricePad(-std::numeric_limits<double>::infinity()), std::invalid_argument);
}

}  // namespace
}  // namespace halvo
