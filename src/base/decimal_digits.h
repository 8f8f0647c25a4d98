// What the decimal files share: lengths and powers of ten, and rounding to a context. Private to
// them: nothing outside base/decimal*.cpp includes it.
#pragma once

#include <cstdint>
#include <string>

#include "base/decimal.h"
#include "base/decimal_parts.h"

namespace base::decimal_internal {

using Parts = Decimal::Parts;
using Kind = Parts::Kind;
__extension__ typedef __int128 Wide;

// The exponent range of every context, as adjusted exponents.
inline constexpr std::int64_t kEmax = 999'999;
inline constexpr std::int64_t kEmin = -999'999;

[[noreturn]] void invalid(const std::string& what);
[[noreturn]] void overflow();

/// The precision, once checked to be at least 1.
int checkedPrecision(int precision);
/// The exponent of the last digit of the smallest subnormal number.
inline std::int64_t tiniestExponent(int precision) { return kEmin - (precision - 1); }

BigInteger pow10(std::int64_t n);
/// The number of decimal digits, 1 for zero.
std::int64_t digitsOf(const BigInteger& c);
std::int64_t adjustedOf(const Parts& p);

Decimal finite(bool negative, BigInteger coefficient, std::int64_t exponent);
Decimal special(Kind kind, bool negative);
Decimal infinity(bool negative);

/// Removes trailing zeros from c while the exponent e stays at or below `ceiling`.
void stripZeros(BigInteger& c, std::int64_t& e, std::int64_t ceiling);
/// c / 10^k rounded half to even, for k >= 1.
BigInteger dropDigits(const BigInteger& c, std::int64_t k);
/// Rounds the exact value (-1)^negative * c * 10^e to the context: at most `precision` digits,
/// none below the tiniest exponent, and DecimalError past the largest.
Decimal finish(bool negative, BigInteger c, std::int64_t e, int precision);
/// The value at the exponent `target`, rounded half to even, with no limit on its length.
Parts rescaled(const Parts& p, std::int64_t target);
bool isWholeParts(const Parts& p);
/// The quotient of nonzero coefficients, rounded; its ideal exponent is ea - eb.
Decimal divideFinite(bool negative, const BigInteger& ca, std::int64_t ea, const BigInteger& cb,
                     std::int64_t eb, int precision);

}  // namespace base::decimal_internal
