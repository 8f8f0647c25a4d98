/*
 * Drives a private tmux server by running the tmux client once per request and reading what it
 * prints. Requests go through Tmux::tmux, which adds the server's socket name, calls runProgram
 * and turns a nonzero status into an exception. The constructor must start the server and its
 * session "t" first, since the other methods target that session. The destructor calls runProgram
 * directly, so a failing kill-server cannot throw.
 */
#include "terminal/tmux.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/text.h"

namespace support {

std::string runProgram(const std::vector<std::string>& arguments, int* status) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  // posix_spawnp wants mutable pointers; these borrow from `arguments`, which outlives the call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  if (failed == 0) {
    char chunk[65536];
    ssize_t got = 0;
    // Output is drained before waitpid, since a child filling the pipe would otherwise block and
    // never exit. End of file comes only once the write ends are closed, hence the parent closing
    // its own first.
    while ((got = ::read(out[0], chunk, sizeof chunk)) > 0) {
      output.append(chunk, static_cast<std::size_t>(got));
    }
  }
  ::close(out[0]);
  // Reported when the spawn itself fails, as a shell does for a command it cannot find.
  int code = 127;
  if (failed == 0) {
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // A death by signal follows the shell's convention too: SIGKILL, signal 9, gives 137.
    code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  if (status) *status = code;
  return output;
}

// Inside single quotes sh takes every character literally except the quote itself, so that one
// closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty word
// becomes '' and still counts as an argument.
std::string shellQuote(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

namespace {

// Combined with the process id in the socket name, this keeps several Tmux objects in one process
// on separate servers.
std::atomic<int> servers{0};

}  // namespace

Tmux::Tmux(const std::string& command, int columns, int rows)
    : socket_(fmt::format("tessaline-test-{}-{}", ::getpid(), servers++)) {
  // No status line, so that the pane is the whole window; dead panes stay to be read.
  const Path config = dir_.write("tmux.conf",
                                 "set -g status off\n"
                                 "set -g remain-on-exit on\n"
                                 "set -g history-limit 200000\n"
                                 "set -g escape-time 0\n");
  // The config is read when the server starts, so this first command has to carry it. -d starts
  // the session without attaching a terminal.
  tmux({"-f", config.string(), "new-session", "-d", "-s", "t", "-x", std::to_string(columns), "-y",
        std::to_string(rows), command});
  // Asked for while the server is alive, because the destructor needs the path after killing it.
  socketPath_ = format("#{socket_path}");
}

Tmux::~Tmux() {
  int ignored = 0;
  runProgram({"tmux", "-L", socket_, "kill-server"}, &ignored);
  // The server leaves its socket behind.
  std::error_code kept;
  if (!socketPath_.empty()) std::filesystem::remove(socketPath_, kept);
}

std::string Tmux::tmux(std::vector<std::string> arguments) const {
  // -u: the pane's text is UTF-8, whatever the test's own locale.
  arguments.insert(arguments.begin(), {"tmux", "-u", "-L", socket_});
  int status = 0;
  std::string output = runProgram(arguments, &status);
  if (status != 0) {
    throw std::runtime_error(fmt::format("{} failed with status {}", join(arguments, " "), status));
  }
  return output;
}

void Tmux::keys(const std::vector<std::string>& names) const {
  std::vector<std::string> arguments = {"send-keys", "-t", "t"};
  arguments.insert(arguments.end(), names.begin(), names.end());
  tmux(arguments);
}

// -l stops tmux from reading the text as key names, so "Enter" arrives as five letters.
void Tmux::type(std::string_view text) const {
  tmux({"send-keys", "-t", "t", "-l", std::string(text)});
}

void Tmux::paste(std::string_view text, bool bracketed) const {
  const Path file = dir_.write("paste", text);
  tmux({"load-buffer", "-b", "paste", file.string()});
  std::vector<std::string> arguments = {"paste-buffer", "-d", "-b", "paste", "-t", "t"};
  if (bracketed) arguments.push_back("-p");
  tmux(arguments);
}

void Tmux::resize(int columns, int rows) const {
  tmux({"resize-window", "-t", "t", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

std::vector<std::string> Tmux::screen() const {
  std::vector<std::string> rows;
  for (std::string row : split(tmux({"capture-pane", "-p", "-t", "t"}), "\n")) {
    // For an all-blank row the search gives npos, and adding 1 wraps to 0, so the whole row is
    // erased.
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(std::move(row));
  }
  if (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::string Tmux::everything() const {
  return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"});
}

Cursor Tmux::cursor() const {
  const auto words = splitWords(format("#{cursor_x} #{cursor_y}"));
  return {std::stoi(words.at(0)), std::stoi(words.at(1))};
}

std::string Tmux::cursorRow() const {
  const auto rows = screen();
  const auto y = static_cast<std::size_t>(cursor().y);
  // screen() may have dropped an empty last row, so a cursor beyond the list gives an empty
  // string.
  return y < rows.size() ? rows[y] : std::string();
}

std::string Tmux::format(const std::string& text) const {
  return std::string(trim(tmux({"display-message", "-p", "-t", "t", text})));
}

// The condition is tested before the clock, so even a zero limit gets one check, and a sleep that
// crosses the deadline is followed by a last one.
bool Tmux::waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds most) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace support
