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

/// The most memory that reading one reply from outside may take, the text's own copy and what is
/// read from it together.
/// Values take several times the bytes that spell them (a list of small numbers some forty
/// times), so this, and not a reply's length, bounds what one reply can hold.
inline constexpr std::size_t kMostJsonMemory = std::size_t{256} << 20;

/// A reply whose reading would take more than kMostJsonMemory, refused before it is read.
struct JsonTooLarge : JsonError {
  using JsonError::JsonError;
};

/// Bounds of a text's structure, counted in one vectorised pass over its bytes. Bytes inside
/// strings count as well, so each bound may be long but is never short.
struct JsonShape {
  std::size_t bytes = 0;
  std::size_t parts = 0;   ///< "," ":" "[" "{": each is followed by at most one value or key
  std::size_t closes = 0;  ///< "]" "}"
  std::size_t colons = 0;  ///< ":", one for each key

  /// The most tokens a parser's index of the text holds: the brackets, commas and colons, and
  /// the start of each key and value.
  std::size_t tokens() const { return 2 * parts + closes + 1; }
  /// The most values, keys not counted.
  std::size_t values() const { return parts - colons + 1; }
  /// The most keys, and so the most strings beside the values.
  std::size_t keys() const { return colons; }
};

JsonShape jsonShape(std::string_view text);

/// The most memory that reading the text into a Value takes: never short, counted without reading
/// it (strings at their length).
std::size_t jsonMemoryEstimate(std::string_view text);

/// The error for a reply named `what` ("Tradier's option chain") of `bytes` bytes whose reading
/// would take `needed` bytes of memory.
JsonTooLarge tooLargeToRead(std::string_view what, std::size_t bytes, std::size_t needed);

/// Of a repeated key the last value counts, in the first one's place. Throws JsonError for a
/// malformed text, one nested more than 512 deep, and a number beyond 64 bits or a double.
Value parseJson(std::string_view text, NonFinite nonFinite = NonFinite::null);

/// parseJson for a reply from outside, whose size its sender chose: refused with JsonTooLarge
/// before it is read when reading it would take more than kMostJsonMemory.
/// `what` names the reply in that error.
Value parseOutsideJson(std::string_view text, std::string_view what = "A JSON text");

/// For a text the parser refused over a number: what is wrong with its first number that no
/// reader can hold ("JSON number 1234567890123456789012345678901 is beyond 64 bits", or beyond a
/// double's range); nothing when every number fits and the fault lies elsewhere.
std::optional<std::string> numberBeyondRange(std::string_view text);

}  // namespace base
