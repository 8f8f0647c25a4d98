// How wltidy tells an expired option symbol from the rest.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/calendar.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::watchlist {

/// The last day whose options count as expired at `moment`: the US Eastern date from 16:15 on,
/// the day before until then. As YYMMDD text ("240412").
std::string expiryCutoff(const ZonedTime& moment);

/// The expiration (YYMMDD) of an option symbol, or of the last leg of a spread written out:
/// the text, without a trailing "-CLASS", ends in six digits, "P" or "C" and eight digits.
/// Nothing for any other text.
std::optional<std::string> optionExpiry(std::string_view symbol);

}  // namespace tessaline::cmds::watchlist
