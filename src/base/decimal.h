// Exact decimal numbers after the General Decimal Arithmetic rules, for prices and the calculator.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace base {

/// An invalid operation, a division by zero or an overflow.
struct DecimalError : std::domain_error {
  using std::domain_error::domain_error;
};

/// A sign, a coefficient of any length and a power of ten; or an infinity, or NaN. Trailing zeros
/// are kept: 2.50 equals 2.5 but prints differently. Immutable and cheap to copy.
class Decimal {
 public:
  /// Zero.
  Decimal() = default;
  explicit Decimal(std::int64_t whole);
  explicit Decimal(int whole) : Decimal(std::int64_t{whole}) {}
  /// Say which digits are meant: exact() or shortest().
  Decimal(double) = delete;

  /// Reads sign, digits, point and exponent, or "inf", "infinity" or "nan" in any case.
  static std::optional<Decimal> parse(std::string_view text);
  /// As parse(), but throws DecimalError.
  static Decimal fromText(std::string_view text);
  /// The digits a word from outside may have before its exponent: more than any price or count
  /// needs, and few enough to stay quick, as reading and writing a decimal take time that grows
  /// with the square of its digits. A longer word is refused unread.
  static constexpr std::size_t kMostDigits = 100;
  /// The digits of `word` before its exponent.
  static std::size_t mantissaDigits(std::string_view word);
  /// The double's full binary expansion: 1.1 is 1.100000000000000088817...
  static Decimal exact(double number);
  /// The shortest digits that read back as the double: 1.1 is 1.1, and 150 is 150.0.
  static Decimal shortest(double number);
  static Decimal nan();

  bool isNan() const;
  bool isFinite() const;
  bool isZero() const;
  /// The sign, so also true for -0.
  bool isNegative() const;
  /// Finite and without a fraction; 2.0 counts.
  bool isWhole() const;

  /// The power of ten of the last digit: -2 for 2.50.
  std::int64_t exponent() const;
  /// The power of ten of the first digit: 2 for 123.4.
  std::int64_t adjusted() const;

  /// Truncates toward zero. Throws DecimalError unless finite and within 64 bits.
  std::int64_t toInteger() const;
  /// The nearest double.
  double toDouble() const;
  /// The same number without trailing zeros: 2.50 is 2.5, and 1000 is 1E+3.
  Decimal reduced() const;

  /// The scientific string: "2.50", "0.000001", "5E-7", "1E+3", "NaN", "-Infinity".
  std::string str() const;
  /// Every digit, never with an exponent: "1000", "0.0000005". Throws DecimalError for more than
  /// two million digits, which only a number beyond the range can need.
  std::string plain() const;
  /// Exactly `places` (0 or more) decimals, rounded half to even on the decimal digits. Throws
  /// as plain() does.
  std::string fixed(int places) const;

  /// By value. NaN is unordered and equals nothing.
  std::partial_ordering operator<=>(const Decimal& other) const;
  bool operator==(const Decimal& other) const { return (*this <=> other) == 0; }

  /// The digits themselves; defined privately, as big integers are slow to compile.
  struct Parts;
  explicit Decimal(Parts parts);
  const Parts& parts() const;

 private:
  std::shared_ptr<const Parts> parts_;
};

/// Arithmetic at a precision. Each operation rounds its exact result once, half to even. NaN
/// operands give NaN; DecimalError is thrown for what has no answer or exceeds 1E+999999.
struct DecimalContext {
  int precision = 28;

  Decimal add(const Decimal& a, const Decimal& b) const;
  Decimal subtract(const Decimal& a, const Decimal& b) const;
  Decimal multiply(const Decimal& a, const Decimal& b) const;
  Decimal divide(const Decimal& a, const Decimal& b) const;
  /// a - b*n for the whole n nearest to a/b, the even one on a tie.
  Decimal remainderNear(const Decimal& a, const Decimal& b) const;
  /// A whole exponent gives the exact power rounded once, keeping its natural exponent (1.1^2 is
  /// 1.21); any other gives `precision` digits. Past a precision of 80, an exponent that is not
  /// whole, or whose exact power would run past 20,000 digits, throws DecimalError.
  Decimal power(const Decimal& base, const Decimal& exponent) const;
  Decimal negate(const Decimal& a) const;
  Decimal abs(const Decimal& a) const;
  /// Exactly `places` decimals (negative: tens, hundreds); invalid if that exceeds the precision.
  Decimal quantize(const Decimal& a, std::int64_t places) const;
};

// The operators work at 28 digits.
inline Decimal operator+(const Decimal& a, const Decimal& b) { return DecimalContext{}.add(a, b); }
inline Decimal operator-(const Decimal& a, const Decimal& b) {
  return DecimalContext{}.subtract(a, b);
}
inline Decimal operator*(const Decimal& a, const Decimal& b) {
  return DecimalContext{}.multiply(a, b);
}
inline Decimal operator/(const Decimal& a, const Decimal& b) {
  return DecimalContext{}.divide(a, b);
}
inline Decimal operator-(const Decimal& a) { return DecimalContext{}.negate(a); }

/// The product or quotient of two doubles worked out on the digits they show, then taken back
/// to the nearest double: 0.82 / 10 is 0.082 and 0.2517 * 100 is 25.17, where the binary
/// result is 0.08199999999999999 and 25.169999999999998. For figures the console derives from
/// figures it was given. A zero divisor, NaN or an infinity gives what the binary operation does.
double decimalProduct(double a, double b);
double decimalQuotient(double a, double b);

}  // namespace base
