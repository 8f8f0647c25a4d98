// What the streamer and the caches do most: write and read small JSON records, and number texts.
#include <benchmark/benchmark.h>

#include "base/json.h"
#include "base/number.h"

namespace {

// The record mixes text, fractions, a whole number and a nested list. `open` is NaN, for which
// JSON has no number, so the writer's handling of it is timed too.
base::Value quote() {
  return base::Record{{"type", "quote"},    {"symbol", "AAPL"},
                      {"bid", 232.51},      {"ask", 232.53},
                      {"last", 232.52},     {"size", 1200},
                      {"open", base::kNaN}, {"tags", base::List{"live", "smart"}}};
}

void writeQuote(benchmark::State& state) {
  const base::Value value = quote();
  for (auto _ : state) benchmark::DoNotOptimize(base::toJson(value));
}
BENCHMARK(writeQuote);

void readQuote(benchmark::State& state) {
  // Written once outside the loop, so that only parsing is timed, on exactly the text the writer
  // produces.
  const std::string text = base::toJson(quote());
  for (auto _ : state) benchmark::DoNotOptimize(base::parseJson(text));
}
BENCHMARK(readQuote);

void roundPrice(benchmark::State& state) {
  double price = 232.515;
  for (auto _ : state) {
    benchmark::DoNotOptimize(base::roundTo(price, 2));
    price += 0.001;
  }
}
BENCHMARK(roundPrice);

void shortestPrice(benchmark::State& state) {
  double price = 232.515;
  for (auto _ : state) {
    benchmark::DoNotOptimize(base::shortestText(price));
    // The price moves each round so that the inputs differ. Since 0.001 has no exact binary form,
    // the error adds up and the shortest text can grow well past three decimals.
    price += 0.001;
  }
}
BENCHMARK(shortestPrice);

}  // namespace
