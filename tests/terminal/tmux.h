// A real terminal for tests: a tmux server of the test's own (a private socket, never the
// user's), one pane of a fixed size running a command, keys typed and text pasted into it, and
// its screen and cursor read back. Waits poll the pane and end at a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/prelude.h"
#include "support/sandbox.h"

namespace support {

struct Cursor {
  int x = 0;
  int y = 0;
};

class Tmux {
 public:
  /// Starts the server and the pane, `columns` by `rows`, running `command` through sh. A pane
  /// whose command has ended stays, to be read. Throws when tmux cannot be run.
  Tmux(const std::string& command, int columns, int rows);
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;
  ~Tmux();

  /// Runs a tmux command on this server; gives its standard output, throws when it fails.
  std::string tmux(std::vector<std::string> arguments) const;

  /// Keys by tmux's names ("Enter", "C-c", "Left"), one after the other.
  void keys(const std::vector<std::string>& names) const;
  /// Text typed as it stands.
  void type(std::string_view text) const;
  /// Text pasted at once; `bracketed` wraps it in the paste marks when the program asked for
  /// them. Line ends go in as carriage returns, as a terminal pastes them.
  void paste(std::string_view text, bool bracketed = false) const;
  void resize(int columns, int rows) const;

  /// The rows on the screen, trailing blanks cut.
  std::vector<std::string> screen() const;
  /// The whole text of the pane, scrolled-off rows too, wrapped rows joined.
  std::string everything() const;
  Cursor cursor() const;
  /// The screen's row under the cursor.
  std::string cursorRow() const;
  /// A tmux format of the pane, such as "#{pane_pid}".
  std::string format(const std::string& text) const;

  /// Polls every few milliseconds until `ready` holds; false at the deadline.
  static bool waitUntil(const std::function<bool()>& ready,
                        std::chrono::milliseconds most = std::chrono::seconds(30));

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string socket_;
  std::string socketPath_;
};

/// Runs a program and gives its standard output; `status` gets its exit status.
std::string runProgram(const std::vector<std::string>& arguments, int* status = nullptr);

/// Quotes a word for sh.
std::string shellQuote(std::string_view word);

}  // namespace support
