#include "tessaline/console/prompt.h"

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "base/async.h"
#include "base/log.h"
#include "base/streams.h"
#include "tessaline/console/history.h"
#include "tessaline/console/lineeditor.h"
#include "tessaline/console/questions.h"
#include "tessaline/console/terminal.h"
#include "tessaline/console/toolbar.h"

namespace tessaline::console {

namespace {

constexpr Duration kToolbarRefresh = 1s;
// How long after the last resize the screen is left to the terminal. A terminal may resize its
// screen ahead of telling the program (tmux by up to a quarter of a second during a storm of
// resizes), and what is written between the two lands on a screen of another size: a toolbar
// drawn over lines of output, a scroll of the whole screen that carries it into the scrollback.
constexpr Duration kSettle = 400ms;
// Output held meanwhile beyond this much is written all the same.
constexpr std::size_t kMostHeld = std::size_t{1} << 20;
// Output beyond this much, or any while the terminal is behind, is written with the toolbar
// taken down, and the toolbar comes back once the terminal has taken it all and been quiet for
// as long as a resize takes to settle, which outlasts the terminal's delay in telling of one made
// as the output ended. Output still on its way when the terminal resizes its screen is laid out
// on the new one, where rows drawn for the old (the toolbar's) stand among it and scroll with it
// into the scrollback, glued to its lines; and the terminal resets the scrolling region as it
// resizes, so the output scrolls the toolbar's own rows away too. With the toolbar down, what is
// on its way is plain text, which the terminal lays out afresh at any size.
constexpr std::size_t kLargeOutput = std::size_t{16} << 10;
constexpr Duration kQuietOutput = kSettle;
constexpr Duration kQuietCheck = 50ms;
// How long the terminal is given to say the size of its screen before the size its device gives
// is taken; one that has left this many questions running unanswered is not asked again until
// it answers one late.
constexpr Duration kAnswerWait = 300ms;
constexpr int kMostUnanswered = 2;
// In a window of fewer rows the toolbar steps aside: they are all the prompt's and the line's.
constexpr int kFewestRowsForToolbar = 4;

class Prompt;

// The start of a row counted up from the screen's last (0), wherever that is: a resize the
// terminal has made and not yet told of leaves the rows a size would name in the middle of the
// screen, over what is written there, where the terminal's own last row is below the line.
std::string fromFoot(int row) {
  return row > 0 ? fmt::format("\033[999;1H\033[{}A", row) : std::string("\033[999;1H");
}

// The rows a toolbar row drawn without wrapping takes once the terminal has laid it out again
// at `columns`: cut into pieces where it is wider.
int rowsAt(std::string_view row, int columns) {
  const auto width = static_cast<int>(toolbarColumns(row));
  return columns > 0 ? std::max(1, (width + columns - 1) / columns) : 1;
}

// Without a home no history is kept; the console has said why.
Path historyFile(const Path& home) { return home.empty() ? Path() : home / "history"; }

// The log sink and leavePrompt() reach the prompt through this. Set only while runPrompt()
// runs.
Prompt* active = nullptr;

class Prompt {
 public:
  Prompt(Console& console, Executor executor, bool addressable)
      : console_(console),
        executor_(executor),
        loopThread_(std::this_thread::get_id()),
        addressable_(addressable),
        color_(colorWanted()),
        editor_(executor, STDIN_FILENO, addressable),
        history_(executor, historyFile(console.options().home)),
        settling_(executor),
        quiet_(executor),
        answerWait_(executor),
        asksSize_(addressable) {}

  LineEditor& editor() { return editor_; }
  History& history() { return history_; }
  Console& console() { return console_; }

  // The prompt always says which gateway is in use.
  std::string promptText() const {
    const auto& state = console_.state();
    std::string label = state.ib.originLabel();
    if (!state.connected()) label += " offline";
    return fmt::format("{}> ", label);
  }

  Task<std::optional<std::string>> readCommand() {
    shownPrompt_ = promptText();
    return editor_.readLine(shownPrompt_);
  }

