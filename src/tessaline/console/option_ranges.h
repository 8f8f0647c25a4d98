// Checks of the console's numeric command-line options that name the range an option takes, so
// that "--web 70000" is refused as "--web: 70000 is not a whole number from 0 to 65535" rather
// than as a value that could not be converted.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace tessaline::console {

/// A whole number from `low` to `high`; `note` follows the range in the refusal when not empty.
CLI::Validator wholeNumberIn(std::int64_t low, std::int64_t high, std::string note = "");

/// A number of `unit` (seconds, ...) from `low` to `high`, both whole.
CLI::Validator numberIn(std::int64_t low, std::int64_t high, std::string unit);

}  // namespace tessaline::console
