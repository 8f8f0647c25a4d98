#include "tessaline/console/prompt.h"

// libedit's readline interface.
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <editline/readline.h>
#include <fmt/format.h>
#include <stdio.h>  // NOLINT: editline/readline.h needs FILE first.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "base/async.h"
#include "base/log.h"
#include "tessaline/console/questions.h"
#include "tessaline/console/terminal.h"
#include "tessaline/console/toolbar.h"

namespace tessaline::console {

namespace {

constexpr int kHistoryLines = 5000;
constexpr Duration kToolbarRefresh = 1s;

class Prompt;

// libedit calls back through plain functions without a context: this is the one prompt it
// serves. Set only while runPrompt() runs.
Prompt* active = nullptr;

int completeCommand(int count, int key);

class Prompt {
 public:
  Prompt(Console& console, Executor executor)
      : console_(console), executor_(executor), loopThread_(std::this_thread::get_id()) {}

  // --- Lines from libedit

  void take(char* line) {
    if (!line) {
      endOfInput_ = true;
    } else {
      lines_.emplace_back(line);
      std::free(line);
    }
  }

  std::optional<std::string> nextLine() {
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }
  bool endOfInput() const { return endOfInput_; }

  // --- Editing

  void install() {
    shownPrompt_ = promptText();
    rl_callback_handler_install(shownPrompt_.c_str(), [](char* line) { active->take(line); });
    // Installing sets libedit up afresh, key bindings too.
    rl_add_defun("complete-command", completeCommand, '\t');
    installed_ = true;
  }
  void remove() {
    if (!installed_) return;
    rl_callback_handler_remove();
    installed_ = false;
  }

  // The prompt always says which gateway is in use.
  std::string promptText() const {
    const auto& state = console_.state();
    std::string label = state.ib.originLabel();
    if (!state.connected()) label += " offline";
    return fmt::format("{}> ", label);
  }

  // A connection lost or found while the trader types shows in the prompt at once.
  void refreshPromptText() {
    if (!installed_) return;
    std::string prompt = promptText();
    if (prompt == shownPrompt_) return;
    shownPrompt_ = std::move(prompt);
    rl_set_prompt(shownPrompt_.c_str());
    writeTerminal("\r\033[K");
    rl_forced_update_display();
  }

  // --- Output above the line being typed

  void show(std::string text) {
    if (std::this_thread::get_id() != loopThread_) {
      // Looked up again on the loop: the prompt may be gone by then.
      asio::post(executor_, [text = std::move(text)]() mutable {
        if (active) active->show(std::move(text));
      });
      return;
    }
    if (!text.ends_with('\n')) text += '\n';
    if (!installed_) {
      writeTerminal(text);
      return;
    }
    writeTerminal("\r\033[K");
    writeTerminal(text);
    rl_forced_update_display();
  }

  // --- The toolbar in the last lines of the screen, outside the scrolling region

  void drawToolbar() {
    const TerminalSize size = terminalSize();
    ToolbarLook look;
    look.width = static_cast<std::size_t>(std::max(size.columns - 1, 10));
    look.maxLines = static_cast<std::size_t>(std::clamp(size.rows / 3, 1, 12));
    look.color = colorWanted();
    look.style = console_.state().toolbarStyle;
    const auto lines = toolbarLines(console_.state(), look);
    const int count = static_cast<int>(lines.size());

    // A terminal that changes its height moves the lines itself and may leave the cursor among
    // the toolbar's, below the scrolling region, where nothing written would be seen: then the
    // whole toolbar's height is made again above the cursor, over the whole screen.
    const bool resized = rows_ != 0 && size.rows != rows_;
    std::string out;
    if (resized) out += "\0337\033[r\0338";
    if (count > reserved_ || size.rows != rows_) {
      // Scroll what is on screen up first, so the cursor stays above the toolbar.
      const int grow = resized ? count : std::max(count - reserved_, 0);
      out += std::string(static_cast<std::size_t>(grow), '\n');
      if (grow > 0) out += fmt::format("\033[{}A", grow);
    }
    out += "\0337";
    if (count != reserved_ || size.rows != rows_) {
      out += fmt::format("\033[1;{}r", std::max(size.rows - count, 1));
      for (int row = std::max(size.rows - reserved_, 1); row <= size.rows; ++row) {
        out += fmt::format("\033[{};1H\033[2K", row);
      }
      reserved_ = count;
      rows_ = size.rows;
    }
    for (int at = 0; at < count; ++at) {
      out += fmt::format("\033[{};1H\033[2K{}", size.rows - count + 1 + at,
                         lines[static_cast<std::size_t>(at)]);
    }
    out += "\0338";
    writeTerminal(out);
  }

  void clearToolbar() {
    if (reserved_ == 0) return;
    std::string out = "\0337\033[r";
    for (int row = std::max(rows_ - reserved_ + 1, 1); row <= rows_; ++row) {
      out += fmt::format("\033[{};1H\033[2K", row);
    }
    out += "\0338";
    writeTerminal(out);
    reserved_ = 0;
  }

  Console& console() { return console_; }