  // A connection lost or found while the trader types shows in the prompt at once. While a
  // command runs, the line being edited is a picker's answer, with its own prompt.
  void refreshPromptText() {
    if (console_.busy() || !editor_.editing()) return;
    std::string prompt = promptText();
    if (prompt == shownPrompt_) return;
    shownPrompt_ = prompt;
    editor_.setPrompt(std::move(prompt));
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
    noticeResize();
    if (holding_) {
      if (held_.size() + text.size() <= kMostHeld) {
        held_ += text;
        return;
      }
      // What was held goes first, in order.
      text = std::exchange(held_, {}) + text;
    }
    if (largeOutput(text.size())) takeDownForOutput();
    guardOutput();
    editor_.hide();
    writeTerminal(text);
    editor_.show();
  }

  /// The toolbar's rows drawn again as they are now: once a second. While the toolbar stands
  /// they are drawn once the terminal has said its screen is still the size they are for.
  void refreshToolbar() {
    if (!guarding()) {
      drawToolbar(false, true);
      return;
    }
    refreshWanted_ = true;
    guardOutput();
  }

  // --- Output while the toolbar stands

  /// A terminal may resize its screen some time before it tells (tmux by up to a quarter of a
  /// second), and resets its scrolling region as it does: output written meanwhile scrolls the
  /// toolbar's rows up among its lines and into the scrollback, and rows drawn for the toolbar
  /// land over it. So while the toolbar stands, output goes behind a question of the screen's
  /// size, and waits for the answer: where the screen is no longer the size the toolbar was laid
  /// out for, the toolbar is taken down ahead of the output, and the screen laid out again once
  /// the terminal has settled. Output large enough to take the toolbar down asks nothing.
  void guardOutput() {
    if (!guarding() || question_ != 0) return;
    askSize([this] { outputAnswered(); });
    holdBackTerminalOutput();
  }

  // Not while input waits, as a paste's lines do: the answer would come behind it, late. Nor
  // while a paste comes in: a key right behind a paste that has lost its end mark is told from
  // the paste by the quiet around it, which an answer coming just after it would break.
  bool guarding() const {
    return asksSize_ && addressable_ && laidOut_ && reserved_ > 0 && !holding_ &&
           !editor_.pasteComing() && !editor_.inputPending();
  }

  void outputAnswered() {
    const bool refresh = std::exchange(refreshWanted_, false);
    if (laidOut_ && reserved_ > 0 && screenSize() != size_) {
      releaseHeldOutputWithoutToolbar();
      resized();
      return;
    }
    releaseTerminalOutput();
    if (refresh) drawToolbar(false, true);
  }

  // --- Resizes

  /// A resize: the screen, the line and what they read wait until no other has come for a
  /// while, then the rows are laid out afresh at the size the terminal then gives.
  void resized() {
    resizesSeen_ = resizesCounted();
    if (!addressable_) {
      drawToolbar(true);
      return;
    }
    // A question asked before is answered for a screen that may be gone.
    dropQuestion();
    holding_ = true;
    editor_.hold(true);
    settling_.after(kSettle, [this] { settled(); });
  }

  /// A resize whose signal the loop has not yet heard of.
  void noticeResize() {
    if (resizesCounted() != resizesSeen_) resized();
  }

  void settled() {
    if (!holding_) return;
    // A resize whose signal the loop has not yet heard of starts the wait again.
    if (resizesCounted() != resizesSeen_) {
      resized();
      return;
    }
    askSize([this] { layOutSettled(); });
  }

  void layOutSettled() {
    if (!holding_) return;
    if (resizesCounted() != resizesSeen_) {
      resized();
      return;
    }
    holding_ = false;
    // The toolbar, if down, stays down a while longer: the terminal may have resized again.
    if (down_) lastOutput_ = now();
    const std::string held = std::exchange(held_, {});
    if (largeOutput(held.size())) outputComing();
    drawToolbar(true);
    if (!held.empty()) {
      editor_.hide();
      writeTerminal(held);
      editor_.show();
    }
    editor_.hold(false);
  }

  // --- Large output, with the toolbar down

  bool largeOutput(std::size_t bytes) const {
    return addressable_ && bytes + terminalOutputWaiting() > kLargeOutput;
  }

  /// Takes the toolbar down before output that the terminal may still be laying out when it
  /// resizes. While its size is not known (a resize settling), every row below the cursor goes.
  void takeDownForOutput() {
    outputComing();
    if (!laidOut_ || (reserved_ == 0 && !holding_)) return;
    const bool settling = std::exchange(holding_, false);
    drawToolbar(settling);
    holding_ = settling;
  }

