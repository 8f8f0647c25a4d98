// Decimal numbers: reading and writing them, doubles, and comparison.
#include "base/decimal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "base/decimal_digits.h"
#include "base/error.h"
#include "base/text.h"

namespace base {

using namespace decimal_internal;
namespace mp = boost::multiprecision;

namespace {

// Read exponents beyond this are refused, so sums and products of exponents cannot overflow.
constexpr std::int64_t kExponentLimit = 100'000'000'000'000'000;
// Digits written out in full, without an exponent, at most: enough for any number in range.
constexpr std::int64_t kLongestPlain = 2'000'000;

// Called before any padding is built, so that a short text with a huge exponent, such as
// 1E+1000000000, throws instead of filling memory with zeros.
void checkPlainLength(std::int64_t digits) {
  if (digits > kLongestPlain) throw DecimalError("too many digits to write without an exponent");
}

// -1, 0 or 1 as |a| is below, equal to or above |b|, for finite a and b.
int compareMagnitude(const Parts& a, const Parts& b) {
  const bool aZero = a.coefficient.is_zero(), bZero = b.coefficient.is_zero();
  // A zero may carry any exponent, so it is settled before the adjusted exponents are compared:
  // 0E+5 is below 1E-3.
  if (aZero || bZero) return aZero && bZero ? 0 : (aZero ? -1 : 1);
  const std::int64_t aAdjusted = adjustedOf(a), bAdjusted = adjustedOf(b);
  if (aAdjusted != bAdjusted) return aAdjusted < bAdjusted ? -1 : 1;
  // Equal adjusted exponents: the exponents differ by less than the longer coefficient.
  if (a.exponent >= b.exponent) {
    // The side with the larger exponent is scaled up to the other's, which keeps both whole: 12E+1
    // against 120E+0 compares 12 * 10 with 120.
    return BigInteger(a.coefficient * pow10(a.exponent - b.exponent)).compare(b.coefficient);
  }
  return a.coefficient.compare(BigInteger(b.coefficient * pow10(b.exponent - a.exponent)));
}

}  // namespace

// The absolute value is taken after widening, since the lowest 64-bit integer has no positive
// counterpart in 64 bits.
Decimal::Decimal(std::int64_t whole)
    : parts_(std::make_shared<const Parts>(
          Parts{Kind::finite, whole < 0, mp::abs(BigInteger(whole)), 0})) {}

Decimal::Decimal(Parts parts) : parts_(std::make_shared<const Parts>(std::move(parts))) {}

// A number with no parts_ reads as one shared default Parts, so the other methods go through here
// and need no null check.
const Decimal::Parts& Decimal::parts() const {
  static const Parts zero;
  return parts_ ? *parts_ : zero;
}

Decimal Decimal::nan() { return special(Kind::nan, false); }

// Counts the digits as written, leading and trailing zeros included, and leaves out those of the
// exponent: "0012.50e7" has 6.
std::size_t Decimal::mantissaDigits(std::string_view word) {
  const auto mantissa = word.substr(0, word.find_first_of("eE"));
  return static_cast<std::size_t>(std::ranges::count_if(mantissa, isDigit));
}

// Scans sign, digits with at most one point, then an optional exponent, and keeps trailing zeros.
// "-012.50e3" collects the digits 1250 with 2 after the point, so the exponent is 3 - 2 = 1 and
// the result -1250E+1.
std::optional<Decimal> Decimal::parse(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto named = [&](std::string_view name) {
    // Setting bit 0x20 lower-cases ASCII letters, so `name` must be given in lower case. The sign
    // is already gone, so "-INF" matches too.
    return std::ranges::equal(text, name, [](char a, char b) { return (a | 0x20) == b; });
  };
  if (named("inf") || named("infinity")) return special(Kind::infinite, negative);
  if (named("nan")) return special(Kind::nan, negative);

  std::string digits;
  std::int64_t fractionDigits = 0;
  bool anyDigit = false, point = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch >= '0' && ch <= '9') {
      anyDigit = true;
      // Leading zeros are dropped because BigInteger would read a text that starts with 0 as
      // octal. They still count as fraction digits: "0.05" gives 5 and 2 places, so 5E-2.
      if (!digits.empty() || ch != '0') digits += ch;
      if (point) ++fractionDigits;
    } else if (ch == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Refuses an empty text, a lone sign and "."; "5." and ".5" both pass.
  if (!anyDigit) return std::nullopt;

  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponentNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponentNegative = text[i++] == '-';
    const std::size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      // Checked after each digit, so the next step reaches at most ten times the limit plus 9,
      // which still fits in 64 bits.
      if (exponent > kExponentLimit) return std::nullopt;
    }
    // An "e" must be followed by at least one digit: "1e" and "1e+" are refused.
    if (i == start) return std::nullopt;
    if (exponentNegative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;
  if (fractionDigits > kExponentLimit) return std::nullopt;
  exponent -= fractionDigits;
  // Taking off the fraction digits can only lower the exponent, so only the lower limit needs a
  // second look.
  if (exponent < -kExponentLimit) return std::nullopt;
  // `digits` is empty when every digit was 0; the exponent survives, so "0.00" becomes 0E-2.
  return finite(negative, digits.empty() ? BigInteger(0) : BigInteger(digits), exponent);
}

Decimal Decimal::fromText(std::string_view text) {
  if (auto number = parse(text)) return *number;
  throw DecimalError("not a decimal number: '" + shownText(text) + "'");
}

// Gives the double's full binary value with no rounding. For 0.75 the mantissa comes down to 3
// with binary exponent -2, and 3 * 5^2 = 75 with exponent -2 is 0.75.
Decimal Decimal::exact(double number) {
  if (std::isnan(number)) return nan();
  if (std::isinf(number)) return infinity(number < 0);
  if (number == 0) return finite(std::signbit(number), 0, 0);
  int binaryExponent = 0;
  const double fraction = std::frexp(std::abs(number), &binaryExponent);
  // The fraction lies in [0.5, 1) and a double has 53 significant bits, so scaling by 2^53 leaves
  // a whole number.
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  binaryExponent -= 53;
  // Ends because zero has returned above. Removing the factors of two keeps the power of five
  // below as small as it can be.
  while ((mantissa & 1) == 0) {
    mantissa >>= 1;
    ++binaryExponent;
  }
  if (binaryExponent >= 0) {
    return finite(number < 0, BigInteger(mantissa) << binaryExponent, 0);
  }
  // m / 2^k is m * 5^k / 10^k.
  return finite(number < 0,
                mantissa * mp::pow(BigInteger(5), static_cast<unsigned>(-binaryExponent)),
                binaryExponent);
}

Decimal Decimal::shortest(double number) {
  if (std::isnan(number)) return nan();
  if (std::isinf(number)) return infinity(number < 0);
  if (number == 0) return finite(std::signbit(number), 0, -1);  // 0.0
  std::array<char, 64> buffer;
  // Without a precision, to_chars writes the fewest digits that read back as the same double: 0.1
  // gives 1e-01, where exact() would give the long binary expansion.
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                 std::chars_format::scientific)
                       .ptr;
  const Parts digits = parse(std::string_view(buffer.data(), end))->parts();
  const std::int64_t adjusted = adjustedOf(digits);
  // Written without an exponent, a number in this range shows at least one decimal.
  if (adjusted >= -4 && adjusted < 16 && digits.exponent > -1) {
    // 100.0 arrives as 1E+2 and becomes 1000E-1, which str() writes as "100.0"; 1e16 is out of the
    // range and stays 1E+16.
    return finite(digits.negative, digits.coefficient * pow10(digits.exponent + 1), -1);
  }
  return Decimal(digits);
}

