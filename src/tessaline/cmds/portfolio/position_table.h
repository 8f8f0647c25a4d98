// The positions table as the trader reads it: rows in display order, a "Total" row with the total
// return, each row's weight in it ("w%"), and money, percentages and counts as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/frame.h"
#include "tessaline/cmds/portfolio/position_rows.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::portfolio {

/// The columns, in the order printed; "w%" follows them in a finished table.
const Words& positionColumns();

/// By expiry, symbol, put or call and strike, the undated rows last; otherwise in the order given.
void sortPositions(std::vector<PositionRow>& rows);

/// The rows as printed, then "Total": sums of the money, return and Greeks columns, the total
/// return, and the weights. `costPrice` also sums the unit cost and the price, as for a spread.
/// Nothing when there are no rows. Rows are labelled by `labels` (their places in the whole
/// table), or 0, 1, ... when none are given; the last row is "Total".
std::optional<Frame> totalFrame(const std::vector<PositionRow>& rows, bool costPrice = false,
                                const std::vector<std::int64_t>& labels = {});

/// A symbol and expiry that two or more option rows (or two or more futures-option rows) share.
struct SpreadKey {
  std::string sym;
  std::string date;

  auto operator<=>(const SpreadKey&) const = default;
};

/// The potential spreads, by symbol and then expiry.
std::vector<SpreadKey> findSpreads(const std::vector<PositionRow>& rows);

/// The option and futures-option rows of a spread, in table order, and their labels there.
struct SpreadLegs {
  std::vector<PositionRow> rows;
  std::vector<std::int64_t> labels;
};
SpreadLegs spreadRows(const std::vector<PositionRow>& rows, const SpreadKey& spread);

}  // namespace tessaline::cmds::portfolio
