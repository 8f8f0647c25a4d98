// Numbers to and from text, free of any locale. Inside a message, use formatted() of format.h.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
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

/// Truncates toward zero; nothing for NaN or beyond 64 bits.
std::optional<std::int64_t> truncateToInteger(double number);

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
