// The moments that a trader types for a scheduled command: "2025-04-15 16:00", "04/15/2025 4pm",
// "April 15, 2025 16:00:30", "16:00" (today), "2025-04-15" (midnight).
#pragma once

#include <optional>
#include <string_view>

#include "base/calendar.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::automation {

/// The wall-clock reading of `text` in `zone`. What the text leaves out comes from `today` at
/// 00:00:00. Numeric dates read month first unless the first number cannot be a month. A reading
/// that the zone repeats is its later one; one that the zone skips takes the offset from before
/// the change. Nothing for a text that does not read, or that names its own zone, offset or a
/// relative day ("tomorrow").
std::optional<ZonedTime> parseMoment(std::string_view text, Date today, const TimeZone& zone);

}  // namespace tessaline::cmds::automation
