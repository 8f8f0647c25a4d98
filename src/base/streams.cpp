#include "base/streams.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace base {

namespace {

// Writes until all is written or a write fails; waits for a descriptor that someone else made
// non-blocking, as a blocking one would.
int writeAll(int descriptor, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t count = ::write(descriptor, text.data(), text.size());
    if (count >= 0) {
      text.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{.fd = descriptor, .events = POLLOUT, .revents = 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    return errno;
  }
  return 0;
}

// A write to a pipe whose reader has gone raises SIGPIPE, which ends the program. Here it only
// fails: the signal, sent to the writing thread, is held back while it writes and then taken.
int writeWithoutSignal(int descriptor, std::string_view text) noexcept {
#if defined(__APPLE__)
  ::fcntl(descriptor, F_SETNOSIGPIPE, 1);
  return writeAll(descriptor, text);
#else
  sigset_t brokenPipe;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &brokenPipe, &before);
  sigset_t pending;
  sigpending(&pending);
  const bool waiting = sigismember(&pending, SIGPIPE) == 1;
  const int failure = writeAll(descriptor, text);
  if (failure == EPIPE && !waiting) {
    const timespec now{};
    sigtimedwait(&brokenPipe, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return failure;
#endif
}

}  // namespace

void holdStandardStreams() noexcept {
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this one: those below are open by now.
    const int held = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (held >= 0 && held != stream) {
      ::dup2(held, stream);
      ::close(held);
    }
  }
}

void writeStandardError(std::string_view text) noexcept { writeWithoutSignal(STDERR_FILENO, text); }

int writeStandardOutput(std::string_view text) noexcept {
  if (std::fflush(stdout) != 0) {
    const int failure = errno;
    std::clearerr(stdout);
    return failure;
  }
  return writeAll(STDOUT_FILENO, text);
}

}  // namespace base
