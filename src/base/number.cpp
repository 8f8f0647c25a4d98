// Number texts through <charconv>, which ignores the locale and rounds correctly.
#include "base/number.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "base/text.h"

namespace base {
namespace {

bool startsWithSign(std::string_view text) {
  return !text.empty() && (text.front() == '+' || text.front() == '-');
}

/// Takes a run of digits with single "_" between them off the front of `text` and appends the
/// digits to `digits`. False when the run is empty or an "_" stands out of place.
bool takeDigitRun(std::string_view& text, std::string& digits) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (isDigit(text[at])) {
      digits += text[at++];
    } else if (text[at] == '_' && at > 0 && at + 1 < text.size() && isDigit(text[at + 1])) {
      ++at;
    } else {
      break;
    }
  }
  if (at == 0) return false;
  text.remove_prefix(at);
  return true;
}

std::optional<double> parseNonFinite(std::string_view word) {
  const bool negative = !word.empty() && word.front() == '-';
  if (startsWithSign(word)) word.remove_prefix(1);
  double magnitude;
  if (equalsIgnoreCase(word, "inf") || equalsIgnoreCase(word, "infinity")) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (equalsIgnoreCase(word, "nan")) {
    magnitude = kNaN;
  } else {
    return std::nullopt;
  }
  return negative ? -magnitude : magnitude;
}

/// The significant digits of a finite, positive double and the power of ten of the first one:
/// either the shortest that read back the same, or the exact expansion (at most 767 digits).
struct Digits {
  std::string digits;
  int exponent = 0;
};

Digits digitsOf(double magnitude, bool exact) {
  // 770 places after the first digit hold the longest expansion a double has.
  std::array<char, 800> buffer;
  const auto [end, error] = exact ? std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                                  magnitude, std::chars_format::scientific, 770)
                                  : std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                                  magnitude, std::chars_format::scientific);
  const std::string_view text(buffer.data(), end);
  const auto e = text.find('e');
  Digits found;
  found.digits.reserve(e);
  for (const char c : text.substr(0, e))
    if (c != '.') found.digits += c;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), end, found.exponent);
  return found;
}

double readDecimal(std::string_view text) {
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error == std::errc::result_out_of_range) {
    // Only an overflow can arise from the texts built here.
    return std::numeric_limits<double>::infinity();
  }
  return number;
}

}  // namespace

std::optional<std::int64_t> parseInteger(std::string_view word) {
  word = trim(word);
  const bool negative = !word.empty() && word.front() == '-';
  if (startsWithSign(word)) word.remove_prefix(1);
  std::string digits;
  if (!takeDigitRun(word, digits) || !word.empty()) return std::nullopt;
  // Reading the sign with the digits lets the most negative number through.
  if (negative) digits.insert(digits.begin(), '-');
  std::int64_t whole = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return whole;
}

std::optional<double> parseNumber(std::string_view word) {
  word = trim(word);
  if (const auto special = parseNonFinite(word)) return special;

  const bool negative = !word.empty() && word.front() == '-';
  if (startsWithSign(word)) word.remove_prefix(1);
  std::string plain = negative ? "-" : "";
  const bool whole = takeDigitRun(word, plain);
  bool fraction = false;
  if (!word.empty() && word.front() == '.') {
    word.remove_prefix(1);
    plain += '.';
    fraction = takeDigitRun(word, plain);
  }
  if (!whole && !fraction) return std::nullopt;
  if (!word.empty() && (word.front() == 'e' || word.front() == 'E')) {
    word.remove_prefix(1);
    plain += 'e';
    if (startsWithSign(word)) {
      plain += word.front();
      word.remove_prefix(1);
    }
    if (!takeDigitRun(word, plain)) return std::nullopt;
  }
  if (!word.empty()) return std::nullopt;

  double number = 0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), number);
  if (error == std::errc::result_out_of_range) {
    // An underflow reads as zero; only a number too large for a double is refused.
    const auto e = plain.find_first_of("eE");
    const auto mantissa = std::string_view(plain).substr(0, e);
    const auto firstDigit = mantissa.find_first_of("123456789");
    const auto point = std::min(mantissa.find('.'), mantissa.size());
    long long power = firstDigit < point ? static_cast<long long>(point - firstDigit) : 0;
    if (firstDigit > point) power = -static_cast<long long>(firstDigit - point - 1);
    if (e != std::string::npos) {
      // Beyond any double either way: the digit count alone cannot bring it back.
      const auto exponent = std::string_view(plain).substr(e + 1);
      long long shift = 0;
      const auto [at, problem] =
          std::from_chars(exponent.data() + (exponent.front() == '+' ? 1 : 0),
                          exponent.data() + exponent.size(), shift);
      power += problem == std::errc() ? shift : (exponent.front() == '-' ? -100000 : 100000);
    }
    if (power > 0) return std::nullopt;
    return negative ? -0.0 : 0.0;
  }
  if (error != std::errc()) return std::nullopt;
  return number;
}

