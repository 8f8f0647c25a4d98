#include "halvo/procgraph/chanlink.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "base/async.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "base/number.h"
#include "base/sync.h"
#include "base/text.h"
#include "halvo/wirehub/protocol.h"

namespace halvo::procgraph {

namespace {
constexpr std::size_t kReadSize = std::size_t{256} * 1024;
constexpr int kTurnsBeforeSleep = 8;
constexpr std::size_t kJoinLimit = 16384;

/// Grows the pipe behind `fd` to the largest size the system grants, trying its maximum, then
/// half of it and so on while that is still above the present size.
void growPipe([[maybe_unused]] int fd) {
#if defined(__linux__) && defined(F_SETPIPE_SZ)
  const auto limit = std::string(trim(readFile("/proc/sys/fs/pipe-max-size")));
  const auto maxSize = std::stol(limit);
  const auto origSize = ::fcntl(fd, F_GETPIPE_SZ);
  if (origSize < 0) throwErrno("asking a pipe's size");
  log::trace("Current pipe size is: {} but system max per user is {}", origSize, maxSize);
  long finalSize = origSize;
  for (auto trySize = maxSize; trySize > origSize; trySize /= 2) {
    log::trace("Trying pipe size: {}...", trySize);
    const auto granted = ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(trySize));
    if (granted < 0) continue;
    finalSize = granted;
    log::trace("Successfully set pipe size to: {}!", finalSize);
    break;
  }
  log::info("New pipe size is: {} MB", shortestText(static_cast<double>(finalSize) / 1024 / 1024));
#endif
}
}  // namespace

struct AsyncPIPE::Bound {
  using Descriptor = asio::posix::stream_descriptor;
  Bound(Executor executor, int readFd, int writeFd, std::size_t headerBytes)
      : in(executor), out(executor), headerBytes(headerBytes) {
    if (readFd >= 0) in.assign(readFd);
    if (writeFd >= 0) out.assign(writeFd);
  }

  Descriptor in;
  Descriptor out;
  std::size_t headerBytes;
  // Bytes read but not yet taken lie in buffer[start, end). The storage is kept from one read to
  // the next, so that a read costs one system call and no clearing of memory.
  std::string buffer;
  std::size_t start = 0;
  std::size_t end = 0;
  bool ended = false;
  bool midFrame = false;
  Lock reading;

  std::string joined;
  std::deque<std::string> queue;
  std::size_t offset = 0;
  bool pumping = false;
  std::optional<std::string> failure;
  Condition drained;

  std::size_t held() const { return end - start; }
  std::string take(std::size_t count) {
    std::string bytes(buffer.data() + start, count);
    start += count;
    if (start == end) {
      start = end = 0;
      // A large item leaves no large buffer behind.
      if (buffer.size() > 4 * kReadSize) {
        buffer.resize(kReadSize);
        buffer.shrink_to_fit();
      }
    }
    return bytes;
  }

  /// The next frame's payload when it lies whole in the buffer.
  std::optional<std::string> takeBufferedFrame() {
    if (held() < headerBytes) return std::nullopt;
    const auto size = wirehub::decodeHeader(std::string_view(buffer.data() + start, headerBytes));
    if (held() - headerBytes < size) return std::nullopt;
    start += headerBytes;
    return take(size);
  }

  /// Room behind the held bytes for at least `count` more, moving them to the front first.
  void makeRoom(std::size_t count) {
    if (start > 0) {
      std::memmove(buffer.data(), buffer.data() + start, held());
      end -= start;
      start = 0;
    }
    // Grown by what arrives, never by what a header announces.
    const auto wanted = std::max(end + std::min(count, kReadSize), kReadSize);
    if (buffer.size() < wanted) buffer.resize(wanted);
  }

  /// Reads what the pipe has, up to the room there is; false when it has nothing yet.
  bool readSome() {
    const auto got = ::read(in.native_handle(), buffer.data() + end, buffer.size() - end);
    if (got > 0) {
      end += static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      ended = true;
      return true;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
    throw boost::system::system_error(errno, boost::system::system_category(), "reading a pipe");
  }

  /// Exactly `count` bytes; nothing is consumed until they are all there.
  Task<std::string> exactly(std::size_t count) {
    while (held() < count) {
      if (ended) throw PipeClosedError("the pipe ended");
      makeRoom(count - held());
      if (readSome()) continue;
      // A reader that goes to sleep whenever its pipe is empty costs the writer a wake-up on
      // nearly every frame, and waking another process is dearer than the write itself. Letting
      // the loop turn a few times first keeps a busy stream flowing and costs an idle one little.
      bool got = false;
      for (int turn = 0; turn < kTurnsBeforeSleep && !got; ++turn) {
        co_await yield();
        // A reader cancelled meanwhile takes nothing more.
        const auto cancel = co_await asio::this_coro::cancellation_state;
        if (cancel.cancelled() != asio::cancellation_type::none) {
          throw boost::system::system_error(asio::error::operation_aborted);
        }
        // Asking whether anything came takes no lock; a read would contend with the writer.
        pollfd watch{in.native_handle(), POLLIN, 0};
        got = ::poll(&watch, 1, 0) > 0 && readSome();
      }
      if (!got) co_await in.async_wait(Descriptor::wait_read, asio::use_awaitable);
    }
    co_return take(count);
  }

  static Task<> pump(std::shared_ptr<Bound> self) {
    while (!self->queue.empty() && !self->failure) {
      auto& front = self->queue.front();
      try {
        const auto sent = co_await self->out.async_write_some(
            asio::buffer(front.data() + self->offset, front.size() - self->offset),
            asio::use_awaitable);
        self->offset += sent;
      } catch (const std::exception& error) {
        self->failure = error.what();
        self->queue.clear();
        log::error("a pipe write failed: {}", error.what());
        break;
      }
      if (self->offset == front.size()) {
        self->queue.pop_front();
        self->offset = 0;
      }
    }
    self->pumping = false;
    self->drained.notifyAll();
  }
};

namespace {
std::size_t checkedWidth(std::size_t headerBytes) {
  require(headerBytes >= 1 && headerBytes <= 8, "a frame header is 1 to 8 bytes wide");
  return headerBytes;
}
}  // namespace

AsyncPIPE::AsyncPIPE(std::size_t headerBytes) : headerBytes_(checkedWidth(headerBytes)) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throwErrno("making a pipe");
  readFd_ = fds[0];
  writeFd_ = fds[1];
}

