// The console's calculator: prefix expressions such as (r (* 0.7 (/ :BP AAPL)) 0) over numbers,
// rows of the live quote table, account values and symbols, in decimal arithmetic at 10 digits.
//
// The text is read and evaluated in one pass: each argument is evaluated, lookups included, as
// soon as it is read, so a lookup logs its line even when a later part of the text is refused.
// Nesting is kept on an explicit stack, so no depth of parentheses can overflow the call stack.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/decimal.h"
#include "tessaline/prelude.h"

namespace tessaline::calc {

/// The text is not an expression of the language. The message says where and why.
struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A step of the evaluation failed: an operand without a value, a wrong operand count, a
/// division by zero in a trading function, or a lookup that cannot be read.
struct EvalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A decimal number, or nothing when a lookup found no value.
using CalcValue = std::optional<Decimal>;

/// The prices of one live quote as the lookups read them; NaN where there is none.
struct QuoteFigures {
  std::string localSymbol;
  double bid;
  double ask;
  double bidSize;
  double askSize;
  double last;
  double close;
};

/// Where the lookups read live values. The console adapts its state to this; tests fake it.
class CalcSource {
 public:
  virtual ~CalcSource() = default;
  /// Row `row` of the live quote table, counting from 0; nothing past the end.
  virtual std::optional<QuoteFigures> row(std::size_t row) const = 0;
  /// The live quote under that key; nothing when there is none.
  virtual std::optional<QuoteFigures> symbol(std::string_view key) const = 0;
  /// An account field such as "NetLiquidation"; nothing when the account has not sent it.
  virtual std::optional<double> accountField(std::string_view field) const = 0;
  /// Dividends of this month and of this year.
  virtual double dividendsThisMonth() const = 0;
  virtual double dividendsThisYear() const = 0;
};

/// The calculator's arithmetic: 10 significant digits, half to even.
inline constexpr DecimalContext kCalcContext{.precision = 10};

/// Evaluates expressions against one source, which must outlive it. Keeps nothing between calls.
class Calculator {
 public:
  explicit Calculator(const CalcSource& source) : source_(source) {}

  /// The value of the expression; nothing when the whole expression is a lookup that found
  /// nothing. Throws ParseError, EvalError or DecimalError.
  CalcValue calc(std::string_view expression) const;

 private:
  const CalcSource& source_;
};

}  // namespace tessaline::calc