std::optional<std::int64_t> truncateToInteger(double number) {
  if (std::isnan(number)) return std::nullopt;
  const double whole = std::trunc(number);
  // Both bounds are powers of two, so they are exact as doubles.
  if (whole < -0x1p63 || whole >= 0x1p63) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

namespace {

/// Why `number` cannot be an integer of `kind`, or nothing when it can.
std::optional<std::string_view> integerFault(double number, IntegerKind kind) {
  if (!std::isfinite(number)) return "is not a finite number";
  // Both bounds are powers of two, so they are exact as doubles.
  if (number < -0x1p63 || number >= 0x1p63) return "lies beyond 64 bits";
  if (std::trunc(number) != number) return "is not a whole number";
  if (kind == IntegerKind::count && number < 0) return "is negative";
  return std::nullopt;
}

[[noreturn]] void refuse(std::string_view what, std::string_view shown, std::string_view fault) {
  std::string message(what);
  message += " of ";
  message += shown;
  message += ' ';
  message += fault;
  throw OutsideNumberError(message);
}

}  // namespace

std::int64_t outsideInteger(double number, IntegerKind kind, std::string_view what) {
  if (const auto fault = integerFault(number, kind)) refuse(what, shortestText(number), *fault);
  return static_cast<std::int64_t>(number);
}

std::int64_t outsideInteger(std::int64_t number, IntegerKind kind, std::string_view what) {
  if (kind == IntegerKind::count && number < 0) refuse(what, std::to_string(number), "is negative");
  return number;
}

std::optional<std::int64_t> outsideIntegerOrNothing(double number, IntegerKind kind) {
  if (integerFault(number, kind)) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

std::optional<std::int64_t> outsideIntegerOrNothing(std::string_view text, IntegerKind kind) {
  // Digits alone are read exactly; a double would round those past 2^53.
  if (const auto exact = parseInteger(text)) {
    if (kind == IntegerKind::count && *exact < 0) return std::nullopt;
    return exact;
  }
  const auto number = parseNumber(text);
  if (!number) return std::nullopt;
  return outsideIntegerOrNothing(*number, kind);
}

std::int64_t outsideInteger(std::string_view text, IntegerKind kind, std::string_view what) {
  if (const auto whole = outsideIntegerOrNothing(text, kind)) return *whole;
  const auto number = parseNumber(text);
  if (!number) refuse(what, shownText(text), "is not a finite number");
  // A word of digits beyond 64 bits reads as a finite double, so the fault below names it.
  refuse(what, shownText(text), integerFault(*number, kind).value_or("lies beyond 64 bits"));
}

std::int64_t checkedSum(std::int64_t a, std::int64_t b, std::string_view what) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    throw OutsideNumberError(std::string(what) + " adds up beyond 64 bits");
  }
  return sum;
}

std::string shortestText(double number) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";

  std::array<char, 32> buffer;
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                          std::chars_format::scientific);
  const std::string_view text(buffer.data(), end);
  const auto e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), end, exponent);

  if (exponent < -4 || exponent >= 16) {
    // The exponent keeps at least two digits: 1e-05, 1.5e+300.
    std::string out(text.substr(0, e));
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }

  const bool negative = number < 0 || std::signbit(number);
  std::string digits;
  for (const char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
    if (c != '.') digits += c;
  std::string out = negative ? "-" : "";
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const auto wholeDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= wholeDigits) {
      out += digits;
      out.append(wholeDigits - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, wholeDigits);
      out += '.';
      out += digits.substr(wholeDigits);
    }
  }
  return out;
}

std::string fixedText(double number, int places) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  places = std::max(places, 0);
  // The largest double has 309 whole digits.
  std::string buffer(static_cast<std::size_t>(places) + 320, '\0');
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                          std::chars_format::fixed, places);
  buffer.resize(static_cast<std::size_t>(end - buffer.data()));
  return buffer;
}

std::string groupedText(double number, int places) {
  return groupDigits(fixedText(number, places));
}

std::string groupDigits(std::string_view number) {
  const auto first = number.find_first_of("0123456789");
  if (first == std::string_view::npos) return std::string(number);
  auto last = first;
  while (last < number.size() && isDigit(number[last])) ++last;

  std::string out(number.substr(0, first));
  const auto run = number.substr(first, last - first);
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (i > 0 && (run.size() - i) % 3 == 0) out += ',';
    out += run[i];
  }
  out += number.substr(last);
  return out;
}

double roundTo(double number, int places) {
  if (!std::isfinite(number) || number == 0) return number;
  const bool negative = std::signbit(number);

  // The shortest digits round the same way as the exact value, unless they end in a 5 just past
  // the last place kept: no shorter text lies between the two, so only a tie can tell them apart.
  bool exact = false;
  Digits found = digitsOf(std::fabs(number), exact);
  const auto keepOf = [&] { return static_cast<long long>(found.exponent) + places + 1; };
  if (keepOf() >= 0 && keepOf() + 1 == static_cast<long long>(found.digits.size()) &&
      found.digits.back() == '5') {
    exact = true;
    found = digitsOf(std::fabs(number), exact);
  }
  const auto& digits = found.digits;
  // Digits whose place value is at least 10^-places stay.
  const long long keep = keepOf();
  if (keep >= static_cast<long long>(digits.size())) return number;
  if (keep < 0) return negative ? -0.0 : 0.0;

  std::string kept = digits.substr(0, static_cast<std::size_t>(keep));
  const char next = digits[static_cast<std::size_t>(keep)];
  const bool restNonZero =
      digits.find_first_not_of('0', static_cast<std::size_t>(keep) + 1) != std::string::npos;
  const bool lastOdd = !kept.empty() && (kept.back() - '0') % 2 == 1;
  const bool up = next > '5' || (next == '5' && (restNonZero || lastOdd));
  if (up) {
    auto at = kept.size();
    while (at > 0 && kept[at - 1] == '9') kept[--at] = '0';
    if (at == 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[at - 1];
    }
  }
  if (kept.empty()) kept = "0";
  const double magnitude = readDecimal(kept + "e" + std::to_string(-places));
  return negative ? -magnitude : magnitude;
}

}  // namespace base
