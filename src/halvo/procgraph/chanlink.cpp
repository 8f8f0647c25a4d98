#include "halvo/procgraph/chanlink.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/sync.h"
#include "halvo/wirehub/protocol.h"

namespace halvo::procgraph {

namespace {
constexpr std::size_t kReadSize = 256 * 1024;
constexpr std::size_t kHeader = 4;

void growPipe([[maybe_unused]] int fd, [[maybe_unused]] std::size_t size) {
#ifdef F_SETPIPE_SZ
  // The system maximum may be lower; the size stays as it was then.
  for (auto want = size; want >= 65536; want /= 2) {
    if (::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(want)) >= 0) {
      log::trace("pipe {} holds {} bytes", fd, want);
      return;
    }
  }
#endif
}
}  // namespace

struct AsyncPIPE::Bound {
  using Descriptor = asio::posix::stream_descriptor;
  Bound(Executor executor, int readFd, int writeFd) : in(executor), out(executor) {
    if (readFd >= 0) in.assign(readFd);
    if (writeFd >= 0) out.assign(writeFd);
  }

  Descriptor in;
  Descriptor out;
  std::string buffer;
  std::size_t start = 0;
  bool ended = false;
  bool midFrame = false;
  Lock reading;

  std::deque<std::string> queue;
  std::size_t offset = 0;
  bool pumping = false;
  std::optional<std::string> failure;
  Condition drained;

  std::size_t held() const { return buffer.size() - start; }
  std::string take(std::size_t count) {
    auto bytes = buffer.substr(start, count);
    start += count;
    if (start == buffer.size()) {
      buffer.clear();
      start = 0;
    }
    return bytes;
  }

  /// Exactly `count` bytes; nothing is consumed until they are all there.
  Task<std::string> exactly(std::size_t count) {
    while (held() < count) {
      if (ended) throw PipeClosedError("the pipe ended");
      if (start > 0) {
        buffer.erase(0, start);
        start = 0;
      }
      const auto old = buffer.size();
      const auto chunk = std::clamp(count - held(), std::size_t{4096}, kReadSize);
      buffer.resize(old + chunk);
      try {
        const auto got = co_await in.async_read_some(asio::buffer(buffer.data() + old, chunk),
                                                     asio::use_awaitable);
        buffer.resize(old + got);
      } catch (const boost::system::system_error& error) {
        buffer.resize(old);
        if (error.code() != asio::error::eof) throw;
        ended = true;
      } catch (...) {
        buffer.resize(old);
        throw;
      }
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

AsyncPIPE::AsyncPIPE(std::size_t size) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throwErrno("making a pipe");
  readFd_ = fds[0];
  writeFd_ = fds[1];
  growPipe(writeFd_, size);
}

std::shared_ptr<AsyncPIPE> AsyncPIPE::fromReadFd(int fd) {
  require(fd >= 0, "a pipe needs a descriptor to read");
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return std::shared_ptr<AsyncPIPE>(new AsyncPIPE(fd, -1));
}

AsyncPIPE::~AsyncPIPE() { close(); }

void AsyncPIPE::setup(Executor executor) {
  require(!bound_, "the pipe is bound already");
  bound_ = std::make_shared<Bound>(std::move(executor), readFd_, writeFd_);
}

Executor AsyncPIPE::executor() const {
  require(bound_ != nullptr, "the pipe is not bound to a loop");
  return bound_->out.get_executor();
}

Task<std::string> AsyncPIPE::readActual() {
  require(bound_ && readFd_ >= 0, "the pipe is not bound for reading");
  const auto bound = bound_;
  const auto turn = co_await bound->reading.acquire();
  if (bound->midFrame) throw PipeClosedError("an earlier read stopped inside a frame");
  const auto size = wirehub::decodeHeader(co_await bound->exactly(kHeader));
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
  auto frame = wirehub::encodeHeader(payload.size(), kHeader);
  frame += payload;
  if (bound->queue.empty()) {
    // Most frames fit the pipe at once and need no wait.
    const auto wrote = ::write(writeFd_, frame.data(), frame.size());
    if (wrote == static_cast<ssize_t>(frame.size())) co_return;
    if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      bound->failure = std::string("writing to a pipe: ") + std::strerror(errno);
      throw PipeClosedError(*bound->failure);
    }
    bound->offset = wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
  }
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
