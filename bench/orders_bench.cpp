// From a typed buy line for a live quote to the order's bytes arriving at the gateway's socket,
// beside a bare loopback round trip of the same size. Each reports its median and 99th
// percentile in microseconds.
#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "base/log.h"
#include "base/sync.h"
#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"

namespace {

using namespace base;
using Clock = std::chrono::steady_clock;

// Times a typed order up to its arrival at the simulated gateway, and a plain socket echo to
// compare it with. Both benchmarks measure each pass themselves, hand the time to the library, and
// keep it in microseconds for this function. It sorts its own copy and picks by index: with 2,000
// samples the median is entry 1,000 and the 99th percentile entry 1,980, counted from zero. An
// empty list reports nothing.
void reportPercentiles(benchmark::State& bench, std::vector<double> micros) {
  if (micros.empty()) return;
  std::ranges::sort(micros);
  bench.counters["p50_us"] = micros[micros.size() / 2];
  bench.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void typedBuyToTheSocket(benchmark::State& bench) {
  support::TempDir home;
  support::TestLoop loop{support::RealTime{}};
  tessaline::console::Options options;
  options.home = home / ".tessaline";
  broker::sim::Scenario scenario = broker::sim::builtinScenario(today(easternZone()));
  scenario.seed = 0;
  // Declared after the loop and the home directory, so it is destroyed before either of them.
  tessaline::console::Console console(loop.executor(), options, std::move(scenario));
  loop.run(console.start());
  loop.run(console.state().buildAndRun("add AAPL"));
  loop.runFor(std::chrono::milliseconds(200));  // the quote is live

  log::setLevel(log::Level::warning);  // what the benchmark times is the road, not the terminal
  auto arrived = std::make_shared<Event>();
  // The connection is held for the whole function so that the handler stays attached, and the
  // handler shares ownership of the event it sets.
  const auto watching =
      console.simulator()->orderRequestEvent.connect([arrived](const Record&) { arrived->set(); });
  std::vector<double> micros;
  for (auto _ : bench) {
    // Must come before the line is typed: a signal left from the previous order would end the wait
    // at once.
    arrived->clear();
    const auto start = Clock::now();
    loop.run([&]() -> Task<> {
      co_await console.state().buildAndRun("buy AAPL 1 LMT @ 200.00");
      // The order may arrive while the command is still running. The event stays set until
      // cleared, so that arrival is not missed.
      co_await arrived->wait();
    });
    const std::chrono::duration<double> took = Clock::now() - start;
    bench.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
    // After every 200 orders the open ones are cancelled, so they do not pile up and slow later
    // passes. The time for this pass was taken above, so the cancelling is not in it.
    if (micros.size() % 200 == 0) {
      bench.PauseTiming();
      loop.run(console.state().buildAndRun("cancel AAPL"));
      bench.ResumeTiming();
    }
  }
  reportPercentiles(bench, micros);
  console.shutdown();
  // Lets the work left by the shutdown finish while the console and the loop still exist.
  loop.settle();
}
BENCHMARK(typedBuyToTheSocket)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

void loopbackRoundTrip(benchmark::State& bench) {
  support::TestLoop loop{support::RealTime{}};
  using asio::ip::tcp;
  // Port 0 lets the system pick a free port, which local_endpoint then reports to the client.
  tcp::acceptor acceptor(loop.context(), {asio::ip::address_v4::loopback(), 0});
  tcp::socket client(loop.context());
  tcp::socket server(loop.context());
  // Connecting before accepting does not block on this single thread, because the kernel completes
  // the handshake for a listening socket by itself.
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);
  // Without this, Nagle's algorithm could hold back small writes and add delay that has nothing to
  // do with the trip.
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  std::vector<char> message(160, 'x');
  std::vector<double> micros;
  for (auto _ : bench) {
    const auto start = Clock::now();
    loop.run([&]() -> Task<> {
      std::vector<char> got(message.size());
      // One coroutine plays both ends in turn. This works because 160 bytes fit in the socket
      // buffers, so a write finishes before the other end reads. Each read waits for the full
      // message.
      co_await asio::async_write(client, asio::buffer(message), asio::use_awaitable);
      co_await asio::async_read(server, asio::buffer(got), asio::use_awaitable);
      co_await asio::async_write(server, asio::buffer(got), asio::use_awaitable);
      co_await asio::async_read(client, asio::buffer(got), asio::use_awaitable);
    });
    const std::chrono::duration<double> took = Clock::now() - start;
    bench.SetIterationTime(took.count());
    micros.push_back(took.count() * 1e6);
  }
  reportPercentiles(bench, micros);
}
BENCHMARK(loopbackRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
