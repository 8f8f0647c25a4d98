// The bar history table that barvault prints and saves: the broker's bars, oldest first, with
// moving averages and their markers, Bollinger bands, the band z-score, range and average true
// range. The column builders are pure functions of what they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/frame.h"
#include "broker/account.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::utilities {

/// One value a row; nothing where the value is missing.
using Series = std::vector<std::optional<double>>;

/// The moving-average lengths, each with its "sma_N" column and "N±" marker.
inline constexpr int kAverageLengths[] = {5, 10, 20, 30, 60, 220, 325};

struct BarColumn {
  enum class Kind { number, integer, text };

  std::string name;
  Kind kind = Kind::number;
  Series numbers;  ///< number and integer columns
  Words texts;     ///< text columns
};

struct BarTable {
  /// The "date" column: plain dates for daily and longer bars, else zone-free local clock times.
  std::vector<broker::BarTime> dates;
  /// Every column after "date", in order.
  std::vector<BarColumn> columns;

  std::size_t size() const { return dates.size(); }
  /// Null when there is no such column.
  const BarColumn* find(std::string_view name) const;
  const Series& numbers(std::string_view name) const;
  /// "date" first, then the other columns.
  Words columnNames() const;
};

// Column builders.

/// Mean of the last `length` values ending at each row; missing until the window holds
/// `length` present values.
Series rollingMean(const Series& values, std::size_t length);
/// Wilder's moving average: alpha 1/n, seeded with the first present value, missing values
/// skipped; a row has a value once n present values have been seen.
Series wwma(const Series& values, std::size_t n);
/// Average true range over `high`, `low`, `close`: the largest of the bar's range and its
/// distances from the previous close, smoothed by wwma().
Series atr(const Series& high, const Series& low, const Series& close, std::size_t n = 14);
/// Rolling mean + k population deviations, one series for each k, in order.
std::vector<Series> bollingerBands(const Series& values, std::size_t length = 20,
                                   const std::vector<double>& numStds = {2, 0, -2});
/// How many population deviations a value stands from its rolling mean; missing where the
/// window is flat, since there is no spread to measure by.
Series bollingerZscore(const Series& values, std::size_t length = 20);
/// "+" above the average, "-" below, "=" level with it or when the average is missing.
std::string_view averageMarker(std::optional<double> close, std::optional<double> average);

/// The whole table from the broker's bars, every number rounded to `digits` places, ties to
/// even. Zone-aware bar times keep their local clock time.
BarTable buildBarTable(const std::vector<broker::BarData>& bars, int digits);

/// {"schema": {"fields": [{"name", "type"}...], "primaryKey": ["index"]}, "data": [...]}, with
/// the row number as "index" first and missing values as null.
std::string tableJson(const BarTable& table);

Frame barFrame(const BarTable& table);

}  // namespace tessaline::cmds::utilities
