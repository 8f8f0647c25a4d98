// The order in which `remove` takes its entries.
#pragma once

#include "base/text.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::market_data {

/// Everything but row references first, as given, then the rows from the highest down, so that
/// taking one row out never renumbers a row still to come. Throws std::invalid_argument for a
/// row reference that is no whole number, before anything is touched.
Words removalOrder(Words entries);

}  // namespace tessaline::cmds::market_data
