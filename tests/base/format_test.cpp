/*
 * Checks the text that values take when formatted, first through formatted() and then through
 * fmt::format with a Value argument. The field cases are tables of value, format field and
 * expected text, each run by one loop, so a new case needs only a new row. The expected forms are
 * Python's: True, None and quoted list items.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "base/number.h"

namespace base {
namespace {

TEST(Formatted, UsesTheConsoleForms) {
  EXPECT_EQ(formatted("{} {} {}", 1.0, true, std::nullopt), "1.0 True None");
  EXPECT_EQ(formatted("{}", std::vector<std::string>{"a", "b"}), "['a', 'b']");
  // The percent field turns 0.25 into +25.0%, six characters, so the width of 8 adds two spaces
  // after the one in the format.
  EXPECT_EQ(formatted("${:,.2f} {:>+8.1%}", 1234.5, 0.25), "$1,234.50   +25.0%");
  EXPECT_EQ(formatted("[{}] {} at {}", "AAPL", std::optional<double>(), Value(Record{{"a", 1}})),
            "[AAPL] None at {'a': 1}");
  // Plain texts stay with fmt, and so do their fields.
  EXPECT_EQ(formatted("{:*^7}|{:>4}", std::string("ab"), "x"), "**ab***|   x");
}

TEST(FieldFormat, NumberFields) {
  // With a precision but no type, 2.0 stays fixed while 45.0 becomes 4.5e+01, as two digits leave
  // no room for a decimal. The largest int64 must print exactly; a trip through double would end
  // it in 808.
  const struct {
    Value value;
    const char* field;
    const char* text;
  } cases[] = {
      {1234.5, "{:,.2f}", "1,234.50"},
      {-0.001, "{:,.2f}", "-0.00"},
      {kNaN, "{:,.2f}", "nan"},
      {-HUGE_VAL, "{:,.2f}", "-inf"},
      {1234567.5, "{:,.0f}", "1,234,568"},
      {1234567.891, "{:,.10g}", "1,234,567.891"},
      {0.00012345, "{:.3g}", "0.000123"},
      {1e16, "{:g}", "1e+16"},
      {1234.5, "{:e}", "1.234500e+03"},
      {1234.5, "{:.2e}", "1.23e+03"},
      {2.0, "{:.2}", "2.0"},
      {1234.0, "{:.2}", "1.2e+03"},
      {45.0, "{:.2}", "4.5e+01"},
      {40.0, "{:.2}", "4e+01"},
      {0.0, "{:.1}", "0e+00"},
      {0.1 + 0.2, "{}", "0.30000000000000004"},
      {1.5, "{:10}", "       1.5"},
      {1.5, "{:<6}|", "1.5   |"},
      {1.5, "{:^7}", "  1.5  "},
      {-3.14159, "{:08.2f}", "-0003.14"},
      {0.5, "{:+.2f}", "+0.50"},
      {5, "{: d}", " 5"},
      {1234567, "{:,d}", "1,234,567"},
      {1234567, "{:,}", "1,234,567"},
      {3, "{:.2f}", "3.00"},
      {1, "{:.1%}", "100.0%"},
      {std::numeric_limits<std::int64_t>::max(), "{:.1f}", "9223372036854775807.0"},
      {std::numeric_limits<std::int64_t>::min(), "{:,}", "-9,223,372,036,854,775,808"},
      {2.5, "{:d}", "2"},
      {0.0125, "{:.1%}", "1.2%"},
      {Decimal::fromText("2.50"), "{}", "2.50"},
      // Decimals round on their own digits: as a double, 0.00015 lies below the tie.
      {Decimal::fromText("0.00015"), "{:.4f}", "0.0002"},
      {Decimal::fromText("-1234.5"), "{:,.2f}", "-1,234.50"},
      {Decimal::fromText("1E+3"), "{:,.0f}", "1,000"},
  };
  // The field is only known at run time, so fmt::runtime is needed to get past fmt's compile-time
  // check of format strings.
  for (const auto& [value, field, text] : cases)
    EXPECT_EQ(fmt::format(fmt::runtime(field), value), text) << field << " " << value.repr();
}

TEST(FieldFormat, OtherValuesShowTheirMessageForm) {
  // Precision and number type are passed over for these values, while fill, alignment and width
  // still apply. Width counts terminal columns: 株 takes two of the four, leaving two spaces.
  const struct {
    Value value;
    const char* field;
    const char* text;
  } cases[] = {
      {Value(), "{:.2f}", "None"},
      {Value(), "{:>6}", "  None"},
      {true, "{:d}", "True"},
      {"AAPL", "{:,.2f}", "AAPL"},
      {"AAPL", "{:>6}", "  AAPL"},
      {"AAPL", "{:_^8}", "__AAPL__"},
      {List{1, "a"}, "{:08}", "[1, 'a']"},
      {"株", "{:<4}|", "株  |"},
  };
  for (const auto& [value, field, text] : cases)
    EXPECT_EQ(fmt::format(fmt::runtime(field), value), text) << field << " " << value.repr();
}

}  // namespace
}  // namespace base
