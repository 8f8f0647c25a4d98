// Decimal powers. A whole exponent gives the exact power, rounded once; other exponents, and whole
// ones too large for that, go through exp(y ln x) in a decimal float with digits to spare.
#include <boost/multiprecision/cpp_dec_float.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "base/decimal.h"
#include "base/decimal_digits.h"

namespace base {

using namespace decimal_internal;
namespace mp = boost::multiprecision;

namespace {

// An exact whole power is computed when its coefficient has at most this many digits; a longer
// one is cheaper through the float, which serves precisions up to 80.
std::int64_t longestExactPower(int precision) { return precision <= 80 ? 1'000 : 20'000; }

// Of a whole number.
bool isOddParts(const Parts& p) {
  if (p.exponent > 0) return false;
  return mp::bit_test(BigInteger(p.coefficient / pow10(-p.exponent)), 0);
}

// The whole number that `p` holds, if within 18 digits.
std::optional<std::int64_t> smallWhole(const Parts& p) {
  if (adjustedOf(p) >= 18) return std::nullopt;
  const BigInteger magnitude = p.exponent >= 0 ? BigInteger(p.coefficient * pow10(p.exponent))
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
  BigInteger c = x.coefficient;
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
  const std::int64_t longest = longestExactPower(precision);
  if (m > static_cast<std::uint64_t>(longest) || length * static_cast<std::int64_t>(m) > longest) {
    return std::nullopt;
  }
  const auto padding = static_cast<std::int64_t>(std::min<Wide>(zeros * m, precision + 1));
  const Wide exponent = Wide{shifted} * m - padding;
  BigInteger coefficient = mp::pow(c, static_cast<unsigned>(m)) * pow10(padding);
  const Wide adjusted = exponent + digitsOf(coefficient) - 1;
  if (*n > 0) {
    if (auto edge = outOfRange(adjusted, negative, precision)) return edge;
    return finish(negative, std::move(coefficient), static_cast<std::int64_t>(exponent), precision);
  }
  // The reciprocal's adjusted exponent is -adjusted or one below.
  if (auto edge = outOfRange(-adjusted, negative, precision)) return edge;
  return divideFinite(negative, 1, 0, coefficient, static_cast<std::int64_t>(exponent), precision);
}

// The approximations below use a decimal float of 50 or 100 digits, some 20 more than the widest
// precision each serves; 12 digits beyond the context's precision are taken from them.
template <class Float>
Float toFloat(const BigInteger& c, std::int64_t e, bool negative) {
  std::string digits = mp::abs(c).str();
  constexpr std::size_t keep = std::numeric_limits<Float>::digits10 + 10;
  if (digits.size() > keep) {
    e += static_cast<std::int64_t>(digits.size() - keep);
    digits.resize(keep);
  }
  return Float((negative ? "-" : "") + digits + "e" + std::to_string(e));
}

template <class Float>
const Float& lnTen() {
  static const Float value = mp::log(Float(10));
  return value;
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
    const BigInteger u = x.coefficient - pow10(-x.exponent);
    const Float uf = toFloat<Float>(u, x.exponent, u < 0);
    if (mp::abs(uf) < Float(0.5)) return lnOnePlus(uf);
  }
  const Float mantissa = toFloat<Float>(x.coefficient, x.exponent - adjusted, false);
  return Float(mp::log(mantissa)) + Float(adjusted) * lnTen<Float>();
}

// The tie between two roundings that x^y may equal exactly, if it does: the float cannot round
// such a result. Checked only for small fractions y = m/n, as a large n makes an exact root
// unlikely.
std::optional<Parts> exactTie(const Parts& x, const Parts& y, const BigInteger& tie,
                              std::int64_t e) {
  if (-y.exponent > 30) return std::nullopt;
  const BigInteger denominator = pow10(-y.exponent);
  const BigInteger divisor = mp::gcd(y.coefficient, denominator);
  const BigInteger m = y.coefficient / divisor, n = denominator / divisor;
  if (m > 1000 || n > 1000) return std::nullopt;
  const auto mm = static_cast<unsigned>(m), nn = static_cast<unsigned>(n);
  if (digitsOf(tie) * nn > 40'000 || digitsOf(x.coefficient) * mm > 40'000) return std::nullopt;
  // tie^n against x^m (or against x^-m as 1 / tie^n), as coefficients and exponents.
  BigInteger left = mp::pow(tie, nn), right = mp::pow(x.coefficient, mm);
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
  const Float& ln10 = lnTen<Float>();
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
  const BigInteger coefficient(digits);

  // The digits that rounding keeps: fewer than the precision for a subnormal result.
  const std::int64_t kept = std::clamp<std::int64_t>(exponent + count - tiniest, 0, precision);
  const std::int64_t dropped = count - kept;
  const BigInteger distance =
      mp::abs(BigInteger(coefficient % pow10(dropped) - 5 * pow10(dropped - 1)));
  if (distance <= 10'000) {
    const BigInteger tie = dropDigits(coefficient, dropped - 1);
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

}  // namespace base
