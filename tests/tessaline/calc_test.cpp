/*
 * Tests the calculator by feeding it expression text and comparing the printed result, the
 * exception type or the captured log lines. A fixture joins the calculator to an in-memory source
 * of quotes, account fields and dividends, which a test fills before evaluating. The tests tell
 * three outcomes apart: a value, no value ("none") and an exception.
 */
#include "tessaline/calc.h"

#include <gtest/gtest.h>

#include <map>

#include "base/number.h"
#include "support/log_capture.h"

namespace tessaline::calc {
namespace {

// Lookups here are exact, case included, so a test that finds "AAPL" by typing "aapl" also shows
// that the calculator changes the case before asking. A missing entry is nullopt, whereas an entry
// full of NaN is present but has no usable price.
class FakeSource : public CalcSource {
 public:
  std::vector<QuoteFigures> rows;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, QuoteFigures, std::less<>> symbols;
  std::map<std::string, double, std::less<>> account;
  double dim = 0;
  double diy = 0;

  std::optional<QuoteFigures> row(std::size_t index) const override {
    if (index >= rows.size()) return std::nullopt;
    return rows[index];
  }
  std::optional<QuoteFigures> symbol(std::string_view key) const override {
    const auto found = symbols.find(key);
    if (found == symbols.end()) return std::nullopt;
    return found->second;
  }
  std::optional<double> accountField(std::string_view field) const override {
    const auto found = account.find(field);
    if (found == account.end()) return std::nullopt;
    return found->second;
  }
  double dividendsThisMonth() const override { return dim; }
  double dividendsThisYear() const override { return diy; }
};

// The sizes come last here so that they can default to 1, although QuoteFigures takes them before
// `last` and `close`.
QuoteFigures quote(std::string local, double bid, double ask, double last, double close,
                   double bidSize = 1, double askSize = 1) {
  return {std::move(local), bid, ask, bidSize, askSize, last, close};
}

class CalcTest : public ::testing::Test {
 protected:
  FakeSource source;
  // Must follow `source`, since members are built in declaration order. The tests fill `source`
  // afterwards, so they rely on the calculator reading it at evaluation time.
  Calculator calculator{source};

