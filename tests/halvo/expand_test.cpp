// Ranges and brace groups, as a trader types them into symbol lists.
#include "halvo/expand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace halvo {
namespace {

using ::testing::ElementsAre;

Words numeric(std::string_view part) {
  Words texts;
  for (std::string text : expand_string_numeric(part)) texts.push_back(std::move(text));
  return texts;
}

TEST(Expand, NumericRanges) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"5..10", {"5", "6", "7", "8", "9", "10"}},
      {"10..7", {"10", "9", "8", "7"}},
      {"3..3", {"3"}},
      {"-3..-1", {"-3", "-2", "-1"}},
      {"2..-1", {"2", "1", "0", "-1"}},
      {"+1..+3", {"1", "2", "3"}},
      {" 1 .. 2 ", {"1", "2"}},
      {"007..009", {"7", "8", "9"}},
      {"1_0..1_1", {"10", "11"}},
      {"abc", {"abc"}},
      {"", {""}},
  };
  for (const auto& [part, texts] : cases) {
    SCOPED_TRACE(part);
    EXPECT_EQ(numeric(part), texts);
  }
  for (const std::string bad :
       {"1...3", "1..2..3", "..", "1..", "a..b", "1.5..3", "1..99999999999999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(numeric(bad), ExpandError);
  }
}

TEST(Expand, RangeIsMadeAsItIsRead) {
  // The whole 64-bit span would never fit in memory; reading its ends must still work.
  const auto whole = expand_string_numeric("-9223372036854775808..9223372036854775807");
  EXPECT_EQ(whole.size(), std::numeric_limits<std::uint64_t>::max());
  auto at = whole.begin();
  EXPECT_EQ(*at, "-9223372036854775808");
  EXPECT_EQ(*++at, "-9223372036854775807");

  // Stepping onto the largest integer ends the range rather than overflowing past it.
  Words top = numeric("9223372036854775806..9223372036854775807");
  EXPECT_THAT(top, ElementsAre("9223372036854775806", "9223372036854775807"));
}

TEST(Expand, BraceGroups) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"a{1..2}b{x,y}", {"a1bx", "a1by", "a2bx", "a2by"}},
      {"SPY", {"SPY"}},
      {"", {""}},
      {"{}", {""}},
      {"x{,}y", {"xy", "xy"}},
      {"{a, b}", {"a", " b"}},
      {"{a{b,c}d}", {"{abd}", "{acd}"}},
      {"{1..3,x}", {"1", "2", "3", "x"}},
      {"1..3{a}", {"1..3a"}},
      {"{a,a}", {"a", "a"}},
      {"}{x}{", {"}x{"}},
      {"/ES{H,M}2{5,6}", {"/ESH25", "/ESH26", "/ESM25", "/ESM26"}},
  };
  for (const auto& [pattern, texts] : cases) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(expand_string_curly_braces(pattern), texts);
  }
  EXPECT_THROW(expand_string_curly_braces("{c,d..}e"), ExpandError);
}

TEST(Expand, RefusesExpansionsWithoutBound) {
  // Refused before anything is made: neither a huge range nor a huge product is built.
  EXPECT_THROW(expand_string_curly_braces("{1..9223372036854775807}"), ExpandError);
  EXPECT_THROW(expand_string_curly_braces("{1..1000}{1..1000}"), ExpandError);
  EXPECT_THROW(expand_string_curly_braces("{1..60000,1..60000}"), ExpandError);
  EXPECT_EQ(expand_string_curly_braces("{1..2}{1..3}", 6).size(), 6u);
  EXPECT_THROW(expand_string_curly_braces("{1..2}{1..3}", 5), ExpandError);
}

}  // namespace
}  // namespace halvo
