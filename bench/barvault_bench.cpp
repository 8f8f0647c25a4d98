// The bar table of barvault: its indicator columns and its file, for up to 100,000 bars. The
// time should grow with the number of bars and stay under a second at the top.
#include <benchmark/benchmark.h>

#include <random>

#include "base/files.h"
#include "support/sandbox.h"
#include "tessaline/cmds/utilities/bar_table.h"

namespace {

using namespace tessaline;

// Times building the table from made-up bars, alone and then with its JSON written to disk, so the
// gap between the two is the cost of the file. Both benchmarks take their bars from this one
// generator, called before the timed loop. Its fixed seed gives the same price walk on each call,
// one bar a minute from 04:00 Eastern, with open, close and average kept between low and high.
std::vector<broker::BarData> minuteBars(std::size_t count) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> step(-0.5, 0.5);
  std::vector<broker::BarData> bars(count);
  const ZonedTime start =
      ZonedTime::at(*makeDate(2024, 1, 2), std::chrono::hours(4), easternZone());
  double price = 230;
  for (std::size_t at = 0; at < count; ++at) {
    price += step(random);
    broker::BarData& bar = bars[at];
    bar.date = ZonedTime{start.instant + std::chrono::minutes(at), start.zone};
    bar.open = price;
    bar.high = price + 0.4;
    bar.low = price - 0.3;
    bar.close = price + 0.1;
    bar.volume = 1000 + static_cast<double>(at % 97);
    bar.average = price + 0.05;
    bar.barCount = 50;
  }
  return bars;
}

void columns(benchmark::State& state) {
  const auto bars = minuteBars(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cmds::utilities::buildBarTable(bars, 2));
  state.SetComplexityN(state.range(0));
}
// The sizes are 1,000, 10,000 and 100,000, and Complexity fits a growth curve through them using
// the N each run sets.
BENCHMARK(columns)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void columnsAndFile(benchmark::State& state) {
  const support::TempDir dir;
  const auto bars = minuteBars(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const auto table = cmds::utilities::buildBarTable(bars, 2);
    // The name is fixed, so passes write over one file instead of filling the directory.
    writeFileAtomically(dir / "AAPL.60.table.json", cmds::utilities::tableJson(table));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(columnsAndFile)
    ->RangeMultiplier(10)
    ->Range(1'000, 100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
