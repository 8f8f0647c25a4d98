// What the open-interest commands (deltascope, gammascope, dealerscope, pinstrike) read first:
// the expiration the trader typed and the underlying's contract.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tessaline/cmds/base.h"
#include "tessaline/exposure.h"

namespace tessaline::cmds::indicators {

/// The expiration as typed, read in `style` and logged under `tag` beside `symbol`; the error
/// record to give back when it reads as none.
std::variant<exposure::Expiry, Record> typedExpiry(std::string_view tag, const std::string& symbol,
                                                   std::string_view typed,
                                                   exposure::ExpiryStyle style);

/// The contract `symbol` names, qualified when the broker knows it; nothing when the name reads
/// as no contract.
Task<std::optional<broker::Contract>> underlyingOf(host::State& state, std::string symbol);

}  // namespace tessaline::cmds::indicators