  void outputComing() {
    lastOutput_ = now();
    if (std::exchange(down_, true)) return;
    quiet_.after(kQuietCheck, [this] { putBackWhenQuiet(); });
  }

  void putBackWhenQuiet() {
    if (!down_) return;
    if (!stillQuiet()) return;
    askSize([this] {
      if (!down_ || !stillQuiet()) return;
      down_ = false;
      drawToolbar();
    });
  }

  // Whether the terminal has taken all output and been quiet long enough for the toolbar to
  // come back; if not, this is asked again a little later.
  bool stillQuiet() {
    if (terminalOutputWaiting() > 0) lastOutput_ = now();
    if (!holding_ && now() - lastOutput_ >= kQuietOutput) return true;
    quiet_.after(kQuietCheck, [this] { putBackWhenQuiet(); });
    return false;
  }

  // --- The size of the screen, as the terminal has it

  /// What the terminal last said of its screen, while its device still gives the size it gave
  /// then; otherwise that size.
  TerminalSize screenSize() {
    const TerminalSize told = terminalSize();
    if (answered_ && told == answeredOver_) return *answered_;
    answered_.reset();
    return told;
  }

  /// Calls `then` once the terminal has said the size of its screen, or has not in time, or at
  /// once where it does not answer. A terminal may resize its screen some time before its device
  /// gives the new size (tmux by up to a quarter of a second): a scrolling region set for the size
  /// the device gives would end above the cursor, where each line of output overwrites the last,
  /// and rows counted from it would stand over the output.
  void askSize(std::function<void()> then) {
    if (!asksSize_) {
      then();
      return;
    }
    const unsigned question = ++questionsAsked_;
    question_ = question;
    afterAnswer_ = std::move(then);
    editor_.askScreenSize([question](CursorPosition corner) {
      if (active) active->sizeAnswered(question, corner);
    });
    answerWait_.after(kAnswerWait, [this, question] { sizeUnanswered(question); });
  }

  void sizeAnswered(unsigned question, CursorPosition corner) {
    // A terminal that answers late answers all the same, and is asked again: its questions may
    // have waited behind megabytes of output, or on a link that stalled.
    unanswered_ = 0;
    asksSize_ = true;
    if (question != question_) return;
    question_ = 0;
    answerWait_.cancel();
    answered_ = TerminalSize{corner.row, corner.column};
    answeredOver_ = terminalSize();
    std::exchange(afterAnswer_, {})();
  }

  void sizeUnanswered(unsigned question) {
    if (question != question_) return;
    question_ = 0;
    // Its answers are still awaited: a terminal that was only stopped answers once it goes on.
    if (++unanswered_ >= kMostUnanswered) asksSize_ = false;
    answered_.reset();
    std::exchange(afterAnswer_, {})();
  }

  // The question running is given up: what was to follow its answer does not, and the toolbar,
  // if down, is looked at again.
  void dropQuestion() {
    if (question_ == 0) return;
    question_ = 0;
    answerWait_.cancel();
    afterAnswer_ = {};
    refreshWanted_ = false;
    // What waited for the answer goes now.
    if (terminalOutputHeldBack()) releaseHeldOutputWithoutToolbar();
    if (down_) quiet_.after(kQuietCheck, [this] { putBackWhenQuiet(); });
  }

  // --- The toolbar in the last rows of the screen, below the scrolling region

