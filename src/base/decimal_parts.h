// The digits behind a Decimal. Only decimal.cpp and code that must take a Decimal apart include
// this: big integers are slow to compile, so decimal.h leaves them out.
#pragma once

#include <boost/multiprecision/cpp_int.hpp>

#include <cstdint>

#include "base/decimal.h"

namespace base {

/// An integer of any length. Without expression templates: plainer code, and no dangling
/// temporaries.
using BigInteger = boost::multiprecision::number<boost::multiprecision::cpp_int_backend<>,
                                                 boost::multiprecision::et_off>;

/// Sign, coefficient and exponent of a finite number, which is (-1)^negative * coefficient *
/// 10^exponent; or an infinity or NaN, whose coefficient is 0 and exponent unused. The
/// coefficient is never negative, so -0 keeps its sign in `negative`.
struct Decimal::Parts {
  enum class Kind : std::uint8_t { finite, infinite, nan };

  Kind kind = Kind::finite;
  bool negative = false;
  BigInteger coefficient;
  std::int64_t exponent = 0;

  bool isFinite() const { return kind == Kind::finite; }
  bool isZero() const { return kind == Kind::finite && coefficient.is_zero(); }
};

}  // namespace base
