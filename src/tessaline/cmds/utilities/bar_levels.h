// Price levels drawn from the last rows of a bar table, for the level alert of a live quote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "base/value.h"
#include "tessaline/cmds/utilities/bar_table.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::utilities {

/// One named level: "sma" with its window, or a bar field or band with a description ("close
/// previous", "bb_2 today").
struct LevelLevels {
  std::string name;
  std::int64_t lookback = 0;  ///< The average's window, the band's multiplier, else the bar length.
  std::string label;
  double price = 0;

  Record record() const;
};

/// The bar size of a length in seconds: "1 day", "5 mins", "1 secs"; "N secs" for others.
std::string convertTime(std::int64_t seconds);
/// The seconds of a bar size as the broker writes it; nothing for one it does not list.
std::optional<std::int64_t> barSeconds(std::string_view barSize);

/// Levels of the row before the last (bars of five minutes or longer), then of the last row.
/// Bar fields and bands count only for bars of 30 minutes or longer, and of a row of `today`
/// only its open and bands; averages come from the last row alone.
std::vector<LevelLevels> levelsFromTable(const BarTable& table, std::int64_t barDiffSec,
                                         Date today);

}  // namespace tessaline::cmds::utilities