  /// After a resize the rows are laid out afresh even at the size last seen: the terminal has
  /// reset the scrolling region and may have moved the rows after that size was read. Otherwise
  /// only the rows that changed are drawn, unless `everyRow` asks for all of them (a screen
  /// cleared by a key is put right so).
  void drawToolbar(bool resized = false, bool everyRow = false) {
    if (holding_) return;
    const TerminalSize size = screenSize();
    if (!addressable_) {
      if (size != size_) editor_.setScreenSize(size.rows, size.columns);
      size_ = size;
      return;
    }
    ToolbarLook look;
    look.width = static_cast<std::size_t>(std::max(size.columns - 1, 1));
    look.maxLines = static_cast<std::size_t>(std::clamp(size.rows / 3, 1, 12));
    look.color = color_;
    look.style = console_.state().toolbarStyle;
    std::vector<std::string> lines;
    if (size.rows >= kFewestRowsForToolbar && !down_) lines = toolbarLines(console_.state(), look);
    const int count = static_cast<int>(lines.size());

    std::string out;
    resized = laidOut_ && (resized || size != size_);
    const bool layout = !laidOut_ || resized || count != reserved_;
    if (layout) {
      // The line being typed leaves the screen while the rows are laid out again, and comes
      // back at the cursor.
      if (resized) {
        // The terminal has moved and cut the rows itself: what was the toolbar may be anywhere
        // below the line, in pieces. Everything from the line's first row down goes, to the
        // screen's last row whatever its size. The first row is erased alone: a terminal may
        // keep a screen erased from its top in its scrollback (tmux does), and give it back, a
        // second copy of the line, when the window grows.
        out += "\0337\033[r\0338\r";
        if (const int above = editor_.rowsAboveCursor(size.columns); above > 0) {
          out += fmt::format("\033[{}A", above);
        }
        out += "\0337\033[2K\033[B\033[J\0338";
        editor_.forget();
        reserved_ = 0;
      } else {
        editor_.hide();
      }
      // What is on the screen scrolls up first, so that the cursor stays above the toolbar.
      if (const int grow = count - reserved_; grow > 0) {
        out += std::string(static_cast<std::size_t>(grow), '\n');
        out += fmt::format("\033[{}A", grow);
      }
      // Without a toolbar the region is the whole screen, whatever its size: one set for a size
      // the terminal has left and not yet told of would leave the cursor below it, where each
      // line of output overwrites the last.
      out += "\0337";
      out += count > 0 ? fmt::format("\033[1;{}r", std::max(size.rows - count, 1)) : "\033[r";
      // The rows that a shrinking toolbar gives back to the scrolling region.
      for (int row = std::min(reserved_, size.rows) - 1; row >= count; --row) {
        out += fromFoot(row) + "\033[2K";
      }
      reserved_ = count;
      size_ = size;
      laidOut_ = true;
      editor_.setScreenSize(std::max(size.rows - count, 1), size.columns);
      drawn_.clear();
    }
    // A row that has not changed is not drawn again, so that what goes to the terminal after
    // each command is its output alone, and rows drawn for a screen of another size (a resize
    // the console has not heard of yet, with output still on its way) are rare. Such a row must
    // not wrap and scroll the screen it lands on, carrying the toolbar into the scrollback: the
    // rows are drawn without wrapping.
    drawn_.resize(lines.size());
    std::string rows;
    for (std::size_t at = 0; at < lines.size(); ++at) {
      if (!layout && !everyRow && lines[at] == drawn_[at]) continue;
      rows += fromFoot(count - 1 - static_cast<int>(at)) + "\033[2K" + lines[at];
      drawn_[at] = std::move(lines[at]);
    }
    if (!rows.empty()) {
      if (!layout) out += "\0337";
      out += "\033[?7l" + rows + "\033[?7h";
    }
    if (!out.empty()) writeTerminal(out + "\0338");
    if (resized) {
      // A line of several rows goes to the foot of the scrolling region. Narrowed, a terminal
      // keeps the rows below the cursor on the screen, blank ones too, and pushes what does not
      // fit above it into the scrollback (tmux does): a line with blank rows under it would
      // leave its first rows there, a copy of it, once it is drawn again. The rows are made
      // below the cursor first, scrolling what is above if they are not there, so that moving
      // down never overwrites it.
      if (const int rows = editor_.rowsOfLine(size.columns); rows > 1) {
        writeTerminal(std::string(static_cast<std::size_t>(rows - 1), '\n') +
                      fmt::format("\033[{0}A\033[999B\033[{0}A", rows - 1));
      }
    }
    if (layout) {
      editor_.show();
      setLeavingText(clearingText() + "\r\n");
    }
  }

  void clearToolbar() {
    if (laidOut_ && reserved_ > 0) writeTerminal(clearingText());
    reserved_ = 0;
    drawn_.clear();
    laidOut_ = false;
    setLeavingText("");
  }

  // --- Ctrl-Z, fg and leaving

