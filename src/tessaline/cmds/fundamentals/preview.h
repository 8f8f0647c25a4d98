// The pure parts of the preview command: the parsers of the revision, growth and history tables,
// the beat rate, and the building of the result from what the fetch found.
#pragma once

#include <string>

#include "base/value.h"
#include "feeds/yahoo/table.h"
#include "feeds/yahoo/ticker.h"

namespace tessaline::cmds::fundamentals::preview_ops {

/// Period -> column -> whole count, the currency column left out.
base::Record parseEpsRevisions(const feeds::yahoo::Table& table);
/// Period -> column -> percentage rounded to 2 places. A cell that is no number fails.
base::Record parseGrowthEstimates(const feeds::yahoo::Table& table);
/// One {eps_surprise_pct} a quarter that reported, the surprise a fraction as given.
base::List parseEarningsHistory(const feeds::yahoo::Table& table);
/// Beats, misses, all rows and the share of beats among all rows; null for no rows.
base::Value computeBeatRate(const base::List& history);

base::Record fetch(feeds::yahoo::Ticker& ticker);
base::Record build(const std::string& symbol, const base::Record& raw);

}  // namespace tessaline::cmds::fundamentals::preview_ops