 private:
  Console& console_;
  Executor executor_;
  std::thread::id loopThread_;
  std::deque<std::string> lines_;
  bool endOfInput_ = false;
  bool installed_ = false;
  std::string shownPrompt_;
  int reserved_ = 0;
  int rows_ = 0;
};

// Log lines and plain output go above the line being typed, never into it.
class PromptSink final : public log::Sink {
 public:
  void write(const log::Entry& entry) override {
    if (active) active->show(entry.line());
  }
  void print(std::string_view text) override {
    if (active) active->show(std::string(text));
  }
};

// Tab completes the command word from the names of the table. It is done here rather than by
// libedit's own completer, which redraws the line out of place in callback mode.
std::vector<std::string>* completionNames = nullptr;

int completeCommand(int /*count*/, int /*key*/) {
  if (!completionNames || !active) return 0;
  const std::string_view typed(rl_line_buffer, static_cast<std::size_t>(rl_point));
  if (typed.find_first_of(kWhiteSpace) != std::string_view::npos) return 0;
  std::vector<std::string_view> matches;
  for (const std::string& name : *completionNames) {
    if (name.starts_with(typed)) matches.push_back(name);
  }
  if (matches.empty()) return 0;
  // What every match shares beyond what is typed goes in; a sole match gets its blank too.
  std::string_view common = matches.front();
  for (const std::string_view match : matches) {
    std::size_t same = 0;
    while (same < common.size() && same < match.size() && common[same] == match[same]) ++same;
    common = common.substr(0, same);
  }
  std::string insert(common.substr(typed.size()));
  if (matches.size() == 1) insert += ' ';
  if (insert.empty()) {
    active->show(join(matches, "  "));
    return 0;
  }
  rl_insert_text(insert.c_str());
  writeTerminal("\r\033[K");
  rl_forced_update_display();
  return 0;
}

Task<> refreshToolbar(Prompt* prompt, std::shared_ptr<bool> done) {
  while (!*done) {
    prompt->drawToolbar();
    prompt->refreshPromptText();
    co_await sleep(kToolbarRefresh);
  }
}

Task<> followResizes(Prompt* prompt, std::shared_ptr<bool> done) {
  asio::signal_set resizes(co_await currentExecutor, SIGWINCH);
  while (!*done) {
    co_await resizes.async_wait(asio::use_awaitable);
    rl_resize_terminal();
    prompt->drawToolbar();
  }
}

Task<> clearOnInterrupt(Prompt* prompt, std::shared_ptr<bool> done) {
  asio::signal_set interrupts(co_await currentExecutor, SIGINT);
  while (!*done) {
    co_await interrupts.async_wait(asio::use_awaitable);
    if (prompt->console().busy()) continue;
    // At the prompt Ctrl-C drops the line being typed and starts a fresh one.
    prompt->remove();
    prompt->show("^C");
    prompt->install();
  }
}

}  // namespace

void leavePrompt() {
  if (!active) return;
  active->remove();
  active->clearToolbar();
  active = nullptr;
}

Task<> runPrompt(Console* console, int* exitCode) {
  const Executor executor = co_await currentExecutor;
  Prompt prompt(*console, executor);
  active = &prompt;
  const auto previousSink = log::setSink(std::make_shared<PromptSink>());
  const auto restore = [&] {
    console->state().asker = nullptr;
    prompt.remove();
    prompt.clearToolbar();
    log::setSink(previousSink);
    active = nullptr;
    completionNames = nullptr;
  };

  try {
    co_await console->start();
  } catch (const std::exception& failure) {
    rethrowIfCancelled(failure);
    restore();
    fmt::print(stderr, "tessaline: {}\n", failure.what());
    *exitCode = 1;
    co_return;
  }

  std::vector<std::string> names;
  for (const auto& [category, group] : console->table()) {
    for (const auto& [name, cls] : group) names.push_back(name);
  }
  std::ranges::sort(names);
  completionNames = &names;
  // The order pickers ask here while their command runs and the prompt is put away.
  console->state().asker = terminalAsker(executor);
  rl_catch_signals = 0;
  rl_catch_sigwinch = 0;

  const Path historyFile = console->options().home / "history";
  using_history();
  stifle_history(kHistoryLines);
  read_history(historyFile.c_str());

  const auto done = std::make_shared<bool>(false);
  const Job toolbar = spawn(executor, refreshToolbar(&prompt, done));
  const Job resizes = spawn(executor, followResizes(&prompt, done));
  const Job interrupts = spawn(executor, clearOnInterrupt(&prompt, done));
  asio::posix::stream_descriptor input(executor, ::dup(STDIN_FILENO));

  std::exception_ptr failure;
  try {
    // The toolbar takes its lines before the first prompt is drawn: making room for it later
    // moves the line that libedit believes it owns.
    prompt.drawToolbar();
    prompt.install();
    while (!prompt.endOfInput() && !console->state().exiting) {
      co_await input.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
      rl_callback_read_char();
      while (auto line = prompt.nextLine()) {
        if (!trim(*line).empty()) {
          add_history(line->c_str());
          write_history(historyFile.c_str());
          ::chmod(historyFile.c_str(), 0600);
        }
        // The terminal is the command's while it runs: Ctrl-C reaches it as a signal.
        prompt.remove();
        co_await console->runLine(std::move(*line));
        prompt.drawToolbar();
        prompt.install();
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  *done = true;
  toolbar.cancel();
  resizes.cancel();
  interrupts.cancel();
  restore();
  writeTerminal("\n");
  if (failure && !isCancellation(failure)) std::rethrow_exception(failure);
}

}  // namespace tessaline::console
