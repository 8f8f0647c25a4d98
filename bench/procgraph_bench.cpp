// Raw items through a pipeline of processes 1, 4 and 1 wide, beside one bare pipe between two
// processes carrying the same frames, written one at a time.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/error.h"
#include "base/files.h"
#include "halvo/procgraph/procgraph.h"
#include "halvo/wirehub/protocol.h"

namespace {

using namespace halvo::procgraph;

// Times moving 200,000 payloads of 64 bytes between processes, first over a bare pipe and then
// through a graph of a producer, four relays and a sink. Starting and ending the processes is part
// of each pass in both. The graph marks its end in the data: the producer sends one empty item to
// each relay, the relays pass it on, and the sink stops after the fourth. Each benchmark checks
// that everything arrived and reports an error otherwise.
constexpr std::int64_t kItems = 200000;
const std::string kPayload(64, 'r');

void RawItemsBarePipe(benchmark::State& state) {
  const auto frame = halvo::wirehub::encodeHeader(kPayload.size(), 4) + kPayload;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) base::throwErrno("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      // One write a frame, as a worker sends them.
      const base::FileDescriptor out(fds[1]);
      for (std::int64_t i = 0; i < kItems; ++i) out.writeAll(frame);
      ::_exit(0);
    }
    ::close(fds[1]);
    // A 64 KiB buffer lets one read collect many frames. The loop ends when read returns 0, which
    // needs every write end closed, hence the parent closing its own copy first.
    std::string buffer(1 << 16, '\0');
    std::size_t total = 0;
    for (;;) {
      const auto got = ::read(fds[0], buffer.data(), buffer.size());
      if (got <= 0) break;
      total += static_cast<std::size_t>(got);
    }
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    // Frames are not parsed on this side; comparing the byte total is enough to notice a missing
    // one.
    if (total != frame.size() * kItems) state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(RawItemsBarePipe)->Unit(benchmark::kMillisecond)->UseRealTime();

void RawItemsPipeline(benchmark::State& state) {
  for (auto _ : state) {
    Runner producer{.startup = [](Process& p) -> base::Task<> {
      for (std::int64_t i = 0; i < kItems; ++i) {
        // Deals the items out in turn, so item 5 goes to relay 1 and each relay gets 50,000.
        co_await p.outbound[static_cast<std::size_t>(i % 4)].pipe->writeActual(kPayload);
      }
      // An empty item is free to serve as the end mark because the payload is never empty.
      for (auto& pipe : p.outbound) co_await pipe.pipe->writeActual("");
      Process::exitWorker(0);
    }};
    Runner relays{.target = AsyncRawFunction([](Process& p, std::string item) -> base::Task<> {
                    // Read before the item is moved from on the next line.
                    const bool last = item.empty();
                    co_await p.outbound[0].pipe->writeActual(std::move(item));
                    // Exits only after the end mark has been passed on; the sink needs one from
                    // each relay to finish.
                    if (last) Process::exitWorker(0);
                  }),
                  .howMany = 4};
    Runner sink{.target = RawFunction([](Process& p, std::string item) {
                  auto& count = p.state["count"];
                  // The state starts without values, so the first item creates both counters. The
                  // types stored here must match the any_cast types below exactly, or the cast
                  // throws.
                  if (!count.has_value()) count = std::int64_t{0};
                  auto& ends = p.state["ends"];
                  if (!ends.has_value()) ends = 0;
                  if (item.empty()) {
                    // Each relay sends its mark after its last item, so the total is checked only
                    // at the fourth. A wrong count exits with 1 to make the shortfall visible as a
                    // failure.
                    if (++std::any_cast<int&>(ends) == 4) {
                      Process::exitWorker(std::any_cast<std::int64_t>(count) == kItems ? 0 : 1);
                    }
                    return;
                  }
                  ++std::any_cast<std::int64_t&>(count);
                })};
    // The order of the list is the order of the stages.
    Procgraph graph({producer, relays, sink});
    if (graph.run() != 0) state.SkipWithError("the pipeline failed");
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(RawItemsPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
