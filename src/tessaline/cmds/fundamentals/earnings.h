// The pure part of the earnings command: the quarters reported against their estimates, and how
// often they beat.
#pragma once

#include <string>

#include "base/value.h"
#include "feeds/yahoo/table.h"
#include "feeds/yahoo/ticker.h"

namespace tessaline::cmds::fundamentals::earnings_ops {

/// One row a quarter that reported: quarter_end, eps_actual and, where there was an estimate,
/// eps_estimate, eps_difference and eps_surprise_pct (a fraction, as the service gives it).
base::List parseEarningsHistory(const feeds::yahoo::Table& table);

/// Beats and misses among all rows, and the share of beats; null for no rows.
base::Value computeBeatRate(const base::List& history);

base::Record fetch(feeds::yahoo::Ticker& ticker);
base::Record build(const std::string& symbol, const base::Record& raw);

}  // namespace tessaline::cmds::fundamentals::earnings_ops
