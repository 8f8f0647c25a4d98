/*
 * Opens raw client sockets, checks whether the far end has hung up, and moves the process's soft
 * descriptor limit up or down. connectTo and DescriptorLimit's constructor throw on failure, while
 * allowDescriptors returns false.
 */
#include "support/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/error.h"

namespace support {

FileDescriptor connectTo(std::uint16_t port) {
  FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) throwErrno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throwErrno("connect");
  }
  return socket;
}

bool hungUp(const FileDescriptor& socket) {
  char bytes[512];
  for (;;) {
    const auto got = ::recv(socket.get(), bytes, sizeof bytes, MSG_DONTWAIT);
    if (got > 0) continue;
    // When the connection is open but nothing is left to read, recv fails at once with EAGAIN,
    // which gives false.
    return got == 0 || errno == ECONNRESET;
  }
}

bool allowDescriptors(rlim_t count) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= count) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < count) return false;
  // Only the soft limit changes; the hard one is passed back as read.
  limit.rlim_cur = count;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

DescriptorLimit::DescriptorLimit(int more) {
  if (::getrlimit(RLIMIT_NOFILE, &before_) != 0) throwErrno("getrlimit");
  // A new descriptor takes the lowest free number, and the limit is on numbers: stop after the
  // `more`th free one.
  int free = 0;
  // With 0, 1, 2 and 5 open and `more` 2, the free numbers are 3 and 4, so the limit becomes 5.
  // Descriptor 5 stays open although the limit no longer covers it.
  int descriptor = 0;
  for (; free < more; ++descriptor) free += ::fcntl(descriptor, F_GETFD) == -1 ? 1 : 0;
  rlimit tight = before_;
  tight.rlim_cur = static_cast<rlim_t>(descriptor);
  if (::setrlimit(RLIMIT_NOFILE, &tight) != 0) throwErrno("setrlimit");
}

DescriptorLimit::~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }

}  // namespace support
