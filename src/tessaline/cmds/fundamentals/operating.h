// The pure part of the operating command: the period word, and the quarter-by-quarter figures
// from the quarterly statements.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"
#include "feeds/yahoo/table.h"

namespace tessaline::cmds::fundamentals::operating_ops {

/// "p8" -> 8, clamped to 1..20; anything else, the empty word included, is 4.
int parsePeriods(std::string_view word);

/// The oldest `quarters` quarters of the income statement, oldest first, with their margins,
/// EPS, returns on equity and assets, and growth against four records earlier; or the error
/// record when there is no income statement. Amounts are the statement's own, unscaled; the
/// result names its unit "USD million".
base::Record computeOperating(const std::optional<feeds::yahoo::Table>& income,
                              const std::optional<feeds::yahoo::Table>& balance, int quarters);

}  // namespace tessaline::cmds::fundamentals::operating_ops
