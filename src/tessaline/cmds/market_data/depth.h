// The depth ladder of one side of a book: the levels that share a price collapsed into one rung,
// with the summed size, how many levels quote it and who they are.
#pragma once

#include <vector>

#include "base/frame.h"
#include "broker/ticker.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::market_data {

/// The rungs of `side`, labelled 0, 1, ... by price, lowest first when `ascending` (asks) and
/// highest first otherwise (bids), then a row "sum" holding the side's total size. Columns
/// "price" (with `decimals` places and thousands separators), "size" (text too), "xchanges"
/// and "marketMaker". An empty side gives one row 0 whose only cell, "size", is the number 0.
Frame becomeDepth(const std::vector<broker::DomLevel>& side, bool ascending, int decimals);

/// A size as the ladder shows it: whole sizes as digits, and on a side where any size is
/// fractional, the shortest form of the number rounded to 8 places ("1,500.0", "0.3").
std::string sizeText(double size, bool fractionalSide);

}  // namespace tessaline::cmds::market_data
