// Numbers to and from text, free of any locale. Inside a message, use formatted() of format.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace base {

/// Stands for a missing price, size or figure.
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// The one test for a price that is there. Zero and negative prices are: spreads have them.
inline bool hasPrice(double price) { return std::isfinite(price); }

/// The whole word as an integer: a sign, digits, single "_" between digits, white space around.
/// Nothing for any other text, or beyond 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view word);

/// As parseInteger(), with a point, an exponent, and "inf", "infinity" or "nan" in any case.
/// Nothing for a number too large for a double.
std::optional<double> parseNumber(std::string_view word);

/// Truncates toward zero; nothing for NaN or beyond 64 bits. For numbers this program made
/// itself; a number from outside becomes an integer through outsideInteger() alone.
std::optional<std::int64_t> truncateToInteger(double number);

/// What an outside number must be to become an integer.
enum class IntegerKind {
  count,  ///< Whole and not negative: shares, contracts, open interest, a volume, a size.
  whole,  ///< Whole, of either sign: a position, a change.
};

/// A number from outside that cannot be the integer its reader asked for. Its text names the
/// figure and says what is wrong with it, ready for that reply's error record.
struct OutsideNumberError : std::range_error {
  using std::range_error::range_error;
};

/// The one way a number from a peer, a file or a service becomes an integer. Throws
/// OutsideNumberError when it is not finite, lies beyond 64 bits, has a fraction, or is negative
/// where a count is meant; never wraps, saturates or rounds. `what` names the figure in the text
/// ("open interest"). -0 is 0.
std::int64_t outsideInteger(double number, IntegerKind kind, std::string_view what);

/// As outsideInteger() for a number still in its text form, read exactly: digits beyond a
/// double's 53 bits keep their value ("9007199254740993" is that, not ...992). Takes what
/// parseNumber() takes; anything else is an OutsideNumberError too.
std::int64_t outsideInteger(std::string_view text, IntegerKind kind, std::string_view what);

/// As outsideInteger() for a number its reader already took as a 64-bit integer (a JSON integer,
/// a wire field): only a count's sign is left to check.
std::int64_t outsideInteger(std::int64_t number, IntegerKind kind, std::string_view what);

/// As outsideInteger(), nothing in place of the throw: for rows that are skipped with a warning.
std::optional<std::int64_t> outsideIntegerOrNothing(double number, IntegerKind kind);
std::optional<std::int64_t> outsideIntegerOrNothing(std::string_view text, IntegerKind kind);

/// The sum of two outside integers, or an OutsideNumberError naming `what` when it would leave
/// 64 bits. Counts added up from a reply go through it.
std::int64_t checkedSum(std::int64_t a, std::int64_t b, std::string_view what);

/// The shortest text that reads back the same: "1.0", "0.25", "1e-05", "1e+16", "nan", "-inf".
std::string shortestText(double number);

/// Exactly `places` decimals: "1234.50", "-0.00", "nan".
std::string fixedText(double number, int places);

/// As fixedText(), with commas: "1,234.50".
std::string groupedText(double number, int places);

/// Puts commas into the first run of digits of a number's text.
std::string groupDigits(std::string_view number);

/// Rounds the double's exact value to `places` decimals (negative: tens, hundreds), ties to even.
/// NaN and the infinities pass through.
double roundTo(double number, int places);

}  // namespace base
