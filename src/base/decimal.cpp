// Decimal arithmetic on big integers. Every rounded operation first finds its exact result (or,
// where that is too long, enough of it to round correctly) and then rounds once, in finish().
#include "base/decimal.h"

#include <boost/multiprecision/cpp_dec_float.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "base/decimal_parts.h"
#include "base/error.h"

namespace base {
namespace {

namespace mp = boost::multiprecision;
using cpp_int = BigInteger;
using Parts = Decimal::Parts;
using Kind = Parts::Kind;
__extension__ typedef __int128 Wide;

// The exponent range of every context, as adjusted exponents.
constexpr std::int64_t kEmax = 999'999;
constexpr std::int64_t kEmin = -999'999;
// Read exponents beyond this are refused, so sums and products of exponents cannot overflow.
constexpr std::int64_t kExponentLimit = 100'000'000'000'000'000;
// An exact whole power is computed when its coefficient has at most this many digits.
constexpr std::int64_t kExactPowerDigits = 20'000;

[[noreturn]] void invalid(const std::string& what) {
  throw DecimalError("invalid decimal operation: " + what);
}
[[noreturn]] void overflow() { throw DecimalError("decimal overflow: beyond 1E+999999"); }

int checkedPrecision(int precision) {
  require(precision >= 1, "a decimal precision must be at least 1");
  return precision;
}

std::int64_t tiniestExponent(int precision) { return kEmin - (precision - 1); }

const cpp_int& smallPower(std::size_t n) {
  static const auto table = [] {
    std::array<cpp_int, 80> powers;
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
  }();
  return table[n];
}

cpp_int pow10(std::int64_t n) {
  if (n < 80) return smallPower(static_cast<std::size_t>(n));
  return mp::pow(cpp_int(10), static_cast<unsigned>(n));
}

std::int64_t digitsOf(const cpp_int& c) {
  if (c < 10) return 1;
  if (c <= std::numeric_limits<std::uint64_t>::max()) {
    auto v = static_cast<std::uint64_t>(c);
    std::int64_t n = 0;
    for (; v != 0; v /= 10) ++n;
    return n;
  }
  const auto bits = static_cast<double>(mp::msb(c));  // c lies in [2^bits, 2^(bits+1))
  auto n = static_cast<std::int64_t>(bits * 0.30102999566398120) + 1;
  while (n > 1 && c < pow10(n - 1)) --n;
  while (c >= pow10(n)) ++n;
  return n;
}

Decimal finite(bool negative, cpp_int coefficient, std::int64_t exponent) {
  return Decimal(Parts{Kind::finite, negative, std::move(coefficient), exponent});
}
Decimal special(Kind kind, bool negative) { return Decimal(Parts{kind, negative, 0, 0}); }
Decimal infinity(bool negative) { return special(Kind::infinite, negative); }

std::int64_t adjustedOf(const Parts& p) { return p.exponent + digitsOf(p.coefficient) - 1; }

// Removes trailing zeros while the exponent stays at or below `ceiling`.
void stripZeros(cpp_int& c, std::int64_t& e, std::int64_t ceiling) {
  if (c.is_zero()) return;
  cpp_int q, r;
  while (e < ceiling) {
    mp::divide_qr(c, cpp_int(10), q, r);
    if (!r.is_zero()) break;
    c.swap(q);
    ++e;
  }
}

// c / 10^k rounded half to even, for k >= 1.
cpp_int dropDigits(const cpp_int& c, std::int64_t k) {
  if (k > digitsOf(c)) return 0;  // c is below a tenth of the unit, so under half of it
  cpp_int q, r;
  mp::divide_qr(c, pow10(k), q, r);
  const int side = r.compare(5 * pow10(k - 1));
  if (side > 0 || (side == 0 && mp::bit_test(q, 0))) ++q;
  return q;
}

// Rounds an exact result to the context: at most `precision` digits, no digit below the tiniest
// exponent, and an overflow past the largest.
Decimal finish(bool negative, cpp_int c, std::int64_t e, int precision) {
  const std::int64_t tiniest = tiniestExponent(precision);
  if (c.is_zero()) return finite(negative, 0, std::clamp(e, tiniest, kEmax));
  const std::int64_t length = digitsOf(c);
  if (e + length - 1 > kEmax) overflow();
  const std::int64_t lowest = std::max(e + length - precision, tiniest);
  if (e < lowest) {
    c = dropDigits(c, lowest - e);
    e = lowest;
    if (c == pow10(precision)) {  // 9.99... rounded up to a new leading digit
      c = pow10(precision - 1);
      ++e;
      if (e + precision - 1 > kEmax) overflow();
    }
  }
  return finite(negative, std::move(c), e);
}

// The value rescaled to the exponent `target`, rounded half to even, with no limit on its length.
Parts rescaled(const Parts& p, std::int64_t target) {
  if (p.coefficient.is_zero()) return Parts{Kind::finite, p.negative, 0, target};
  if (p.exponent >= target) {
    return Parts{Kind::finite, p.negative, p.coefficient * pow10(p.exponent - target), target};
  }
  return Parts{Kind::finite, p.negative, dropDigits(p.coefficient, target - p.exponent), target};
}

bool isWholeParts(const Parts& p) {
  if (p.exponent >= 0 || p.coefficient.is_zero()) return true;
  if (-p.exponent > digitsOf(p.coefficient)) return false;
  return (p.coefficient % pow10(-p.exponent)).is_zero();
}

// Of a whole number.
bool isOddParts(const Parts& p) {
  if (p.exponent > 0) return false;
  return mp::bit_test(cpp_int(p.coefficient / pow10(-p.exponent)), 0);
}

// -1, 0 or 1 as |a| is below, equal to or above |b|, for finite a and b.
int compareMagnitude(const Parts& a, const Parts& b) {
  const bool aZero = a.coefficient.is_zero(), bZero = b.coefficient.is_zero();
  if (aZero || bZero) return aZero && bZero ? 0 : (aZero ? -1 : 1);
  const std::int64_t aAdjusted = adjustedOf(a), bAdjusted = adjustedOf(b);
  if (aAdjusted != bAdjusted) return aAdjusted < bAdjusted ? -1 : 1;
  // Equal adjusted exponents: the exponents differ by less than the longer coefficient.
  if (a.exponent >= b.exponent) {
    return cpp_int(a.coefficient * pow10(a.exponent - b.exponent)).compare(b.coefficient);
  }
  return a.coefficient.compare(cpp_int(b.coefficient * pow10(b.exponent - a.exponent)));
}

Decimal addFinite(const Parts& a, const Parts& b, int precision) {
  std::int64_t exponent = std::min(a.exponent, b.exponent);
  const bool aZero = a.coefficient.is_zero(), bZero = b.coefficient.is_zero();
  if (aZero && bZero) return finish(a.negative && b.negative, 0, exponent, precision);
  if (aZero || bZero) {
    // Padding the other with zeros beyond the precision would only be rounded off again.
    const Parts& other = aZero ? b : a;
    exponent = std::max(exponent, other.exponent - precision - 1);
    return finish(other.negative, other.coefficient * pow10(other.exponent - exponent), exponent,
                  precision);
  }
  const Parts& high = a.exponent >= b.exponent ? a : b;
  const Parts& low = a.exponent >= b.exponent ? b : a;
  // A far smaller operand only decides the rounding: one digit below the last one that can
  // matter does the same, and spares scaling by a huge power of ten.
  cpp_int lowCoefficient = low.coefficient;
  std::int64_t lowExponent = low.exponent;
  const std::int64_t floor =
      high.exponent + std::min<std::int64_t>(-1, digitsOf(high.coefficient) - precision - 2);
  if (adjustedOf(low) < floor) {
    lowCoefficient = 1;
    lowExponent = floor;
  }
  const cpp_int highCoefficient = high.coefficient * pow10(high.exponent - lowExponent);
  if (high.negative == low.negative) {
    return finish(high.negative, highCoefficient + lowCoefficient, lowExponent, precision);
  }
  const int side = highCoefficient.compare(lowCoefficient);
  if (side == 0) return finish(false, 0, exponent, precision);
  if (side > 0) {
    return finish(high.negative, highCoefficient - lowCoefficient, lowExponent, precision);
  }
  return finish(low.negative, lowCoefficient - highCoefficient, lowExponent, precision);
}

// The quotient of nonzero coefficients. Its ideal exponent is ea - eb.
Decimal divideFinite(bool negative, const cpp_int& ca, std::int64_t ea, const cpp_int& cb,
                     std::int64_t eb, int precision) {
  // Enough digits for the precision and one more, whose last shows whether anything was left.
  const std::int64_t shift = digitsOf(cb) - digitsOf(ca) + precision + 1;
  std::int64_t exponent = ea - eb - shift;
  cpp_int q, r;
  if (shift >= 0) {
    mp::divide_qr(cpp_int(ca * pow10(shift)), cb, q, r);
  } else {
    mp::divide_qr(ca, cpp_int(cb * pow10(-shift)), q, r);
  }
  if (!r.is_zero()) {
    if ((q % 5).is_zero()) ++q;  // not a tie, nor exact
  } else {
    stripZeros(q, exponent, ea - eb);
  }
  return finish(negative, std::move(q), exponent, precision);
}

// --- Powers -------------------------------------------------------------------------------------

// The whole number that `p` holds, if within 18 digits.
std::optional<std::int64_t> smallWhole(const Parts& p) {
  if (adjustedOf(p) >= 18) return std::nullopt;
  const cpp_int magnitude = p.exponent >= 0 ? cpp_int(p.coefficient * pow10(p.exponent))
                                            : p.coefficient / pow10(-p.exponent);
  const auto n = static_cast<std::int64_t>(magnitude);
  return p.negative ? -n : n;
}

// A result whose adjusted exponent is certainly beyond either end of the range.
std::optional<Decimal> outOfRange(Wide adjusted, bool negative, int precision) {
  if (adjusted > kEmax) overflow();
  if (adjusted < tiniestExponent(precision) - 1) {
    return finish(negative, 1, tiniestExponent(precision) - 1, precision);  // rounds to zero
  }
  return std::nullopt;
}

// x^n for a whole n, computed exactly and rounded once; nothing when the exact power is too long.
std::optional<Decimal> wholePower(const Parts& x, const Parts& y, bool negative, int precision) {
  cpp_int c = x.coefficient;
  std::int64_t shifted = x.exponent;
  stripZeros(c, shifted, std::numeric_limits<std::int64_t>::max());
  const Wide zeros = shifted - x.exponent;  // x is c * 10^shifted, c without trailing zeros
  const auto n = smallWhole(y);

  if (c == 1) {  // a power of ten: 10^(shifted * n)
    if (!n) {
      if ((shifted > 0) == !y.negative) overflow();
      return finish(negative, 1, tiniestExponent(precision) - 1, precision);
    }
    const Wide power = Wide{shifted} * *n;
    if (auto edge = outOfRange(power, negative, precision)) return edge;
    if (*n < 0) return finish(negative, 1, static_cast<std::int64_t>(power), precision);
    // The natural exponent is x's times n; zeros past the precision are rounded off anyway.
    const auto padding = static_cast<std::int64_t>(std::min<Wide>(zeros * *n, precision + 1));
    return finish(negative, pow10(padding), static_cast<std::int64_t>(power - padding), precision);
  }

  if (!n) return std::nullopt;
  const std::uint64_t m =
      *n < 0 ? 0 - static_cast<std::uint64_t>(*n) : static_cast<std::uint64_t>(*n);
  const std::int64_t length = digitsOf(c);
  if (m > static_cast<std::uint64_t>(kExactPowerDigits) ||
      length * static_cast<std::int64_t>(m) > kExactPowerDigits) {
    return std::nullopt;
  }
  const auto padding = static_cast<std::int64_t>(std::min<Wide>(zeros * m, precision + 1));
  const Wide exponent = Wide{shifted} * m - padding;
  cpp_int coefficient = mp::pow(c, static_cast<unsigned>(m)) * pow10(padding);
  const Wide adjusted = exponent + digitsOf(coefficient) - 1;
  if (*n > 0) {
    if (auto edge = outOfRange(adjusted, negative, precision)) return edge;
    return finish(negative, std::move(coefficient), static_cast<std::int64_t>(exponent), precision);
  }
  // The reciprocal's adjusted exponent is -adjusted or one below.
  if (auto edge = outOfRange(-adjusted, negative, precision)) return edge;
  return divideFinite(negative, 1, 0, coefficient, static_cast<std::int64_t>(exponent), precision);
}

// The approximations below use a binary-free decimal float with some 20 digits beyond the widest
// precision they serve; 12 digits beyond the context's precision are taken from them.
template <class Float>
Float toFloat(const cpp_int& c, std::int64_t e, bool negative) {
  std::string digits = mp::abs(c).str();
  constexpr std::size_t keep = std::numeric_limits<Float>::digits10 + 10;
  if (digits.size() > keep) {
    e += static_cast<std::int64_t>(digits.size() - keep);
    digits.resize(keep);
  }
  return Float((negative ? "-" : "") + digits + "e" + std::to_string(e));
}

// ln(1 + u) = 2 atanh(u / (2 + u)), summed directly, for |u| below one half.
template <class Float>
Float lnOnePlus(const Float& u) {
  const Float w = u / (2 + u), w2 = w * w;
  const Float epsilon = std::numeric_limits<Float>::epsilon();
  Float sum = w, term = w;
  for (unsigned k = 3; mp::abs(term) > epsilon * mp::abs(sum); k += 2) {
    term *= w2;
    sum += term / k;
  }
  return 2 * sum;
}

template <class Float>
Float lnOf(const Parts& x) {
  const std::int64_t adjusted = adjustedOf(x);
  if (adjusted == 0 || adjusted == -1) {
    // Near one, x - 1 keeps the digits that x itself would lose in the conversion.
    const cpp_int u = x.coefficient - pow10(-x.exponent);
    const Float uf = toFloat<Float>(u, x.exponent, u < 0);
    if (mp::abs(uf) < Float(0.5)) return lnOnePlus(uf);
  }
  const Float mantissa = toFloat<Float>(x.coefficient, x.exponent - adjusted, false);
  return Float(mp::log(mantissa)) + Float(adjusted) * Float(mp::log(Float(10)));
}

// The (precision + 1)-digit tie that x^y may equal exactly, if it does: the float cannot round such
// a result. Checked only for small fractions y = m/n, as a large n makes an exact root unlikely.
std::optional<Parts> exactTie(const Parts& x, const Parts& y, const cpp_int& tie, std::int64_t e) {
  if (-y.exponent > 30) return std::nullopt;
  const cpp_int denominator = pow10(-y.exponent);
  const cpp_int divisor = mp::gcd(y.coefficient, denominator);
  const cpp_int m = y.coefficient / divisor, n = denominator / divisor;
  if (m > 1000 || n > 1000) return std::nullopt;
  const auto mm = static_cast<unsigned>(m), nn = static_cast<unsigned>(n);
  if (digitsOf(tie) * nn > 40'000 || digitsOf(x.coefficient) * mm > 40'000) return std::nullopt;
  // tie^n against x^m (or against x^-m as 1 / tie^n), as coefficients and exponents.
  cpp_int left = mp::pow(tie, nn), right = mp::pow(x.coefficient, mm);
  Wide leftExponent = Wide{e} * nn, rightExponent = Wide{x.exponent} * mm;
  if (y.negative) {
    left *= right;
    leftExponent += rightExponent;
    right = 1;
    rightExponent = 0;
  }
  if (leftExponent - rightExponent > 60'000 || rightExponent - leftExponent > 60'000) {
    return std::nullopt;
  }
  if (leftExponent > rightExponent) {
    left *= pow10(static_cast<std::int64_t>(leftExponent - rightExponent));
  } else {
    right *= pow10(static_cast<std::int64_t>(rightExponent - leftExponent));
  }
  if (left != right) return std::nullopt;
  return Parts{Kind::finite, false, tie, e};
}

// x^y as exp(y ln x), for x > 0 and x != 1. Nothing when the result lies too near a tie between
// two roundings for this float to tell which side it is on, unless `last` says to decide anyway.
template <class Float>
std::optional<Decimal> nearPower(const Parts& x, const Parts& y, bool wholeExponent, bool negative,
                                 int precision, bool last) {
  const std::int64_t tiniest = tiniestExponent(precision);
  const Float ln10 = mp::log(Float(10));
  const Float lnx = lnOf<Float>(x);
  const std::int64_t yAdjusted = adjustedOf(y);
  Float t;
  if (yAdjusted > 1'000'000) {
    t = ((lnx > 0) == !y.negative ? 1 : -1) * Float("1e1000000");
  } else if (yAdjusted >= -1'000'000) {
    t = toFloat<Float>(y.coefficient, y.exponent, y.negative) * lnx;
  }  // else y is so near zero that x^y rounds to 1 from either side
  if (t > Float(kEmax + 2) * ln10) overflow();
  if (t < Float(tiniest - 2) * ln10) return finish(negative, 1, tiniest - 2, precision);

  // x^y = mantissa * 10^k, the mantissa in [1, 10).
  const Float k = mp::floor(t / ln10);
  const auto power = k.template convert_to<std::int64_t>();
  const Float mantissa = mp::exp(t - k * ln10);
  const std::string text = mantissa.str(precision + 12, std::ios_base::scientific);  // d.ddde+X
  std::string digits;
  for (char ch : text.substr(0, text.find('e'))) {
    if (ch != '.') digits += ch;
  }
  const auto count = static_cast<std::int64_t>(digits.size());
  const std::int64_t exponent = power + std::stoll(text.substr(text.find('e') + 1)) - (count - 1);
  const cpp_int coefficient(digits);

  const std::int64_t dropped = count - precision;
  const cpp_int distance = mp::abs(cpp_int(coefficient % pow10(dropped) - 5 * pow10(dropped - 1)));
  if (distance <= 10'000) {
    const cpp_int tie = dropDigits(coefficient, dropped - 1);
    const std::int64_t tieExponent = exponent + dropped - 1;
    if (!wholeExponent) {
      if (auto exact = exactTie(x, y, tie, tieExponent)) {
        return finish(negative, exact->coefficient, exact->exponent, precision);
      }
    }
    if (!last) return std::nullopt;
    const bool above = mantissa > toFloat<Float>(tie, tieExponent - power, false);
    return finish(negative, tie * 10 + (above ? 1 : -1), tieExponent - 1, precision);
  }
  // A last digit 1 marks the result inexact, so it never reads as a tie.
  return finish(negative, coefficient * 10 + 1, exponent - 1, precision);
}

}  // namespace

// --- Decimal ------------------------------------------------------------------------------------

Decimal::Decimal(std::int64_t whole)
    : parts_(std::make_shared<const Parts>(
          Parts{Kind::finite, whole < 0, mp::abs(cpp_int(whole)), 0})) {}

Decimal::Decimal(Parts parts) : parts_(std::make_shared<const Parts>(std::move(parts))) {}

const Decimal::Parts& Decimal::parts() const {
  static const Parts zero;
  return parts_ ? *parts_ : zero;
}

Decimal Decimal::nan() { return special(Kind::nan, false); }

std::optional<Decimal> Decimal::parse(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto named = [&](std::string_view name) {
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
      if (!digits.empty() || ch != '0') digits += ch;
      if (point) ++fractionDigits;
    } else if (ch == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!anyDigit) return std::nullopt;

  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponentNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponentNegative = text[i++] == '-';
    const std::size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      exponent = exponent * 10 + (text[i] - '0');
      if (exponent > kExponentLimit) return std::nullopt;
    }
    if (i == start) return std::nullopt;
    if (exponentNegative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;
  if (fractionDigits > kExponentLimit) return std::nullopt;
  exponent -= fractionDigits;
  if (exponent < -kExponentLimit) return std::nullopt;
  return finite(negative, digits.empty() ? cpp_int(0) : cpp_int(digits), exponent);
}

Decimal Decimal::fromText(std::string_view text) {
  if (auto number = parse(text)) return *number;
  const std::string_view shown = text.substr(0, 40);
  throw DecimalError("not a decimal number: '" + std::string(shown) +
                     (shown.size() < text.size() ? "...'" : "'"));
}

Decimal Decimal::exact(double number) {
  if (std::isnan(number)) return nan();
  if (std::isinf(number)) return infinity(number < 0);
  if (number == 0) return finite(std::signbit(number), 0, 0);
  int binaryExponent = 0;
  const double fraction = std::frexp(std::abs(number), &binaryExponent);
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  binaryExponent -= 53;
  while ((mantissa & 1) == 0) {
    mantissa >>= 1;
    ++binaryExponent;
  }
  if (binaryExponent >= 0) {
    return finite(number < 0, cpp_int(mantissa) << binaryExponent, 0);
  }
  // m / 2^k is m * 5^k / 10^k.
  return finite(number < 0, mantissa * mp::pow(cpp_int(5), static_cast<unsigned>(-binaryExponent)),
                binaryExponent);
}

Decimal Decimal::shortest(double number) {
  if (std::isnan(number)) return nan();
  if (std::isinf(number)) return infinity(number < 0);
  if (number == 0) return finite(std::signbit(number), 0, -1);  // 0.0
  std::array<char, 64> buffer;
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                 std::chars_format::scientific)
                       .ptr;
  const Parts digits = parse(std::string_view(buffer.data(), end))->parts();
  const std::int64_t adjusted = adjustedOf(digits);
  // Written without an exponent, a number in this range shows at least one decimal.
  if (adjusted >= -4 && adjusted < 16 && digits.exponent > -1) {
    return finite(digits.negative, digits.coefficient * pow10(digits.exponent + 1), -1);
  }
  return Decimal(digits);
}

