// What the rule commands share.
#pragma once

#include <memory>
#include <string>

#include "base/value.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::automation {

/// Warns about each command line of a rule whose first word is no command of the console, nor
/// the start of one: such a line does nothing when the rule fires. Rules are not refused for it,
/// as a command may be added later in the session by an alias.
void warnUnknownCommands(const Record& rule);

}  // namespace tessaline::cmds::automation
