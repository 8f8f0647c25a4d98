/*
 * Implements both halves of a stream over one shared `SocketCore`, which holds the non-blocking
 * socket, the input buffer and the output queue. Reads fill the buffer on demand and take from it
 * only when the whole count is there. Writes try the socket directly and queue the rest, which a
 * single background `pump` sends in order. The first failure is kept in the core, empties the
 * queue and wakes those waiting in `drain`. The open functions and `adoptSocket` all end in
 * `makeStream`, which ties a reader and a writer to one core.
 */
#include "halvo/wirehub/stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <system_error>

#include "base/async.h"
#include "base/sync.h"

namespace halvo::wirehub {

namespace {
constexpr std::size_t kSmallestRead = std::size_t{64} * 1024;
constexpr std::size_t kLargestRead = std::size_t{1024} * 1024;
}  // namespace

// The base class is initialised before the members, so the message reads `partial.size()` before
// the string is moved away.
IncompleteReadError::IncompleteReadError(std::string partial, std::size_t expected)
    : std::runtime_error(
          fmt::format("{} bytes read on a total of {} expected bytes", partial.size(), expected)),
      partial(std::move(partial)),
      expected(expected) {}

namespace detail {

// Uses asio's generic socket so that TCP and Unix-domain connections share one type.
struct SocketCore {
  using Socket = asio::generic::stream_protocol::socket;

  explicit SocketCore(Socket socket) : socket(std::move(socket)) {
    // Lets direct reads and writes report would_block instead of stalling the loop.
    this->socket.non_blocking(true);
  }

  std::size_t buffered() const { return in.size() - inStart; }

  // Needs `count` to be at most `buffered()`. Taking everything from an untouched buffer moves it
  // out without a copy. Otherwise, taking 4 of 10 bytes copies them and sets `inStart` to 4,
  // leaving 6 buffered.
  std::string take(std::size_t count) {
    std::string bytes;
    if (inStart == 0 && in.size() == count) {
      bytes = std::move(in);
      // A moved-from string has no specified content, so it is emptied before `compact` looks at
      // its size.
      in.clear();
    } else {
      bytes = in.substr(inStart, count);
      inStart += count;
    }
    compact();
    return bytes;
  }

  void compact() {
    if (inStart == in.size()) {
      // An idle connection holds no buffer, whatever size the last frame was.
      std::string().swap(in);
      inStart = 0;
    } else if (inStart > kSmallestRead && inStart * 2 > in.size()) {
      // Waits until the consumed part exceeds 64 KiB and half the buffer, so fewer bytes are moved
      // than dropped. With 100 KiB consumed, a 150 KiB buffer shifts 50 KiB down, while one of 300
      // KiB is left as it is.
      in.erase(0, inStart);
      inStart = 0;
    }
  }

  /// Moves into the buffer what the kernel holds, and no more: memory follows the bytes that
  /// arrived, never the count a reader asked for. `wanted` lets a read take a little ahead.
  void receive(std::size_t wanted) {
    boost::system::error_code code;
    const auto waiting = socket.available(code);
    if (code) throw boost::system::system_error(code, "reading from the peer");
    compact();
    // Nothing waiting after a wake-up is the end of the stream, or a failure: a read of one byte
    // tells which.
    const auto chunk = std::clamp<std::size_t>(std::min(waiting, std::max(wanted, kSmallestRead)),
                                               1, kLargestRead);
    // For a read of 10 bytes with 200 KiB waiting, the chunk is 64 KiB; with 30 bytes waiting it
    // is 30; for 5 MiB wanted and 3 MiB waiting it is capped at 1 MiB.
    const auto old = in.size();
    // Once bytes come, room for the rest of the read, up to a chunk: allocated, not yet touched,
    // so that a large read does not copy what it has each time the buffer grows.
    if (in.capacity() < old + chunk) in.reserve(old + std::min(wanted, kLargestRead));
    in.resize(old + chunk);
    const auto got = socket.read_some(asio::buffer(in.data() + old, chunk), code);
    // Cuts off the part that was not filled, so the buffer never shows bytes that did not arrive.
    in.resize(old + (code ? 0 : got));
    if (code == asio::error::eof) {
      // Recorded, not thrown, so that `readExactly` can still hand over the partial bytes. A
      // would_block changes nothing, and the reader's loop simply waits again.
      eof = true;
    } else if (code && code != asio::error::would_block && code != asio::error::try_again) {
      throw boost::system::system_error(code, "reading from the peer");
    }
  }

