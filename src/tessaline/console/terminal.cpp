/*
 * Carries the console's output to its terminal and puts the terminal right when a signal kills the
 * program. Output is written directly with waiting until startTerminalOutput() makes the `output`
 * queue, which the loop then empties as the terminal takes bytes, until finishTerminalOutput()
 * drains and removes it. The line editor's stream feeds the same path and is flushed before other
 * bytes are queued, so that order holds. The signal handlers work only on state prepared
 * beforehand in process-wide variables. The rest reads input, size, colours and locale.
 */
#include "tessaline/console/terminal.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/files.h"

namespace tessaline::console {

namespace {

// What the signal handlers need, kept where they can reach it without allocating. These are
// the process's, as the terminal is.
constexpr std::size_t kLeavingSpace = 8192;
std::array<char, kLeavingSpace> leaving{};
std::atomic<std::size_t> leavingSize{0};
termios found{};
std::atomic<bool> foundKept{false};
constexpr std::array kFatal = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Parallel to kFatal: before[i] is the action that kFatal[i] had.
std::array<struct sigaction, kFatal.size()> before{};
// The signals counted, each with its count and the handler it was found with.
struct Counted {
  int number;
  std::atomic<unsigned> count{0};
  struct sigaction found{};
  bool installed = false;
};
// interruptsCounted() and resizesCounted() read these by position, so the order matters.
std::array<Counted, 2> counted = {Counted{SIGINT}, Counted{SIGWINCH}};

void putRight(int number) {
  if (const std::size_t size = leavingSize.load(); size > 0) {
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, leaving.data(), size);
  }
  // What was typed or pasted for the console and not read is not the shell's to run.
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  if (foundKept.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &found);
  // The signal goes on to the handler that was there before (the default, or a sanitizer's),
  // once this one returns.
  for (std::size_t at = 0; at < kFatal.size(); ++at) {
    if (kFatal[at] == number) ::sigaction(number, &before[at], nullptr);
  }
  ::raise(number);
}

// Counts before it calls the handler that was found, so the count is already up when the loop
// hears of the signal. SA_SIGINFO tells which of the two handler forms was stored.
void countSignal(int number, siginfo_t* info, void* context) {
  for (Counted& signal : counted) {
    if (signal.number != number) continue;
    signal.count.fetch_add(1);
    if ((signal.found.sa_flags & SA_SIGINFO) != 0) {
      signal.found.sa_sigaction(number, info, context);
    } else {
      signal.found.sa_handler(number);
    }
  }
}

}  // namespace

void countSignals() {
  for (Counted& signal : counted) {
    // A second installation would save countSignal as the handler found, and it would then call
    // itself without end.
    if (signal.installed) continue;
    struct sigaction action{};
    action.sa_sigaction = countSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&action.sa_mask);
    if (::sigaction(signal.number, &action, &signal.found) != 0) continue;
    const struct sigaction& found = signal.found;
    // The default and ignore actions are markers, not functions that countSignal could call, so
    // the signal gets them back. The loop must therefore have its handlers in place before this
    // runs.
    const bool handled = (found.sa_flags & SA_SIGINFO) != 0
                             ? found.sa_sigaction != nullptr
                             : found.sa_handler != SIG_DFL && found.sa_handler != SIG_IGN;
    if (handled) {
      signal.installed = true;
    } else {
      ::sigaction(signal.number, &found, nullptr);
    }
  }
}

void stopCountingSignals() {
  for (Counted& signal : counted) {
    if (signal.installed) ::sigaction(signal.number, &signal.found, nullptr);
    signal.installed = false;
  }
}

unsigned interruptsCounted() { return counted[0].count.load(); }
unsigned resizesCounted() { return counted[1].count.load(); }

long readInput(int fd, char* into, std::size_t most, bool sized) {
  if (sized) {
    int held = 0;
    // With 5 bytes held and room for 64, the read asks for 5. With none held, it goes ahead only
    // if poll reports a hang-up or error, which read() then tells at once. If the ioctl fails, the
    // read is a plain one.
    if (::ioctl(fd, FIONREAD, &held) == 0) {
      // Nothing held: a read would wait, unless the terminal has gone, which poll tells.
      if (held <= 0) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0 || (ready.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) {
          errno = EAGAIN;
          return -1;
        }
      } else {
        most = std::min(most, static_cast<std::size_t>(held));
      }
    }
  }
  return ::read(fd, into, most);
}

