// What the trader waits for at the live quote table: adding one symbol to a table of 500 rows,
// with its snapshot, and answering a large option chain from the cache.
#include <benchmark/benchmark.h>

#include <memory>

#include "broker/sim/scenario.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"
#include "tessaline/host/contracts.h"

namespace {

using namespace base;
using tessaline::console::Console;

class Bench {
 public:
  Bench() {
    tessaline::console::Options options;
    options.home = home_ / ".tessaline";
    broker::sim::Scenario scenario = broker::sim::builtinScenario(today(easternZone()));
    scenario.seed = 0;
    console_ = std::make_unique<Console>(loop_.executor(), options, std::move(scenario));
    loop_.run(console_->start());
  }
  ~Bench() {
    console_->shutdown();
    loop_.settle();
  }

  tessaline::host::State& state() { return console_->state(); }
  Value run(std::string line) { return loop_.run(state().buildAndRun(std::move(line))); }

 private:
  support::TempDir home_;
  support::TestLoop loop_{support::RealTime{}};
  std::unique_ptr<Console> console_;
};

void addOneToFiveHundred(benchmark::State& bench) {
  Bench console;
  for (int row = 0; row < 500; ++row) {
    broker::Contract contract = broker::Contract::stock(fmt::format("R{:03}", row));
    contract.conId = 800'000 + row;
    console.state().addQuoteFromContract(contract);
  }
  console.run("add AAPL");  // the contract is known from here on, as it is in a session
  for (auto _ : bench) {
    bench.PauseTiming();
    console.state().quoteState.erase("AAPL");
    bench.ResumeTiming();
    benchmark::DoNotOptimize(console.run("add AAPL"));
  }
}
BENCHMARK(addOneToFiveHundred)->Unit(benchmark::kMillisecond);

void cachedChain(benchmark::State& bench) {
  Bench console;
  tessaline::host::ExpiryStrikes chain;
  for (int expiration = 0; expiration < 60; ++expiration) {
    std::vector<double> strikes;
    strikes.reserve(500);
    for (int strike = 0; strike < 500; ++strike) strikes.push_back(4000 + 2.5 * strike);
    chain.set(formatDate(addDays(today(easternZone()), expiration), "%Y%m%d"), strikes);
  }
  console.state().cache.set({"chains", "BIG"}, tessaline::host::toValue(chain), 86'400);
  for (auto _ : bench) benchmark::DoNotOptimize(console.run("chain BIG"));
}
BENCHMARK(cachedChain)->Unit(benchmark::kMillisecond);

}  // namespace
