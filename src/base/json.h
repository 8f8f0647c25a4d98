// The one JSON reader and the one JSON writer.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/value.h"

namespace base {

struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class JsonStyle {
  compact,   ///< No white space; raw UTF-8.
  spaced,    ///< ", " and ": "; everything outside ASCII as \u escapes.
  indented,  ///< One item a line, indented by two; raw UTF-8.
};

/// How NaN and the infinities, which JSON lacks, are carried.
enum class NonFinite {
  null,    ///< Written as null; the bare tokens are refused when reading.
  tokens,  ///< Written and read as bare NaN, Infinity and -Infinity.
};

/// Doubles are written shortest with ".0"; decimals, dates and times as strings. Bytes that are
/// not UTF-8 become U+FFFD.
std::string toJson(const Value& value, JsonStyle style = JsonStyle::compact,
                   NonFinite nonFinite = NonFinite::null);

/// The most memory that reading one reply from outside may take, the text's own copy and its
/// values together.
/// Values take several times the bytes that spell them (a list of small numbers some forty
/// times), so this, and not a reply's length, bounds what one reply can hold.
inline constexpr std::size_t kMostJsonMemory = std::size_t{256} << 20;

/// How many values the text holds at most, counted without reading it.
std::size_t jsonValueCount(std::string_view text);

/// About how much memory reading the text into a Value takes: an upper bound, counted without
/// reading it.
std::size_t jsonMemoryEstimate(std::string_view text);

/// What simdjson's document parser keeps for each value, beside its own copy of the text.
inline constexpr std::size_t kJsonTapeBytes = 16;

/// Of a repeated key the last value counts, in the first one's place. Throws JsonError for a
/// malformed text, one nested more than 512 deep, and a number beyond 64 bits or a double.
Value parseJson(std::string_view text, NonFinite nonFinite = NonFinite::null);

/// parseJson for a reply from outside, whose size its sender chose: refused with a JsonError
/// before it is read when reading it would take more than kMostJsonMemory.
Value parseOutsideJson(std::string_view text);

/// For a text the parser refused over a number: what is wrong with its first number that no
/// reader can hold ("JSON number 1234567890123456789012345678901 is beyond 64 bits", or beyond a
/// double's range); nothing when every number fits and the fault lies elsewhere.
std::optional<std::string> numberBeyondRange(std::string_view text);

}  // namespace base
