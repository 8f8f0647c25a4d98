// The pure parts of the consensus command: the parsers of the estimate, trend and earnings-date
// tables, and the rating and revision analysis.
#pragma once

#include <string>

#include "base/value.h"
#include "feeds/yahoo/table.h"
#include "feeds/yahoo/ticker.h"

namespace tessaline::cmds::fundamentals::consensus_ops {

/// Row label -> lower-cased column -> cell as a double. Null and NaN cells are left out; a cell
/// that is no number stays as it is, or is left out when `numbersOnly`. Empty rows are left out.
base::Record parseEstimateTable(const feeds::yahoo::Table& table, bool numbersOnly);

/// The reported quarters: date, estimate_eps, reported_eps, surprise_pct (a percentage).
/// A cell that is no number fails.
base::List parseEarningsDates(const feeds::yahoo::Table& table);

/// The first row's counts with their total, or null when a class is missing, a count is null or
/// nobody rates. A count that is no whole number fails.
base::Value parseRatings(const feeds::yahoo::Table& table);

/// upgrading, downgrading or stable, by the change of the net score against the fourth row (or
/// the last of fewer); null when it cannot be told.
base::Value computeRatingDirection(const feeds::yahoo::Table& table);

/// overall, rating, eps and the 30- and 90-day changes of the EPS estimate that could be told.
base::Record computeRevisionDirection(const base::Value& epsTrend,
                                      const base::Value& ratingDirection);

/// The raw record of one symbol, source by source.
base::Record fetch(feeds::yahoo::Ticker& ticker);
base::Record build(const std::string& symbol, const base::Record& raw);

}  // namespace tessaline::cmds::fundamentals::consensus_ops
