/*
 * Renders a Value under the field that FieldFormat::parse has read. apply gets the bare text of a
 * number from numberText, which keeps integers and decimals exact where the type allows and
 * otherwise passes a double to doubleText. The sign is then split off, so that grouping and
 * padding work on the digits alone. A value that is no number goes straight from its message form
 * to the padding. Throughout, a precision of -1 means none was given, and a type or alignment of 0
 * means the same.
 */
#include "base/format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/number.h"
#include "base/text.h"

namespace base {
namespace {

/// A number's text split into its sign and the rest, so that zero padding goes between them.
struct Shown {
  bool negative = false;
  std::string digits;
};

Shown split(std::string text) {
  Shown shown;
  if (!text.empty() && text.front() == '-') {
    shown.negative = true;
    text.erase(0, 1);
  }
  shown.digits = std::move(text);
  return shown;
}

// A precision of 0 counts as 1, since at least one significant digit has to be shown. Infinities
// and NaN take their text from shortestText, here and in scientificText.
std::string generalText(double number, int precision) {
  if (!std::isfinite(number)) return shortestText(number);
  std::array<char, 400> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                          std::chars_format::general, std::max(precision, 1));
  return std::string(buffer.data(), end);
}

std::string scientificText(double number, int precision) {
  if (!std::isfinite(number)) return shortestText(number);
  std::array<char, 400> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                          std::chars_format::scientific, precision);
  return std::string(buffer.data(), end);
}

/// A whole number with `places` zeros after the point, exact at any size.
std::string wholeFixed(std::int64_t whole, int places, bool percent) {
  std::string text = std::to_string(whole);
  // Multiplies by 100 in the text, where nothing can overflow: 5 becomes "500". Zero is left out,
  // or it would read "000".
  if (percent && whole != 0) text += "00";
  if (places > 0) text += "." + std::string(static_cast<std::size_t>(places), '0');
  return text;
}

std::string doubleText(double number, char type, int precision) {
  switch (type) {
    case 'd':
      return fixedText(number, 0);
    case 'f':
      return fixedText(number, precision < 0 ? 6 : precision);
    case '%':
      return fixedText(number * 100, precision < 0 ? 6 : precision) + "%";
    case 'e':
      return scientificText(number, precision < 0 ? 6 : precision);
    case 'g':
      return generalText(number, precision < 0 ? 6 : precision);
    default:
      break;
  }
  if (precision < 0) return shortestText(number);
  // Like "g", but a number written without an exponent keeps a digit after the point; when
  // that digit would go beyond the precision, the exponent form is taken instead.
  std::string text = generalText(number, precision);
  // A point or an exponent already marks the text as a double's, so it can stay as it is.
  if (!std::isfinite(number) || text.find_first_of(".e") != std::string::npos) return text;
  const auto digits = text.size() - (text.front() == '-' ? 1 : 0);
  // With precision 5, 100.0 comes as "100"; three digits leave room for one more, which gives
  // "100.0".
  if (digits < static_cast<std::size_t>(std::max(precision, 1))) return text + ".0";
  // With precision 3, the same "100" is already full, so it is written again as "1.00e+02". One
  // digit stands before the point, hence the precision less one.
  text = scientificText(number, std::max(precision, 1) - 1);
  const auto e = text.find('e');
  if (text.find('.') > e) return text;
  // Drops the zeros before the exponent, and the point too if nothing is left behind it:
  // "1.00e+02" becomes "1e+02", and "1.20e+03" would become "1.2e+03".
  auto end = text.find_last_not_of('0', e - 1);
  if (text[end] == '.') --end;
  return text.erase(end + 1, e - end - 1);
}

std::string numberText(const Value& value, char type, int precision) {
  if (const auto* whole = value.getIf<std::int64_t>()) {
    switch (type) {
      case 0:
      case 'd':
        // A precision has no effect on an integer shown without a type or with d.
        return std::to_string(*whole);
      case 'f':
        return wholeFixed(*whole, precision < 0 ? 6 : precision, false);
      case '%':
        return wholeFixed(*whole, precision < 0 ? 6 : precision, true) + "%";
      default:
        // The types e and g go through a double, so an integer beyond 53 bits may lose its last
        // digits here.
        return doubleText(static_cast<double>(*whole), type, precision);
    }
  }
  if (const auto* decimal = value.getIf<Decimal>()) {
    // Fixed places come from the decimal digits themselves, never through a double.
    if (type == 'f' && decimal->isFinite()) return decimal->fixed(precision < 0 ? 6 : precision);
    if (type == 0 && precision < 0) return decimal->str();
    return doubleText(decimal->toDouble(), type, precision);
  }
  // The caller has made sure that the value is a number, so number() holds one.
  return doubleText(*value.number(), type, precision);
}

}  // namespace

std::string FieldFormat::apply(const Value& value) const {
  std::string sign;
  std::string body;
  char alignment = align;
  if (value.number()) {
    Shown shown = split(numberText(value, type, precision));
    if (grouped) shown.digits = groupDigits(shown.digits);
    // A minus wins over the sign asked for; "+" and " " show up on numbers without one.
    if (shown.negative) {
      sign = "-";
    } else if (this->sign == '+' || this->sign == ' ') {
      sign = std::string(1, this->sign);
    }
    body = std::move(shown.digits);
    if (alignment == 0) alignment = '>';
  } else {
    body = value.str();
    // Padding between sign and digits means nothing for a text, so "=" falls back to the left like
    // no alignment at all.
    if (alignment == 0 || alignment == '=') alignment = '<';
  }

  // Widths are counted in display columns, not bytes, so that text outside ASCII lines up too.
  const std::size_t used = displayWidth(sign) + displayWidth(body);
  const std::size_t wanted = width > 0 ? static_cast<std::size_t>(width) : 0;
  if (used >= wanted) return sign + body;
  const std::size_t pad = wanted - used;
  const auto fillWith = [&](std::size_t count) { return std::string(count, fill); };
  switch (alignment) {
    case '<':
      return sign + body + fillWith(pad);
    case '^':
      // An odd column goes to the right: a pad of 3 puts 1 before and 2 after.
      return fillWith(pad / 2) + sign + body + fillWith(pad - pad / 2);
    case '=':
      // This is where zero padding happens: -5 in a field "05" becomes "-", "000" and "5".
      return sign + fillWith(pad) + body;
    default:
      return fillWith(pad) + sign + body;
  }
}

}  // namespace base

fmt::format_context::iterator fmt::formatter<base::Value>::format(const base::Value& value,
                                                                  format_context& context) const {
  const std::string text = field.apply(value);
  return std::copy(text.begin(), text.end(), context.out());
}
