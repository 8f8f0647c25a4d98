// Reads one decimal operation a line and writes its result a line, so that another implementation
// of the same arithmetic can check ours: scripts/decimal-oracle does that.
//
// A line is "OP PRECISION A [B]". OP is add, subtract, multiply, divide, remainder, power, negate,
// abs, quantize (B is the places), compare, str, plain, reduce, fixed (PRECISION is the places),
// integer, exact and shortest (A is a double), or double (prints the nearest double). A failure
// prints "error".
#include <charconv>
#include <iostream>
#include <sstream>
#include <string>

#include "base/decimal.h"

namespace {

std::string shortestDouble(double number) {
  char buffer[64];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
}

std::string evaluate(const std::string& line) {
  std::istringstream words(line);
  std::string op, a, b;
  int precision = 0;
  words >> op >> precision >> a >> b;
  const base::DecimalContext context{precision};
  const auto x = [&] { return base::Decimal::fromText(a); };
  const auto y = [&] { return base::Decimal::fromText(b); };
  if (op == "add") return context.add(x(), y()).str();
  if (op == "subtract") return context.subtract(x(), y()).str();
  if (op == "multiply") return context.multiply(x(), y()).str();
  if (op == "divide") return context.divide(x(), y()).str();
  if (op == "remainder") return context.remainderNear(x(), y()).str();
  if (op == "power") return context.power(x(), y()).str();
  if (op == "negate") return context.negate(x()).str();
  if (op == "abs") return context.abs(x()).str();
  if (op == "quantize") return context.quantize(x(), std::stoll(b)).str();
  if (op == "compare") {
    const auto order = x() <=> y();
    if (order < 0) return "-1";
    if (order > 0) return "1";
    return order == 0 ? "0" : "NaN";
  }
  if (op == "str") return x().str();
  if (op == "plain") return x().plain();
  if (op == "reduce") return x().reduced().str();
  if (op == "fixed") return x().fixed(precision);
  if (op == "integer") return std::to_string(x().toInteger());
  if (op == "double") return shortestDouble(x().toDouble());
  if (op == "exact" || op == "shortest") {
    double number = 0;
    std::from_chars(a.data(), a.data() + a.size(), number);
    return (op == "exact" ? base::Decimal::exact(number) : base::Decimal::shortest(number)).str();
  }
  return "unknown operation " + op;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    try {
      std::cout << evaluate(line) << '\n';
    } catch (const base::DecimalError&) {
      std::cout << "error\n";
    }
  }
}
