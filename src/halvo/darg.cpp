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
  // A word of a million digits would hold the loop for seconds.
  const auto word = trim(input.front());
  if (Decimal::mantissaDigits(word) > Decimal::kMostDigits) return false;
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
