/*
 * Picks price levels out of a finished bar table by matching column names against a list of
 * prefixes. levelsFromTable() chooses the rows, and RowLevels::add() filters the columns of each
 * and appends to one shared list, so the previous row's levels precede the last row's. The length
 * of a bar decides which kinds of level are taken.
 */
#include "tessaline/cmds/utilities/bar_levels.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/number.h"
#include "base/text.h"

namespace tessaline::cmds::utilities {

namespace {

// A month counts as 30 days.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 21> kBarSizes{{
    {"1 secs", 1},        {"5 secs", 5},      {"10 secs", 10},   {"15 secs", 15},
    {"30 secs", 30},      {"1 min", 60},      {"2 mins", 120},   {"3 mins", 180},
    {"5 mins", 300},      {"10 mins", 600},   {"15 mins", 900},  {"20 mins", 1200},
    {"30 mins", 1800},    {"1 hour", 3600},   {"2 hours", 7200}, {"3 hours", 10800},
    {"4 hours", 14400},   {"8 hours", 28800}, {"1 day", 86400},  {"1 week", 604800},
    {"1 month", 2592000},
}};

// Matched as prefixes: "sma" takes in sma columns of each length, while the bands are spelled out
// so that bb_zscore, which is no price, matches none of them.
constexpr std::string_view kPopulate[] = {"open", "high", "low",  "close", "average",
                                          "sma",  "bb_2", "bb_0", "bb_-2"};

Date barDate(const broker::BarTime& time) {
  if (const Date* date = std::get_if<Date>(&time)) return *date;
  return std::get<ZonedTime>(time).date();
}

// Holds references to the caller's table and list and must not outlive them. add() is const yet
// appends, because the list itself belongs to the caller.
struct RowLevels {
  const BarTable& table;
  std::int64_t barDiffSec;
  std::vector<LevelLevels>& levels;

  void add(std::size_t row, std::string_view desc, bool populateSma, bool isToday) const {
    for (const BarColumn& column : table.columns) {
      // The kind is tested first because a text column has no numbers to index.
      if (column.kind == BarColumn::Kind::text || !column.numbers[row]) continue;
      const double price = *column.numbers[row];
      for (const std::string_view prefix : kPopulate) {
        if (!column.name.starts_with(prefix)) continue;
        std::int64_t lookback = barDiffSec;
        std::string label = convertTime(barDiffSec);
        // "sma_20" gives label "20" and lookback 20, and "bb_-2" gives "-2" and -2. A plain field
        // such as "close" keeps the bar length: "1 day" and 86400 for daily bars.
        if (const std::size_t cut = column.name.find('_'); cut != std::string::npos) {
          label = column.name.substr(cut + 1);
          lookback = parseInteger(label).value_or(0);
        }
        if (prefix == "sma") {
          // Handled ahead of the tests below, so averages are taken from short bars and from
          // today's row as well.
          if (populateSma) levels.push_back({"sma", lookback, label, price});
          continue;
        }
        if (barDiffSec < 1800) continue;
        if (isToday && prefix != "open" && !prefix.starts_with("bb")) continue;
        levels.push_back({fmt::format("{} {}", prefix, desc), lookback, label, price});
      }
    }
  }
};

}  // namespace

Record LevelLevels::record() const {
  return Record{{"name", name}, {"lookback", lookback}, {"label", label}, {"price", price}};
}

std::string convertTime(std::int64_t seconds) {
  for (const auto& [name, length] : kBarSizes) {
    if (length == seconds) return std::string(name);
  }
  // barSeconds() does not take this form back: 90 becomes "90 secs", which is not in the table.
  return fmt::format("{} secs", seconds);
}

std::optional<std::int64_t> barSeconds(std::string_view barSize) {
  for (const auto& [name, length] : kBarSizes) {
    if (name == barSize) return length;
  }
  return std::nullopt;
}

std::vector<LevelLevels> levelsFromTable(const BarTable& table, std::int64_t barDiffSec,
                                         Date today) {
  std::vector<LevelLevels> levels;
  // Without this, size() - 1 would wrap around for an empty table.
  if (table.size() == 0) return levels;
  const RowLevels rows{table, barDiffSec, levels};
  const std::size_t last = table.size() - 1;
  if (last > 0 && barDiffSec >= 300) {
    // With bars shorter than a day the row before the last is often of today too, so its date is
    // tested like that of the last.
    rows.add(last - 1, "previous", false, barDate(table.dates[last - 1]) >= today);
  }
  // "today" is only the description of the last row. When that row has an earlier date, its high,
  // low, close and average are included under the same word.
  rows.add(last, "today", true, barDate(table.dates[last]) >= today);
  return levels;
}

}  // namespace tessaline::cmds::utilities