bool Decimal::isNan() const { return parts().kind == Kind::nan; }
bool Decimal::isFinite() const { return parts().isFinite(); }
bool Decimal::isZero() const { return parts().isZero(); }
bool Decimal::isNegative() const { return parts().negative; }
bool Decimal::isWhole() const { return isFinite() && isWholeParts(parts()); }

std::int64_t Decimal::exponent() const { return isFinite() ? parts().exponent : 0; }
std::int64_t Decimal::adjusted() const { return isFinite() ? adjustedOf(parts()) : 0; }

std::int64_t Decimal::toInteger() const {
  const Parts& p = parts();
  if (!p.isFinite()) throw DecimalError("not a finite number: " + str());
  cpp_int magnitude;
  if (p.exponent >= 0) {
    if (adjustedOf(p) > 19 && !p.isZero()) throw DecimalError("beyond 64 bits: " + str());
    magnitude = p.coefficient * pow10(p.exponent);
  } else {
    magnitude = -p.exponent > digitsOf(p.coefficient) ? cpp_int(0)
                                                      : cpp_int(p.coefficient / pow10(-p.exponent));
  }
  const cpp_int limit = cpp_int(std::numeric_limits<std::int64_t>::max()) + (p.negative ? 1 : 0);
  if (magnitude > limit) throw DecimalError("beyond 64 bits: " + str());
  if (p.negative) return static_cast<std::int64_t>(cpp_int(-magnitude));
  return static_cast<std::int64_t>(magnitude);
}

