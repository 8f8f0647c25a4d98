// Picking account summary values by the start of their names.
#pragma once

#include "base/text.h"
#include "base/value.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::portfolio {

/// The entries whose names begin with one of `fields`, letter case ignored, each once and in the
/// summary's order. An empty field selects every entry.
Record selectSummary(const Record& summary, const Words& fields);

}  // namespace tessaline::cmds::portfolio