  // Keeps the first cause: a later close does not replace the error that broke the stream. The
  // queue is emptied because nothing in it can be sent any more.
  void fail(boost::system::error_code code) {
    if (!failure) failure = code;
    out.clear();
    drained.notifyAll();
  }

  Socket socket;
  std::string in;
  // Bytes before this index were already handed out; the unread ones run from here to the end of
  // `in`.
  std::size_t inStart = 0;
  bool eof = false;

  struct Pending {
    std::string data;
    std::size_t offset = 0;
  };
  std::deque<Pending> out;
  // True while a `pump` runs. At most one may, or two could send parts of the queue out of order.
  bool pumping = false;
  bool closed = false;
  boost::system::error_code failure;
  Condition drained;
};

}  // namespace detail

namespace {

using detail::SocketCore;

// Holds the core by shared pointer, so queued output still goes out after both halves have been
// released.
Task<> pump(std::shared_ptr<SocketCore> core) {
  while (!core->out.empty() && !core->failure) {
    // The reference survives the wait below when `write` appends, since a deque's push_back does
    // not move its elements.
    auto& front = core->out.front();
    std::size_t sent = 0;
    try {
      sent = co_await core->socket.async_write_some(
          asio::buffer(front.data.data() + front.offset, front.data.size() - front.offset),
          asio::use_awaitable);
    } catch (const boost::system::system_error& failure) {
      core->fail(failure.code());
      break;
    }
    // The socket may take less than offered: of 100 bytes it sends 60, the offset becomes 60, and
    // the next round offers the last 40.
    front.offset += sent;
    if (front.offset == front.data.size()) core->out.pop_front();
  }
  // Cleared before the wake-up, because `drain` tests it again when it resumes.
  core->pumping = false;
  core->drained.notifyAll();
}

Stream makeStream(SocketCore::Socket socket) {
  auto core = std::make_shared<SocketCore>(std::move(socket));
  return {std::make_shared<StreamReader>(core), std::make_shared<StreamWriter>(core)};
}

}  // namespace

Task<std::string> StreamReader::readExactly(std::size_t count) {
  // A copy of its own keeps the socket alive if the reader is destroyed during a wait.
  const auto core = core_;
  while (core->buffered() < count) {
    // Checked only while bytes are missing, so a read the buffer can satisfy succeeds even after
    // the end of the stream.
    if (core->eof || core->closed) {
      throw IncompleteReadError(core->take(core->buffered()), count);
    }
    // Either way the loop gets a turn, so that a fast peer cannot hold it for a long read.
    boost::system::error_code unknown;
    if (core->socket.available(unknown) > 0) {
      co_await yield();
    } else {
      co_await core->socket.async_wait(asio::socket_base::wait_read, asio::use_awaitable);
    }
    // The writer may have closed the socket during the wait; going round again reports that as an
    // incomplete read.
    if (core->closed) continue;
    core->receive(count - core->buffered());
  }
  // The only place a successful read consumes anything, which is why an abandoned one loses no
  // bytes.
  co_return core->take(count);
}

Task<std::string> StreamReader::readExactly(std::size_t count, std::optional<Duration> limit) {
  if (!limit) return readExactly(count);
  return withTimeout(*limit, readExactly(count));
}

bool StreamReader::atEof() const {
  if (core_->buffered() > 0) return false;
  if (!core_->eof && !core_->closed) {
    char probe = 0;
    // Peeking leaves the byte in the kernel. A result of 0 is the end of the stream; -1 means
    // nothing has come yet or the call failed, and is not taken for the end.
    const auto got = ::recv(fd(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) core_->eof = true;
  }
  return core_->eof || core_->closed;
}

std::pair<std::size_t, std::optional<std::string>> StreamReader::flushBufferUpTo(std::size_t size) {
  const auto held = core_->buffered();
  if (held == 0) return {0, std::nullopt};
  const auto taken = std::min(held, size);
  // A `size` of 0 with bytes buffered gives an empty string, not an absent one.
  return {taken, core_->take(taken)};
}

std::size_t StreamReader::buffered() const { return core_->buffered(); }

std::size_t StreamReader::reserved() const { return core_->in.capacity(); }

std::size_t StreamReader::waiting() const {
  boost::system::error_code code;
  const auto count = core_->socket.available(code);
  return code ? 0 : count;
}

int StreamReader::fd() const { return core_->socket.native_handle(); }

// Watches the socket, not the buffer: bytes already buffered do not end the wait, so take those
// first.
Task<> StreamReader::waitReadable() {
  const auto core = core_;
  co_await core->socket.async_wait(asio::socket_base::wait_read, asio::use_awaitable);
}

void StreamWriter::write(std::string bytes) {
  const auto& core = core_;
  if (core->failure || core->closed || bytes.empty()) return;
  std::size_t offset = 0;
  // Writes directly only when nothing is queued; otherwise the new bytes would overtake older
  // ones.
  if (core->out.empty()) {
    boost::system::error_code code;
    offset = core->socket.write_some(asio::buffer(bytes), code);
    if (code == asio::error::would_block || code == asio::error::try_again) {
      offset = 0;
    } else if (code) {
      core->fail(code);
      return;
    }
    if (offset == bytes.size()) return;
  }
  // Queues the whole string with the count already sent, which avoids shifting the remainder to
  // the front.
  core->out.push_back({std::move(bytes), offset});
  if (!core->pumping) {
    core->pumping = true;
    asio::co_spawn(core->socket.get_executor(), pump(core), asio::detached);
  }
}

// Tests its condition again after each wake-up. After `close` it throws, because closing records a
// failure.
Task<> StreamWriter::drain() {
  const auto core = core_;
  while ((core->pumping || !core->out.empty()) && !core->failure) co_await core->drained.wait();
  if (core->failure) throw boost::system::system_error(core->failure, "writing to the peer");
}

int StreamWriter::fd() const { return core_->socket.native_handle(); }

Task<> StreamWriter::waitWritable() {
  const auto core = core_;
  co_await core->socket.async_wait(asio::socket_base::wait_write, asio::use_awaitable);
}

void StreamWriter::close() {
  if (core_->closed) return;
  // Set first, so that a repeated call returns early and a resumed reader sees the closure.
  core_->closed = true;
  boost::system::error_code ignored;
  core_->socket.shutdown(asio::socket_base::shutdown_both, ignored);
  core_->socket.close(ignored);
  core_->fail(asio::error::not_connected);
}

bool StreamWriter::isClosed() const { return core_->closed; }

// Asks the socket for its address family, which asio needs to take over a bare descriptor. If that
// query fails, the descriptor still belongs to the caller.
Stream adoptSocket(Executor executor, int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "reading a socket's address");
  }
  const int family = address.ss_family;
  SocketCore::Socket socket(executor);
  socket.assign(asio::generic::stream_protocol(family, family == AF_UNIX ? 0 : IPPROTO_TCP), fd);
  return makeStream(std::move(socket));
}

