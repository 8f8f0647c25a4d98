// The decisions of the close-out: which algorithm works each order and what its text says.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "broker/contract.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::orders {

/// "AF" for options and futures options, "PRTMKT" for futures, "MIDPRICE" for the rest; the
/// first of `override` words instead when there is one.
std::string evictAlgoWord(const broker::Contract& contract,
                          const std::vector<std::string>& override);

/// "AAPL -100.0 MIDPRICE": the key, the held quantity negated as a plain decimal (never an
/// exponent; a whole number keeps its ".0"), and the algorithm word.
std::string evictOrderText(std::string_view key, double held, std::string_view algo);

/// Whether the delta filter lets a position through: always for a contract that is no option or
/// with the threshold at 0; else when |delta| reaches it. A NaN delta is no delta (false).
bool passesDelta(const broker::Contract& contract, double threshold, double delta);

/// Whether the filter applies to the contract at all.
bool deltaApplies(const broker::Contract& contract, double threshold);

}  // namespace tessaline::cmds::orders
