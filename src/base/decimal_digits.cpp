// Lengths and powers of ten, and the one rounding that every operation ends with.
#include "base/decimal_digits.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/error.h"

namespace base::decimal_internal {

namespace mp = boost::multiprecision;

// Never returns, so callers need no return statement after it and may rely on the condition they
// tested from there on.
[[noreturn]] void invalid(const std::string& what) {
  throw DecimalError("invalid decimal operation: " + what);
}
[[noreturn]] void overflow() { throw DecimalError("decimal overflow: beyond 1E+999999"); }

int checkedPrecision(int precision) {
  require(precision >= 1, "a decimal precision must be at least 1");
  return precision;
}

namespace {

const BigInteger& smallPower(std::size_t n) {
  // Built once, on the first call, and kept until the program ends, so the reference handed out
  // stays valid. The index is not checked: n must be below 80.
  static const auto table = [] {
    std::array<BigInteger, 80> powers;
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
  }();
  return table[n];
}

}  // namespace

// n must be 0 or more, as a negative one would pass the test and index outside the table. The
// limit of 80 has to match the table's size.
BigInteger pow10(std::int64_t n) {
  if (n < 80) return smallPower(static_cast<std::size_t>(n));
  return mp::pow(BigInteger(10), static_cast<unsigned>(n));
}

std::int64_t digitsOf(const BigInteger& c) {
  if (c < 10) return 1;
  if (c <= std::numeric_limits<std::uint64_t>::max()) {
    auto v = static_cast<std::uint64_t>(c);
    std::int64_t n = 0;
    for (; v != 0; v /= 10) ++n;
    return n;
  }
  const auto bits = static_cast<double>(mp::msb(c));  // c lies in [2^bits, 2^(bits+1))
  // An estimate from the bit length that may be off, so the loops below correct it either way. For
  // 10^20 the top bit is 66, which gives 20; as c >= 10^20, it becomes 21.
  auto n = static_cast<std::int64_t>(bits * 0.30102999566398120) + 1;
  while (n > 1 && c < pow10(n - 1)) --n;
  while (c >= pow10(n)) ++n;
  return n;
}

// Stores the parts as given, without rounding or a range check; results that need either go
// through finish().
Decimal finite(bool negative, BigInteger coefficient, std::int64_t exponent) {
  return Decimal(Parts{Kind::finite, negative, std::move(coefficient), exponent});
}
Decimal special(Kind kind, bool negative) { return Decimal(Parts{kind, negative, 0, 0}); }
Decimal infinity(bool negative) { return special(Kind::infinite, negative); }

// For 123.4, held as 1234 and -1, this is -1 + 4 - 1 = 2. A zero counts as one digit, so it gives
// its exponent.
std::int64_t adjustedOf(const Parts& p) { return p.exponent + digitsOf(p.coefficient) - 1; }

void stripZeros(BigInteger& c, std::int64_t& e, std::int64_t ceiling) {
  // Zero divides evenly forever, so the loop would run on up to the ceiling.
  if (c.is_zero()) return;
  // Zeros come off in runs that double while they last, so a long tail takes few divisions.
  BigInteger q, r;
  for (std::int64_t run = 1; e < ceiling;) {
    // Written as a subtraction because wholePower() passes the largest 64-bit value as the
    // ceiling, where e + run could overflow.
    if (ceiling - run < e) run = ceiling - e;
    mp::divide_qr(c, pow10(run), q, r);
    if (r.is_zero()) {
      c.swap(q);
      e += run;
      run *= 2;
    } else if (run > 1) {
      // The run was too long, but a shorter one may still fit. 12000000 loses 1, 2, 2 and 1 zeros,
      // with failed tries between, and ends as 12.
      run /= 2;
    } else {
      break;
    }
  }
}

BigInteger dropDigits(const BigInteger& c, std::int64_t k) {
  if (k > digitsOf(c)) return 0;  // c is below a tenth of the unit, so under half of it
  BigInteger q, r;
  mp::divide_qr(c, pow10(k), q, r);
  // Compares the remainder with half a unit; on a tie an odd q goes up: 25 gives 2 and 35 gives 4
  // for k = 1.
  const int side = r.compare(5 * pow10(k - 1));
  if (side > 0 || (side == 0 && mp::bit_test(q, 0))) ++q;
  return q;
}

Decimal finish(bool negative, BigInteger c, std::int64_t e, int precision) {
  const std::int64_t tiniest = tiniestExponent(precision);
  if (c.is_zero()) return finite(negative, 0, std::clamp(e, tiniest, kEmax));
  const std::int64_t length = digitsOf(c);
  // Rounding never makes a value smaller, so one already too large can be refused at once.
  if (e + length - 1 > kEmax) overflow();
  // Both limits merge into one cut, so the value is never rounded twice. At precision 3, 12345E-2
  // has its lowest exponent at -2 + 5 - 3 = 0 and becomes 123.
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

// 2.5 becomes 250 at target -2 and 2 at target 0. Padding has no limit here, so quantize() checks
// the length before calling.
Parts rescaled(const Parts& p, std::int64_t target) {
  if (p.coefficient.is_zero()) return Parts{Kind::finite, p.negative, 0, target};
  if (p.exponent >= target) {
    return Parts{Kind::finite, p.negative, p.coefficient * pow10(p.exponent - target), target};
  }
  return Parts{Kind::finite, p.negative, dropDigits(p.coefficient, target - p.exponent), target};
}

// Looks only at coefficient and exponent, so the caller must first know the number is finite; an
// infinity would pass as whole.
bool isWholeParts(const Parts& p) {
  if (p.exponent >= 0 || p.coefficient.is_zero()) return true;
  // A nonzero value this small is below 0.1, and the test spares building a huge power of ten.
  if (-p.exponent > digitsOf(p.coefficient)) return false;
  return (p.coefficient % pow10(-p.exponent)).is_zero();
}

Decimal divideFinite(bool negative, const BigInteger& ca, std::int64_t ea, const BigInteger& cb,
                     std::int64_t eb, int precision) {
  // Enough digits for the precision and one more, whose last shows whether anything was left.
  const std::int64_t shift = digitsOf(cb) - digitsOf(ca) + precision + 1;
  std::int64_t exponent = ea - eb - shift;
  BigInteger q, r;
  if (shift >= 0) {
    mp::divide_qr(BigInteger(ca * pow10(shift)), cb, q, r);
  } else {
    // Scaling the divisor up, instead of cutting digits off ca, keeps everything left over in r.
    mp::divide_qr(ca, BigInteger(cb * pow10(-shift)), q, r);
  }
  if (!r.is_zero()) {
    // 23 / 9 at precision 1 gives q = 25, r = 5. Left at 25 it would read as a tie and round to 2;
    // as 26 it rounds to 3. Other last digits already read as inexact.
    if ((q % 5).is_zero()) ++q;  // not a tie, nor exact
  } else {
    // An exact quotient sheds the zeros the shift added, but none past the ideal exponent: 6 / 2
    // at precision 3 goes from 30000E-4 back to 3.
    stripZeros(q, exponent, ea - eb);
  }
  return finish(negative, std::move(q), exponent, precision);
}

}  // namespace base::decimal_internal