  void suspend() {
    // What the terminal holds goes on after fg as before the stop: read now, it is not the
    // shell's to read meanwhile.
    editor_.takeAllWaiting();
    editor_.hide();
    clearToolbar();
    editor_.releaseTerminal();
    drainTerminalOutput();
  }

  void resume() {
    editor_.takeTerminal();
    drawToolbar();
    editor_.show();
  }

  // Continued after a stop that was not ours (SIGSTOP): the shell has had the terminal and set
  // its own modes meanwhile. After our own stop this comes too, and changes nothing.
  void continued() {
    editor_.releaseTerminal();
    editor_.takeTerminal();
    drawToolbar(true);
  }

  void leave() {
    settling_.cancel();
    quiet_.cancel();
    dropQuestion();
    down_ = false;
    if (std::exchange(holding_, false)) {
      editor_.hide();
      writeTerminal(std::exchange(held_, {}));
      editor_.hold(false);
    }
    console_.state().asker = nullptr;
    editor_.close();
    clearToolbar();
    history_.close();
    // What was typed or pasted for the console and not read is not the shell's to run.
    ::tcflush(STDIN_FILENO, TCIFLUSH);
    editor_.releaseTerminal();
    writeTerminal("\n");
  }

 private:
  // The output held back for the terminal's answer goes, the toolbar taken down ahead of it:
  // the scrolling region reset and the toolbar's rows blanked, whatever the screen's size, the
  // cursor left where it is.
  void releaseHeldOutputWithoutToolbar() {
    if (reserved_ > 0) {
      // A screen narrowed since has cut the rows into pieces.
      const int columns = screenSize().columns;
      int rows = 0;
      for (const std::string& row : drawn_) rows += rowsAt(row, columns);
      std::string out = "\0337\033[r";
      for (int row = std::max(rows, reserved_) - 1; row >= 0; --row) {
        out += fromFoot(row) + "\033[2K";
      }
      writeTerminalAhead(out + "\0338");
    }
    reserved_ = 0;
    drawn_.clear();
    releaseTerminalOutput();
  }

  // Resets the scrolling region and blanks the toolbar's rows, the cursor left where it is.
  std::string clearingText() const {
    std::string out = "\0337\033[r";
    for (int row = std::min(reserved_, size_.rows) - 1; row >= 0; --row) {
      out += fromFoot(row) + "\033[2K";
    }
    out += "\0338\033[?7h\033[?2004l";
    return out;
  }

