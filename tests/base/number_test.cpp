#include "base/number.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace base {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ParseInteger, ReadsWholeWordsOnly) {
  const struct {
    const char* word;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"42", 42},
      {"  -7\t", -7},
      {"+3", 3},
      {"1_000_000", 1'000'000},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"12 3", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(parseInteger(word), expected) << word;
}

TEST(ParseNumber, ReadsPointsExponentsAndSpecialWords) {
  const struct {
    const char* word;
    std::optional<double> expected;
  } cases[] = {
      {"1.5", 1.5},
      {"-.5", -0.5},
      {"5.", 5.0},
      {" 1e3 ", 1000.0},
      {"1E-3", 0.001},
      {"2.5e+2", 250.0},
      {"1_000.2_5", 1000.25},
      {"+7", 7.0},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"INF", kInf},
      {"1e-400", 0.0},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"1e99999999999999999999", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1,000", std::nullopt},
      {"1._5", std::nullopt},
      {"infinit", std::nullopt},
      {"", std::nullopt},
      {"1.5x", std::nullopt},
  };
  for (const auto& [word, expected] : cases) EXPECT_EQ(parseNumber(word), expected) << word;

  const auto nan = parseNumber("-NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  // 0.1 is read correctly rounded, as the literal is.
  EXPECT_EQ(parseNumber("0.1"), 0.1);
  EXPECT_EQ(parseNumber("2.2250738585072011e-308"), 2.2250738585072011e-308);
}

