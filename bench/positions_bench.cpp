// The positions listing of an account of 500 option positions and a few stocks, printed, once the
// first run has subscribed the daily figures and the options' quotes: what the trader waits for
// each time after that. The goal is under 20 ms, with nothing asked of the broker.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/log.h"
#include "broker/client.h"
#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"
#include "support/loop.h"
#include "tessaline/cmds/cmdtable.h"
#include "tessaline/host/cache.h"
#include "tessaline/host/state.h"

namespace tessaline::cmds::portfolio {
CommandClass positions();
}

namespace {

using namespace base;

/// Keeps the table from the terminal: what is measured is the work, not the screen.
struct Discard final : log::Sink {
  void write(const log::Entry&) override {}
  void print(std::string_view) override {}
};

broker::sim::Scenario account(int options) {
  auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
  scenario.seed = 0;
  scenario.positions.clear();
  struct Chain {
    const char* symbol;
    double center, step;
    int expirations;
  };
  const Chain chains[] = {{"SPY", 590, 1, 5}, {"QQQ", 515, 1, 5}, {"AAPL", 235, 5, 4}};
  int made = 0;
  for (const Chain& chain : chains) {
    scenario.positions.push_back({broker::Contract::stock(chain.symbol), 100, chain.center * 0.9});
    for (int e = 0; e < chain.expirations; ++e) {
      for (int k = -10; k <= 10; ++k) {
        for (const char* right : {"C", "P"}) {
          if (made == options) return scenario;
          const auto option =
              broker::Contract::option(chain.symbol, "+" + std::to_string(e),
                                       chain.center + k * chain.step, right, "SMART", chain.symbol);
          scenario.positions.push_back({option, made % 2 == 0 ? 1.0 : -2.0, 1.5 + k * 0.1});
          ++made;
        }
      }
    }
  }
  return scenario;
}

void positionsPrinted(benchmark::State& bench) {
  support::TestLoop loop{support::RealTime{}};
  broker::sim::Gateway gateway{loop.executor(), account(static_cast<int>(bench.range(0)))};
  broker::Client client{loop.executor()};
  tessaline::host::Cache cache;
  tessaline::host::State state{loop.executor(), client, cache};
  state.connectOptions.port = gateway.port();
  state.connectOptions.origin = broker::Origin::simulated;
  loop.run(client.connect(state.connectOptions));
  const auto previousSink = log::setSink(std::make_shared<Discard>());

  const tessaline::cmds::CommandClass positions = tessaline::cmds::portfolio::positions();
  const auto run = [&] {
    auto op = positions.create(state);
    op->setup();
    return loop.run(op->run());
  };
  // Wait for the portfolio, then let the first run subscribe what it needs.
  while (client.portfolio().size() < static_cast<std::size_t>(bench.range(0))) {
    loop.runFor(std::chrono::milliseconds(10));
  }
  run();
  loop.runFor(std::chrono::milliseconds(200));
  const std::size_t quotes = state.quoteState.size();
  const std::size_t subscriptions = state.pnlSingle.size();

  std::size_t rows = 0;
  for (auto _ : bench) rows = run().asList().size();
  log::setSink(previousSink);
  if (state.quoteState.size() != quotes || state.pnlSingle.size() != subscriptions) {
    bench.SkipWithError("a later run asked the broker for more");
  }
  bench.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(positionsPrinted)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
