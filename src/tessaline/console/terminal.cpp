#include "tessaline/console/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "base/files.h"

namespace tessaline::console {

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
  return environmentOr("TERM", "dumb") != "dumb";
}

void writeTerminal(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace tessaline::console
