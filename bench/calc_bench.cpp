// The calculator: a ten-operand expression read and evaluated from its text.
#include <benchmark/benchmark.h>

#include <optional>

#include "tessaline/calc.h"

namespace {

// Times a single calc call on a constant text, so reading and evaluating both fall inside the
// loop. The calculator needs a source for quotes and account figures; this one answers with
// nothing or zero, which is enough because the expression holds only literal numbers.
class NoSource final : public tessaline::calc::CalcSource {
 public:
  std::optional<tessaline::calc::QuoteFigures> row(std::size_t) const override {
    return std::nullopt;
  }
  std::optional<tessaline::calc::QuoteFigures> symbol(std::string_view) const override {
    return std::nullopt;
  }
  std::optional<double> accountField(std::string_view) const override { return std::nullopt; }
  double dividendsThisMonth() const override { return 0; }
  double dividendsThisYear() const override { return 0; }
};

void tenOperands(benchmark::State& state) {
  const NoSource source;
  const tessaline::calc::Calculator calculator(source);
  for (auto _ : state) {
    // Three of the ten operands are nested: 2 * 3.5 = 7, 100 / 3 and 6 - 0.5 = 5.5. The sum is
    // about 90.96.
    benchmark::DoNotOptimize(
        calculator.calc("(+ 1.25 (* 2 3.5) (/ 100 3) 4 5.75 (- 6 0.5) 7 8.125 9 10)"));
  }
}
BENCHMARK(tenOperands);

}  // namespace
