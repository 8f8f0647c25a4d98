#include "base/json_reader.h"

#include <fmt/format.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/number.h"
#include "base/text.h"

namespace base {
namespace {

/// What the on-demand reader takes for each token of the text it indexes.
constexpr std::size_t kIndexBytesPerToken = 4;
// Below this a reply's memory is lost in the console's own, whatever its shape.
constexpr std::size_t kDenseCheckedFrom = std::size_t{1} << 20;

std::string_view trimmedToken(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                            token.back() == '\t')) {
    token.remove_suffix(1);
  }
  return token;
}

constexpr std::size_t kMostDepth = 512;

/// Builds the values of a text as the document parser's reader does: of a repeated key the last
/// value counts, in the first one's place.
class ValueBuilder {
 public:
  explicit ValueBuilder(const OutsideJson& reply) : reply_(reply) {}

  Value build(ondemand::document& document) {
    switch (document.type().value()) {
      case ondemand::json_type::array:
        return listOf(document.get_array(), 1);
      case ondemand::json_type::object:
        return recordOf(document.get_object(), 1);
      case ondemand::json_type::null:
        if (!document.is_null().value()) break;
        return Value();
      case ondemand::json_type::boolean:
        return document.get_bool().value();
      case ondemand::json_type::number:
        return numberValue(document, reply_.what());
      case ondemand::json_type::string:
        return std::string(document.get_string().value());
    }
    throw reply_.notJson(simdjson::TAPE_ERROR);
  }

 private:
  Value valueOf(ondemand::value value, std::size_t depth) {
    switch (value.type().value()) {
      case ondemand::json_type::array:
        return listOf(value.get_array(), depth + 1);
      case ondemand::json_type::object:
        return recordOf(value.get_object(), depth + 1);
      case ondemand::json_type::null:
        if (!value.is_null().value()) break;
        return Value();
      case ondemand::json_type::boolean:
        return value.get_bool().value();
      case ondemand::json_type::number:
        return numberValue(value, reply_.what());
      case ondemand::json_type::string:
        return textOf(value);
    }
    throw reply_.notJson(simdjson::TAPE_ERROR);
  }

  void deeper(std::size_t depth) const {
    if (depth > kMostDepth) {
      throw JsonError(fmt::format("{} is nested more than {} deep", reply_.what(), kMostDepth));
    }
  }

  Value listOf(ondemand::array array, std::size_t depth) {
    deeper(depth);
    List list;
    // Counted first, as the index allows cheaply: a list grown as it comes would hold up to
    // twice its items, and both blocks while it moves.
    list.reserve(array.count_elements().value());
    for (ondemand::value item : array) list.push_back(valueOf(item, depth));
    return list;
  }

  Value recordOf(ondemand::object object, std::size_t depth) {
    deeper(depth);
    MemberRecord record(object.count_fields().value());
    for (ondemand::field field : object) {
      auto key = std::string(field.unescaped_key().value());
      record.add(std::move(key), valueOf(field.value(), depth));
    }
    return std::move(record).take();
  }

  const OutsideJson& reply_;
};

// Whether the brackets outside strings nest deeper than `most`. The reader counts each list's
// items before it reads them, which walks all inside the list once for each level above it: a
// text nested past the bound is refused before that, however deep it goes.
bool nestedDeeperThan(std::string_view text, std::size_t most) {
  std::size_t depth = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    switch (text[at]) {
      case '"':
        for (++at; at < text.size() && text[at] != '"'; ++at) {
          if (text[at] == '\\') ++at;
        }
        break;
      case '[':
      case '{':
        if (++depth > most) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

Value readOutsideValue(std::string text, std::string_view what) {
  if (nestedDeeperThan(text, kMostDepth)) {
    throw JsonError(fmt::format("{} is nested more than {} deep", what, kMostDepth));
  }
  OutsideJson reply(text, std::string(what));
  // The values as the tree estimate counts them, with the reader's copy of strings it unescapes.
  const auto& shape = reply.shape();
  const auto strings = shape.values() + shape.keys();
  reply.refuseAbove(2 * shape.bytes + sizeof(Field) * shape.values() + 24 * strings +
                    96 * shape.keys());
  return reply.read(
      [&](ondemand::document& document) { return ValueBuilder(reply).build(document); });
}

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

void MemberRecord::add(std::string key, Value value) {
  constexpr std::size_t kSearched = 16;
  if (record_.size() < kSearched && index_.empty()) {
    record_.set(key, std::move(value));
    if (record_.size() == kSearched) {
      for (std::size_t at = 0; at < record_.size(); ++at) {
        index_.emplace(record_.begin()[at].key, at);
      }
    }
  } else if (const auto [found, fresh] = index_.try_emplace(key, record_.size()); fresh) {
    record_.append(std::move(key), std::move(value));
  } else {
    record_.begin()[found->second].value = std::move(value);
  }
}

void OutsideJson::refuseDense() const {
  const auto index = kIndexBytesPerToken * shape_.tokens();
  if (shape_.bytes >= kDenseCheckedFrom && index > 2 * shape_.bytes) {
    throw JsonTooLarge(
        fmt::format("{} is too dense to read: its {} bytes would need an index of {} bytes, more "
                    "than twice their size",
                    what_, shape_.bytes, index));
  }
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

void releaseFreedMemory() {
#if defined(__GLIBC__)
  // Freed blocks of the heap stay in the process until trimmed, and its next blocks may be new.
  ::malloc_trim(0);
#endif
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

std::optional<double> longNumber(std::string_view token, std::string_view what) {
  // Digits after an exponent do not count, and few tokens run this long.
  token = trimmedToken(token);
  if (token.size() <= 19) return std::nullopt;
  const auto mantissa = token.substr(0, token.find_first_of("eE"));
  if (mantissa.find('.') == std::string_view::npos && mantissa.size() == token.size()) {
    return std::nullopt;  // an integer, which the reader reads right or refuses
  }
  if (std::ranges::count_if(mantissa, [](char c) { return c >= '0' && c <= '9'; }) <= 19) {
    return std::nullopt;
  }
  const auto number = parseNumber(token);
  if (!number) {
    throw JsonError(
        fmt::format("{} holds a number no reader can: JSON number {} is beyond a "
                    "double's range",
                    what, shownText(token)));
  }
  return *number;
}

Value numberValue(ondemand::number number, std::string_view what) {
  switch (number.get_number_type()) {
    case ondemand::number_type::signed_integer:
      return number.get_int64();
    case ondemand::number_type::floating_point_number:
      return number.get_double();
    case ondemand::number_type::unsigned_integer:
      break;
  }
  throw JsonError(fmt::format("{} holds a number no reader can: JSON number {} is beyond 64 bits",
                              what, number.get_uint64()));
}

std::optional<double> numberOf(ondemand::value value, std::string_view what) {
  const auto notUnderstood = [&](std::string_view shown) {
    return OutsideNumberError(fmt::format("{} of {} is not understood", what, shown));
  };
  switch (value.type().value()) {
    case ondemand::json_type::null:
      // The type is told by the first letter alone.
      if (!value.is_null().value())
        throw notUnderstood(shownText(trimmedToken(value.raw_json_token())));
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
      if (const auto exact = longNumber(token, what)) return *exact;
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
