/*
 * Checks the path from option contracts to the strike with the least payout, along with the gamma
 * and expiry helpers. Contracts go through tabulate into open interest per strike and side;
 * lossesByStrike turns that table into a payout for each strike, and pinStrike and leastLosses
 * pick from the result. Bad input shows itself in different ways: a bad strike or an overflowing
 * count throws, an unreadable expiry comes back as a string in the variant, and an empty loss list
 * gives no value.
 */
#include "tessaline/exposure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/number.h"

namespace tessaline::exposure {
namespace {

using ::testing::ElementsAre;

TEST(BsmGamma, MatchesPublishedFigures) {
  struct Case {
    double spot, strike, iv, years, rate, gamma;
  };
  // First row by hand: d1 is 0.2 / 2 = 0.1, the normal density there is 0.396953, and dividing by
  // 100 * 0.2 * 1 gives 0.0198476. With a rate of 0.05, d1 rises to 0.35.
  const Case cases[] = {
      {100, 100, 0.2, 1, 0, 0.01984762737},
      {100, 100, 0.2, 1, 0.05, 0.01876201735},
      {450, 460, 0.18, 30.0 / 365, 0.05, 0.01631958850},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(bsmGamma(c.spot, c.strike, c.iv, c.years, c.rate), c.gamma, 5e-11);
  }
  // The rate defaults to 0.05, not to zero.
  EXPECT_EQ(bsmGamma(100, 100, 0.2, 1), bsmGamma(100, 100, 0.2, 1, 0.05));
}

TEST(BsmGamma, IsZeroWithoutTimeVolatilityOrPriceAndRefusesABadStrike) {
  for (const auto& [spot, iv, years] : {std::tuple{100.0, 0.2, 0.0},
                                        {100.0, 0.2, -1.0},
                                        {100.0, 0.0, 1.0},
                                        {100.0, -0.1, 1.0},
                                        {0.0, 0.2, 1.0},
                                        {-5.0, 0.2, 1.0}}) {
    // The strike is 0 here on purpose: the zero result must be settled before the strike is
    // checked, or these calls would throw.
    EXPECT_EQ(bsmGamma(spot, 0, iv, years), 0.0);
  }
  EXPECT_THROW(bsmGamma(100, 0, 0.2, 1), std::domain_error);
  EXPECT_THROW(bsmGamma(100, -10, 0.2, 1), std::domain_error);
  EXPECT_TRUE(std::isnan(bsmGamma(100, 100, std::nan(""), 1)));
}

TEST(ResolveExpiration, ReadsEachForm) {
  const Date today = *makeDate(2026, 4, 17);
  struct Case {
    std::string_view text;
    ExpiryStyle style;
    std::string_view display, service;
  };
  constexpr auto kShort = ExpiryStyle::shortYear;
  constexpr auto kKeep = ExpiryStyle::keepCentury;
  // The two styles part on the same text: "2026-04-17" shows as 260417 with shortYear and as
  // 20260417 with keepCentury. "4-16" was yesterday, so it moves to 2027. Text that fits no form
  // may pass through unchanged, as "4/17" does, and "A1234567890" comes out as what is left
  // without its last nine characters.
  const Case cases[] = {
      {"SPY260417C00500000", kShort, "260417", "2026-04-17"},
      {"SPY   260417P00450000", kShort, "260417", "2026-04-17"},
      {"spx260417c05000000", kShort, "260417", "2026-04-17"},
      {"NVDA260625C00175000", kKeep, "260625", "2026-06-25"},
      {"A1234567890", kShort, "A1", "A1"},
      // A month-day is the next such date, today included.
      {"4-17", kShort, "260417", "2026-04-17"},
      {"4-16", kShort, "270416", "2027-04-16"},
      {"12-5", kShort, "261205", "2026-12-05"},
      {"04-17", kKeep, "260417", "2026-04-17"},
      {"260417", kShort, "260417", "2026-04-17"},
      {"20260417", kShort, "20260417", "20260417"},
      {"20260417", kKeep, "20260417", "2026-04-17"},
      {"2026-04-17", kKeep, "20260417", "2026-04-17"},
      {"2026-04-17", kShort, "260417", "2026-04-17"},
      {"2026-4-17", kKeep, "2026417", "2026417"},
      {"4/17", kKeep, "4/17", "4/17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto resolved = resolveExpiration(c.text, c.style, today);
    // The streamed text is evaluated only when the assertion fails, which is when the variant
    // holds the string; otherwise this std::get would throw.
    ASSERT_TRUE(std::holds_alternative<Expiry>(resolved)) << std::get<std::string>(resolved);
    EXPECT_EQ(std::get<Expiry>(resolved).display, c.display);
    EXPECT_EQ(std::get<Expiry>(resolved).service, c.service);
  }
  for (const auto* text : {"-5", "123-4", "ab-cd", "13-01", "2-30", "2026-4-17", "1-2-3-4"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::holds_alternative<std::string>(resolveExpiration(text, kShort, today)));
  }
  // Four parts are refused in either style, while "2026-4-17" is refused only with shortYear.
  EXPECT_TRUE(std::holds_alternative<std::string>(resolveExpiration("1-2-3-4", kKeep, today)));
}

TEST(OpenInterestTable, AddsUpEachSide) {
  // The side is matched exactly: "CALL" is not "call" and is added to the puts, giving 2 + 1 = 3
  // at 105.
  const auto table = tabulate(
      {{100, "call", 5}, {100, "put", 7}, {105, "put", 2}, {105, "CALL", 1}, {100, "call", 3}});
  EXPECT_THAT(table.calls, ElementsAre(std::pair{100.0, 8}));
  EXPECT_THAT(table.puts, ElementsAre(std::pair{100.0, 7}, std::pair{105.0, 3}));
  EXPECT_THAT(table.allStrikes, ElementsAre(100, 105));
  EXPECT_EQ(table.totalCalls, 8);
  EXPECT_EQ(table.totalPuts, 10);

  // Counts that fit one by one may not fit together, at one strike or over the side.
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  EXPECT_THROW(tabulate({{100, "call", kMost}, {100, "call", 1}}), OutsideNumberError);
  EXPECT_THROW(tabulate({{100, "put", kMost}, {105, "put", 1}}), OutsideNumberError);
  // The sides are summed apart, so each may reach the maximum by itself.
  EXPECT_EQ(tabulate({{100, "call", kMost}, {105, "put", kMost}}).totalPuts, kMost);
}

TEST(OrderByAbsoluteExposure, KeepsEqualsInPlaceAndNaNLast) {
  std::vector<std::pair<int, double>> items{
      {100, 300}, {105, -500}, {110, 300}, {115, std::nan("")}, {120, 0}};
  // NaN compares false with everything, so a plain comparison of magnitudes would not be a valid
  // sort order; it needs a place of its own at the end.
  orderByAbsoluteExposure(items, [](const auto& item) { return item.second; });
  std::vector<int> strikes;
  for (const auto& item : items) strikes.push_back(item.first);
  EXPECT_THAT(strikes, ElementsAre(105, 100, 110, 120, 115));
}

TEST(PinStrike, TakesTheLeastPayoutAndTheLowestAmongEquals) {
  const auto table = tabulate({{95, "call", 10},
                               {100, "call", 20},
                               {105, "call", 5},
                               {95, "put", 15},
                               {100, "put", 10},
                               {110, "put", 8}});
  const auto losses = lossesByStrike(table);
  ASSERT_EQ(losses.size(), 4u);
  // At 100, the calls struck at 95 pay 5 * 10 * 100 = 5000 and the puts struck at 110 pay 10 * 8 *
  // 100 = 8000, 13000 together. The factor of 100 applies to each contract.
  const double expected[][3] = {
      {0, 17000, 17000}, {5000, 8000, 13000}, {20000, 4000, 24000}, {37500, 0, 37500}};
  for (std::size_t i = 0; i < losses.size(); ++i) {
    EXPECT_EQ(losses[i].callLoss, expected[i][0]);
    EXPECT_EQ(losses[i].putLoss, expected[i][1]);
    EXPECT_EQ(losses[i].totalLoss, expected[i][2]);
  }
  EXPECT_EQ(pinStrike(losses)->strike, 100);
  std::vector<double> least;
  for (const auto& loss : leastLosses(losses, 3)) least.push_back(loss.strike);
  EXPECT_THAT(least, ElementsAre(100, 95, 105));

  // Both strikes cost 10 * 10 * 100 = 10000, one through the put and the other through the call,
  // so the lower strike wins.
  const auto tied = lossesByStrike(tabulate({{100, "call", 10}, {110, "put", 10}}));
  EXPECT_EQ(pinStrike(tied)->strike, 100);
  EXPECT_EQ(pinStrike(tied)->totalLoss, 10000);
  EXPECT_FALSE(pinStrike({}).has_value());
}

}  // namespace
}  // namespace tessaline::exposure
