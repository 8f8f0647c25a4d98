// investors: an institutional manager's latest 13F holdings, and how they moved in the quarter.
#pragma once

#include <string>

#include "base/value.h"
#include "feeds/edgar/client.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::fundamentals {

/// The command's record for a manager given as a CIK or a ticker; `action` is "top" (with
/// `limit`), "changes", or anything else for every position. Blocks.
Value investorsReport(feeds::edgar::Client& client, const std::string& managerWord,
                      const std::string& action, const std::string& limit);

}  // namespace tessaline::cmds::fundamentals