bool Decimal::isNan() const { return parts().kind == Kind::nan; }
bool Decimal::isFinite() const { return parts().isFinite(); }
bool Decimal::isZero() const { return parts().isZero(); }
bool Decimal::isNegative() const { return parts().negative; }
bool Decimal::isWhole() const { return isFinite() && isWholeParts(parts()); }

// NaN and the infinities answer 0 here and in adjusted(), so a caller that must tell them from
// real zeros asks isFinite() first.
std::int64_t Decimal::exponent() const { return isFinite() ? parts().exponent : 0; }
std::int64_t Decimal::adjusted() const { return isFinite() ? adjustedOf(parts()) : 0; }

// Drops the fraction, rounding towards zero: -2.7 is 27E-1, 27 / 10 gives 2, and the result is -2.
std::int64_t Decimal::toInteger() const {
  const Parts& p = parts();
  if (!p.isFinite()) throw DecimalError("not a finite number: " + str());
  BigInteger magnitude;
  if (p.exponent >= 0) {
    // A coarse check that keeps a huge power of ten from being built; the exact limit is tested
    // below.
    if (adjustedOf(p) > 19 && !p.isZero()) throw DecimalError("beyond 64 bits: " + str());
    magnitude = p.coefficient * pow10(p.exponent);
  } else {
    // With more decimal places than digits the value is below 1, so the division is skipped: 5E-3
    // has 3 places and 1 digit.
    magnitude = -p.exponent > digitsOf(p.coefficient)
                    ? BigInteger(0)
                    : BigInteger(p.coefficient / pow10(-p.exponent));
  }
  const BigInteger limit =
      BigInteger(std::numeric_limits<std::int64_t>::max()) + (p.negative ? 1 : 0);
  if (magnitude > limit) throw DecimalError("beyond 64 bits: " + str());
  // Negated while still a BigInteger, because the magnitude of the lowest 64-bit integer does not
  // fit as a positive one.
  if (p.negative) return static_cast<std::int64_t>(BigInteger(-magnitude));
  return static_cast<std::int64_t>(magnitude);
}

