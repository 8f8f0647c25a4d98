/*
 * Forks a child joined to its parent by a socket pair, then tracks it until it has been reaped.
 * The child stays inside runChild() and never returns to the caller's code, while the parent holds
 * the other end in a WorkerProcess. alive(), join() and release() all learn of the end through
 * reap(), which records it once in status_; a set status_ means the pid must no longer be
 * signalled.
 */
#include "halvo/launcher.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#else
#include <pthread.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "base/error.h"

namespace halvo {

namespace {

/// The process name that tools such as ps and top show, where the system has one.
void setProcessName(const std::string& name) {
#ifdef __linux__
  ::prctl(PR_SET_NAME, name.substr(0, 15).c_str());
#else
  ::pthread_setname_np(name.c_str());
#endif
}

/// A child should not outlive the program that started it.
void endWithParent() {
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
}

/// Writing to a closed socket fails with EPIPE instead of killing the process.
void refuseSigpipe([[maybe_unused]] int socket) {
#ifdef SO_NOSIGPIPE
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
// Without the send flag, the socket option set in refuseSigpipe() does this work where it exists.
constexpr int kSendFlags = 0;
#endif

[[noreturn]] void runChild(const std::string& name, const WorkerProcess::Body& body, int channel,
                           std::span<const int> closeInChild) {
  int status = 1;
  try {
    // Inherited copies would keep those channels open here, so their other ends would see no end
    // of file when the parent closes them.
    for (const int fd : closeInChild) ::close(fd);
    setProcessName(name);
    endWithParent();
    status = body(channel);
  } catch (...) {
    status = 1;
  }
  // _exit() does not flush stdio, so the child's own buffered output would be lost without this.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

WorkerProcess WorkerProcess::launch(std::string name, Body body,
                                    std::span<const int> closeInChild) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) throwErrno("socketpair");
  refuseSigpipe(pair[0]);
  refuseSigpipe(pair[1]);
  // Whatever is buffered would otherwise be written twice, once by each process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    // close() may overwrite errno, which has to still describe the fork failure when throwErrno()
    // runs.
    const int saved = errno;
    ::close(pair[0]);
    ::close(pair[1]);
    errno = saved;
    throwErrno("fork");
  }
  if (pid == 0) {
    ::close(pair[0]);
    runChild(name, body, pair[1], closeInChild);
  }
  ::close(pair[1]);
  return WorkerProcess(std::move(name), pid, pair[0]);
}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : name_(std::move(other.name_)),
      pid_(std::exchange(other.pid_, -1)),
      channel_(std::exchange(other.channel_, -1)),
      status_(other.status_),
      signal_(other.signal_) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
  if (this != &other) {
    // The child held until now is killed and reaped first; overwriting its pid and channel would
    // leave it running and leak the descriptor.
    release();
    name_ = std::move(other.name_);
    pid_ = std::exchange(other.pid_, -1);
    channel_ = std::exchange(other.channel_, -1);
    status_ = other.status_;
    signal_ = other.signal_;
  }
  return *this;
}

WorkerProcess::~WorkerProcess() { release(); }

void WorkerProcess::release() {
  if (channel_ >= 0) ::close(std::exchange(channel_, -1));
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    reap(true);
  }
  pid_ = -1;
}

// Returns false only when a non-blocking check finds the child still running. Exit status 3 is
// stored as 3; death by signal 9 stores signal_ 9 and status_ 137, which exitCode() reports as -9.
bool WorkerProcess::reap(bool block) {
  if (status_) return true;
  int raw = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return false;
  if (result < 0) {
    status_ = -1;  // Reaped elsewhere: it is gone all the same.
  } else {
    if (WIFSIGNALED(raw)) signal_ = WTERMSIG(raw);
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  return true;
}

bool WorkerProcess::alive() { return pid_ > 0 && !reap(false); }

bool WorkerProcess::join(std::optional<Duration> limit) {
  if (pid_ <= 0) return true;
  if (!limit) return reap(true);
  const auto deadline = std::chrono::steady_clock::now() + *limit;
  // The child is checked before the deadline, so even a zero limit notices one that has already
  // ended.
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void WorkerProcess::terminate() {
  // Once reaped, the pid may belong to an unrelated process. The child is only signalled here;
  // join() collects it.
  if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
}

void WorkerProcess::sendAll(int channel, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(channel, bytes.data(), bytes.size(), kSendFlags);
    if (sent < 0) {
      if (errno == EINTR) continue;
      throwErrno("send");
    }
    // send() may take only part: if 4 of 10 bytes go out, the loop continues with the remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace halvo
