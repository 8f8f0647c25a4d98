// Decimal arithmetic: each operation finds its exact result, or enough of it, and rounds once.
#include <algorithm>

#include "base/decimal.h"
#include "base/decimal_digits.h"

namespace base {

using namespace decimal_internal;
namespace mp = boost::multiprecision;

namespace {

Decimal addFinite(const Parts& a, const Parts& b, int precision) {
  std::int64_t exponent = std::min(a.exponent, b.exponent);
  const bool aZero = a.coefficient.is_zero(), bZero = b.coefficient.is_zero();
  if (aZero && bZero) return finish(a.negative && b.negative, 0, exponent, precision);
  if (aZero || bZero) {
    // Padding the other with zeros beyond the precision would only be rounded off again.
    const Parts& other = aZero ? b : a;
    // At precision 28, 5 + 0E-1000 stops at exponent -29 instead of building a thousand zeros;
    // finish() then cuts it to 28 digits.
    exponent = std::max(exponent, other.exponent - precision - 1);
    return finish(other.negative, other.coefficient * pow10(other.exponent - exponent), exponent,
                  precision);
  }
  // Ordered by exponent, not by size: of 5 and 123.45, `high` is 5. So the subtraction below has
  // to compare before it knows which sign wins.
  const Parts& high = a.exponent >= b.exponent ? a : b;
  const Parts& low = a.exponent >= b.exponent ? b : a;
  // A far smaller operand only decides the rounding: one digit below the last one that can
  // matter does the same, and spares scaling by a huge power of ten.
  BigInteger lowCoefficient = low.coefficient;
  std::int64_t lowExponent = low.exponent;
  const std::int64_t floor =
      high.exponent + std::min<std::int64_t>(-1, digitsOf(high.coefficient) - precision - 2);
  if (adjustedOf(low) < floor) {
    lowCoefficient = 1;
    lowExponent = floor;
  }
  const BigInteger highCoefficient = high.coefficient * pow10(high.exponent - lowExponent);
  if (high.negative == low.negative) {
    return finish(high.negative, highCoefficient + lowCoefficient, lowExponent, precision);
  }
  const int side = highCoefficient.compare(lowCoefficient);
  // Equal magnitudes of opposite sign cancel to a positive zero at the lower exponent: 2.50 - 2.5
  // is 0.00.
  if (side == 0) return finish(false, 0, exponent, precision);
  if (side > 0) {
    return finish(high.negative, highCoefficient - lowCoefficient, lowExponent, precision);
  }
  return finish(low.negative, lowCoefficient - highCoefficient, lowExponent, precision);
}

}  // namespace

Decimal DecimalContext::add(const Decimal& a, const Decimal& b) const {
  const int p = checkedPrecision(precision);
  const Parts &x = a.parts(), &y = b.parts();
  // NaN is dealt with before the infinities, so NaN plus an infinity gives NaN and does not throw.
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
  // A NaN in b is returned here, before the sign flip below could change it.
  if (b.isNan()) return a.isNan() ? a : b;
  Parts negated = b.parts();
  // The sign is flipped on a copy instead of through negate(), which would round b first: at
  // precision 2, 100 - 99.6 must be 0.4, but a rounded b would be 100 and leave 0.
  negated.negative = !negated.negative;
  return add(a, Decimal(std::move(negated)));
}

Decimal DecimalContext::multiply(const Decimal& a, const Decimal& b) const {
  const int p = checkedPrecision(precision);
  const Parts &x = a.parts(), &y = b.parts();
  if (x.kind == Kind::nan) return a;
  if (y.kind == Kind::nan) return b;
  // Settled before the special cases, as zeros and infinities carry the sign too: -2 * 0 is -0.
  const bool negative = x.negative != y.negative;
  if (x.kind == Kind::infinite || y.kind == Kind::infinite) {
    if (x.isZero() || y.isZero()) invalid("0 * Infinity");
    return infinity(negative);
  }
  // Exponents add, so trailing zeros survive: 2.50 * 2 is 5.00.
  return finish(negative, x.coefficient * y.coefficient, x.exponent + y.exponent, p);
}

Decimal DecimalContext::divide(const Decimal& a, const Decimal& b) const {
  const int p = checkedPrecision(precision);
  const Parts &x = a.parts(), &y = b.parts();
  if (x.kind == Kind::nan) return a;
  if (y.kind == Kind::nan) return b;
  const bool negative = x.negative != y.negative;
  // Tested ahead of the zero divisor, so Infinity / 0 is an infinity and does not throw.
  if (x.kind == Kind::infinite) {
    if (y.kind == Kind::infinite) invalid("Infinity / Infinity");
    return infinity(negative);
  }
  // A finite number over an infinity is a signed zero with the lowest exponent the precision
  // allows.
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
  // The quotient exceeds 10^(magnitudes - 1), so here it surely has more than p digits. Refusing
  // now also avoids scaling the dividend by a huge power of ten.
  if (magnitudes >= p + 1) invalid("remainder of a quotient longer than the precision");
  if (magnitudes <= -2) {  // |a / b| < 0.1: a itself
    const Parts padded = rescaled(x, exponent);
    return finish(padded.negative, padded.coefficient, padded.exponent, p);
  }
  const BigInteger dividend = x.coefficient * pow10(x.exponent - exponent);
  const BigInteger divisor = y.coefficient * pow10(y.exponent - exponent);
  BigInteger q, r;
  mp::divide_qr(dividend, divisor, q, r);
  // Take the nearer multiple, the even one on a tie.
  if (BigInteger(2 * r + (mp::bit_test(q, 0) ? 1 : 0)) > divisor) {
    r -= divisor;
    ++q;
  }
  // Checked after the step up, which can add a digit: at precision 1, 19 by 2 goes from q = 9 to
  // 10 and is refused.
  if (q >= pow10(p)) invalid("remainder of a quotient longer than the precision");
  // A negative r means the multiple chosen lies beyond a, so the sign is the opposite of a's. A
  // zero remainder keeps a's sign.
  const bool negative = r < 0 ? !x.negative : x.negative;
  return finish(negative, mp::abs(r), exponent, p);
}

Decimal DecimalContext::negate(const Decimal& a) const {
  const int p = checkedPrecision(precision);
  const Parts& x = a.parts();
  if (x.kind == Kind::nan) return a;
  if (x.kind == Kind::infinite) return infinity(!x.negative);
  // Zero of either sign becomes a positive zero. Like abs(), this rounds, so a coefficient longer
  // than the precision is shortened.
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
  // Must come before -places is taken: the bounds keep that negation from overflowing and the
  // target within what finish() leaves alone.
  if (places > -tiniestExponent(p) || places < -kEmax)
    invalid("quantize beyond the exponent range");
  const std::int64_t target = -places;
  if (x.isZero()) return finish(x.negative, 0, target, p);
  const std::int64_t adjusted = adjustedOf(x);
  // Counts the digits of the result before any scaling: 2.5 to 2 places has 0 + 2 + 1 = 3.
  if (adjusted > kEmax || adjusted - target + 1 > p)
    invalid("quantize to more digits than the precision");
  const Parts result = rescaled(x, target);
  // Rounding can add a digit the first check did not count: 9.99 to 1 place at precision 2 passes
  // with 2 digits but becomes 10.0, which has 3.
  if (digitsOf(result.coefficient) > p ||
      (!result.coefficient.is_zero() && adjustedOf(result) > kEmax)) {
    invalid("quantize to more digits than the precision");
  }
  // Nothing is left to round by now, so the exponent stays exactly -places.
  return finish(result.negative, result.coefficient, result.exponent, p);
}

}  // namespace base