  std::string eval(std::string_view text) {
    const auto value = calculator.calc(text);
    return value ? value->str() : "none";
  }
};

// A bare literal keeps its digits, as 2.50 does, while arithmetic rounds to ten significant digits
// with ties to even: (* 1.2345678905) gives 1.234567890. A lone operand of "/" passes through
// unrounded. A sign right after the bracket is the operator, so (-5 3) is 5 - 3 = 2. Division by
// zero yields NaN, which spreads through an enclosing sum instead of throwing.
TEST_F(CalcTest, EvaluatesTheKnownFigures) {
  // Worked figures: (ac 10 100 -5 110) is (1000 - 550) / 5 = 90, a quantity-weighted average. (og
  // 10 5 8.72) is 10 * 3.72 * 100 = 3720, where 100 is the default multiplier that a fourth
  // operand replaces. (grow 2 6 30) is 2 * 1.06^30. (r 2.675 2) gives 2.68 because the tie is
  // exact in decimal and goes to the even digit.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"(+ 1 2)", "3"},
      {" (\t+\n1  2 ) ", "3"},
      {"(* (+ 100 200) 3)", "900"},
      {"(/ 100 3)", "33.33333333"},
      {"(/ 2 3)", "0.6666666667"},
      {"(/ 100 2 5)", "10"},
      {"42", "42"},
      {"-5", "-5"},
      {"1_000_000", "1000000"},
      {"1__0", "10"},
      {".5", "0.5"},
      {"1e3", "1E+3"},
      {"2.50", "2.50"},
      {"3.14159265358979", "3.14159265358979"},
      {"(+ 3.14159265358979)", "3.141592654"},
      {"(+ 0.1 0.2)", "0.3"},
      {"(-5)", "-5"},
      {"(+5)", "5"},
      {"(- -5)", "5"},
      {"(-5 3)", "2"},
      {"(- 10 1 2)", "7"},
      {"(- 1.2345678901)", "-1.234567890"},
      {"(* 2 3 4)", "24"},
      {"(* 1.23456 1.23456)", "1.524138394"},
      {"(* 1.2345678905)", "1.234567890"},
      {"(/ 1.2345678901)", "1.2345678901"},
      {"(ABS -3)", "3"},
      {"(abs -0.5)", "0.5"},
      {"(/ 1 0)", "NaN"},
      {"(/ 0 0)", "NaN"},
      {"(/ 5 -0)", "NaN"},
      {"(/ 5 2 0)", "NaN"},
      {"(+ 1 (/ 1 0))", "NaN"},
      {"(r 3.14159 2)", "3.14"},
      {"(r 3.14159 2.9)", "3.14"},
      {"(r 3.14159 2 7)", "3.14"},
      {"(r 2.5)", "2"},
      {"(r 3.5)", "4"},
      {"(r -2.5)", "-2"},
      {"(r 2.675 2)", "2.68"},
      {"(r 2 2)", "2.00"},
      {"(r 1234.5 -2)", "1.2E+3"},
      {"(r 1 9)", "1.000000000"},
      {"(ac 10 3.33 4 2.22)", "3.012857143"},
      {"(ac 10 100 -5 110)", "90"},
      {"(o 10 6.50)", "6500.00"},
      {"(o 10 6.50 50 7)", "3250.00"},
      {"(og 10 5 8.72)", "3720.00"},
      {"(og 2 8 5)", "-600"},
      {"(OG 1 1 2 10)", "10"},
      {"(gains 280 310)", "10.71428571"},
      {"(gains 310 280)", "-9.677419355"},
      {"(grow 2 6 30)", "11.48698235"},
      {"(grow 100 10)", "110.0"},
      {"(grow 1000 5 0.5)", "1024.695077"},
      {"(grow 1000 -100 2)", "0"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(eval(text), expected);
  }
}

TEST_F(CalcTest, RefusesTextOutsideTheLanguage) {
  for (const auto* text : {"", "()", "(+)", "((+ 1 2))", "(x 1)", "(+ 1 2", "1 2", "(+ 1 2))", ")",
                           ":", "(+ 1 .)", "(+ 1 - )", "(+ 1 2) x"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(calculator.calc(text), ParseError);
  }
}

// These are well-formed enough to start on but fail in a step, with differing exception types, so
// any throw is accepted. (r 1 10) would need eleven digits, one more than the ten that (r 1 9)
// fills. (grow 1000 -150 0.5) would take the square root of -0.5, and (ac 10 100 5) leaves a
// quantity without a price.
TEST_F(CalcTest, FailsAStepThatHasNoAnswer) {
  for (const auto* text :
       {"-_", "1e_", "1e999999999999", "1e-1000001", "(r 1 10)", "(r 123456789.123 2)",
        "(grow 1000 -150 0.5)", "(ac 0 5)", "(ac 10 100 5)", "(ac 10)", "(gains 0 5)",
        "(gains 1 2 3)", "(gains 1)", "(o 10)", "(og 1 2)", "(grow 1)", "(abs 1 2)"}) {
    SCOPED_TRACE(text);
    EXPECT_ANY_THROW(calculator.calc(text));
  }
  // A literal just inside the range is taken.
  EXPECT_EQ(eval("1e999999"), "1E+999999");
  // The product would be 1E+1000000, one past the largest exponent.
  EXPECT_THROW(calculator.calc("(* 1e999999 10)"), DecimalError);
}

// One call frame per bracket at this depth could exhaust the stack, so the calculator has to keep
// its nesting elsewhere.
TEST_F(CalcTest, DeepNestingNeitherOverflowsNorLosesItsPlace) {
  std::string text;
  // A lone divisor-less "/" computes nothing, so the depth alone is measured.
  for (int i = 0; i < 500000; ++i) text += "(/ ";
  text += "7";
  for (int i = 0; i < 500000; ++i) text += ")";
  EXPECT_EQ(eval(text), "7");
  // With a single closing bracket missing out of 500000, the text must still be refused.
  EXPECT_THROW(calculator.calc(text.substr(0, text.size() - 1)), ParseError);
}

TEST_F(CalcTest, RowsTakeTheMidThenLastThenClose) {
  source.rows = {quote("AAPL", 1.10, 1.20, 5, 4), quote("SPX", kNaN, kNaN, 5000.5, 4990),
                 quote("VIX", kNaN, kNaN, kNaN, 15.25), quote("XYZ", kNaN, kNaN, kNaN, kNaN)};
  // Fills indexes 4 to 10, making 10 the last valid row and 11 the first one outside.
  for (int i = 4; i < 11; ++i) source.rows.push_back(quote("R" + std::to_string(i), 1, 1, 1, 1));
  source.rows[10] = quote("TENTH", 2, 4, 0, 0);
  support::LogCapture log;

  // No double holds 1.15 exactly, so the expected value comes from the same floating-point
  // arithmetic.
  EXPECT_EQ(*calculator.calc(":0"), Decimal::exact((1.10 + 1.20) / 2));
  EXPECT_TRUE(log.has("[:0 -> AAPL] Using value: 1.150000"));
  EXPECT_EQ(eval(":1"), "5000.5");
  EXPECT_EQ(eval(":2"), "15.25");
  EXPECT_EQ(eval(":1_0"), "3");
  EXPECT_THROW(calculator.calc(":3"), EvalError);
  // Cleared so that the final check covers only the two failing lookups below, which must log
  // nothing. The double underscore is refused in a row number, though the literal 1__0 is
  // accepted.
  log.clear();
  EXPECT_THROW(calculator.calc(":11"), EvalError);
  EXPECT_THROW(calculator.calc(":1__0"), EvalError);
  EXPECT_TRUE(log.lines().empty());
}

// THIN has a bid size of 0, so its mid of 101 is passed over for the last price, 101.5. A symbol
// with only NaN figures ends like an unknown one, and the error line keeps the spelling that was
// typed.
TEST_F(CalcTest, SymbolsNeedSizeOnBothSidesForTheMid) {
  source.symbols["AAPL"] = quote("AAPL", 100, 102, 101.5, 99);
  source.symbols["THIN"] = quote("THIN", 100, 102, 101.5, 99, 0, 5);
  source.symbols["IDX"] = quote("IDX", kNaN, kNaN, kNaN, 4990.5, kNaN, kNaN);
  source.symbols["DEAD"] = quote("DEAD", kNaN, kNaN, kNaN, kNaN, kNaN, kNaN);
  support::LogCapture log;

  EXPECT_EQ(eval("aapl"), "101");
  EXPECT_TRUE(log.has("INFO [AAPL] Using value: 101.000000"));
  EXPECT_EQ(eval("THIN"), "101.5");
  EXPECT_EQ(eval("idx"), "4990.5");
  EXPECT_EQ(eval("dead"), "none");
  EXPECT_TRUE(log.has("ERROR [dead] No value found! Calculation can't continue."));
  EXPECT_EQ(eval("zzz"), "none");
  EXPECT_TRUE(log.has("[zzz] No value found!"));
  // A lone operand of "/" hands the missing value on, while the addition below needs a number and
  // throws.
  EXPECT_EQ(eval("(/ ZZZ)"), "none");
  EXPECT_THROW(calculator.calc("(+ 1 ZZZ)"), EvalError);
  EXPECT_EQ(eval("(* 2 aapl)"), "202");
  // A name is read even where digits could be meant.
  EXPECT_EQ(eval("_1"), "none");
}

TEST_F(CalcTest, AccountVariablesReadTheirFields) {
  source.account = {
      {"NetLiquidation", 250000.5}, {"BuyingPower4", 1000000}, {"EquityWithLoanValue", 7}};
  source.dim = 12.5;
  source.diy = 80;
  support::LogCapture log;

  EXPECT_EQ(eval(":nl"), "250000.5");
  EXPECT_TRUE(log.has("INFO [NL] Using value: 250,000.500000"));
  // Both names read the BuyingPower4 field, so their difference is 0.
  EXPECT_EQ(eval("(- :BP :BP4)"), "0");
  for (const auto* name : {":ELV", ":ewl", ":EWLV"}) EXPECT_EQ(eval(name), "7");
  EXPECT_EQ(eval("(+ :DIM :diy)"), "92.5");
  EXPECT_EQ(eval(":XYZ"), "none");
  EXPECT_TRUE(log.has("ERROR [XYZ] Invalid account variable requested!"));
  // Unlike :XYZ, which logs an error and gives no value, this name throws when the source has no
  // field for it.
  EXPECT_THROW(calculator.calc(":AF"), EvalError);
}

// Evaluation happens while the text is being read: AAPL is looked up and logged before the bad
// "(x" is reached, so a ParseError does not mean that nothing ran.
TEST_F(CalcTest, LookupsRunBeforeALaterParseError) {
  source.symbols["AAPL"] = quote("AAPL", 100, 102, 101, 99);
  support::LogCapture log;
  EXPECT_THROW(calculator.calc("(+ AAPL (x"), ParseError);
  EXPECT_TRUE(log.has("[AAPL] Using value"));
}

}  // namespace
}  // namespace tessaline::calc
