/*
 * Builds CLI11 validators that parse an option's text and test it against inclusive bounds,
 * returning an empty string to accept it or a refusal that names the range.
 */
#include "tessaline/console/option_ranges.h"

#include <fmt/format.h>

#include <cmath>

#include "base/number.h"

namespace tessaline::console {

CLI::Validator wholeNumberIn(std::int64_t low, std::int64_t high, std::string note) {
  const std::string range = fmt::format("a whole number from {} to {}{}", low, high,
                                        note.empty() ? "" : " (" + note + ")");
  // The bounds and the sentence are captured by copy, because the validator runs after this
  // function has returned.
  return CLI::Validator(
      [low, high, range](const std::string& text) -> std::string {
        const auto number = base::parseInteger(text);
        if (number && *number >= low && *number <= high) return "";
        return fmt::format("'{}' is not {}", text, range);
      },
      fmt::format("{} to {}", low, high));
}

CLI::Validator numberIn(std::int64_t low, std::int64_t high, std::string unit) {
  const std::string range = fmt::format("a number of {} from {} to {}", unit, low, high);
  return CLI::Validator(
      [low, high, range](const std::string& text) -> std::string {
        const auto number = base::parseNumber(text);
        // The bounds are whole but the value need not be: from 1 to 60, 59.5 passes and 60.5 is
        // refused.
        if (number && std::isfinite(*number) && *number >= static_cast<double>(low) &&
            *number <= static_cast<double>(high)) {
          return "";
        }
        return fmt::format("'{}' is not {}", text, range);
      },
      fmt::format("{} to {}", low, high));
}

}  // namespace tessaline::console
