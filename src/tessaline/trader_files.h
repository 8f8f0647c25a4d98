// How much of a file that the trader names or writes the console reads: past these bounds it
// refuses the file (base::readFile), whatever size the file claims.
#pragma once

#include <cstddef>

namespace tessaline {

/// Formula scripts and aliases.json.
inline constexpr std::size_t kLargestTraderFile = std::size_t{4} << 20;

/// Rule and template files. Their rules are set up on the event loop, a few hundred thousand a
/// second, so a file of this size (some twenty thousand rules) loads within a quarter of a second.
inline constexpr std::size_t kLargestRuleFile = std::size_t{512} << 10;

}  // namespace tessaline