double Decimal::toDouble() const {
  const Parts& p = parts();
  if (p.kind == Kind::nan) return std::numeric_limits<double>::quiet_NaN();
  const double sign = p.negative ? -1.0 : 1.0;
  if (p.kind == Kind::infinite) return sign * std::numeric_limits<double>::infinity();
  if (p.isZero()) return sign * 0.0;
  const std::int64_t adjusted = adjustedOf(p);
  // Doubles end near 1.8E+308 and 4.9E-324, so anything past 400 either way is decided without
  // writing out its digits.
  if (adjusted > 400) return sign * std::numeric_limits<double>::infinity();
  if (adjusted < -400) return sign * 0.0;
  const std::string text = p.coefficient.str() + "e" + std::to_string(p.exponent);
  double magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // from_chars leaves its target untouched when out of range, so the size decides: 1E+350 becomes
  // infinity and 1E-350 zero.
  if (error == std::errc::result_out_of_range) {
    magnitude = adjusted > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return sign * magnitude;
}

Decimal Decimal::reduced() const {
  const Parts& p = parts();
  if (!p.isFinite()) return *this;
  // Zeros of any exponent become 0E+0 and keep their sign; they never reach the stripping of
  // trailing zeros.
  if (p.isZero()) return finite(p.negative, 0, 0);
  BigInteger c = p.coefficient;
  std::int64_t e = p.exponent;
  stripZeros(c, e, std::numeric_limits<std::int64_t>::max());
  return finite(p.negative, std::move(c), e);
}

std::string Decimal::str() const {
  const Parts& p = parts();
  const std::string sign = p.negative ? "-" : "";
  if (p.kind == Kind::nan) return sign + "NaN";
  if (p.kind == Kind::infinite) return sign + "Infinity";
  const std::string digits = p.coefficient.str();
  const auto length = static_cast<std::int64_t>(digits.size());
  const std::int64_t left = p.exponent + length;  // digits before the point
  // Plain form needs no positive exponent and at most five zeros after the point: 125E-2 is
  // "1.25", 5E-6 is "0.000005", but 5E-7 stays "5E-7" and 12E+3 becomes "1.2E+4".
  if (p.exponent <= 0 && left > -6) {
    if (left <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-left), '0') + digits;
    if (left == length) return sign + digits;
    return sign + digits.substr(0, left) + "." + digits.substr(left);
  }
  std::string out = sign + digits.front();
  if (length > 1) out += "." + digits.substr(1);
  const std::int64_t adjusted = left - 1;
  return out + (adjusted < 0 ? "E-" : "E+") + std::to_string(adjusted < 0 ? -adjusted : adjusted);
}

