// Expressions of any shape: the calculator gives a value or a clean refusal, never a crash.
#include "tessaline/calc.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/decimal.h"
#include "base/log.h"
#include "base/number.h"

namespace {

using tessaline::calc::QuoteFigures;

// One row and one symbol with prices, one without; a few account fields.
class FixedSource final : public tessaline::calc::CalcSource {
 public:
  std::optional<QuoteFigures> row(std::size_t row) const override {
    // Row 0 has ordinary prices and row 1 has NaN ones, so expressions meet both usable and
    // missing figures; any other row is unknown.
    if (row == 0) return QuoteFigures{"AAPL", 101, 102, 3, 4, 101.5, 100};
    if (row == 1) return QuoteFigures{"SPX", base::kNaN, base::kNaN, 0, 0, base::kNaN, base::kNaN};
    return std::nullopt;
  }
  // Delegating to row() keeps the two lookups in agreement: AAPL and row 0 give identical figures.
  std::optional<QuoteFigures> symbol(std::string_view key) const override {
    if (key == "AAPL") return row(0);
    if (key == "SPX") return row(1);
    return std::nullopt;
  }
  std::optional<double> accountField(std::string_view field) const override {
    if (field == "NetLiquidation") return 123456.78;
    return std::nullopt;
  }
  double dividendsThisMonth() const override { return 1.5; }
  double dividendsThisYear() const override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static initialiser runs once per process, on the first input, and keeps messages below
  // error level from flooding the fuzzer's output.
  static const bool quiet = (base::log::setLevel(base::log::Level::error), true);
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const FixedSource source;
  try {
    // Formatting the result puts str() under test as well. The three error types caught below
    // count as refusals; any other exception escapes and ends the run as a finding.
    if (const auto value = tessaline::calc::Calculator(source).calc(text)) (void)value->str();
  } catch (const tessaline::calc::ParseError&) {
  } catch (const tessaline::calc::EvalError&) {
  } catch (const base::DecimalError&) {
  }
  return 0;
}
