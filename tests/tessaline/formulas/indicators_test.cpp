// The indicator formulas against figures worked out by hand.
#include "tessaline/formulas/indicators.h"

#include <gmock/gmock.h>

#include <cmath>

#include "base/error.h"

namespace tessaline::formulas {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAreArray;

// Open, high, low and close are all equal, so a bar has no range of its own and only moves between
// closes count.
std::vector<Bar> closes(std::vector<double> values) {
  std::vector<Bar> bars;
  for (const double close : values) bars.push_back({0, close, close, close, close});
  return bars;
}

// Each triple is high, low, close, while a bar takes open, high, low, close after its time. The
// close doubles as the open.
std::vector<Bar> ranges(std::vector<std::array<double, 3>> values) {
  std::vector<Bar> bars;
  for (const auto& [high, low, close] : values) bars.push_back({0, close, high, low, close});
  return bars;
}

std::vector<double> rising(int count, double from = 1.0) {
  std::vector<double> values;
  for (int i = 0; i < count; ++i) values.push_back(from + i);
  return values;
}

double number(const Record& result, std::string_view key = "value") {
  return result.at(key).asNumber();
}

TEST(Indicators, GiveNullFiguresForTooFewBars) {
  FormulaRegistry registry;
  registerPresets(registry);
  EXPECT_THAT(registry.list(), ElementsAreArray(kPresetNames));
  const Value null;
  // With no bars at all, OBV and TD9 still give a zero value, because they count up from nothing;
  // the others have no figure to give.
  const std::map<std::string, Record> empty = {
      {"SMA_20", {{"value", null}}},
      {"MACD_12_26_9", {{"macd", null}, {"signal", null}, {"histogram", null}, {"value", null}}},
      {"BB_20_2", {{"value", null}, {"upper", null}, {"lower", null}, {"bandwidth", null}}},
      {"KDJ_9_3_3", {{"k", null}, {"d", null}, {"j", null}, {"value", null}}},
      {"OBV", {{"value", 0.0}}},
      {"TD9", {{"value", 0}, {"direction", null}, {"completed", false}, {"series", List{}}}}};
  for (const auto& [name, expected] : empty) EXPECT_EQ((*registry.get(name))({}), expected) << name;
  // One bar short of each threshold, then exactly there.
  const std::map<std::string, int> needed = {
      {"SMA_20", 20},       {"EMA_12", 12},  {"RSI_14", 15},    {"RSI_7", 8},  {"ATR_14", 15},
      {"MACD_12_26_9", 26}, {"BB_20_2", 20}, {"KDJ_9_3_3", 13}, {"WR_14", 14}, {"CCI_20", 20}};
  for (const auto& [name, bars] : needed) {
    const auto& formula = *registry.get(name);
    EXPECT_TRUE(formula(closes(rising(bars - 1)))["value"].isNull()) << name;
    EXPECT_TRUE(formula(closes(rising(bars)))["value"].number()) << name;
  }
  // Settings that name no window refuse to count.
  const auto forty = closes(rising(40));
  // Forty bars are plenty, so it is the setting that is refused: an empty window, an empty
  // smoothing, or a fast period longer than the slow one.
  EXPECT_THROW(sma(forty, 0), CheckError);
  EXPECT_THROW(kdj(forty, 9, 0, 3), CheckError);
  EXPECT_THROW(macd(forty, 26, 12, 9), CheckError);
  // The slow average starts at bar 26 and the signal needs nine MACD figures, so it first appears
  // at 26 + 8 = 34. On closes that rise by 1, an average trails by half its period less one: 12.5
  // - 5.5 = 7.
  const auto line = (*registry.get("MACD_12_26_9"))(closes(rising(33)));
  EXPECT_THAT(number(line, "macd"), DoubleNear(7.0, 1e-9));
  EXPECT_TRUE(line["signal"].isNull());
  const auto full = (*registry.get("MACD_12_26_9"))(closes(rising(34)));
  EXPECT_THAT(number(full, "signal"), DoubleNear(7.0, 1e-9));
  EXPECT_THAT(number(full, "histogram"), DoubleNear(0.0, 1e-9));
}

TEST(Indicators, MatchTheWorkedAverages) {
  EXPECT_EQ(number(sma(closes({50, 50, 50, 50, 50, 1, 2, 3}), 3)), 2.0);
  auto thirteen = std::vector<double>(12, 10.0);
  thirteen.push_back(23.0);
  // The first 12 closes seed the average at 10; the last one adds (23 - 10) * 2 / 13 = 2.
  EXPECT_THAT(number(ema(closes(thirteen), 12)), DoubleNear(12.0, 1e-12));
  EXPECT_EQ(number(ema(closes({1, 2, 4}), 2)), 3.1666666666666665);
  // One gain and one loss average 0.5 each, hence 50. The next gain makes them (0.5 + 1) / 2 =
  // 0.75 and 0.25, hence 75, and another makes them 0.875 and 0.125.
  EXPECT_EQ(number(rsi(closes({1, 2, 1}), 2)), 50.0);
  EXPECT_EQ(number(rsi(closes({1, 2, 1, 2}), 2)), 75.0);
  EXPECT_EQ(number(rsi(closes({1, 2, 1, 2, 3}), 2)), 87.5);
  EXPECT_EQ(number(rsi(closes(rising(20)), 14)), 100.0);
  // With no losses the figure is 100, even where there are no gains either.
  EXPECT_EQ(number(rsi(closes(std::vector<double>(20, 5.0)), 14)), 100.0);
  EXPECT_EQ(number(rsi(closes({5, 4, 3, 2}), 2)), 0.0);
}

TEST(Indicators, MatchTheWorkedRangesAndBands) {
  const auto bars = ranges({{10, 8, 9}, {11, 9, 10}, {12, 10, 11.5}, {11, 7, 8}});
  EXPECT_TRUE(atr(std::span(bars).first(2), 2)["value"].isNull());
  // The first bar only lends its close. The next two true ranges are 2 and 2; the fourth runs from
  // the previous close 11.5 down to 7, which is 4.5, so the average becomes (2 + 4.5) / 2 = 3.25.
  EXPECT_EQ(number(atr(std::span(bars).first(3), 2)), 2.0);
  EXPECT_EQ(number(atr(bars, 2)), 3.25);
  EXPECT_EQ(number(atr(ranges({{11, 9, 10}, {15, 14, 14.5}}), 1)), 5.0);

  // The MACD figures are 5/6, 11/9 and 239/108. The first two average to the signal seed 37/36,
  // and the third moves it two thirds of the way towards itself, to 589/324.
  const auto result = macd(closes({1, 2, 4, 8, 16}), 2, 3, 2);
  EXPECT_THAT(number(result, "macd"), DoubleNear(239.0 / 108, 1e-12));
  EXPECT_THAT(number(result, "signal"), DoubleNear(589.0 / 324, 1e-12));
  EXPECT_THAT(number(result, "histogram"), DoubleNear(32.0 / 81, 1e-12));
  const auto four = macd(closes({1, 2, 4, 8}), 2, 3, 2);
  EXPECT_THAT(number(four, "signal"), DoubleNear(37.0 / 36, 1e-12));

  // The 50 is outside the window. The deviation divides by the count, not the count less one:
  // sqrt(5 / 4), and twice that is sqrt(5). Bandwidth is the distance between the bands over the
  // middle, and is 0 when the middle is 0.
  const auto bands = bollinger(closes({50, 1, 2, 3, 4}), 4, 2.0);
  EXPECT_EQ(number(bands), 2.5);
  EXPECT_THAT(number(bands, "upper"), DoubleNear(2.5 + std::sqrt(5.0), 1e-12));
  EXPECT_THAT(number(bands, "bandwidth"), DoubleNear(0.8 * std::sqrt(5.0), 1e-12));
  EXPECT_EQ(number(bollinger(closes({-1, 1}), 2, 2.0), "bandwidth"), 0.0);
}

TEST(Indicators, MatchTheWorkedOscillators) {
  const auto four = ranges({{10, 8, 9}, {12, 9, 11}, {13, 10, 12}, {12, 10, 10}});
  // The raw figures are 75, 75 and 0. K averages them in pairs to 75 and 37.5, D averages those to
  // 56.25, and J is 3K - 2D = 0. J is not held within 0 to 100, as the next case shows.
  EXPECT_EQ(kdj(four, 2, 2, 2), (Record{{"k", 37.5}, {"d", 56.25}, {"j", 0.0}, {"value", 37.5}}));
  EXPECT_EQ(kdj(ranges({{10, 0, 0}, {10, 0, 10}}), 1, 1, 2),
            (Record{{"k", 100.0}, {"d", 50.0}, {"j", 200.0}, {"value", 100.0}}));
  std::vector<std::array<double, 3>> climbing;
  for (int i = 0; i < 20; ++i) climbing.push_back({i + 1.0, i - 1.0, double(i)});
  const auto tail = ranges(climbing);
  // Thirteen bars settle the result, so earlier bars must leave no trace in it.
  EXPECT_EQ(kdj(std::span(tail).last(13), 9, 3, 3), kdj(tail, 9, 3, 3));
  EXPECT_THAT(number(kdj(tail, 9, 3, 3)), DoubleNear(90.0, 1e-9));

  std::vector<std::array<double, 3>> window(13, {15, 15, 15});
  // The high of 20 sits in the oldest bar of the window: (20 - 12) / (20 - 10) gives -80. A window
  // one bar short would miss it and give -60.
  window.front() = {20, 15, 15};
  window.push_back({15, 10, 12});
  EXPECT_THAT(number(williamsR(ranges(window), 14)), DoubleNear(-80.0, 1e-12));
  EXPECT_EQ(number(williamsR(closes(std::vector<double>(14, 3.0)), 14)), -50.0);

  EXPECT_EQ(number(cci(closes({1, 2, 3}), 3)), 100.00000000000001);
  EXPECT_EQ(number(cci(closes({3, 2, 1}), 3)), -100.00000000000001);
  // Twenty typical prices of 100.1 do not sum to exactly 2002 in doubles.
  EXPECT_EQ(number(cci(closes(std::vector<double>(20, 100.1)), 20)), 0.0);

  // Up, unchanged, down, up leaves one net step, and a step counts 100000 for these bars.
  EXPECT_EQ(number(obv(closes({10, 11, 11, 10, 12}))), 100000.0);
  EXPECT_EQ(number(obv(closes({3, 2}))), -100000.0);
  EXPECT_EQ(number(obv(closes({3}))), 0.0);
}

TEST(Indicators, CountTheNineSetup) {
  auto series = [](const Record& result) {
    std::vector<std::pair<std::int64_t, std::string>> entries;
    for (const auto& entry : result.at("series").asList())
      entries.emplace_back(entry["count"].asInteger(), entry["direction"].asText());
    return entries;
  };
  // Each close is compared with the one four bars before it, so the first four yield no entry. 6
  // and 7 are above 5; then 4 is below 5, 5 and 6. A change of direction starts again at 1.
  const auto mixed = td9(closes({5, 5, 5, 5, 6, 7, 4, 4, 4}));
  EXPECT_EQ(mixed.at("value"), Value(3));
  EXPECT_EQ(mixed.at("direction"), Value("buy"));
  EXPECT_EQ(series(mixed), (std::vector<std::pair<std::int64_t, std::string>>{
                               {1, "sell"}, {2, "sell"}, {1, "buy"}, {2, "buy"}, {3, "buy"}}));
  auto falling = rising(14, 87);
  std::ranges::reverse(falling);  // 100 down to 87
  const auto done = td9(closes(falling));
  EXPECT_EQ(done.at("value"), Value(9));
  EXPECT_EQ(done.at("completed"), Value(true));
  // Fourteen closes allow ten comparisons, all lower. The series keeps all ten while the value
  // stands at 9.
  EXPECT_EQ(series(done).size(), 10U);
  auto stalled = rising(13);
  for (int i = 0; i < 4; ++i) stalled.push_back(13);
  // The last close equals the one four bars back, 13 against 13. A tie adds no entry and clears
  // both count and direction, though the twelve earlier entries remain.
  const auto ended = td9(closes(stalled));
  EXPECT_EQ(ended.at("value"), Value(0));
  EXPECT_TRUE(ended.at("direction").isNull());
  EXPECT_EQ(series(ended).size(), 12U);
}

}  // namespace
}  // namespace tessaline::formulas
