// The pure part of the value-band command: daily trailing P/E and P/B over the price history,
// and where today's ratio stands among them.
#pragma once

#include <optional>
#include <vector>

#include "base/value.h"
#include "feeds/yahoo/table.h"

namespace tessaline::cmds::fundamentals::value_band_ops {

/// What the fetch found. The price history is the one source the command cannot do without.
struct Raw {
  feeds::yahoo::Table history;  ///< Rows by ISO date, one column "Close".
  std::optional<feeds::yahoo::Table> quarterlyFinancials;
  std::optional<feeds::yahoo::Table> quarterlyBalanceSheet;
  base::Record info;
};

/// The share of the series' values at or below `value`, in percent with one decimal; nothing
/// for fewer than five values or a NaN value. NaN values of the series are left out.
std::optional<double> percentile(const std::vector<double>& series, double value);

/// current_price, then the pe and pb bands that could be told.
base::Record computePePb(const Raw& raw);

}  // namespace tessaline::cmds::fundamentals::value_band_ops