Task<Stream> openTcpStream(std::string host, std::uint16_t port) {
  ignoreBrokenPipes();
  const auto executor = co_await currentExecutor;
  asio::ip::tcp::resolver resolver(executor);
  const auto endpoints =
      co_await resolver.async_resolve(host, std::to_string(port), asio::use_awaitable);
  asio::ip::tcp::socket socket(executor);
  // Tries the resolved addresses in turn until one connects, and throws if none does.
  co_await asio::async_connect(socket, endpoints, asio::use_awaitable);
  // Sends small frames at once instead of holding them back until earlier data is acknowledged.
  socket.set_option(asio::ip::tcp::no_delay(true));
  co_return makeStream(SocketCore::Socket(std::move(socket)));
}

Task<Stream> openUnixStream(std::string path) {
  ignoreBrokenPipes();
  const auto executor = co_await currentExecutor;
  asio::local::stream_protocol::socket socket(executor);
  co_await socket.async_connect(asio::local::stream_protocol::endpoint(path), asio::use_awaitable);
  co_return makeStream(SocketCore::Socket(std::move(socket)));
}

void ignoreBrokenPipes() {
  // The static initialiser runs once, even when threads race to it. The setting holds for the
  // whole process, not just for these sockets.
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

}  // namespace halvo::wirehub
