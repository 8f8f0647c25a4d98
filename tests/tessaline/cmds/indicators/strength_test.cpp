/*
 * Runs tickerScores and emaCheck on fake quotes whose averages are set by hand, so each expected
 * figure can be worked out on paper. quoteWith fills the fixed long spans and a variable run of
 * short ones. The tests then read the resulting record by key: first the plain figures and their
 * order, then the flags drawn from the short spans, then zero and NaN inputs.
 */
#include "tessaline/cmds/indicators/strength.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace tessaline::cmds::indicators {
namespace {

struct FakeEma {
  std::map<std::int64_t, double> values;
  std::vector<std::int64_t> durations;
  // Throws std::out_of_range for a span without a value, so a score that reads a span it should
  // skip fails the test.
  double operator[](std::int64_t seconds) const { return values.at(seconds); }
};

struct FakeFlow {
  // Mutable because analyze() is const and the quote is scored as const; the count shows that one
  // scoring asks for the flow once.
  mutable int asked = 0;
  Value analyze() const {
    ++asked;
    return "flow";
  }
};

struct FakeQuote {
  double price = 101;
  double average = 100;
  FakeEma ema;
  FakeFlow quoteflow;
  double current() const { return price; }
  double vwap() const { return average; }
};

// EMAs of 101, 100 and 102 over 120, 300 and 1800 seconds; `inner` over the spans between.
FakeQuote quoteWith(std::vector<double> inner) {
  FakeQuote quote;
  quote.ema.values = {{120, 101}, {300, 100}, {1800, 102}};
  // Spans 1 and 99999 get no entry in `values`: the first and last durations must be left out of
  // the shape, and reading either would throw.
  quote.ema.durations = {1};
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // Spans run 10, 11, 12 and so on, which keeps them ascending and clear of 120 for up to 110
    // inner values.
    const auto span = static_cast<std::int64_t>(10 + i);
    quote.ema.values[span] = inner[i];
    quote.ema.durations.push_back(span);
  }
  quote.ema.durations.push_back(99999);
  return quote;
}

TEST(TickerScores, GivesTheKnownFiguresInOrder) {
  const auto quote = quoteWith({100, 101, 105});
  const Record scores = tickerScores(quote);
  EXPECT_EQ(scores.keys(), (std::vector<std::string>{"vwap", "medium", "long", "butt", "crown",
                                                     "buttscore", "crownscore", "quoteflow"}));
  EXPECT_EQ(scores["vwap"], Value(0.01));
  // (101 - 100) / 100 is 1 percent, and `long` is (100 - 102) / 102, or -1.96 percent; vwap above
  // stays a fraction.
  EXPECT_EQ(scores["medium"], Value(1.0));
  EXPECT_EQ(scores["long"], Value(-1.96));
  EXPECT_EQ(scores["butt"], Value(false));
  EXPECT_EQ(scores["crown"], Value(false));
  EXPECT_EQ(scores["buttscore"], Value(1.0));
  EXPECT_EQ(scores["crownscore"], Value(-1.0));
  EXPECT_EQ(scores["quoteflow"], Value("flow"));
  EXPECT_EQ(quote.quoteflow.asked, 1);
}

TEST(TickerScores, ReadsTheShapeOfTheInnerAverages) {
  struct Case {
    std::vector<double> inner;
    bool butt, crown;
    double buttscore;
  };
  const Case cases[] = {
      {{10, 8, 12}, true, false, 1.0},
      {{100, 99, 98, 101}, true, false, 1.0},
      {{50}, true, true, 0.0},
      {{5, 7}, false, false, 0.0},
  };
  for (const auto& c : cases) {
    const Record scores = tickerScores(quoteWith(c.inner));
    EXPECT_EQ(scores["butt"], Value(c.butt));
    EXPECT_EQ(scores["crown"], Value(c.crown));
    EXPECT_EQ(scores["buttscore"], Value(c.buttscore));
  }
  // A NaN among the averages clears both flags but still shows in the score.
  const Record withNan = tickerScores(quoteWith({1, std::nan(""), 3}));
  EXPECT_EQ(withNan["butt"], Value(false));
  EXPECT_EQ(withNan["crown"], Value(false));
  EXPECT_TRUE(std::isnan(withNan["buttscore"].asNumber()));

  auto tooFew = quoteWith({});
  // Both spans have values, so the throw comes from their number: nothing is left between the
  // first and the last.
  tooFew.ema.durations = {120, 300};
  EXPECT_THROW(tickerScores(tooFew), std::invalid_argument);
}

TEST(TickerScores, AMissingDivisorGivesNaNOrNoneRatherThanFailing) {
  auto quote = quoteWith({1, 2, 3});
  quote.ema.values[120] = 0;
  // A zero on top is an ordinary figure, (0 - 100) / 100 as a percentage; a zero below, as set
  // next, gives NaN.
  EXPECT_EQ(emaCheck(quote, 120, 300), -100.0);
  quote.ema.values[300] = 0;
  quote.ema.values[1800] = std::nan("");
  quote.average = 0;
  const Record scores = tickerScores(quote);
  EXPECT_TRUE(std::isnan(scores["medium"].asNumber()));
  EXPECT_TRUE(std::isnan(scores["long"].asNumber()));
  EXPECT_TRUE(scores["vwap"].isNull());
  quote.average = 100;
  quote.price = 0;
  EXPECT_TRUE(tickerScores(quote)["vwap"].isNull());
  // A zero price gives null, but a NaN price passes through as NaN.
  quote.price = std::nan("");
  EXPECT_TRUE(std::isnan(tickerScores(quote)["vwap"].asNumber()));
}

}  // namespace
}  // namespace tessaline::cmds::indicators
