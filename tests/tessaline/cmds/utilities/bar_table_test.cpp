// The bar table's columns against figures worked out by hand and against a plain recomputation,
// and the levels drawn from its last rows.
#include "tessaline/cmds/utilities/bar_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/json.h"
#include "base/number.h"
#include "tessaline/cmds/utilities/bar_levels.h"

namespace tessaline::cmds::utilities {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Optional;

// Open and average equal the close, so a case has to choose only the figures that its columns
// depend on.
broker::BarData bar(Date date, double high, double low, double close) {
  broker::BarData b;
  b.date = date;
  b.open = close;
  b.high = high;
  b.low = low;
  b.close = close;
  b.volume = 100;
  b.average = close;
  b.barCount = 10;
  return b;
}

// One bar a day from 1 January 2025, each reaching 1 above and below its close, so high minus low
// is 2 throughout.
std::vector<broker::BarData> closes(const std::vector<double>& values) {
  std::vector<broker::BarData> bars;
  for (std::size_t at = 0; at < values.size(); ++at) {
    bars.push_back(bar(addDays(*makeDate(2025, 1, 1), static_cast<int>(at)), values[at] + 1,
                       values[at] - 1, values[at]));
  }
  return bars;
}

Series series(const std::vector<double>& values) { return Series(values.begin(), values.end()); }

// The true ranges are 6, 0, 0, 0, 0, 0. The average starts at 6 and keeps five sixths of itself on
// each later row: 6 * (5/6)^5 = 3125 / 1296, about 2.41. A start from the mean of the six would
// give 1 instead. Rows before the sixth stay empty although the average is already running.
TEST(BarColumns, AverageTrueRangeIsSeededWithTheFirstValue) {
  const Series high = series({106, 100, 100, 100, 100, 100});
  const Series low = series({100, 100, 100, 100, 100, 100});
  const Series close = series({100, 100, 100, 100, 100, 100});

  const Series out = atr(high, low, close, 6);

  for (std::size_t row = 0; row < 5; ++row) EXPECT_FALSE(out[row]) << row;
  EXPECT_THAT(out[5], Optional(DoubleNear(3125.0 / 1296.0, 1e-12)));
}

// For 1 to 20 the mean is 10.5 and the population variance 399 / 12 = 33.25, so the deviation is
// 5.7663. The bands come upper, middle, lower: 10.5 + 2 * 5.7663 = 22.0326 and 10.5 - 11.5326 =
// -1.0326. The last close scores 9.5 / 5.7663 = 1.6475. Dividing by 19 would put the upper band at
// 22.33.
TEST(BarColumns, BandsUseThePopulationDeviation) {
  std::vector<double> values;
  for (int n = 1; n <= 20; ++n) values.push_back(n);

  const std::vector<Series> bands = bollingerBands(series(values));
  const Series z = bollingerZscore(series(values));

  EXPECT_FALSE(bands[1][18]);
  EXPECT_THAT(bands[0][19], Optional(DoubleNear(22.0326, 1e-4)));
  EXPECT_THAT(bands[1][19], Optional(DoubleNear(10.5, 1e-12)));
  EXPECT_THAT(bands[2][19], Optional(DoubleNear(-1.0326, 1e-4)));
  EXPECT_THAT(z[19], Optional(DoubleNear(1.6475, 1e-4)));
  // A flat window has no spread to measure by.
  EXPECT_FALSE(bollingerZscore(series(std::vector<double>(20, 5.0)))[19]);
}

// A gap neither moves the average nor counts towards the length: after row 1 only one value has
// been seen, so the result is still empty. Row 2 gives 4 + (8 - 4) / 2 = 6, and the gap in row 3
// carries that 6 on.
TEST(BarColumns, WildersAverageSkipsMissingValues) {
  const Series values{4.0, std::nullopt, 8.0, std::nullopt};
  EXPECT_THAT(wwma(values, 2),
              ElementsAre(std::nullopt, std::nullopt, Optional(6.0), Optional(6.0)));
}

TEST(BarTable, MarksTheCloseAgainstTheRoundedAverage) {
  const BarTable table = buildBarTable(closes(std::vector<double>(5, 10.004)), 2);

  EXPECT_THAT(table.numbers("sma_5")[4], Optional(10.0));
  // The mark compares the unrounded close, 10.004, with the average already rounded to 10.00,
  // hence the "+". Rounding the closes first would turn it into "=". Rows that have no average yet
  // are marked "=" too.
  EXPECT_THAT(table.find("5±")->texts, ElementsAre("=", "=", "=", "=", "+"));
  EXPECT_THAT(table.numbers("close")[4], Optional(10.0));  // rounded once the pass is done
}

TEST(BarTable, HasItsColumnsInOrderAndValuesOnlyWhereWindowsAreFull) {
  std::vector<double> values;
  for (int n = 0; n < 30; ++n) values.push_back(100 + n % 7);
  const BarTable table = buildBarTable(closes(values), 2);

  EXPECT_THAT(table.columnNames(),
              ElementsAreArray({"date",    "open",     "high",      "low",     "close", "volume",
                                "average", "barCount", "diff",      "sma_5",   "5±",    "sma_10",
                                "10±",     "sma_20",   "20±",       "sma_30",  "30±",   "sma_60",
                                "60±",     "sma_220",  "220±",      "sma_325", "325±",  "bb_2",
                                "bb_0",    "bb_-2",    "bb_zscore", "range",   "atr"}));
  // Gives the row of a column's first value, or -1 when the column is empty throughout, as sma_60
  // is with only 30 bars.
  const auto firstValue = [&](std::string_view column) -> std::ptrdiff_t {
    const Series& s = table.numbers(column);
    const auto found = std::ranges::find_if(s, [](const auto& v) { return v.has_value(); });
    return found == s.end() ? -1 : found - s.begin();
  };
  EXPECT_EQ(firstValue("diff"), 1);
  EXPECT_EQ(firstValue("sma_5"), 4);
  EXPECT_EQ(firstValue("sma_20"), 19);
  EXPECT_EQ(firstValue("sma_30"), 29);
  EXPECT_EQ(firstValue("sma_60"), -1);
  EXPECT_EQ(firstValue("bb_0"), 19);
  EXPECT_EQ(firstValue("atr"), 5);
  EXPECT_THAT(table.numbers("range")[3], Optional(2.0));
}

// The columns again, the plain way: every window summed afresh.
TEST(BarTable, AgreesWithAPlainRecomputation) {
  // The fixed seed gives the same walk on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> step(-2, 2);
  std::vector<broker::BarData> bars;
  double price = 4000;
  for (int n = 0; n < 400; ++n) {
    price += step(random);
    bars.push_back(bar(addDays(*makeDate(2024, 1, 1), n), price + 3, price - 2.5, price));
  }
  const BarTable table = buildBarTable(bars, 6);

  for (const int length : {5, 60, 325}) {
    // Starts at the first full window, and samples every 37th row because each check sums its
    // whole window again. For length 325 that leaves rows 324, 361 and 398.
    for (std::size_t row = length - 1; row < bars.size(); row += 37) {
      double sum = 0;
      for (std::size_t at = row + 1 - length; at <= row; ++at) sum += bars[at].close;
      // The table is rounded to 6 decimals, which alone can shift a value by 0.0000005. The
      // tolerance leaves room for that and for floating-point error in the sums.
      EXPECT_THAT(table.numbers(fmt::format("sma_{}", length))[row],
                  Optional(DoubleNear(sum / length, 1e-6)));
    }
  }
  for (std::size_t row = 19; row < bars.size(); row += 23) {
    double mean = 0, squares = 0;
    for (std::size_t at = row - 19; at <= row; ++at) mean += bars[at].close / 20;
    // A second pass, because the deviations need the finished mean.
    for (std::size_t at = row - 19; at <= row; ++at) squares += std::pow(bars[at].close - mean, 2);
    const double deviation = std::sqrt(squares / 20);
    EXPECT_THAT(table.numbers("bb_2")[row], Optional(DoubleNear(mean + 2 * deviation, 1e-6)));
    EXPECT_THAT(table.numbers("bb_zscore")[row],
                Optional(DoubleNear((bars[row].close - mean) / deviation, 1e-6)));
  }
  // Rounded as roundTo() rounds, ties and all.
  const BarTable cents = buildBarTable(bars, 2);
  for (std::size_t row = 0; row < bars.size(); ++row) {
    EXPECT_EQ(table.numbers("close")[row], roundTo(bars[row].close, 6)) << row;
    EXPECT_EQ(cents.numbers("high")[row], roundTo(bars[row].high, 2)) << row;
  }
  // 0.125 and 0.375 are exact in binary and so true ties at two decimals, while 2.675 and -1.005
  // are stored slightly off the tie. The last two closes round to zero from either side.
  const BarTable ties = buildBarTable(closes({0.125, 0.375, 2.675, -1.005, 1e-9, -1e-9}), 2);
  for (const auto& [row, close] : std::vector<std::pair<int, double>>{
           {0, 0.125}, {1, 0.375}, {2, 2.675}, {3, -1.005}, {4, 1e-9}, {5, -1e-9}}) {
    EXPECT_EQ(ties.numbers("close")[row], roundTo(close, 2)) << close;
  }

  double average = 5.5;  // the first bar's range seeds it
  for (std::size_t row = 1; row < bars.size(); ++row) {
    const double range =
        std::max({bars[row].high - bars[row].low, std::abs(bars[row].high - bars[row - 1].close),
                  std::abs(bars[row].low - bars[row - 1].close)});
    // Each row moves the average a sixth of the way to the new range. This must also run for rows
    // 1 to 4, where the table shows nothing yet, or row 5 would start from the wrong figure.
    average += (range - average) / 6;
    if (row >= 5) EXPECT_THAT(table.numbers("atr")[row], Optional(DoubleNear(average, 1e-6)));
  }
}

TEST(BarTable, WritesTheTableSchemaLayoutWithNulls) {
  const Value file = parseJson(tableJson(buildBarTable(closes({10.125, 11}), 2)));

  const List& fields = file["schema"]["fields"].asList();
  // The 29 columns and the index in front of them, which is why "5±", column 10 of the table, is
  // field 11 here.
  ASSERT_EQ(fields.size(), 30U);
  EXPECT_EQ(fields[0], Value(Record{{"name", "index"}, {"type", "integer"}}));
  EXPECT_EQ(fields[1], Value(Record{{"name", "date"}, {"type", "date"}}));
  EXPECT_EQ(fields[11], Value(Record{{"name", "5±"}, {"type", "string"}}));
  EXPECT_EQ(file["schema"]["primaryKey"], Value(List{"index"}));
  const List& data = file["data"].asList();
  ASSERT_EQ(data.size(), 2U);
  EXPECT_EQ(data[0]["index"], Value(0));
  EXPECT_EQ(data[0]["date"], Value("2025-01-01"));
  EXPECT_EQ(data[0]["close"], Value(10.12));  // ties to even
  EXPECT_TRUE(data[0]["diff"].isNull());
  // 11 - 10.125 = 0.875 is a tie as well, and here the even digit lies upwards.
  EXPECT_EQ(data[1]["diff"], Value(0.88));
  EXPECT_EQ(data[1]["barCount"], Value(10));
  EXPECT_EQ(data[1]["5±"], Value("="));
}

Words names(const std::vector<LevelLevels>& levels) {
  Words out;
  for (const LevelLevels& level : levels) out.push_back(level.name);
  return out;
}

TEST(BarLevels, DependOnTheBarLengthAndOnWhetherARowIsOfToday) {
  std::vector<double> values(25, 100.0);
  values.back() = 101;
  const BarTable table = buildBarTable(closes(values), 2);
  const Date lastDay = addDays(*makeDate(2025, 1, 1), 24);

  // The last row is of the given day, so the row before it gives five prices and three bands, and
  // today's row only its open, its averages and its bands. 25 bars fill the windows of 5, 10 and
  // 20, hence three averages.
  const auto daily = levelsFromTable(table, 86400, lastDay);
  EXPECT_THAT(names(daily), ElementsAre("open previous", "high previous", "low previous",
                                        "close previous", "average previous", "bb_2 previous",
                                        "bb_0 previous", "bb_-2 previous", "open today", "sma",
                                        "sma", "sma", "bb_2 today", "bb_0 today", "bb_-2 today"));
  EXPECT_EQ(daily[0].lookback, 86400);
  EXPECT_EQ(daily[0].label, "1 day");
  EXPECT_EQ(daily[9].lookback, 5);
  EXPECT_EQ(daily.back().lookback, -2);
  EXPECT_EQ(daily.back().label, "-2");

  const auto before = levelsFromTable(table, 86400, addDays(lastDay, 1));
  // A day later the last row is no longer of today and gives all five of its prices: 8 levels from
  // the row before, then 5 prices, 3 averages and 3 bands.
  EXPECT_EQ(names(before).size(), 8U + 5 + 3 + 3);
  EXPECT_THAT(names(levelsFromTable(table, 300, lastDay)), ElementsAre("sma", "sma", "sma"));
  // A single bar has no row before it and fills no window, so only its prices remain. They are
  // named "today" although the bar is weeks older than the given day.
  EXPECT_THAT(names(levelsFromTable(table, 60, lastDay)), ElementsAre("sma", "sma", "sma"));
  EXPECT_THAT(names(levelsFromTable(buildBarTable(closes({5}), 2), 86400, lastDay)),
              ElementsAre("open today", "high today", "low today", "close today", "average today"));
}

TEST(BarLevels, KnowTheBrokersBarSizes) {
  // Sizes must be spelled exactly as listed, so the singular "1 sec" is unknown. A month counts as
  // 30 days: 30 * 86400 = 2592000.
  EXPECT_EQ(barSeconds("1 secs"), 1);
  EXPECT_EQ(barSeconds("1 sec"), std::nullopt);
  EXPECT_EQ(barSeconds("5 mins"), 300);
  EXPECT_EQ(barSeconds("1 month"), 2592000);
  EXPECT_EQ(convertTime(3600), "1 hour");
}

}  // namespace
}  // namespace tessaline::cmds::utilities