TerminalSize terminalSize() {
  winsize size{};
  // A terminal may answer with zero rows or columns when its size was never set; that counts as
  // unknown.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return {};
  }
  return {size.ws_row, size.ws_col};
}

bool colorWanted() {
  if (const auto noColor = environmentValue("NO_COLOR"); noColor && !noColor->empty()) {
    return false;
  }
  return cursorAddressable() && terminalColors() > 0;
}

void useEnvironmentLocale() {
  const char* chosen = std::setlocale(LC_CTYPE, "");
  // Null means that the environment names a locale the system cannot load; it gets the same
  // fallback.
  if (!chosen || std::strcmp(chosen, "C") == 0 || std::strcmp(chosen, "POSIX") == 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

void keepTextLocale() {
  if (MB_CUR_MAX == 1) useEnvironmentLocale();
}

namespace {

void writeWaiting(std::string_view bytes, int fd) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    // Standard output can be non-blocking, as that flag is shared with whoever else holds the open
    // terminal; a full terminal is then waited for. On other errors the rest is dropped.
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The terminal's output between startTerminalOutput() and finishTerminalOutput(), on the loop.
struct Output {
  FileDescriptor fd;
  asio::posix::stream_descriptor writable;
  // What waits, from `sent` on; what lies from `gate` on is held back.
  std::string queued;
  // Bytes before `sent` are already written and stay until compact(), so that a short write need
  // not move the whole queue. `sent` never passes the gate.
  std::size_t sent = 0;
  std::optional<std::size_t> gate;
  bool waiting = false;

  Output(Executor executor, FileDescriptor own, int waitOn)
      : fd(std::move(own)), writable(executor, waitOn) {}

  // Writes what the terminal takes now; gives false when it took nothing more.
  bool writeSome() {
    while (sent < limit()) {
      const ssize_t written = ::write(fd.get(), queued.data() + sent, limit() - sent);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // Moves the rest only once over half is written: with 60 of 100 bytes sent, 40 move; with
        // 30 sent, none do. A false return leaves errno for the caller, who tells a full terminal
        // from one that has gone.
        if (sent > queued.size() / 2) compact();
        return false;
      }
      sent += static_cast<std::size_t>(written);
    }
    compact();
    return true;
  }

  // Where writing stops for now.
  std::size_t limit() const { return gate ? *gate : queued.size(); }

  void compact() {
    queued.erase(0, sent);
    // The gate is an offset into the queue and shifts with it: sent 60 and gate 80 become 0 and
    // 20.
    if (gate) *gate -= sent;
    sent = 0;
  }

  // Held-back bytes count as well, so this can be false while nothing may be written.
  bool empty() const { return sent == queued.size(); }

  // A terminal that has gone takes nothing more.
  void dropAll() {
    queued.clear();
    sent = 0;
    gate.reset();
  }

  void open() {
    gate.reset();
    writeSome();
    waitForRoom();
  }

  void add(std::string_view bytes) {
    // Past the bound the terminal is waited for, so that no output is lost.
    while (queued.size() - sent + bytes.size() > kMostQueuedOutput && !empty()) {
      // True means all up to the gate is written. What remains is held back, and waiting for the
      // terminal would not shrink it.
      if (writeSome()) break;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        dropAll();
        return;
      }
      pollfd ready{fd.get(), POLLOUT, 0};
      ::poll(&ready, 1, -1);
    }
    queued.append(bytes);
    if (gate && queued.size() - *gate > kMostHeldBack) gate.reset();
    if (!writeSome() && errno != EAGAIN && errno != EWOULDBLOCK) {
      dropAll();
      return;
    }
    waitForRoom();
  }

  void waitForRoom() {
    // One wait at a time, and none when only held-back bytes remain: a terminal with room would
    // end such a wait at once, again and again.
    if (sent >= limit() || waiting) return;
    waiting = true;
    writable.async_wait(asio::posix::stream_descriptor::wait_write,
                        [this](const boost::system::error_code& failed) {
                          // Cancelled: this output is being taken down.
                          if (failed) return;
                          waiting = false;
                          if (!writeSome() && errno != EAGAIN && errno != EWOULDBLOCK) dropAll();
                          waitForRoom();
                        });
  }
};

// Null outside startTerminalOutput() and finishTerminalOutput(); the writers choose their path by
// it.
std::unique_ptr<Output> output;

ssize_t writeToStream(void* /*cookie*/, const char* bytes, std::size_t size) {
  if (output) {
    output->add(std::string_view(bytes, size));
  } else {
    writeWaiting(std::string_view(bytes, size), STDOUT_FILENO);
  }
  // Reports all bytes as taken even if they were dropped, so that the stream never enters its
  // error state.
  return static_cast<ssize_t>(size);
}

std::FILE* stream = nullptr;

}  // namespace