TEST(TruncateToInteger, CutsTowardZeroWithinRange) {
  EXPECT_EQ(truncateToInteger(2.9), 2);
  EXPECT_EQ(truncateToInteger(-2.9), -2);
  EXPECT_EQ(truncateToInteger(-0x1p63), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(truncateToInteger(0x1p63), std::nullopt);
  EXPECT_EQ(truncateToInteger(kNaN), std::nullopt);
  EXPECT_EQ(truncateToInteger(-kInf), std::nullopt);
}

TEST(OutsideInteger, TakesOnlyWhatFitsItsKind) {
  constexpr auto count = IntegerKind::count;
  constexpr auto whole = IntegerKind::whole;
  const struct {
    double number;
    IntegerKind kind;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {42.0, count, 42},
      {-0.0, count, 0},
      {-5.0, whole, -5},
      {-5.0, count, std::nullopt},
      {2.7, count, std::nullopt},
      {2.7, whole, std::nullopt},
      {1e30, count, std::nullopt},
      {0x1p63, whole, std::nullopt},
      {-0x1p63, whole, std::numeric_limits<std::int64_t>::min()},
      {0x1p63 - 1024, count, 0x7ffffffffffffc00},
      {kNaN, whole, std::nullopt},
      {kInf, count, std::nullopt},
      {-kInf, whole, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outsideIntegerOrNothing(c.number, c.kind), c.expected) << c.number;
    if (c.expected) {
      EXPECT_EQ(outsideInteger(c.number, c.kind, "size"), *c.expected);
    } else {
      EXPECT_THROW(outsideInteger(c.number, c.kind, "size"), OutsideNumberError) << c.number;
    }
  }
}

TEST(OutsideInteger, ReadsTextExactlyAndSaysWhatIsWrong) {
  EXPECT_EQ(outsideInteger("9007199254740993", IntegerKind::count, "volume"), 9007199254740993);
  EXPECT_EQ(outsideInteger("9223372036854775807", IntegerKind::count, "volume"),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(outsideInteger("1.5e3", IntegerKind::count, "volume"), 1500);
  EXPECT_EQ(outsideIntegerOrNothing("-3", IntegerKind::count), std::nullopt);
  EXPECT_EQ(outsideIntegerOrNothing("-3", IntegerKind::whole), -3);
  EXPECT_EQ(outsideInteger(std::int64_t{-3}, IntegerKind::whole, "volume"), -3);
  EXPECT_THROW(outsideInteger(std::int64_t{-3}, IntegerKind::count, "volume"), OutsideNumberError);

  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {"1e30", "open interest of 1e30 lies beyond 64 bits"},
      {"99999999999999999999999", "open interest of 99999999999999999999999 lies beyond 64 bits"},
      {"1e400", "open interest of 1e400 is not a finite number"},
      {"-5", "open interest of -5 is negative"},
      {"2.7", "open interest of 2.7 is not a whole number"},
      {"nan", "open interest of nan is not a finite number"},
      {"many", "open interest of many is not a finite number"},
  };
  for (const auto& r : refused) {
    try {
      outsideInteger(r.text, IntegerKind::count, "open interest");
      ADD_FAILURE() << r.text << " was taken";
    } catch (const OutsideNumberError& error) {
      EXPECT_EQ(std::string(error.what()), r.message);
    }
  }
}

TEST(CheckedSum, RefusesToLeave64Bits) {
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(checkedSum(most - 1, 1, "calls"), most);
  EXPECT_EQ(checkedSum(-5, 3, "calls"), -2);
  EXPECT_THROW(checkedSum(most, 1, "calls"), OutsideNumberError);
  EXPECT_THROW(checkedSum(9'000'000'000'000'000'000, 9'000'000'000'000'000'000, "calls"),
               OutsideNumberError);
}

TEST(ShortestText, ReadsBackTheSameWithPointOrExponent) {
  const struct {
    double number;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.25, "0.25"},
      {-0.0, "-0.0"},
      {150.0, "150.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e16, "1e+16"},
      {-2.5e300, "-2.5e+300"},
      {5e-324, "5e-324"},
      {kNaN, "nan"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(shortestText(number), text) << text;
}

TEST(FixedText, RoundsTheExactValue) {
  const struct {
    double number;
    int places;
    const char* fixed;
    const char* grouped;
  } cases[] = {
      {1234.5, 2, "1234.50", "1,234.50"},
      {-0.001, 2, "-0.00", "-0.00"},
      {2.675, 2, "2.67", "2.67"},  // 2.67499999...
      {0.125, 2, "0.12", "0.12"},  // an exact tie goes to the even digit
      {2.5, 0, "2", "2"},
      {-1234567.891, 0, "-1234568", "-1,234,568"},
      {1e21, 0, "1000000000000000000000", "1,000,000,000,000,000,000,000"},
      {kNaN, 2, "nan", "nan"},
      {-kInf, 2, "-inf", "-inf"},
  };
  for (const auto& [number, places, fixed, grouped] : cases) {
    EXPECT_EQ(fixedText(number, places), fixed) << fixed;
    EXPECT_EQ(groupedText(number, places), grouped) << grouped;
  }
}

TEST(GroupDigits, GroupsTheFirstRunOfDigits) {
  EXPECT_EQ(groupDigits("123"), "123");
  EXPECT_EQ(groupDigits("1234"), "1,234");
  EXPECT_EQ(groupDigits("-1234567.5678"), "-1,234,567.5678");
  EXPECT_EQ(groupDigits("$1000000"), "$1,000,000");
  EXPECT_EQ(groupDigits("nan"), "nan");
  EXPECT_EQ(groupDigits(""), "");
}

TEST(RoundTo, RoundsExactValueHalfToEven) {
  const struct {
    double number;
    int places;
    double expected;
  } cases[] = {
      {2.675, 2, 2.67},     {0.125, 2, 0.12},     {0.375, 2, 0.38},    {2.5, 0, 2.0},
      {3.5, 0, 4.0},        {-2.5, 0, -2.0},      {0.5, 0, 0.0},       {1234.5, -2, 1200.0},
      {1250.0, -2, 1200.0}, {1350.0, -2, 1400.0}, {50.0, -2, 0.0},     {51.0, -2, 100.0},
      {999.9, -3, 1000.0},  {9.995, 2, 9.99},     {9.9951, 2, 10.0},   {1e-20, 2, 0.0},
      {0.1, 400, 0.1},      {123.0, 5, 123.0},    {0.1 + 0.2, 8, 0.3}, {1e300, -299, 1e300},
  };
  for (const auto& [number, places, expected] : cases)
    EXPECT_EQ(roundTo(number, places), expected) << number << " at " << places;

  EXPECT_TRUE(std::signbit(roundTo(-0.2, 0)));
  EXPECT_TRUE(std::isnan(roundTo(kNaN, 2)));
  EXPECT_EQ(roundTo(-kInf, 2), -kInf);
  EXPECT_EQ(roundTo(1.7e308, -308), kInf);
}

}  // namespace
}  // namespace base
