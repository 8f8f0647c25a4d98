// Which option symbols `range` lists: the strikes strictly within a distance of the price, on the
// first expiration that has not passed.
#pragma once

#include <optional>
#include <string>

#include "base/text.h"
#include "tessaline/host/contracts.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::market_data {

struct StrikeRange {
  /// Expirations before today, ascending.
  Words skipped;
  /// The expiration the symbols are on; nothing when every one has passed.
  std::optional<std::string> used;
  /// For each strike in the chain's order, its put and then its call.
  Words symbols;
};

/// `today` is eight digits; a strike is kept when low < strike < high.
StrikeRange strikeRange(const host::ExpiryStrikes& chain, const std::string& today, double low,
                        double high, const std::string& root);

/// "strikes-SPX.txt"; a "/" in the name becomes "_", so the file stays in the folder.
std::string strikeFileName(const std::string& name);

}  // namespace tessaline::cmds::market_data
