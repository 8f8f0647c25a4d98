/*
 * Takes option symbols apart and puts them together again. Parsing works from the right end
 * inward, through trading class, strike, right and date, and leaves what remains as the root; a
 * text that does not fit gives nothing. Writing joins the same pieces and gets its strike digits
 * from occStrike(), which throws instead.
 */
#include "base/occ.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "base/text.h"

namespace base {

namespace {

constexpr std::size_t kStrikeDigits = 8;
// Beyond this the thousandths no longer fit the digits that a reader of the symbol expects.
constexpr double kLargestStrike = 1e12;

bool isClassCharacter(char c) { return isLetter(c) || isDigit(c) || c == '.' || c == '_'; }

}  // namespace

std::optional<OccSymbol> OccSymbol::parse(std::string_view text) {
  // Read from the end, since the root may be of any length and end in a digit.
  std::string tradingClass;
  if (const auto dash = text.rfind('-'); dash != std::string_view::npos) {
    const std::string_view tail = text.substr(dash + 1);
    // A dash counts as the start of a trading class when a digit stands before it. In
    // "BRK-B250117C00232500" it follows a letter, so it stays in the root.
    if (dash > 0 && isDigit(text[dash - 1])) {
      if (tail.empty() ||
          !std::all_of(tail.begin(), tail.end(), [](char c) { return isClassCharacter(c); })) {
        return std::nullopt;
      }
      tradingClass = tail;
      text = text.substr(0, dash);
    }
  }

  std::size_t strikeStart = text.size();
  while (strikeStart > 0 && isDigit(text[strikeStart - 1])) --strikeStart;
  const std::string_view strikeDigits = text.substr(strikeStart);
  // Fifteen digits fit both an int64 and a double exactly, and keep the parsed strike below
  // kLargestStrike.
  if (strikeDigits.size() < kStrikeDigits || strikeDigits.size() > 15) return std::nullopt;
  // Six date digits and the right letter need seven places; this also guards the index and the
  // substr() below.
  if (strikeStart < 7) return std::nullopt;

  const char right = text[strikeStart - 1];
  if (right != 'C' && right != 'c' && right != 'P' && right != 'p') return std::nullopt;
  const std::string_view dateDigits = text.substr(strikeStart - 7, 6);
  if (!allDigits(dateDigits)) return std::nullopt;

  const auto number = [](std::string_view digits) {
    std::int64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
  };
  const auto expiration = makeDate(2000 + static_cast<int>(number(dateDigits.substr(0, 2))),
                                   static_cast<int>(number(dateDigits.substr(2, 2))),
                                   static_cast<int>(number(dateDigits.substr(4, 2))));
  if (!expiration) return std::nullopt;

  OccSymbol symbol;
  symbol.root = std::string(trim(text.substr(0, strikeStart - 7), " "));
  symbol.expiration = *expiration;
  symbol.right = right == 'C' || right == 'c' ? 'C' : 'P';
  symbol.strike = static_cast<double>(number(strikeDigits)) / 1000.0;
  symbol.tradingClass = std::move(tradingClass);
  return symbol;
}

std::string OccSymbol::str() const {
  // Two digits drop the century, so 2025 becomes "25" and reads back as 2025 because parse() adds
  // 2000.
  std::string text =
      fmt::format("{}{:02}{:02}{:02}{}{}", root, static_cast<int>(expiration.year()) % 100,
                  static_cast<unsigned>(expiration.month()),
                  static_cast<unsigned>(expiration.day()), right, occStrike(strike));
  if (!tradingClass.empty()) text.append("-").append(tradingClass);
  return text;
}

std::string occStrike(double strike) {
  if (!std::isfinite(strike) || strike < 0 || strike >= kLargestStrike) {
    throw std::invalid_argument(fmt::format("No option symbol has the strike {}", strike));
  }
  // Through the shortest decimal text, so that 32.3 gives 32300 and not the 32299.999... that
  // multiplying the double by 1000 gives.
  char buffer[64];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, strike, std::chars_format::fixed);
  const std::string_view decimal(buffer, static_cast<std::size_t>(written.ptr - buffer));
  const auto point = decimal.find('.');
  std::string digits(decimal.substr(0, point));
  std::string fraction(point == std::string_view::npos ? "" : decimal.substr(point + 1));
  // Pads or cuts to thousandths: "5" becomes "500", "12345" becomes "123", and no fraction gives
  // "000".
  fraction.resize(3, '0');
  digits += fraction;
  // For 0.5 the digits "0500" shrink to "500" and are padded to "00000500". A strike of 0 has no
  // other digit, so the min() erases everything and the padding yields eight zeros.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() < kStrikeDigits) digits.insert(0, kStrikeDigits - digits.size(), '0');
  return digits;
}

}  // namespace base
