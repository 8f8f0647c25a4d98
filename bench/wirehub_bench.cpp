// The framed transport beside a bare socket doing the same work in the same run: many small
// frames, and one large file sent as a frame and stored as a file.
#include <benchmark/benchmark.h>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/async.h"
#include "base/error.h"
#include "base/files.h"
#include "halvo/wirehub/pickle_cxn.h"
#include "support/sandbox.h"

namespace {

namespace asio = boost::asio;
using halvo::wirehub::PickleCxn;
using Socket = asio::generic::stream_protocol::socket;

constexpr int kFrames = 20000;
const std::string kPayload(64, 'p');

// Both descriptors are open when returned and belong to the caller, who must adopt or close them.
std::pair<int, int> socketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) base::throwErrno("pair");
  return {fds[0], fds[1]};
}

// The socket takes over the descriptor and closes it when destroyed. The family given here must
// match that of `socketPair`.
Socket adopt(asio::io_context& context, int fd) {
  Socket socket(context);
  socket.assign(asio::generic::stream_protocol(AF_UNIX, 0), fd);
  return socket;
}

void SmallFramesBare(benchmark::State& state) {
  asio::io_context context;
  const auto [a, b] = socketPair();
  auto out = adopt(context, a);
  auto in = adopt(context, b);
  // Header and payload are joined once, 4 + 64 = 68 bytes, so each send is a single write.
  const auto frame = halvo::wirehub::encodeHeader(kPayload.size(), 4) + kPayload;
  for (auto _ : state) {
    // The coroutine gets its state as parameters, which are kept in its frame. Captures would live
    // in the lambda object, a temporary that is gone before `context.run()` resumes the body.
    base::spawn(context.get_executor(), [](Socket* out, std::string frame) -> base::Task<> {
      for (int i = 0; i < kFrames; ++i) {
        co_await asio::async_write(*out, asio::buffer(frame), asio::use_awaitable);
      }
    }(&out, frame));
    base::spawn(context.get_executor(), [](Socket* in) -> base::Task<> {
      for (int i = 0; i < kFrames; ++i) {
        char header[4];
        co_await asio::async_read(*in, asio::buffer(header), asio::use_awaitable);
        // The header gives the payload's length, so the buffer is sized before the second read.
        // `async_read` completes only with a full buffer or an error, so a frame arriving in
        // pieces does no harm.
        std::string payload(halvo::wirehub::decodeHeader({header, 4}), '\0');
        co_await asio::async_read(*in, asio::buffer(payload), asio::use_awaitable);
        benchmark::DoNotOptimize(payload);
      }
    }(&in));
    context.run();
    // `run` returns when both coroutines are done and leaves the context stopped; without the
    // restart the next round's `run` would return at once.
    context.restart();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(SmallFramesBare)->Unit(benchmark::kMillisecond);

void SmallFramesWirehub(benchmark::State& state) {
  asio::io_context context;
  const auto [a, b] = socketPair();
  const auto ours = halvo::wirehub::adoptSocket(context.get_executor(), a);
  const auto theirs = halvo::wirehub::adoptSocket(context.get_executor(), b);
  const auto out = std::make_shared<PickleCxn>(ours.reader, ours.writer, "k");
  const auto in = std::make_shared<PickleCxn>(theirs.reader, theirs.writer, "k");
  for (auto _ : state) {
    // Passing the shared pointer by value keeps the connection alive for as long as the coroutine
    // runs.
    base::spawn(context.get_executor(), [](std::shared_ptr<PickleCxn> out) -> base::Task<> {
      for (int i = 0; i < kFrames; ++i) co_await out->writeBytes(kPayload);
    }(out));
    base::spawn(context.get_executor(), [](std::shared_ptr<PickleCxn> in) -> base::Task<> {
      for (int i = 0; i < kFrames; ++i) benchmark::DoNotOptimize(co_await in->readBytes());
    }(in));
    context.run();
    context.restart();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(SmallFramesWirehub)->Unit(benchmark::kMillisecond);

// 2^30 bytes, which still fits the four-byte length header that the bare sender writes.
constexpr std::uint64_t kFileSize = std::uint64_t{1} << 30;

/// A sparse file of kFileSize bytes, so that the run measures the transport, not the disk.
base::Path bigFile(const support::TempDir& dir) {
  const auto path = dir / "big.bin";
  const auto fd = base::FileDescriptor::open(path, O_WRONLY | O_CREAT | O_TRUNC);
  // Extending the empty file leaves a hole that reads as zeros.
  if (::ftruncate(fd.get(), static_cast<off_t>(kFileSize)) != 0) base::throwErrno("truncate");
  return path;
}

long peakKilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives this in kilobytes. It is the highest value since the process began and never
  // falls.
  return usage.ru_maxrss;
}

void FileFrameBare(benchmark::State& state) {
  support::TempDir dir;
  const auto source = bigFile(dir);
  for (auto _ : state) {
    const auto [a, b] = socketPair();
    // The sender needs its own thread: the socket's buffer is far smaller than the file, so
    // sending and receiving in turn on one thread would block for good.
    std::thread sender([a, &source] {
      const auto file = base::FileDescriptor::open(source, O_RDONLY);
      const auto header = halvo::wirehub::encodeHeader(kFileSize, 4);
      (void)::write(a, header.data(), header.size());
      off_t offset = 0;
      // `sendfile` may send less than asked and advances `offset` itself, so the loop asks for
      // what remains.
      while (static_cast<std::uint64_t>(offset) < kFileSize) {
        if (::sendfile(a, file.get(), &offset, kFileSize - static_cast<std::uint64_t>(offset)) <= 0)
          break;
      }
      ::close(a);
    });
    const auto target = base::FileDescriptor::open(dir / "copy.bin", O_WRONLY | O_CREAT | O_TRUNC);
    std::string buffer(1 << 20, '\0');
    char header[4];
    (void)::read(b, header, 4);
    for (;;) {
      const auto got = ::read(b, buffer.data(), buffer.size());
      // End of stream, not a byte count, ends the copy; it comes when the sender closes its end.
      if (got <= 0) break;
      target.writeAll({buffer.data(), static_cast<std::size_t>(got)});
    }
    sender.join();
    ::close(b);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
// Wall-clock time is used because the main thread's CPU time would leave out the sender's work.
BENCHMARK(FileFrameBare)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void FileFrameWirehub(benchmark::State& state) {
  support::TempDir dir;
  const auto source = bigFile(dir);
  // Taken before the first round, so the counter shows only growth beyond the process's earlier
  // peak; if an earlier benchmark went higher, it can read 0.
  const auto before = peakKilobytes();
  for (auto _ : state) {
    // Declared first and so destroyed last, after the connections that use its executor.
    asio::io_context context;
    const auto [a, b] = socketPair();
    const auto ours = halvo::wirehub::adoptSocket(context.get_executor(), a);
    const auto theirs = halvo::wirehub::adoptSocket(context.get_executor(), b);
    const auto out = std::make_shared<PickleCxn>(ours.reader, ours.writer, "k");
    const auto in = std::make_shared<PickleCxn>(theirs.reader, theirs.writer, "k");
    base::spawn(context.get_executor(), out->writeFromFile(source));
    // Outlives the coroutine that writes to it, since `run` returns first. It stays 0 if the read
    // fails, which the check below then catches.
    std::uint64_t stored = 0;
    base::spawn(context.get_executor(),
                [](std::shared_ptr<PickleCxn> in, base::Path target,
                   std::uint64_t* stored) -> base::Task<> {
                  *stored = co_await in->readIntoFile(target);
                }(in, dir / "copy.bin", &stored));
    context.run();
    if (stored != kFileSize) state.SkipWithError("the file did not arrive whole");
  }
  state.counters["peak_MB_added"] = static_cast<double>(peakKilobytes() - before) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(FileFrameWirehub)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
