/*
 * Exercises a decimal number type that stores digits, sign and exponent, so that 2.50 and 2.5 are
 * equal in value but print differently. Arithmetic goes through a context holding the precision,
 * and the plain operators work at 28 digits. Results are mostly compared as text, which also
 * checks trailing zeros, the exponent and the sign of zero. Further tests convert to and from
 * doubles and integers, where range and rounding differ from those of the decimal type.
 */
#include "base/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/error.h"

namespace base {
namespace {

// Shorthand for literals; text that cannot be read throws DecimalError.
Decimal D(std::string_view text) { return Decimal::fromText(text); }

TEST(DecimalTest, ReadsAndWritesText) {
  struct Case {
    std::string_view text, str, plain;
    // The exponent belongs to the last digit kept: 8.077985338E+10 has nine decimals, so it is 10
    // - 9 = 1.
    std::int64_t exponent;
  };
  const std::vector<Case> cases = {
      {"2.50", "2.50", "2.50", -2},
      {"+1E3", "1E+3", "1000", 3},
      {"1.23e5", "1.23E+5", "123000", 3},
      {"0.000001", "0.000001", "0.000001", -6},
      {"0.0000005", "5E-7", "0.0000005", -7},
      {"12345678901234567890123456789012345", "12345678901234567890123456789012345",
       "12345678901234567890123456789012345", 0},
      {".5", "0.5", "0.5", -1},
      {"5.", "5", "5", 0},
      {"-000.0100", "-0.0100", "-0.0100", -4},
      {"-0", "-0", "-0", 0},
      {"0E+3", "0E+3", "0", 3},
      {"0E-8", "0E-8", "0.00000000", -8},
      {"8.077985338E+10", "8.077985338E+10", "80779853380", 1},
      {"inf", "Infinity", "Infinity", 0},
      {"-INFINITY", "-Infinity", "-Infinity", 0},
      {"NaN", "NaN", "NaN", 0},
  };
  // str() turns to an exponent when the stored one is positive or the number is very small:
  // 0.000001 is written out, but 5E-7 is not. plain() writes out the zeros instead.
  for (const auto& c : cases) {
    const auto number = Decimal::parse(c.text);
    ASSERT_TRUE(number) << c.text;
    EXPECT_EQ(number->str(), c.str) << c.text;
    EXPECT_EQ(number->plain(), c.plain) << c.text;
    EXPECT_EQ(number->exponent(), c.exponent) << c.text;
  }
  // Spaces, separators, hex and cut-off words are refused, and so is an exponent too large to
  // hold.
  for (std::string_view bad : {"", "-", ".", "e5", "1e", "1e+", "1.2.3", " 1", "1 ", "0x10",
                               "1_000", "nan1", "infinit", "1e100000000000000000000"}) {
    EXPECT_FALSE(Decimal::parse(bad)) << bad;
  }
  EXPECT_THROW(Decimal::fromText("1,5"), DecimalError);
}

// Expected "error" means DecimalError. The results agree with the reference rules; the powers
// near a tie are ones where a fast library that rounds twice goes wrong.
TEST(DecimalTest, RoundsEachOperationOnce) {
  struct Case {
    std::string_view op;
    // Counts significant digits, not decimal places.
    int precision;
    // Unary operations leave b empty; quantize reads it as the number of decimal places, where a
    // negative number rounds to the left of the point.
    std::string_view a, b, expected;
  };
  // Ties go to the even digit, but only exact ties. 1.0000000025 plus 1E-2000000 lies just above
  // one and gives 1.000000003, where the tie itself would give 1.000000002. At ten digits the
  // smallest exponent is -999999 - 9 = -1000008, so a result too small for it becomes 0E-1000008,
  // while one that is too large is an error.
  const std::vector<Case> cases = {
      {"+", 10, "1", "2", "3"},
      {"+", 10, "2.50", "0.5", "3.00"},
      {"+", 10, "12345678901", "0", "1.234567890E+10"},
      {"+", 10, "1.0000000025", "1E-2000000", "1.000000003"},  // the far operand only rounds
      {"+", 10, "0.5", "999999999.5", "1000000000"},           // the carry makes a new digit
      {"+", 10, "9.999999999E+999999", "1E+999990", "error"},
      {"+", 10, "-0", "-0", "-0"},
      {"+", 10, "-0", "0", "0"},
      {"+", 10, "Infinity", "-Infinity", "error"},
      {"+", 10, "NaN", "1", "NaN"},
      {"-", 10, "1", "1.00", "0.00"},
      {"-", 10, "1.0000000015", "1E-2000000", "1.000000001"},  // not a tie
      {"-", 28, "1.000000000000000000000000001", "1E-1000", "1.000000000000000000000000001"},
      {"*", 10, "1000", "6.50", "6500.00"},
      {"*", 10, "0", "-1E-5", "-0.00000"},
      {"*", 10, "1E-999999", "1E-10", "0E-1000008"},  // below the subnormal range
      {"*", 10, "1.5E-999999", "1E-8", "1.5E-1000007"},
      {"*", 10, "1E+999999", "10", "error"},
      {"*", 10, "0", "Infinity", "error"},
      {"/", 10, "1", "4", "0.25"},
      {"/", 10, "2.40", "2", "1.20"},
      {"/", 10, "1000", "0.1", "1.000E+4"},
      {"/", 10, "1", "3", "0.3333333333"},
      {"/", 10, "2", "3", "0.6666666667"},
      {"/", 28, "1", "3", "0.3333333333333333333333333333"},
      {"/", 10, "1", "0", "error"},
      {"/", 10, "0", "0", "error"},
      {"/", 10, "Infinity", "Infinity", "error"},
      {"/", 10, "0", "5", "0"},
      {"/", 10, "1", "Infinity", "0E-1000008"},
      {"rem", 28, "1.2", "0.05", "0.00"},
      {"rem", 28, "1.225", "0.05", "0.025"},
      {"rem", 28, "10", "3", "1"},
      {"rem", 28, "11", "3", "-1"},
      {"rem", 28, "1.5", "1", "-0.5"},  // the even quotient on a tie
      {"rem", 28, "2.5", "1", "0.5"},
      {"rem", 28, "-7.3", "2", "0.7"},
      {"rem", 10, "1E+20", "3", "error"},
      {"rem", 10, "1", "0", "error"},
      {"rem", 10, "Infinity", "1", "error"},
      {"^", 10, "1.1", "2", "1.21"},
      {"^", 10, "1.06", "30", "5.743491173"},
      {"^", 10, "1.21", "0.5", "1.100000000"},
      {"^", 10, "2", "-2", "0.25"},
      {"^", 10, "2.0", "3.0", "8.000"},
      {"^", 10, "-2", "3", "-8"},
      {"^", 10, "1.00", "30", "1.000000000"},
      {"^", 10, "1.00", "3", "1.000000"},
      {"^", 10, "10", "-2", "0.01"},
      {"^", 10, "5", "0", "1"},
      {"^", 10, "0", "0", "error"},
      {"^", 10, "0", "2", "0"},
      {"^", 10, "0", "-1", "Infinity"},
      {"^", 10, "-2", "0.5", "error"},
      {"^", 10, "2", "1E+7", "error"},
      {"^", 10, "2", "-1E+7", "0E-1000008"},
      {"^", 10, "1.21", "-40", "0.0004881858500"},
      {"^", 10, "1.027626E+9", "38", "2.816651954E+342"},
      {"^", 10, "0.99999999635", "7.0", "0.9999999745"},
      {"^", 10, "0.99999999998", "-250E-1", "1.000000001"},
      {"^", 28, "1.0000000000000000000000000005", "-1.5", "0.9999999999999999999999999993"},
      {"^", 28, "1.000000000000000000000000850", "0.25", "1.000000000000000000000000212"},
      {"^", 28, "2", "0.5", "1.414213562373095048801688724"},
      {"^", 10, "1.00000000100000000025", "0.5", "1.000000000"},  // exactly a tie
      {"^", 10, "1.00000000300000000225", "0.5", "1.000000002"},
      {"^", 5, "2.25", "2.5", "7.5938"},
      {"^", 1, "0.16", "-0.5", "2"},
      {"^", 10, "1.5625E-2000014", "0.5", "1.2E-1000007"},  // a tie among the subnormals
      {"neg", 10, "0", "", "0"},
      {"neg", 10, "-0.00", "", "0.00"},
      {"neg", 10, "1.23456789012", "", "-1.234567890"},
      {"abs", 10, "-1.5", "", "1.5"},
      {"abs", 10, "-Infinity", "", "Infinity"},
      {"quantize", 10, "2", "2", "2.00"},
      {"quantize", 10, "1234.5", "-2", "1.2E+3"},
      {"quantize", 10, "-0.4", "0", "-0"},
      {"quantize", 10, "2.345", "2", "2.34"},
      {"quantize", 10, "123456789", "2", "error"},  // 11 digits
      {"quantize", 10, "Infinity", "2", "error"},
  };
  for (const auto& c : cases) {
    const DecimalContext context{c.precision};
    // The three operations that do not take b as a number return before it is parsed, since an
    // empty b would throw and turn a good result into "error".
    const auto compute = [&]() -> std::string {
      const Decimal a = D(c.a);
      if (c.op == "neg") return context.negate(a).str();
      if (c.op == "abs") return context.abs(a).str();
      if (c.op == "quantize") return context.quantize(a, std::stoi(std::string(c.b))).str();
      const Decimal b = D(c.b);
      if (c.op == "+") return context.add(a, b).str();
      if (c.op == "-") return context.subtract(a, b).str();
      if (c.op == "*") return context.multiply(a, b).str();
      // An exact quotient keeps the places of its operands where it can (2.40 / 2 is 1.20); an
      // inexact one fills the whole precision.
      if (c.op == "/") return context.divide(a, b).str();
      // The remainder is taken from the nearest whole quotient, so it can be negative: 11 / 3 is
      // nearest to 4, and 11 - 12 = -1. A quotient with more digits than the precision is an
      // error, as with 1E+20 and 3.
      if (c.op == "rem") return context.remainderNear(a, b).str();
      // Any other operation name ends up here. The power must be rounded from its exact value:
      // 1.00000000100000000025 is the square of 1.0000000005, a tie at ten digits that goes to
      // 1.000000000, and 2.25 to the power 2.5 is 7.59375, which five digits round to 7.5938.
      return context.power(a, b).str();
    };
    std::string result;
    try {
      result = compute();
    } catch (const DecimalError&) {
      result = "error";
    }
    // Compared as text, because 3.00 and 3 would be equal as numbers.
    EXPECT_EQ(result, c.expected) << c.a << " " << c.op << " " << c.b << " at " << c.precision;
  }
}

TEST(DecimalTest, OperatorsWorkAt28Digits) {
  EXPECT_EQ((Decimal(2) / Decimal(3)).str(), "0.6666666666666666666666666667");
  // 1.1 * 1.1 is exactly 1.21, and subtracting 0.21 keeps both decimal places.
  EXPECT_EQ((D("1.1") * D("1.1") - D("0.21")).str(), "1.00");
  // Negation works like subtraction from zero, so it does not produce -0.
  EXPECT_EQ((-Decimal(0)).str(), "0");
  EXPECT_EQ(Decimal().str(), "0");
  // A precision of zero is reported as CheckError, not as the DecimalError of a failed
  // calculation.
  EXPECT_THROW(DecimalContext{0}.add(Decimal(1), Decimal(1)), CheckError);
}

TEST(DecimalTest, ConvertsDoubles) {
  struct Case {
    double number;
    // The exact form has each digit of the binary value; the shortest has just enough to read back
    // as the same double, and keeps ".0" on small whole numbers.
    std::string_view exact, shortest;
  };
  const std::vector<Case> cases = {
      {1.1, "1.100000000000000088817841970012523233890533447265625", "1.1"},
      {150.0, "150", "150.0"},
      {1200.0, "1200", "1200.0"},
      {0.5, "0.5", "0.5"},
      {1e-4, "0.000100000000000000004792173602385929598312941379845142364501953125", "0.0001"},
      {5e-05, "0.0000500000000000000023960868011929647991564706899225711822509765625", "0.00005"},
      {1e16, "10000000000000000", "1E+16"},
      {1e22, "10000000000000000000000", "1E+22"},
      {-0.0, "-0", "-0.0"},
      {0.0, "0", "0.0"},
      {std::numeric_limits<double>::infinity(), "Infinity", "Infinity"},
      {std::nan(""), "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal::exact(c.number).str(), c.exact) << c.number;
    EXPECT_EQ(Decimal::shortest(c.number).str(), c.shortest) << c.number;
  }
  // This literal stands for the smallest positive double, 2^-1074, about 4.94E-324.
  EXPECT_EQ(Decimal::exact(5e-324).adjusted(), -324);
  EXPECT_EQ(Decimal::exact(5e-324).str().size(), 757u);  // 751 digits, point, exponent

  // Both forms must give back the identical double, including the smallest subnormal and the
  // smallest normal number.
  for (double number : {0.1, 1.1, 1e300, 5e-324, 2.2250738585072014e-308, -123.456, 1e23}) {
    EXPECT_EQ(Decimal::exact(number).toDouble(), number);
    EXPECT_EQ(Decimal::shortest(number).toDouble(), number);
  }
  EXPECT_EQ(D("1E+400").toDouble(), std::numeric_limits<double>::infinity());
  // The value is too small for a double and becomes zero, but its sign has to survive; comparing
  // with zero would not show that.
  EXPECT_TRUE(std::signbit(D("-1E-400").toDouble()));
  EXPECT_TRUE(std::isnan(Decimal::nan().toDouble()));
}

TEST(DecimalTest, DerivesFiguresOnTheDigitsTheyShow) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(decimalQuotient(0.82, 10), 0.082);
  EXPECT_EQ(decimalQuotient(0.27, 10), 0.027);
  EXPECT_EQ(decimalQuotient(0.26, 10), 0.026);
  EXPECT_EQ(decimalQuotient(6.0, 3), 2.0);
  EXPECT_EQ(decimalProduct(0.2517, 100), 25.17);
  // Multiplying the doubles directly gives 0.30000000000000004; working on the shown digits gives
  // the double nearest to 0.3.
  EXPECT_EQ(decimalProduct(0.1, 3), 0.3);
  EXPECT_EQ(decimalProduct(1e308, 10), kInf);
  EXPECT_TRUE(std::signbit(decimalProduct(-0.0, 5)));
  // Division by zero follows the floating-point rules here, whereas dividing two Decimals by zero
  // throws.
  EXPECT_EQ(decimalQuotient(1, 0), kInf);
  EXPECT_TRUE(std::isnan(decimalQuotient(0, 0)));
  EXPECT_TRUE(std::isnan(decimalProduct(std::nan(""), 2)));
}

TEST(DecimalTest, PrintsFixedPlaces) {
  struct Case {
    std::string_view text;
    int places;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"0.00015", 4, "0.0002"}, {"0.00025", 4, "0.0002"},
      {"-0", 4, "-0.0000"},     {"-0.00001", 4, "-0.0000"},
      {"2.5", 0, "2"},          {"3.5", 0, "4"},
      {"1E+3", 2, "1000.00"},   {"12345678901234567890.125", 2, "12345678901234567890.12"},
      {"NaN", 4, "NaN"},        {"-Infinity", 4, "-Infinity"},
  };
  // Ties go to the even digit of the decimal text itself: 0.00015 and 0.00025 both give 0.0002. A
  // negative number that rounds to zero keeps its sign.
  for (const auto& c : cases) EXPECT_EQ(D(c.text).fixed(c.places), c.expected) << c.text;
}

TEST(DecimalTest, ComparesByValue) {
  EXPECT_EQ(D("2.50"), D("2.5"));
  EXPECT_EQ(D("-0"), D("0E+5"));
  EXPECT_LT(D("-Infinity"), D("-1E+999999"));
  EXPECT_LT(D("1E+999999"), D("Infinity"));
  // Comparison has to use all digits; rounding the second number first could make it equal to -2.
  EXPECT_LT(D("-2"), D("-1.99999999999999999999999999999"));
  EXPECT_GT(D("1000"), D("999.9999999999999999999999999999999"));
  EXPECT_LT(D("0"), D("1E-1000000"));
  // NaN is unequal even to itself, so it cannot be found by comparison.
  EXPECT_NE(Decimal::nan(), Decimal::nan());
  EXPECT_EQ(Decimal::nan() <=> Decimal(1), std::partial_ordering::unordered);
}

TEST(DecimalTest, AnswersAboutItself) {
  EXPECT_EQ(D("2.50").reduced().str(), "2.5");
  // Trailing zeros move into the exponent, without changing the value.
  EXPECT_EQ(D("1000").reduced().str(), "1E+3");
  EXPECT_EQ(D("-0.00").reduced().str(), "-0");
  EXPECT_EQ(D("7" + std::string(5000, '0')).reduced().str(), "7E+5000");
  // Writing this out would take a hundred million zeros, so it throws instead.
  EXPECT_THROW(D("1E+100000000").plain(), DecimalError);
  // The exponent of the first digit: 123.4 is 1.234E+2.
  EXPECT_EQ(D("123.4").adjusted(), 2);
  EXPECT_TRUE(D("2.0").isWhole());
  EXPECT_TRUE(D("1E+3").isWhole());
  EXPECT_FALSE(D("2.01").isWhole());
  EXPECT_FALSE(D("Infinity").isWhole());
  EXPECT_TRUE(D("-0E-7").isZero() && D("-0E-7").isNegative());

  // The fraction is dropped towards zero, for negative numbers too.
  EXPECT_EQ(D("2.9").toInteger(), 2);
  EXPECT_EQ(D("-2.9").toInteger(), -2);
  EXPECT_EQ(D("1E+3").toInteger(), 1000);
  EXPECT_EQ(D("0E+50").toInteger(), 0);
  EXPECT_EQ(D("1E-50").toInteger(), 0);
  EXPECT_EQ(D("9223372036854775807").toInteger(), std::numeric_limits<std::int64_t>::max());
  // The magnitude is one more than the largest positive value, so it cannot be formed as a
  // positive int64 and negated. The same digits without the sign are refused below.
  EXPECT_EQ(D("-9223372036854775808").toInteger(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Decimal(std::numeric_limits<std::int64_t>::min()).str(), "-9223372036854775808");
  for (std::string_view bad : {"9223372036854775808", "1E+19", "NaN", "-Infinity"}) {
    EXPECT_THROW(D(bad).toInteger(), DecimalError) << bad;
  }
}

}  // namespace
}  // namespace base
