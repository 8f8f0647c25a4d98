// What one quote update costs the rules: with none armed, and with a thousand armed on other
// symbols, which must cost next to nothing more. Through the runtime alone, and through the
// console's automation as the broker's ticker event reaches it.
#include <benchmark/benchmark.h>

#include <string>

#include "base/number.h"
#include "broker/client.h"
#include "quentra/whenso.h"
#include "support/loop.h"
#include "tessaline/host/automation.h"
#include "tessaline/host/cache.h"
#include "tessaline/host/state.h"

namespace {

struct NoValues final : quentra::WhensoValues {
  double field(std::string_view, std::string_view, std::optional<std::int64_t>) override {
    return 1;
  }
  double secondsOfDay() override { return 0; }
  bool flag(std::string_view) override { return false; }
};

/// A rule on each of `count` symbols other than SPY, armed, that never comes true.
void armOthers(quentra::WhensoRuntime& runtime, int count) {
  for (int i = 0; i < count; ++i) {
    runtime.activate(runtime.parse("SYM" + std::to_string(i) + " last > 1000000: say never"));
  }
}

void BM_RuntimeTick(benchmark::State& bench) {
  NoValues values;
  quentra::WhensoRuntime runtime(&values);
  armOthers(runtime, static_cast<int>(bench.range(0)));
  for (auto _ : bench) runtime.onQuote("SPY");
}
BENCHMARK(BM_RuntimeTick)->Arg(0)->Arg(1000);

void BM_ConsoleTick(benchmark::State& bench) {
  support::TestLoop loop;
  broker::Client ib(loop.executor());
  tessaline::host::Cache cache;
  tessaline::host::State state(loop.executor(), ib, cache);
  tessaline::host::Automation automation(state);
  ib.connectedEvent.emit();
  armOthers(automation.whensoRuntime, static_cast<int>(bench.range(0)));
  auto ticker = std::make_shared<broker::Ticker>();
  ticker->contract = broker::Contract::stock("SPY");
  const std::vector<broker::TickerPtr> update{ticker};
  for (auto _ : bench) {
    ticker->last += 0.01;
    ib.pendingTickersEvent.emit(update);
  }
}
BENCHMARK(BM_ConsoleTick)->Arg(0)->Arg(1000);

}  // namespace