double Decimal::toDouble() const {
  const Parts& p = parts();
  if (p.kind == Kind::nan) return std::numeric_limits<double>::quiet_NaN();
  const double sign = p.negative ? -1.0 : 1.0;
  if (p.kind == Kind::infinite) return sign * std::numeric_limits<double>::infinity();
  if (p.isZero()) return sign * 0.0;
  const std::int64_t adjusted = adjustedOf(p);
  if (adjusted > 400) return sign * std::numeric_limits<double>::infinity();
  if (adjusted < -400) return sign * 0.0;
  const std::string text = p.coefficient.str() + "e" + std::to_string(p.exponent);
  double magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error == std::errc::result_out_of_range) {
    magnitude = adjusted > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return sign * magnitude;
}

Decimal Decimal::reduced() const {
  const Parts& p = parts();
  if (!p.isFinite()) return *this;
  if (p.isZero()) return finite(p.negative, 0, 0);
  cpp_int c = p.coefficient;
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
  const std::string sign = p.negative ? "-" : "";
  const std::string digits = p.coefficient.str();
  if (p.exponent >= 0) {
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
  if (aRank != bRank || aRank == 0 || aRank == 2 || aRank == -2) return aRank <=> bRank;
  const int magnitude = compareMagnitude(a, b);
  return (aRank < 0 ? -magnitude : magnitude) <=> 0;
}

// --- DecimalContext -----------------------------------------------------------------------------

Decimal DecimalContext::add(const Decimal& a, const Decimal& b) const {
  const int p = checkedPrecision(precision);
  const Parts &x = a.parts(), &y = b.parts();
  if (x.kind == Kind::nan) return a;
  if (y.kind == Kind::nan) return b;
  if (x.kind == Kind::infinite) {
    if (y.kind == Kind::infinite && x.negative != y.negative) invalid("Infinity - Infinity");
    return a;
  }
  if (y.kind == Kind::infinite) return b;
  return addFinite(x, y, p);
}

Decimal DecimalContext::subtract(const Decimal& a, const Decimal& b) const {
  if (b.isNan()) return a.isNan() ? a : b;
  Parts negated = b.parts();
  negated.negative = !negated.negative;
  return add(a, Decimal(std::move(negated)));
}

Decimal DecimalContext::multiply(const Decimal& a, const Decimal& b) const {
  const int p = checkedPrecision(precision);
  const Parts &x = a.parts(), &y = b.parts();
  if (x.kind == Kind::nan) return a;
  if (y.kind == Kind::nan) return b;
  const bool negative = x.negative != y.negative;
  if (x.kind == Kind::infinite || y.kind == Kind::infinite) {
    if (x.isZero() || y.isZero()) invalid("0 * Infinity");
    return infinity(negative);
  }
  return finish(negative, x.coefficient * y.coefficient, x.exponent + y.exponent, p);
}

Decimal DecimalContext::divide(const Decimal& a, const Decimal& b) const {
  const int p = checkedPrecision(precision);
  const Parts &x = a.parts(), &y = b.parts();
  if (x.kind == Kind::nan) return a;
  if (y.kind == Kind::nan) return b;
  const bool negative = x.negative != y.negative;
  if (x.kind == Kind::infinite) {
    if (y.kind == Kind::infinite) invalid("Infinity / Infinity");
    return infinity(negative);
  }
  if (y.kind == Kind::infinite) return finite(negative, 0, tiniestExponent(p));
  if (y.isZero()) {
    if (x.isZero()) invalid("0 / 0");
    throw DecimalError("decimal division by zero");
  }
  if (x.isZero()) return finish(negative, 0, x.exponent - y.exponent, p);
  return divideFinite(negative, x.coefficient, x.exponent, y.coefficient, y.exponent, p);
}

Decimal DecimalContext::remainderNear(const Decimal& a, const Decimal& b) const {
  const int p = checkedPrecision(precision);
  const Parts &x = a.parts(), &y = b.parts();
  if (x.kind == Kind::nan) return a;
  if (y.kind == Kind::nan) return b;
  if (x.kind == Kind::infinite) invalid("remainder of Infinity");
  if (y.isZero()) invalid(x.isZero() ? "remainder of 0 / 0" : "remainder by 0");
  if (y.kind == Kind::infinite) return finish(x.negative, x.coefficient, x.exponent, p);
  const std::int64_t exponent = std::min(x.exponent, y.exponent);
  if (x.isZero()) return finish(x.negative, 0, exponent, p);
  const std::int64_t magnitudes = adjustedOf(x) - adjustedOf(y);
  if (magnitudes >= p + 1) invalid("remainder of a quotient longer than the precision");
  if (magnitudes <= -2) {  // |a / b| < 0.1: a itself
    const Parts padded = rescaled(x, exponent);
    return finish(padded.negative, padded.coefficient, padded.exponent, p);
  }
  const cpp_int dividend = x.coefficient * pow10(x.exponent - exponent);
  const cpp_int divisor = y.coefficient * pow10(y.exponent - exponent);
  cpp_int q, r;
  mp::divide_qr(dividend, divisor, q, r);
  // Take the nearer multiple, the even one on a tie.
  if (cpp_int(2 * r + (mp::bit_test(q, 0) ? 1 : 0)) > divisor) {
    r -= divisor;
    ++q;
  }
  if (q >= pow10(p)) invalid("remainder of a quotient longer than the precision");
  const bool negative = r < 0 ? !x.negative : x.negative;
  return finish(negative, mp::abs(r), exponent, p);
}

Decimal DecimalContext::power(const Decimal& base, const Decimal& exponent) const {
  const int p = checkedPrecision(precision);
  const Parts &x = base.parts(), &y = exponent.parts();
  if (x.kind == Kind::nan) return base;
  if (y.kind == Kind::nan) return exponent;
  if (y.isZero()) {
    if (x.isZero()) invalid("0 to the power 0");
    return Decimal(1);
  }
  const bool wholeExponent = y.isFinite() && isWholeParts(y);
  bool negative = false;
  if (x.negative) {
    if (wholeExponent) {
      negative = isOddParts(y);
    } else if (!x.isZero()) {
      invalid("a negative number to a power that is not whole");
    }
  }
  if (x.isZero()) return y.negative ? infinity(negative) : finite(negative, 0, 0);
  if (x.kind == Kind::infinite) return y.negative ? finite(negative, 0, 0) : infinity(negative);

  if (x.exponent <= 0 && digitsOf(x.coefficient) == 1 - x.exponent &&
      x.coefficient == pow10(-x.exponent)) {
    // One, of some length: the result's length follows that of a whole exponent.
    Wide ones = 1 - p;
    if (wholeExponent) {
      const Wide multiplier = y.negative ? 0 : std::min<Wide>(smallWhole(y).value_or(p), p);
      ones = std::max<Wide>(Wide{x.exponent} * multiplier, 1 - p);
    }
    const auto e = static_cast<std::int64_t>(ones);
    return finite(negative, pow10(-e), e);
  }
  const bool belowOne = adjustedOf(x) < 0;
  if (y.kind == Kind::infinite) {
    return !y.negative == belowOne ? finite(negative, 0, 0) : infinity(negative);
  }
  if (wholeExponent) {
    if (auto exact = wholePower(x, y, negative, p)) return *std::move(exact);
  }
  // Fifty digits settle nearly every result; a hundred the few that lie very near a tie.
  if (p <= 30) {
    if (auto r = nearPower<mp::cpp_dec_float_50>(x, y, wholeExponent, negative, p, false)) {
      return *std::move(r);
    }
  }
  if (p <= 80) return *nearPower<mp::cpp_dec_float_100>(x, y, wholeExponent, negative, p, true);
  throw DecimalError("decimal power: this exponent needs a precision of at most 80 digits");
}

Decimal DecimalContext::negate(const Decimal& a) const {
  const int p = checkedPrecision(precision);
  const Parts& x = a.parts();
  if (x.kind == Kind::nan) return a;
  if (x.kind == Kind::infinite) return infinity(!x.negative);
  return finish(!x.negative && !x.isZero(), x.coefficient, x.exponent, p);
}

Decimal DecimalContext::abs(const Decimal& a) const {
  const int p = checkedPrecision(precision);
  const Parts& x = a.parts();
  if (x.kind == Kind::nan) return a;
  if (x.kind == Kind::infinite) return infinity(false);
  return finish(false, x.coefficient, x.exponent, p);
}

Decimal DecimalContext::quantize(const Decimal& a, std::int64_t places) const {
  const int p = checkedPrecision(precision);
  const Parts& x = a.parts();
  if (x.kind == Kind::nan) return a;
  if (x.kind == Kind::infinite) invalid("quantize of Infinity");
  if (places > -tiniestExponent(p) || places < -kEmax)
    invalid("quantize beyond the exponent range");
  const std::int64_t target = -places;
  if (x.isZero()) return finish(x.negative, 0, target, p);
  const std::int64_t adjusted = adjustedOf(x);
  if (adjusted > kEmax || adjusted - target + 1 > p)
    invalid("quantize to more digits than the precision");
  const Parts result = rescaled(x, target);
  if (digitsOf(result.coefficient) > p ||
      (!result.coefficient.is_zero() && adjustedOf(result) > kEmax)) {
    invalid("quantize to more digits than the precision");
  }
  return finish(result.negative, result.coefficient, result.exponent, p);
}

}  // namespace base
