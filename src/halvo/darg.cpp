#include "halvo/darg.h"

#include <algorithm>
#include <exception>

#include "base/decimal.h"
#include "base/task.h"

namespace halvo {

bool Argument::validate(std::optional<Input> input) const {
  if (!input) {
    if (storeDefault) storeDefault();
    return true;
  }
  try {
    return store(*input);
  } catch (const std::exception& failure) {
    // A refusal is reported by the binding, with the argument's own error text.
    rethrowIfCancelled(failure);
    return false;
  }
}

namespace detail {

// A word field takes exactly one word, so that a rest argument declared with one cannot read
// past an empty list.
bool readInto(std::string& field, Argument::Input input) {
  if (input.size() != 1) return false;
  field = input.front();
  return true;
}

bool readInto(std::int64_t& field, Argument::Input input) {
  if (input.size() != 1) return false;
  const auto number = parseInteger(input.front());
  if (number) field = *number;
  return number.has_value();
}

bool readInto(double& field, Argument::Input input) {
  if (input.size() != 1) return false;
  const auto number = parseNumber(input.front());
  if (number) field = *number;
  return number.has_value();
}

bool readInto(Decimal& field, Argument::Input input) {
  if (input.size() != 1) return false;
  // Far more digits than any figure has; reading and writing a decimal takes time that grows
  // with the square of its digits, so a word of a million would hold the loop for seconds.
  constexpr std::ptrdiff_t kMostDigits = 100;
  const auto word = trim(input.front());
  const auto mantissa = word.substr(0, word.find_first_of("eE"));
  if (std::ranges::count_if(mantissa, [](char c) { return c >= '0' && c <= '9'; }) > kMostDigits) {
    return false;
  }
  auto number = Decimal::parse(word);
  if (number) field = std::move(*number);
  return number.has_value();
}

bool readInto(Words& field, Argument::Input input) {
  field.assign(input.begin(), input.end());
  return true;
}

}  // namespace detail
}  // namespace halvo