AsyncPIPE::AsyncPIPE(int readFd, int writeFd, std::size_t headerBytes)
    : headerBytes_(checkedWidth(headerBytes)), readFd_(readFd), writeFd_(writeFd) {}

std::shared_ptr<AsyncPIPE> AsyncPIPE::fromReadFd(int fd, std::size_t headerBytes) {
  require(fd >= 0, "a pipe needs a descriptor to read");
  auto pipe = std::shared_ptr<AsyncPIPE>(new AsyncPIPE(fd, -1, headerBytes));
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return pipe;
}

AsyncPIPE::~AsyncPIPE() { close(); }

void AsyncPIPE::setup(Executor executor) {
  require(!bound_, "the pipe is bound already");
  bound_ = std::make_shared<Bound>(std::move(executor), readFd_, writeFd_, headerBytes_);
  if (writeFd_ >= 0) growPipe(writeFd_);
}

Executor AsyncPIPE::executor() const {
  require(bound_ != nullptr, "the pipe is not bound to a loop");
  return bound_->out.get_executor();
}

Task<std::string> AsyncPIPE::readActual() {
  require(bound_ && readFd_ >= 0, "the pipe is not bound for reading");
  const auto bound = bound_;
  // With nobody else reading, a frame already here is taken without a wait.
  if (!bound->reading.locked() && !bound->midFrame) {
    if (auto payload = bound->takeBufferedFrame()) co_return std::move(*payload);
  }
  const auto turn = co_await bound->reading.acquire();
  if (bound->midFrame) throw PipeClosedError("an earlier read stopped inside a frame");
  const auto size = wirehub::decodeHeader(co_await bound->exactly(bound->headerBytes));
  bound->midFrame = true;
  auto payload = co_await bound->exactly(size);
  bound->midFrame = false;
  co_return payload;
}

Task<Value> AsyncPIPE::readPickle() { co_return parseJson(co_await readActual()); }

Task<> AsyncPIPE::writeActual(std::string payload) {
  require(bound_ && writeFd_ >= 0, "the pipe is not bound for writing");
  const auto bound = bound_;
  if (bound->failure) throw PipeClosedError(*bound->failure);
  auto header = wirehub::encodeHeader(payload.size(), bound->headerBytes);
  if (bound->queue.empty()) {
    // Most frames fit the pipe at once and need no wait. A small one is joined in a buffer kept
    // for the purpose, as one plain write costs less than gathering two pieces.
    ssize_t wrote = -1;
    const auto size = header.size() + payload.size();
    if (size <= kJoinLimit) {
      auto& joined = bound->joined;
      joined.assign(header);
      joined += payload;
      wrote = ::write(writeFd_, joined.data(), joined.size());
    } else {
      iovec parts[2] = {{header.data(), header.size()}, {payload.data(), payload.size()}};
      wrote = ::writev(writeFd_, parts, 2);
    }
    if (wrote == static_cast<ssize_t>(size)) co_return;
    if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      bound->failure = std::string("writing to a pipe: ") + std::strerror(errno);
      throw PipeClosedError(*bound->failure);
    }
    bound->offset = wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
  }
  auto frame = std::move(header);
  frame += payload;
  bound->queue.push_back(std::move(frame));
  if (!bound->pumping) {
    bound->pumping = true;
    asio::co_spawn(bound->out.get_executor(), Bound::pump(bound), asio::detached);
  }
  while (bound->pumping && !bound->failure) co_await bound->drained.wait();
  if (bound->failure) throw PipeClosedError(*bound->failure);
}

Task<> AsyncPIPE::writePickle(const Value& item) { return writeActual(toJson(item)); }

Task<> AsyncPIPE::writeJSONString(std::string json) { return writeActual(std::move(json)); }

void AsyncPIPE::close() {
  if (bound_) {
    boost::system::error_code ignored;
    bound_->in.close(ignored);
    bound_->out.close(ignored);
    bound_->ended = true;
    if (!bound_->failure) bound_->failure = "the pipe is closed";
    bound_->drained.notifyAll();
    bound_.reset();
  } else {
    if (readFd_ >= 0) ::close(readFd_);
    if (writeFd_ >= 0) ::close(writeFd_);
  }
  readFd_ = writeFd_ = -1;
}

}  // namespace halvo::procgraph
