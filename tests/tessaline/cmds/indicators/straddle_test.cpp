/*
 * Checks three functions that build option spreads: buildLegs() turns width words, a list of
 * strikes and a price into legs, spreadText() writes legs as order text, and nearestExpiration()
 * picks a date. They work on their arguments alone, so no gateway or state is set up. legsOf()
 * writes a plan as one line, which lets a table compare actions, sides, strikes and order at once.
 */
#include "tessaline/cmds/indicators/straddle.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaline::cmds::indicators {
namespace {

// Strikes every 5 points from 50 to 150 around a price of 101, whose nearest strike is 100.
std::vector<double> strikes() {
  std::vector<double> list;
  for (int strike = 50; strike <= 150; strike += 5) list.push_back(strike);
  return list;
}

std::string legsOf(const Words& widths) {
  const LegPlan plan = buildLegs(widths, strikes(), 101);
  std::string text;
  for (const Leg& leg : plan.legs) {
    text += fmt::format("{}{} {} {}", text.empty() ? "" : ", ", leg.action, leg.right, leg.strike);
  }
  return text;
}

TEST(StraddleLegs, WidthWordsMakeTheTradersLegs) {
  // Outside V each width gives a call above and a put below, and a minus sign means sell, even in
  // -0. After V with C or P the sign gives the direction from the price, and the legs alternate
  // between buy and sell. Legs come out sorted by action, side and strike, not in the order of the
  // words, and equal legs are kept.
  const struct {
    Words widths;
    std::string legs;
  } cases[] = {
      {{"0"}, "BUY C 100, BUY P 100"},
      {{"-0"}, "SELL C 100, SELL P 100"},
      {{"10"}, "BUY C 110, BUY P 90"},
      {{"S", "10"}, "BUY C 110, BUY P 90"},
      {{"0", "-10"}, "BUY C 100, BUY P 100, SELL C 110, SELL P 90"},
      {{"0", "0"}, "BUY C 100, BUY C 100, BUY P 100, BUY P 100"},
      {{"V", "C", "10", "20"}, "BUY C 110, SELL C 120"},
      {{"V", "P", "-5", "-10"}, "BUY P 95, SELL P 90"},
      // The third leg of a put ladder lies twice as far out, that of a call ladder 1.5 times.
      {{"V", "PS", "-10", "-20"}, "BUY P 90, SELL P 60, SELL P 80"},
      {{"V", "CS", "10", "20"}, "BUY C 110, SELL C 120, SELL C 130"},
      {{"V", "C", "10", "20", "30"}, "BUY C 110, BUY C 130, SELL C 120"},
      {{"10", "V", "C", "5"}, "BUY C 105, BUY C 110, BUY P 90"},
      // A mode word resets the side but not whether the next vertical leg is bought or sold.
      {{"V", "C", "10", "V", "P", "10"}, "BUY C 110, SELL P 110"},
      // Beyond the chain the nearest strike is its last.
      {{"100"}, "BUY C 150, BUY P 50"},
      {{"V", "C"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(legsOf(c.widths), c.legs) << fmt::format("{}", fmt::join(c.widths, " "));
  }
}

TEST(StraddleLegs, OnlyALoneStraddleWidthIsSummarised) {
  EXPECT_TRUE(buildLegs({"0"}, strikes(), 101).summarise);
  EXPECT_TRUE(buildLegs({"10"}, strikes(), 101).summarise);
  // One mode word beside the width is enough to turn the summary off.
  EXPECT_FALSE(buildLegs({"STRANGLE", "10"}, strikes(), 101).summarise);
  EXPECT_FALSE(buildLegs({"0", "5"}, strikes(), 101).summarise);
  EXPECT_FALSE(buildLegs({"V", "C", "10", "20", "STRADDLE"}, strikes(), 101).summarise);

  const LegPlan plan = buildLegs({"10"}, strikes(), 101);
  EXPECT_EQ(plan.put, 90);
  EXPECT_EQ(plan.atm, 100);
  EXPECT_EQ(plan.call, 110);
}

TEST(StraddleLegs, RefusesWordsThatDoNotFitWhereTheyStand) {
  // Each entry has a word that is no finite number or stands in the wrong place: after V a side
  // must come before a width. The vector type is written out because a loop cannot deduce one from
  // nested braces.
  for (const Words& widths : std::vector<Words>{
           {"CALL"}, {"5X"}, {"inf"}, {"1e999"}, {"V", "10"}, {"V", "C", "CALL"}, {""}}) {
    EXPECT_THROW(buildLegs(widths, strikes(), 101), std::invalid_argument)
        << fmt::format("{}", fmt::join(widths, " "));
  }
  // In an empty list no strike can be the nearest, even for a width that is fine.
  EXPECT_THROW(buildLegs({"0"}, {}, 101), std::invalid_argument);
}

TEST(StraddleLegs, SpreadTextNamesEachLegAsAnOptionSymbol) {
  // The strike is written in thousandths and padded to eight digits: 5900 becomes 05900000 and
  // 12.5 becomes 00012500. 100000 needs nine digits and is written in full, not cut. The date
  // loses its century, and EW3 is added after a dash.
  const std::vector<Leg> legs{{"BUY", 'C', 5900}, {"BUY", 'P', 5900}};
  EXPECT_EQ(spreadText(legs, "SPXW", "20251219", ""),
            "BUY 1 SPXW251219C05900000 BUY 1 SPXW251219P05900000");
  EXPECT_EQ(spreadText({{"SELL", 'P', 12.5}}, "/ES", "20251219", "EW3"),
            "SELL 1 /ES251219P00012500-EW3");
  EXPECT_EQ(spreadText({{"BUY", 'C', 100000}}, "X", "20251219", ""), "BUY 1 X251219C100000000");
}

TEST(StraddleLegs, NearestExpirationIsTheFirstOnOrAfterTheStart) {
  // Dates in this form sort as text in the order of time. A start that equals an expiration picks
  // it, and one past the last gives an empty text instead of an error.
  const Words expirations{"20250107", "20250114", "20250121"};
  EXPECT_EQ(nearestExpiration(expirations, "20250107"), "20250107");
  EXPECT_EQ(nearestExpiration(expirations, "20250108"), "20250114");
  EXPECT_EQ(nearestExpiration(expirations, "20250122"), "");
}

}  // namespace
}  // namespace tessaline::cmds::indicators
