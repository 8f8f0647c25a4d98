// What the trader waits for and what the console costs at rest: the time and memory from starting
// the program to the first result, and the processor share of a console idling with a hundred
// live quotes on the simulated gateway (which runs in the same process, as it does by default).
#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/async.h"
#include "broker/sim/scenario.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"
#include "tessaline/host/symbols.h"

namespace {

using namespace base;

// Starts `tessaline --json`, types one line and waits for its result line.
void StartToFirstResult(benchmark::State& bench) {
  support::TempDir home;
  const std::string homeVariable = "HOME=" + home.path().string();
  double peakMegabytes = 0;
  for (auto _ : bench) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
      bench.SkipWithError("pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {TESSALINE_PROGRAM, "--json", nullptr};
    const char* env[] = {homeVariable.c_str(), "NO_COLOR=1", nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, TESSALINE_PROGRAM, &actions, nullptr, const_cast<char**>(argv),
                    const_cast<char**>(env)) != 0) {
      bench.SkipWithError("cannot start tessaline");
      return;
    }
    ::close(input[0]);
    ::close(output[1]);
    (void)!::write(input[1], "nosuchcommand\n", 14);
    char byte = 0;
    while (::read(output[0], &byte, 1) == 1 && byte != '\n') {
    }
    bench.PauseTiming();
    ::close(input[1]);
    ::close(output[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    // Linux gives kilobytes.
    peakMegabytes = std::max(peakMegabytes, static_cast<double>(usage.ru_maxrss) / 1024.0);
    posix_spawn_file_actions_destroy(&actions);
    bench.ResumeTiming();
  }
  bench.counters["peak_MB"] = peakMegabytes;
}
BENCHMARK(StartToFirstResult)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A console with a hundred option quotes whose prices move, left alone for a few seconds.
void IdleWithHundredQuotes(benchmark::State& bench) {
  support::TempDir home;
  asio::io_context context;
  tessaline::console::Options options;
  options.home = home / ".tessaline";
  tessaline::console::Console console(context.get_executor(), options);
  const auto run = [&](Task<> task) {
    bool done = false;
    spawn(context.get_executor(), std::move(task), [&](std::exception_ptr) { done = true; });
    while (!done) context.run_one();
  };
  run(console.start());
  run([](tessaline::console::Console* console) -> Task<> {
    auto& state = console->state();
    const auto months = std::vector<std::string>{formatDate(today(easternZone()), "%Y%m")};
    Words symbols;
    for (const char* underlying : {"AAPL", "MSFT", "NVDA", "SPY", "QQQ"}) {
      const auto chain = co_await state.fetchContractExpirations(
          tessaline::host::contractForName(underlying), months);
      for (const auto& [expiry, strikes] : chain) {
        for (const double strike : strikes) {
          for (const char* right : {"C", "P"}) {
            if (symbols.size() < 100) {
              symbols.push_back(tessaline::host::lookupKey(
                  broker::Contract::option(underlying, expiry, strike, right)));
            }
          }
        }
      }
    }
    co_await state.addQuotes(symbols);
  }(&console));
  bench.counters["quotes"] = static_cast<double>(console.state().quoteState.size());

  for (auto _ : bench) {
    const double before = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    context.run_for(std::chrono::seconds(5));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bench.counters["cpu_percent"] = 100 * (cpuSeconds() - before) / wall;
  }
  console.shutdown();
}
BENCHMARK(IdleWithHundredQuotes)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
