#include "base/json_reader.h"

#include <fmt/format.h>

#include <cmath>

#include "base/number.h"
#include "base/text.h"

namespace base {
namespace {

/// What the on-demand reader takes for each token of the text it indexes.
constexpr std::size_t kIndexBytesPerToken = 4;

std::string_view trimmedToken(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                            token.back() == '\t')) {
    token.remove_suffix(1);
  }
  return token;
}

}  // namespace

OutsideJson::OutsideJson(std::string& text, std::string what)
    : text_(text), what_(std::move(what)), shape_(jsonShape(text)) {}

simdjson::padded_string_view OutsideJson::padded() {
  // The reader looks up to a block past the end; a body that lacks the room gets it once.
  if (text_.capacity() < text_.size() + simdjson::SIMDJSON_PADDING) {
    text_.reserve(text_.size() + simdjson::SIMDJSON_PADDING);
  }
  return simdjson::padded_string_view(text_.data(), text_.size(), text_.capacity());
}

void OutsideJson::refuseAbove(std::size_t keptBytes) const {
  const auto needed = shape_.bytes + kIndexBytesPerToken * shape_.tokens() + keptBytes;
  if (needed > kMostJsonMemory) throw tooLargeToRead(what_, shape_.bytes, needed);
}

void OutsideJson::keep(std::size_t bytes) {
  kept_ += bytes;
  refuseAbove(kept_);
}

JsonError OutsideJson::notJson(simdjson::error_code error) const {
  if (error == simdjson::NUMBER_ERROR) {
    if (const auto beyond = numberBeyondRange(text_)) {
      return JsonError(fmt::format("{} holds a number no reader can: {}", what_, *beyond));
    }
  }
  return JsonError(fmt::format("{} is not valid JSON: {}", what_, simdjson::error_message(error)));
}

std::string textOf(ondemand::value value) {
  // The raw token runs from the opening quote to the next token, white space included.
  const auto token = trimmedToken(value.raw_json_token());
  if (token.size() >= 2 && token.front() == '"' && token.back() == '"' &&
      token.find('\\') == std::string_view::npos) {
    return std::string(token.substr(1, token.size() - 2));
  }
  return std::string(value.get_string().value());
}

std::optional<double> numberOf(ondemand::value value, std::string_view what) {
  const auto notUnderstood = [&](std::string_view shown) {
    return OutsideNumberError(fmt::format("{} of {} is not understood", what, shown));
  };
  switch (value.type().value()) {
    case ondemand::json_type::null:
      return std::nullopt;
    case ondemand::json_type::number: {
      const auto token = trimmedToken(value.raw_json_token());
      // A whole number beyond 64 bits would pass as a double; no reader holds it exactly.
      const bool whole = token.find_first_of(".eE") == std::string_view::npos;
      double number = 0;
      if ((whole && !parseInteger(token)) || value.get_double().get(number)) {
        const auto beyond = numberBeyondRange(token);
        throw JsonError(fmt::format("{} is a number no reader can hold: {}", what,
                                    beyond ? *beyond : shownText(token)));
      }
      return number;
    }
    case ondemand::json_type::string: {
      const auto text = textOf(value);
      if (trim(text).empty()) return std::nullopt;
      const auto number = parseNumber(text);
      if (!number || !std::isfinite(*number)) throw notUnderstood(shownText(Value(text).repr()));
      return *number;
    }
    default:
      throw notUnderstood(shownText(trimmedToken(value.raw_json_token())));
  }
}

}  // namespace base
