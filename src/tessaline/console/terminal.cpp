#include "tessaline/console/terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
std::array<struct sigaction, kFatal.size()> before{};
// The signals counted, each with its count and the handler it was found with.
struct Counted {
  int number;
  std::atomic<unsigned> count{0};
  struct sigaction found{};
  bool installed = false;
};
std::array<Counted, 2> counted = {Counted{SIGINT}, Counted{SIGWINCH}};

void putRight(int number) {
  if (const std::size_t size = leavingSize.load(); size > 0) {
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, leaving.data(), size);
  }
  if (foundKept.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &found);
  // The signal goes on to the handler that was there before (the default, or a sanitizer's),
  // once this one returns.
  for (std::size_t at = 0; at < kFatal.size(); ++at) {
    if (kFatal[at] == number) ::sigaction(number, &before[at], nullptr);
  }
  ::raise(number);
}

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
    if (signal.installed) continue;
    struct sigaction action{};
    action.sa_sigaction = countSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigfillset(&action.sa_mask);
    if (::sigaction(signal.number, &action, &signal.found) != 0) continue;
    const struct sigaction& found = signal.found;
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

TerminalSize terminalSize() {
  winsize size{};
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
  if (!chosen || std::strcmp(chosen, "C") == 0 || std::strcmp(chosen, "POSIX") == 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

void keepTextLocale() {
  if (MB_CUR_MAX == 1) useEnvironmentLocale();
}

void writeTerminal(std::string_view bytes) {
  std::fflush(stdout);
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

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
  leavingSize = 0;
  const std::size_t size = std::min(bytes.size(), kLeavingSpace);
  std::memcpy(leaving.data(), bytes.data(), size);
  leavingSize = size;
}

}  // namespace tessaline::console