std::string Decimal::plain() const {
  const Parts& p = parts();
  if (!p.isFinite()) return str();
  // Both signs count, since a positive exponent pads zeros on the right and a negative one after
  // the point.
  checkPlainLength(std::max(p.exponent, -p.exponent));
  const std::string sign = p.negative ? "-" : "";
  const std::string digits = p.coefficient.str();
  if (p.exponent >= 0) {
    // Without this, 0E+3 would come out as "0000".
    if (p.isZero()) return sign + "0";
    return sign + digits + std::string(static_cast<std::size_t>(p.exponent), '0');
  }
  const std::int64_t left = p.exponent + static_cast<std::int64_t>(digits.size());
  if (left <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-left), '0') + digits;
  return sign + digits.substr(0, left) + "." + digits.substr(left);
}

std::string Decimal::fixed(int places) const {
  require(places >= 0, "fixed() takes 0 or more places");
  if (!isFinite()) return str();
  // Checked before rescaling, which would already build the long coefficient: 1E+10 with 2 places
  // needs 12 more zeros.
  checkPlainLength(std::max<std::int64_t>(parts().exponent + places, places));
  // An exponent of -places makes plain() show just that many decimals: 2.5 with 2 places is
  // 250E-2, written "2.50".
  return Decimal(rescaled(parts(), -places)).plain();
}

std::partial_ordering Decimal::operator<=>(const Decimal& other) const {
  const Parts &a = parts(), &b = other.parts();
  if (a.kind == Kind::nan || b.kind == Kind::nan) return std::partial_ordering::unordered;
  // -1, 0 or 1 for the sign, or -2 and 2 for the infinities.
  const auto rank = [](const Parts& p) {
    const int sign = p.isZero() ? 0 : (p.negative ? -1 : 1);
    return p.kind == Kind::infinite ? 2 * sign : sign;
  };
  const int aRank = rank(a), bRank = rank(b);
  // Different ranks settle the order, and equal ranks of 0, 2 or -2 are ties, so -0 equals 0. Only
  // two finite numbers of the same sign go on to their digits.
  if (aRank != bRank || aRank == 0 || aRank == 2 || aRank == -2) return aRank <=> bRank;
  const int magnitude = compareMagnitude(a, b);
  // Among negatives the larger magnitude is the smaller number: for -3 and -2 the magnitudes give
  // 1, turned into less.
  return (aRank < 0 ? -magnitude : magnitude) <=> 0;
}

// Multiplies the numbers as they are written, not their binary values: 0.1 * 3 gives 0.3, where
// plain doubles give 0.30000000000000004.
double decimalProduct(double a, double b) {
  if (!std::isfinite(a) || !std::isfinite(b)) return a * b;
  return (Decimal::shortest(a) * Decimal::shortest(b)).toDouble();
}

double decimalQuotient(double a, double b) {
  // Division by zero is left to the doubles, which give an infinity, or NaN for 0 / 0. Otherwise
  // 0.3 / 0.1 gives 3 rather than 2.9999999999999996.
  if (!std::isfinite(a) || !std::isfinite(b) || b == 0) return a / b;
  return (Decimal::shortest(a) / Decimal::shortest(b)).toDouble();
}

}  // namespace base
