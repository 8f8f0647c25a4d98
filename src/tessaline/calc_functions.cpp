/*
 * Holds the arithmetic behind the calculator's function words, and the search that finds such a
 * word at the head of a text. The functions share one signature, check their own operand counts
 * and calculate through kDc, so intermediate results are rounded too. Operands are fetched through
 * present, which throws on an empty one; div alone looks at some of them first. sub, div and round
 * index the first operand unchecked and need a caller that passes at least one.
 */
#include "tessaline/calc_functions.h"

#include <fmt/format.h>

#include <array>
#include <cctype>

namespace tessaline::calc {
namespace {

using Operands = std::span<const CalcValue>;
constexpr const DecimalContext& kDc = kCalcContext;

// Tests only for a missing value; NaN is a value and passes. The reference points into the
// caller's operands.
const Decimal& present(const CalcValue& value, std::string_view function) {
  if (!value) throw EvalError(fmt::format("'{}' got an operand that has no value", function));
  return *value;
}

// Sets a lower bound only: operands beyond those a function reads are ignored.
void needAtLeast(Operands operands, std::size_t count, std::string_view function) {
  if (operands.size() < count) {
    throw EvalError(fmt::format("'{}' takes at least {} operands, got {}: too few", function, count,
                                operands.size()));
  }
}

// From 0, left to right, each step rounded: a single operand comes back rounded.
Decimal sum(Operands operands, std::string_view function) {
  Decimal total;
  for (const auto& value : operands) total = kDc.add(total, present(value, function));
  return total;
}

// Division as the trading functions need it: a zero divisor is an error, not NaN.
Decimal divideChecked(const Decimal& a, const Decimal& b, std::string_view function) {
  if (b.isZero()) {
    throw EvalError(fmt::format("'{}' divides by zero", function));
  }
  return kDc.divide(a, b);
}

CalcValue add(Operands operands) { return sum(operands, "+"); }

CalcValue sub(Operands operands) {
  const auto& first = present(operands[0], "-");
  // A single operand is negated. With more, the rest are summed before one subtraction: (- 10 2 3)
  // is 10 - 5 = 5.
  if (operands.size() == 1) return kDc.negate(first);
  return kDc.subtract(first, sum(operands.subspan(1), "-"));
}

CalcValue mul(Operands operands) {
  Decimal product(1);
  for (const auto& value : operands) product = kDc.multiply(product, present(value, "*"));
  return product;
}

// A zero divisor gives NaN rather than an error; a lone operand comes back untouched.
CalcValue div(Operands operands) {
  // This also passes on an empty value, so a lone lookup that found nothing is no error here.
  if (operands.size() == 1) return operands[0];
  // The divisors are searched for zero before any operand is required, so a zero gives NaN even
  // when another operand is empty. Without a zero, an empty operand throws below.
  for (const auto& value : operands.subspan(1)) {
    if (value && value->isZero()) return Decimal::nan();
  }
  Decimal quotient = present(operands[0], "/");
  for (const auto& value : operands.subspan(1)) {
    quotient = kDc.divide(quotient, present(value, "/"));
  }
  return quotient;
}

// The places truncate toward zero; a result needing more than 10 digits is invalid.
CalcValue round(Operands operands) {
  const auto& target = present(operands[0], "r");
  std::int64_t places = 0;
  // Without a second operand the result is a whole number. Ties go to the even digit: (r 2.5)
  // gives 2 and (r 3.5) gives 4.
  if (operands.size() > 1) places = present(operands[1], "r").toInteger();
  return kDc.quantize(target, places);
}

CalcValue abs(Operands operands) {
  if (operands.size() != 1) {
    throw EvalError(fmt::format("'abs' takes one operand, got {}", operands.size()));
  }
  return kDc.abs(present(operands[0], "abs"));
}

// size, price, size, price...: the size-weighted average price.
CalcValue averagecost(Operands operands) {
  if (operands.size() % 2 != 0) {
    throw EvalError(
        fmt::format("'ac' takes sizes and prices in pairs, got {} operands", operands.size()));
  }
  // For (ac 100 10 300 12) the products add up to 4600 and the sizes to 400, giving 11.5. Sizes of
  // opposite sign may cancel to zero, and the division then throws.
  Decimal dot;
  Decimal sizes;
  for (std::size_t i = 0; i < operands.size(); i += 2) {
    const auto& size = present(operands[i], "ac");
    dot = kDc.add(dot, kDc.multiply(size, present(operands[i + 1], "ac")));
    sizes = kDc.add(sizes, size);
  }
  return divideChecked(dot, sizes, "ac");
}

Decimal multiplierAt(Operands operands, std::size_t index, std::string_view function) {
  // The default of 100 applies only when the operand is absent; one that is present but empty
  // throws.
  return operands.size() > index ? present(operands[index], function) : Decimal(100);
}

// qty, price [, multiplier]: what the position is worth.
CalcValue optgains(Operands operands) {
  needAtLeast(operands, 2, "o");
  const auto& qty = present(operands[0], "o");
  const auto& target = present(operands[1], "o");
  // (o 2 1.5) is 2 * 100 * 1.5 = 300.
  return kDc.multiply(kDc.multiply(qty, multiplierAt(operands, 2, "o")), target);
}

// qty, entry, exit [, multiplier]: the gain, negative for a loss.
CalcValue optgainsdiff(Operands operands) {
  needAtLeast(operands, 3, "og");
  const auto& qty = present(operands[0], "og");
  const auto& entry = present(operands[1], "og");
  const auto& exit = present(operands[2], "og");
  // (og 2 1.5 2.25) is 200 * 0.75 = 150; a negative quantity turns the sign round.
  return kDc.multiply(kDc.multiply(qty, multiplierAt(operands, 3, "og")),
                      kDc.subtract(exit, entry));
}

// start, end: the change in percent.
CalcValue gains(Operands operands) {
  if (operands.size() != 2) {
    throw EvalError(fmt::format("'gains' takes exactly two operands, got {}: too {}",
                                operands.size(), operands.size() < 2 ? "few" : "many"));
  }
  const auto& start = present(operands[0], "gains");
  const auto& end = present(operands[1], "gains");
  // (gains 80 100) is 20 / 80 * 100 = 25. A start of zero throws.
  return kDc.multiply(divideChecked(kDc.subtract(end, start), start, "gains"), Decimal(100));
}

// base, percent [, years]: compound growth; the power allows fractional and negative years.
CalcValue grow(Operands operands) {
  needAtLeast(operands, 2, "grow");
  const auto& base = present(operands[0], "grow");
  const auto& percent = present(operands[1], "grow");
  const Decimal years = operands.size() > 2 ? present(operands[2], "grow") : Decimal(1);
  // The percentage becomes a yearly factor: for (grow 1000 10 2) it is 1.1, squared 1.21, and the
  // result 1210.
  const auto factor = kDc.add(Decimal(1), kDc.divide(percent, Decimal(100)));
  return kDc.multiply(base, kDc.power(factor, years));
}

struct Named {
  std::string_view word;
  Function function;
};

// Words must be in lower case, since only the typed text is folded. Their order is free, because
// functionAt keeps the longest match.
constexpr std::array kFunctions{
    Named{"+", add},       Named{"-", sub},      Named{"*", mul},           Named{"/", div},
    Named{"gains", gains}, Named{"o", optgains}, Named{"og", optgainsdiff}, Named{"r", round},
    Named{"abs", abs},     Named{"grow", grow},  Named{"ac", averagecost},
};

bool startsWithFolded(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // The cast is needed because tolower is undefined for negative char values, which bytes
    // outside ASCII may have.
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

}  // namespace

Function functionAt(std::string_view text, std::size_t& length) {
  Function found = nullptr;
  length = 0;
  for (const auto& named : kFunctions) {
    // Only a longer word replaces a match, so "og" wins over "o" wherever the two stand in the
    // table. What follows the word is not examined, and with no match the length stays 0 and the
    // result null.
    if (named.word.size() > length && startsWithFolded(text, named.word)) {
      found = named.function;
      length = named.word.size();
    }
  }
  return found;
}

}  // namespace tessaline::calc