std::FILE* terminalStream() {
  if (!stream) {
    cookie_io_functions_t functions{};
    functions.write = writeToStream;
    stream = ::fopencookie(nullptr, "w", functions);
    // `stream` stays null here, so the next call tries again.
    if (!stream) return stdout;
  }
  return stream;
}

void writeTerminal(std::string_view bytes) {
  std::fflush(stdout);
  if (stream) std::fflush(stream);
  if (output) {
    output->add(bytes);
  } else {
    writeWaiting(bytes, STDOUT_FILENO);
  }
}

std::size_t terminalOutputWaiting() { return output ? output->queued.size() - output->sent : 0; }

void holdBackTerminalOutput() {
  if (!output || output->gate) return;
  // What the line editor wrote before the hold must land before the gate.
  if (stream) std::fflush(stream);
  output->gate = output->queued.size();
}

bool terminalOutputHeldBack() { return output && output->gate; }

void writeTerminalAhead(std::string_view bytes) {
  if (!terminalOutputHeldBack()) {
    writeTerminal(bytes);
    return;
  }
  if (stream) std::fflush(stream);
  output->queued.insert(*output->gate, bytes);
  *output->gate += bytes.size();
}

void releaseTerminalOutput() {
  if (!output || !output->gate) return;
  if (stream) std::fflush(stream);
  output->open();
}

void startTerminalOutput(Executor executor) {
  if (output) return;
  const char* name = ::ttyname(STDOUT_FILENO);
  if (!name) return;
  // Opened anew rather than duplicated: O_NONBLOCK belongs to the open file, and a duplicate would
  // share it with the shell's standard output.
  FileDescriptor own(::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!own) return;
  // The stream descriptor closes the descriptor it is given, so it gets its own; both share the
  // non-blocking open file. Any failure up to here leaves output on the direct path.
  const int waitOn = ::fcntl(own.get(), F_DUPFD_CLOEXEC, 0);
  if (waitOn < 0) return;
  std::fflush(stdout);
  output = std::make_unique<Output>(executor, std::move(own), waitOn);
}

void finishTerminalOutput() {
  // Drains while the queue still exists, since the stream's flush goes into it. What the terminal
  // has not taken after that is lost.
  drainTerminalOutput();
  output.reset();
}

void drainTerminalOutput() {
  if (!output) return;
  if (stream) std::fflush(stream);
  // Without this, writing would stop at the gate and the held-back bytes would never go.
  output->gate.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!output->empty() && std::chrono::steady_clock::now() < until) {
    if (output->writeSome()) break;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    // Waits in steps of 100 ms, so that the one-second limit is checked even if the terminal takes
    // nothing.
    pollfd ready{output->fd.get(), POLLOUT, 0};
    ::poll(&ready, 1, 100);
  }
}

// Call this once, before the terminal's modes are changed. A second call would save putRight as
// the earlier handler, and a fatal signal would return to it without end. `foundKept` is set only
// after `found` is filled; without a terminal on standard input no modes are put back.
void guardTerminal() {
  if (::tcgetattr(STDIN_FILENO, &found) == 0) foundKept = true;
  struct sigaction action{};
  action.sa_handler = putRight;
  sigemptyset(&action.sa_mask);
  for (std::size_t at = 0; at < kFatal.size(); ++at) {
    ::sigaction(kFatal[at], &action, &before[at]);
  }
}

void setLeavingText(std::string_view bytes) {
  // The size is zero while the bytes change, so a signal in the middle writes nothing rather than
  // a mix of old and new. Text past kLeavingSpace is cut off.
  leavingSize = 0;
  const std::size_t size = std::min(bytes.size(), kLeavingSpace);
  std::memcpy(leaving.data(), bytes.data(), size);
  leavingSize = size;
}

}  // namespace tessaline::console