  Console& console_;
  Executor executor_;
  std::thread::id loopThread_;
  bool addressable_;
  // Looked up once: the terminal's entry is read from a file.
  bool color_;
  LineEditor editor_;
  History history_;
  std::string shownPrompt_;
  // After a resize, until the terminal has settled: what is shown meanwhile.
  Alarm settling_;
  unsigned resizesSeen_ = resizesCounted();
  bool holding_ = false;
  std::string held_;
  // The toolbar is down while large output is on its way, until the terminal has been quiet.
  Alarm quiet_;
  bool down_ = false;
  Instant lastOutput_;
  // The terminal's answer to the question of its screen's size, awaited for question_ (0: none),
  // and what follows it; what it last said, and the size its device gave then.
  Alarm answerWait_;
  bool asksSize_;
  int unanswered_ = 0;
  unsigned questionsAsked_ = 0;
  unsigned question_ = 0;
  std::function<void()> afterAnswer_;
  // The toolbar's rows are to be drawn again once the question running is answered.
  bool refreshWanted_ = false;
  std::optional<TerminalSize> answered_;
  TerminalSize answeredOver_;
  // The toolbar's rows and the screen they were laid out for.
  bool laidOut_ = false;
  int reserved_ = 0;
  TerminalSize size_;
  // The toolbar's rows as last drawn.
  std::vector<std::string> drawn_;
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

Task<> refreshToolbar(Prompt* prompt, std::shared_ptr<bool> done) {
  while (!*done) {
    prompt->refreshToolbar();
    prompt->refreshPromptText();
    co_await sleep(kToolbarRefresh);
  }
}

Task<> followResizes(Prompt* prompt, std::shared_ptr<bool> done) {
  asio::signal_set resizes(co_await currentExecutor, SIGWINCH);
  while (!*done) {
    co_await resizes.async_wait(asio::use_awaitable);
    prompt->resized();
  }
}

Task<> followInterrupts(Prompt* prompt, std::shared_ptr<bool> done) {
  asio::signal_set interrupts(co_await currentExecutor, SIGINT);
  while (!*done) {
    co_await interrupts.async_wait(asio::use_awaitable);
    // A running command is stopped by the console; at the prompt Ctrl-C drops the line being
    // typed and starts a fresh one. The orders and changes still waiting to be sent go with the
    // pasted lines not yet run, and one line counts them all.
    Console& console = prompt->console();
    const bool busy = console.busy();
    const broker::DroppedRequests unsent = console.dropWaitingOrders(std::string(kDroppedByCtrlC));
    prompt->editor().dropLine(!busy, unsent.told());
  }
}

Task<> followStops(Prompt* prompt, std::shared_ptr<bool> done) {
  asio::signal_set stops(co_await currentExecutor, SIGTSTP);
  while (!*done) {
    co_await stops.async_wait(asio::use_awaitable);
    prompt->suspend();
    // The signal's own action stops the process; it goes on here after fg.
    stops.remove(SIGTSTP);
    ::raise(SIGTSTP);
    stops.add(SIGTSTP);
    prompt->resume();
  }
}

Task<> followContinues(Prompt* prompt, std::shared_ptr<bool> done) {
  asio::signal_set continues(co_await currentExecutor, SIGCONT);
  while (!*done) {
    co_await continues.async_wait(asio::use_awaitable);
    prompt->continued();
  }
}

}  // namespace

void leavePrompt() {
  if (active) active->leave();
  active = nullptr;
  finishTerminalOutput();
}

Task<> runPrompt(Console* console, int* exitCode) {
  const Executor executor = co_await currentExecutor;
  // Before the editor, whose output goes the same way.
  startTerminalOutput(executor);
  Prompt prompt(*console, executor, cursorAddressable());
  active = &prompt;
  const auto previousSink = log::setSink(std::make_shared<PromptSink>());
  const auto restore = [&] {
    if (active) prompt.leave();
    log::setSink(previousSink);
    active = nullptr;
  };

  try {
    co_await console->start();
  } catch (const std::exception& failure) {
    rethrowIfCancelled(failure);
    active = nullptr;
    log::setSink(previousSink);
    *exitCode = 1;
    writeStandardError(fmt::format("tessaline: {}\n", failure.what()));
    co_return;
  }

  std::vector<std::string> names;
  for (const auto& [category, group] : console->table()) {
    for (const auto& [name, cls] : group) names.push_back(name);
  }
  std::ranges::sort(names);
  LineEditor& editor = prompt.editor();
  editor.setCompletions(std::move(names));
  editor.setScreenGuard([&prompt] { prompt.noticeResize(); });
  editor.setHistory(co_await prompt.history().load());
  // The order pickers ask on the prompt's editor while their command runs.
  console->state().asker = terminalAsker(
      [&editor](std::string question) { return editor.readLine(std::move(question)); });
  guardTerminal();
  // The loop's handlers of these signals are installed with the first set that names them; the
  // counting handlers go in front of them.
  asio::signal_set counted(executor, SIGINT, SIGWINCH);
  countSignals();
  editor.takeTerminal();

  const auto done = std::make_shared<bool>(false);
  const Job toolbar = spawn(executor, refreshToolbar(&prompt, done));
  const Job resizes = spawn(executor, followResizes(&prompt, done));
  const Job interrupts = spawn(executor, followInterrupts(&prompt, done));
  const Job stops = spawn(executor, followStops(&prompt, done));
  const Job continues = spawn(executor, followContinues(&prompt, done));

  std::exception_ptr failure;
  try {
    // The toolbar takes its rows before the first prompt is drawn.
    prompt.drawToolbar();
    while (!console->state().exiting) {
      auto line = co_await prompt.readCommand();
      if (!line) break;
      if (prompt.history().add(*line)) editor.addHistory(*line);
      co_await console->runLine(std::move(*line));
      prompt.drawToolbar();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  *done = true;
  toolbar.cancel();
  resizes.cancel();
  interrupts.cancel();
  stops.cancel();
  continues.cancel();
  stopCountingSignals();
  restore();
  if (failure && !isCancellation(failure)) std::rethrow_exception(failure);
}

}  // namespace tessaline::console
