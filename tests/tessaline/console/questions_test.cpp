// What a typed answer to a picker's question gives.
#include "tessaline/console/questions.h"

#include <gtest/gtest.h>

namespace tessaline::console {
namespace {

// A line can end in one of three ways: a value, no value with the flag set (the user gave up), or
// no value with the flag clear, which means the question is put again. The flag is what tells the
// last two apart.
TEST(PickerAnswers, NumbersPickEmptyAbandons) {
  // The number typed counts from 1, and the answer is the value paired with that row, so "2" gives
  // 1.
  const host::Question one = host::Q("Current Order", {{"BUY 10 AAPL", 0}, {"SELL 5 MSFT", 1}});
  // These values differ from the row numbers, so "1, 3" must come back as 10 and 12.
  const host::Question several = host::CB("Orders to Cancel", {{"a", 10}, {"b", 11}, {"c", 12}});
  const host::Question text = host::Q("New Limit Price");
  struct Case {
    const host::Question* question;
    std::string_view line;
    std::optional<Value> answer;
    bool abandoned;
  };
  const Case cases[] = {
      {&one, "2", Value(1), false},
      {&one, " 1 ", Value(0), false},
      {&one, "3", std::nullopt, false},  // asked again
      {&one, "1 2", std::nullopt, false},
      {&one, "x", std::nullopt, false},
      {&one, "", std::nullopt, true},
      {&one, "q", std::nullopt, true},
      {&several, "1, 3", Value(List{10, 12}), false},
      {&several, "2", Value(List{11}), false},
      {&several, "0", std::nullopt, false},
      {&several, "", std::nullopt, true},
      {&text, "155.10", Value("155.10"), false},
      {&text, "", Value(""), false},  // no change
      {&text, "q", std::nullopt, true},
  };
  for (const auto& [question, line, answer, abandoned] : cases) {
    SCOPED_TRACE(line);
    bool gaveUp = false;
    EXPECT_EQ(readAnswer(*question, line, &gaveUp), answer);
    EXPECT_EQ(gaveUp, abandoned);
  }
  EXPECT_EQ(
      questionText(one),
      "Current Order (a number; empty to abandon)\n    1) BUY 10 AAPL\n    2) SELL 5 MSFT\n> ");
}

}  // namespace
}  // namespace tessaline::console
