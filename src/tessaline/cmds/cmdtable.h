// The whole command set: every command class in registration order, and CMD_TABLE, the table by
// category and name that the console's dispatcher resolves typed words over.
#pragma once

#include <string>
#include <vector>

#include "base/ordered_map.h"
#include "halvo/dispatch.h"
#include "tessaline/cmds/base.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds {

/// Category to command name to class, both in registration order. Every name occurs once in the
/// whole table; a class stands under each of its names in its own category.
using CmdTable = OrderedMap<std::string, OrderedMap<std::string, CommandClass>>;

/// Every command class, in the order of the list in cmdtable.cpp.
std::vector<CommandClass> commandRegistry();

/// Builds a table from `registry`. Throws std::invalid_argument at the first name given twice:
/// "Duplicate command name 'rm' in category 'Live Market Quotes': IOpQuotesRemove and IOpX", or
/// across categories:
///   "Duplicate command name 'x' across categories:\n  - Utilities: IOpA\n  - Portfolio: IOpB".
CmdTable build_cmd_table(const std::vector<CommandClass>& registry);

/// The table of commandRegistry(), built on first use and never changed after.
const CmdTable& CMD_TABLE();

/// The table as the dispatcher takes it: one group a category. `table` must outlive the result.
halvo::Dispatch<host::State>::Table dispatchTable(const CmdTable& table);

}  // namespace tessaline::cmds
