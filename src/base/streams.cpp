#include "base/streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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

void writeStandardError(std::string_view text) noexcept { writeAll(STDERR_FILENO, text); }

int writeStandardOutput(std::string_view text) noexcept {
  if (std::fflush(stdout) != 0) {
    const int failure = errno;
    std::clearerr(stdout);
    return failure;
  }
  return writeAll(STDOUT_FILENO, text);
}

}  // namespace base
