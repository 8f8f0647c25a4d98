#include "tessaline/console/lineeditor.h"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
// readline's headers need FILE declared first.
#include <readline/history.h>
#include <readline/readline.h>

#include "base/async.h"
#include "base/number.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "tessaline/console/history.h"
#include "tessaline/console/inputrc.h"
#include "tessaline/console/terminal.h"

namespace tessaline::console {

namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;
// A bracketed paste that has had no byte for this long has lost its end mark (a terminal or
// multiplexer cut in the middle of it, a stray key sequence): it is taken as ended.
constexpr Duration kPasteStall = 1s;
// How long, in milliseconds, the rest of a key sequence that readline has begun is waited for.
constexpr int kRestOfSequence = 100;
// A read of the terminal shorter than this that ends a line begun in an earlier one is a key
// typed, not the end of a paste: a paste without marks comes in reads of all the terminal holds.
constexpr std::uint64_t kTypedRead = 16;
// How many turns of the loop a Ctrl-C that has come is waited on to be handled.
constexpr int kTurnsForInterrupt = 1000;
// The most read ahead of the lines given out; past it the terminal waits. The terminal is read
// on while commands run, so that a Ctrl-C behind a long paste reaches the console: the key is
// read only once all that was pasted before it has been.
constexpr std::size_t kMostReadAhead = std::size_t{256} << 20;

// readline calls back through plain functions without a context: this is the one editor it
// serves.
LineEditor* current = nullptr;
std::vector<std::string> completionNames;

int readByte(FILE* /*stream*/) { return current ? current->nextByte() : EOF; }
int anyInput() { return current && current->inputWaiting() ? 1 : 0; }
void lineDone(char* line) {
  if (current) current->accept(line);
}
int pasteBlock(int /*count*/, int /*key*/) {
  if (current) current->paste();
  return 0;
}
// The end mark of a paste already taken as ended, which came late.
int lateEndMark(int /*count*/, int /*key*/) { return 0; }
// The terminal's mode is the editor's to set, once, not readline's for each line.
void keepMode(int /*meta*/) {}
void keepModeToo() {}

// Tab completes the command word from the names of the table; what every match shares goes in,
// a sole match gets its blank too, and several that share no more are listed above the line.
int completeCommand(int /*count*/, int /*key*/) {
  if (!current) return 0;
  std::string_view typed(rl_line_buffer, static_cast<std::size_t>(rl_point));
  // Blanks before the command word are no part of it.
  typed.remove_prefix(std::min(typed.find_first_not_of(kWhiteSpace), typed.size()));
  if (typed.find_first_of(kWhiteSpace) != std::string_view::npos) return 0;
  std::vector<std::string_view> matches;
  for (const std::string& name : completionNames) {
    if (name.starts_with(typed)) matches.push_back(name);
  }
  if (matches.empty()) return 0;
  std::string_view common = matches.front();
  for (const std::string_view match : matches) {
    std::size_t same = 0;
    while (same < common.size() && same < match.size() && common[same] == match[same]) ++same;
    common = common.substr(0, same);
  }
  std::string insert(common.substr(typed.size()));
  if (matches.size() == 1) insert += ' ';
  if (!insert.empty()) {
    rl_insert_text(insert.c_str());
    return 0;
  }
  current->hide();
  writeTerminal(join(matches, "  ") + "\n");
  current->show();
  return 0;
}

// A pasted line as readline draws a line typed: a control byte shows as ^X, never reaching the
// terminal as it stands (an escape sequence in a paste would act on the screen); a tab stays.
std::string drawnAsTyped(std::string_view line) {
  std::string drawn;
  drawn.reserve(line.size());
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      drawn += '^';
      drawn += static_cast<char>(byte ^ 0x40);
    } else {
      drawn += c;
    }
  }
  return drawn;
}

}  // namespace

std::string longLineRefusal() {
  return fmt::format("Line refused: longer than {} bytes; nothing of it ran",
                     groupDigits(std::to_string(kLongestLine)));
}

LineEditor::LineEditor(Executor executor, int fd, bool addressable)
    : executor_(executor),
      fd_(fd),
      addressable_(addressable),
      interruptsHandled_(interruptsCounted()) {
  keys_.setPasteMarks(addressable_);
  current = this;
  // A descriptor of the editor's own can be non-blocking without making standard input or
  // output so for the shell that shares them.
  if (const char* name = ::ttyname(fd)) {
    reader_ = FileDescriptor(::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  }
  if (!reader_) {
    reader_ = FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    sizedReads_ = true;
  }
  rl_readline_name = "tessaline";
  rl_instream = stdin;
  rl_outstream = terminalStream();
  rl_catch_signals = 0;
  rl_catch_sigwinch = 0;
  rl_change_environment = 0;
  rl_getc_function = readByte;
  rl_input_available_hook = anyInput;
  rl_prep_term_function = keepMode;
  rl_deprep_term_function = keepModeToo;
  // A terminal that cannot move its cursor gets readline's plainest display: one row that
  // scrolls sideways, drawn with carriage returns and blanks only.
  if (!addressable_) rl_terminal_name = "dumb";
  keepSettingsFileRegular();
  rl_initialize();
  // readline sets the character type from the environment itself, "C" included.
  keepTextLocale();
  // Bytes beyond ASCII are text, whatever the locale says of them.
  rl_variable_bind("convert-meta", "off");
  rl_variable_bind("input-meta", "on");
  rl_variable_bind("output-meta", "on");
  // readline's own completion keys (Alt-? and Alt-*) would wait in the loop for an answer to
  // "Display all possibilities?" and to its pager.
  rl_variable_bind("completion-query-items", "0");
  rl_variable_bind("page-completions", "off");
  if (addressable_) {
    // In every mode a paste is text: in vi's command mode too, where its bytes would be
    // commands.
    for (const char* mode : {"emacs-standard", "vi-insert", "vi-command"}) {
      if (Keymap keys = rl_get_keymap_by_name(mode)) {
        rl_bind_keyseq_in_map(std::string(kPasteStart).c_str(), pasteBlock, keys);
        rl_bind_keyseq_in_map(std::string(kPasteEnd).c_str(), lateEndMark, keys);
      }
    }
  } else {
    rl_variable_bind("enable-bracketed-paste", "off");
    rl_variable_bind("horizontal-scroll-mode", "on");
  }
  rl_add_defun("complete-command", completeCommand, '\t');
}

LineEditor::~LineEditor() {
  *alive_ = false;
  close();
  releaseTerminal();
  rl_getc_function = rl_getc;
  rl_input_available_hook = nullptr;
  current = nullptr;
}

void LineEditor::setCompletions(std::vector<std::string> names) {
  completionNames = std::move(names);
}

// --- Reading

namespace {

// Asio makes a descriptor it waits on non-blocking, and a duplicate shares that with the
// terminal's standard output, whose writes would then fail when the terminal is slow. The
// terminal opened anew is waited on instead.
int waitingDescriptor(int fd) {
  if (const char* name = ::ttyname(fd)) {
    if (const int opened = ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC); opened >= 0) {
      return opened;
    }
  }
  return ::dup(fd);
}

}  // namespace

Task<std::optional<std::string>> LineEditor::readLine(std::string prompt) {
  // One line at a time: a question asked by background work while the trader types at the
  // prompt finds nobody to answer it.
  if (reading_) co_return std::nullopt;
  reading_ = true;
  leftForCancel_ = false;
  idle_.clear();
  const ScopeExit done([this] {
    reading_ = false;
    idle_.set();
  });
  prompt_ = std::move(prompt);
  asio::posix::stream_descriptor input(executor_, waitingDescriptor(fd_));
  const ScopeExit unhook([this] { wake_ = nullptr; });
  try {
    while (true) {
      // Ctrl-C drops what came before it, and the loop may hear of the key after the bytes
      // that followed it: until it has, nothing read is taken. Should no one handle it, the wait
      // ends after a few turns of the loop.
      for (int turn = 0; turn < kTurnsForInterrupt && interruptPending(); ++turn) {
        co_await yield();
      }
      interruptsHandled_ = interruptsCounted();
      if (keyWaiting_ != SignalKey::none) afterKey();
      if (std::exchange(leftForCancel_, false)) {
        // dropLine() left this line to the cancellation of the command that asked for it, which
        // is on its way: no fresh line is drawn meanwhile. Should none come, reading goes on.
        co_await sleep(kPasteStall);
        continue;
      }
      if (guard_) guard_();
      if (held_) {
        co_await released_.wait();
        continue;
      }
      while (!ready_.empty()) {
        Ready next = std::move(ready_.front());
        ready_.pop_front();
        if (next.end) co_return std::nullopt;
        if (!next.onScreen) writeTerminal(prompt_ + drawnAsTyped(next.line) + "\n");
        if (next.refused) {
          writeTerminal(longLineRefusal() + "\n");
          continue;
        }
        co_return std::move(next.line);
      }
      if (endOfInput_) co_return std::nullopt;
      if (!editing_ && !paste_) {
        reportDropped();
        open();
      }
      if (input_.empty()) {
        // Only a paste is waited on with a limit; the loop goes on meanwhile either way.
        bool stalled = false;
        Alarm stall(executor_);
        if (paste_) {
          stall.after(kPasteStall, [&input, &stalled] {
            stalled = true;
            input.cancel();
          });
        }
        boost::system::error_code failed;
        woken_ = false;
        wake_ = [this, &input] {
          woken_ = true;
          input.cancel();
        };
        co_await input.async_wait(asio::posix::stream_descriptor::wait_read,
                                  asio::redirect_error(asio::use_awaitable, failed));
        wake_ = nullptr;
        stall.cancel();
        if (guard_) guard_();
        if (woken_ || held_) continue;
        if (stalled) {
          keys_.reset();
          endPaste();
          std::fflush(rl_outstream);
          continue;
        }
        if (failed) throw boost::system::system_error(failed);
        if (fill() == Fill::ended) {
          endOfInput_ = true;
          paste_.reset();
          close();
          continue;
        }
      }
      while (!input_.empty() && ready_.empty() && !interruptPending()) {
        if (guard_) guard_();
        if (held_) break;
        if (paste_) {
          takePasted();
          continue;
        }
        if (!editing_) break;
        rl_callback_read_char();
        // What follows the limit is dropped as it comes, so that the line never holds more.
        if (editing_ && static_cast<std::size_t>(rl_end) > kLongestLine) {
          overflow_ = true;
          rl_replace_line("", 1);
          rl_point = 0;
        }
      }
      std::fflush(rl_outstream);
    }
  } catch (...) {
    if (editing_) {
      close();
      writeTerminal("\n");
    }
    throw;
  }
}

Task<> LineEditor::readAhead(std::shared_ptr<bool> alive) {
  asio::posix::stream_descriptor input(executor_, waitingDescriptor(fd_));
  while (*alive) {
    // readLine() reads for itself; what is read ahead waits for it past the bound, and what
    // follows a key until the key has been acted on.
    if ((reading_ && !readsWhileHeld()) || endOfInput_ || keyWaiting_ != SignalKey::none ||
        input_.size() + afterKeySize_ >= kMostReadAhead) {
      co_await idle_.wait();
      if (*alive) idle_.clear();
      continue;
    }
    boost::system::error_code failed;
    co_await input.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, failed));
    if (failed || !*alive) co_return;
    // What woke this may have been taken by a readLine() that has ended since; the read does
    // not wait for more.
    if (reading_ && !readsWhileHeld()) continue;
    // A Ctrl-C not yet handled holds back what follows it: the wait for it is a turn of the loop.
    if (fill() == Fill::ended) endOfInput_ = true;
    if (interruptPending()) co_await yield();
  }
}

void LineEditor::open() {
  rl_callback_handler_install(prompt_.c_str(), lineDone);
  keepTextLocale();
  editing_ = true;
  hidden_ = false;
  // A line opened while a paste's next lines wait, or on what a paste left, is a pasted line.
  lineFromPaste_ = !carry_.empty() || carryRefused_ || countWaiting(true).pasted > 0;
  if (carryRefused_) overflow_ = true;
  carryRefused_ = false;
  if (!carry_.empty()) {
    rl_insert_text(carry_.c_str());
    carry_.clear();
    rl_redisplay();
  }
}

LineEditor::Fill LineEditor::fill() {
  std::array<char, kChunk> bytes;
  while (true) {
    const long got = readInput(reader_.get(), bytes.data(), bytes.size(), sizedReads_);
    if (got > 0) {
      const std::string_view read(bytes.data(), static_cast<std::size_t>(got));
      const Instant at = now();
      const std::optional<Instant> quietBefore = std::exchange(quietSince_, std::nullopt);
      int held = 0;
      const bool quietAfter = ::ioctl(reader_.get(), FIONREAD, &held) == 0 && held == 0;
      if (quietAfter) quietSince_ = at;
      // A paste that has sent nothing for as long as a stalled one is taken as ended after has
      // lost its end mark, as readLine() takes it, and so has one that stopped sending and is
      // followed by a signal key alone, the terminal quiet before and after it: as a key typed
      // comes, and as no byte in the midst of a paste does. The keys after it are keys.
      if (keys_.inPaste() && quietBefore &&
          (at - *quietBefore >= kPasteStall || (quietAfter && keys_.isKey(read)))) {
        keys_.reset();
      }
      takeRead(read);
      return Fill::got;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Fill::nothing;
    return Fill::ended;
  }
}

namespace {

int signalOf(SignalKey key) {
  switch (key) {
    case SignalKey::interrupt:
      return SIGINT;
    case SignalKey::quit:
      return SIGQUIT;
    case SignalKey::suspend:
      return SIGTSTP;
    case SignalKey::none:
      break;
  }
  return 0;
}

}  // namespace

void LineEditor::takeRead(std::string_view bytes) {
  if (!reports_.awaited()) {
    take(bytes);
    return;
  }
  std::vector<CursorPosition> answers;
  take(reports_.filter(bytes, answers));
  for (const CursorPosition& answer : answers) {
    if (reportsAsked_.empty()) break;
    asio::post(executor_,
               [answered = std::move(reportsAsked_.front()), answer] { answered(answer); });
    reportsAsked_.pop_front();
  }
}

void LineEditor::askScreenSize(std::function<void(CursorPosition)> answered) {
  reportsAsked_.push_back(std::move(answered));
  reports_.await();
  // Read ahead for it while the line is held.
  idle_.set();
  // The cursor goes back where it was, as it would from any other move.
  writeTerminal("\0337\033[999;999H\033[6n\0338");
}

bool LineEditor::inputPending() const {
  if (!input_.empty() || afterKeySize_ > 0 || !ready_.empty()) return true;
  int held = 0;
  return ::ioctl(reader_.get(), FIONREAD, &held) == 0 && held > 0;
}

void LineEditor::take(std::string_view bytes) {
  if (bytes.empty()) return;
  if (keyWaiting_ != SignalKey::none) {
    afterKey_.emplace_back(bytes);
    afterKeySize_ += bytes.size();
    return;
  }
  const auto [at, key] = keys_.scan(bytes);
  input_.append(bytes.substr(0, at));
  if (key == SignalKey::none) return;
  keyWaiting_ = key;
  if (at + 1 < bytes.size()) {
    afterKey_.emplace_back(bytes.substr(at + 1));
    afterKeySize_ += bytes.size() - at - 1;
  }
  // The key's signal goes where the terminal would send it, to the process group in front;
  // its handlers run on the loop, after what came before the key has been read.
  ::kill(0, signalOf(key));
}

void LineEditor::afterKey() {
  keyWaiting_ = SignalKey::none;
  std::deque<std::string> after = std::exchange(afterKey_, {});
  afterKeySize_ = 0;
  // Another key among them waits in its turn.
  for (const std::string& read : after) take(read);
  idle_.set();
  if (!input_.empty() && wake_) wake_();
}

void LineEditor::dropHeld() {
  int held = 0;
  if (::ioctl(reader_.get(), FIONREAD, &held) != 0) return;
  std::array<char, kChunk> bytes;
  for (auto left = static_cast<std::size_t>(std::max(held, 0)); left > 0;) {
    const long got =
        readInput(reader_.get(), bytes.data(), std::min(bytes.size(), left), sizedReads_);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    left -= std::min(left, static_cast<std::size_t>(got));
  }
  keys_.reset();
}

void LineEditor::takeAllWaiting() {
  while (input_.size() + afterKeySize_ < kMostReadAhead && fill() == Fill::got) {
  }
  if (!input_.empty() && wake_) wake_();
}

int LineEditor::nextByte() {
  // readline asks only when a key sequence it has begun needs its next byte (the rest of a
  // character after vi's f, say). The rest is normally on its way; a terminal that never sends
  // it must not hold the loop, so the wait is short and readline is then told there is none.
  awaitInput(kRestOfSequence);
  // A key read and not yet acted on comes first; all that came before it may be dropped.
  if (interruptPending() || input_.empty()) return EOF;
  return static_cast<unsigned char>(input_.take());
}

bool LineEditor::inputWaiting() {
  // readline inserts all the plain characters that wait before it draws the line again; a line
  // over the limit stops it, so that the excess is dropped before more comes in.
  if (editing_ && static_cast<std::size_t>(rl_end) > kLongestLine) return false;
  if (interruptPending()) return false;
  if (!input_.empty()) return true;
  // Where a key may go on, readline asks with a time-out of its own (keyseq-timeout): vi's
  // Escape is a key alone and the start of an arrow's sequence, whose bytes a slow link brings
  // apart. The rest is waited for as in nextByte(), for at most as long.
  const int asked = rl_set_keyboard_input_timeout(-1);
  return awaitInput(std::clamp((asked + 999) / 1000, 0, kRestOfSequence));
}

bool LineEditor::awaitInput(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (input_.empty() && !interruptPending()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) {
      return false;
    }
    // What came may be only the terminal's answers, which are no input: the wait goes on.
    if (const Fill filled = fill(); filled != Fill::got) {
      if (filled == Fill::ended) endOfInput_ = true;
      return false;
    }
  }
  return !input_.empty();
}

void LineEditor::accept(char* line) {
  // Removed here, readline draws no new prompt: the line runs first.
  rl_callback_handler_remove();
  editing_ = false;
  if (!line) {
    // Ctrl-D on an empty line ends this line's reading only: a picker's question is abandoned,
    // and the console goes on.
    ready_.push_back({.onScreen = true, .end = true});
    return;
  }
  ready_.push_back(
      {.line = line, .onScreen = true, .refused = overflow_, .typed = !lineFromPaste_});
  std::free(line);
  overflow_ = false;
}

void LineEditor::paste() {
  // The text comes in as any input does, in takePasted(). Its first line begins with what is
  // typed before the cursor; what is typed after it follows the last.
  const std::string_view typed(rl_line_buffer, static_cast<std::size_t>(rl_end));
  const auto point = static_cast<std::size_t>(rl_point);
  paste_ = Paste{.piece = std::string(typed.substr(0, point)),
                 .tail = std::string(typed.substr(point)),
                 .refused = overflow_};
}

void LineEditor::takePasted() {
  while (paste_ && !input_.empty() && ready_.empty() && !interruptPending()) {
    const char c = input_.take();
    Paste& paste = *paste_;
    if (c == kPasteEnd[paste.marked]) {
      if (++paste.marked == kPasteEnd.size()) endPaste();
      continue;
    }
    // A start of the end mark that is not one was text.
    const std::size_t marked = paste.marked;
    paste.marked = 0;
    for (std::size_t at = 0; at < marked; ++at) pasteChar(kPasteEnd[at]);
    if (c == kPasteEnd[0]) {
      paste.marked = 1;
    } else {
      pasteChar(c);
    }
  }
}

void LineEditor::pasteChar(char c) {
  Paste& paste = *paste_;
  const bool secondHalf = c == '\n' && paste.afterReturn;
  paste.afterReturn = c == '\r';
  if (secondHalf) return;  // of a CR LF
  if (c != '\r' && c != '\n') {
    if (paste.piece.size() >= kLongestLine) {
      paste.refused = true;
    } else {
      paste.piece += c;
    }
    return;
  }
  if (!paste.lineGiven) {
    // The line typed before the paste leaves the screen: each line of it is drawn after its
    // prompt as it is given out, the first as the rest.
    hide();
    discardLine();
    paste.lineGiven = true;
  }
  ready_.push_back({.line = std::move(paste.piece), .refused = paste.refused});
  paste.piece.clear();
  paste.refused = false;
}

void LineEditor::endPaste() {
  if (!paste_) return;
  Paste paste = std::move(*paste_);
  paste_.reset();
  const bool tooLong = paste.refused || paste.piece.size() + paste.tail.size() > kLongestLine;
  if (paste.lineGiven) {
    // What follows the last line end starts the next line to edit.
    if (tooLong) {
      carryRefused_ = true;
    } else {
      carry_ = paste.piece + paste.tail;
    }
    return;
  }
  // No line ends in it: the text goes in at the cursor, as if typed, and vi's command mode is
  // left for insertion, as after typed text.
  lineFromPaste_ = true;
  if (rl_get_keymap() == rl_get_keymap_by_name("vi-command")) rl_vi_insertion_mode(1, 'i');
  if (tooLong) {
    overflow_ = true;
    rl_replace_line("", 1);
    rl_point = 0;
  } else {
    const std::size_t point = paste.piece.size();
    paste.piece += paste.tail;
    rl_replace_line(paste.piece.c_str(), 0);
    rl_point = static_cast<int>(point);
  }
  if (!hidden_) rl_redisplay();
}

// --- The screen

void LineEditor::hide() {
  if (!editing_ || hidden_) return;
  rl_clear_visible_line();
  std::fflush(rl_outstream);
  hidden_ = true;
}

void LineEditor::forget() {
  if (editing_) hidden_ = true;
}

void LineEditor::show() {
  if (!editing_ || !hidden_) return;
  hidden_ = false;
  rl_on_new_line();
  rl_redisplay();
  std::fflush(rl_outstream);
}

void LineEditor::setPrompt(std::string prompt) {
  prompt_ = std::move(prompt);
  if (!editing_) return;
  const bool shown = !hidden_;
  hide();
  rl_set_prompt(prompt_.c_str());
  if (shown) show();
}

void LineEditor::dropLine(bool again, std::string alsoDropped) {
  if (!alsoDropped.empty()) alsoDropped_.push_back(std::move(alsoDropped));
  interruptsHandled_ = interruptsCounted();
  // All that came before the key has been read, and nothing after it taken. A SIGINT sent
  // otherwise cuts the input nowhere: the rest of a paste the terminal holds goes with what was
  // read ahead.
  const bool byKey = keyWaiting_ == SignalKey::interrupt;
  if (keyWaiting_ == SignalKey::none) dropHeld();
  const bool pasting = paste_.has_value();
  const Dropped lines = dropReadAhead();
  dropped_.pasted += lines.pasted;
  dropped_.typed += lines.typed;
  // Until a paste gives out a line, the line being edited holds what it brought, counted above.
  if (editing_ && !pasting && lineFromPaste_ && rl_end > 0) ++dropped_.pasted;
  if (editing_) {
    // A search or a key's sequence under way ends first: ending a search draws the line again,
    // which must happen on the line's own row, not under the ^C.
    rl_callback_sigcleanup();
    rl_point = rl_end;
    if (!hidden_) rl_redisplay();
    writeTerminal("^C\n");
    discardLine();
  } else {
    writeTerminal("^C\n");
  }
  leftForCancel_ = !again && reading_;
  if (again) {
    // A fresh line starts under it, after the count of what was dropped: readLine() opens it
    // when it goes on.
    if (!reading_) {
      reportDropped();
      open();
    } else if (wake_) {
      wake_();
    }
  }
  if (byKey) afterKey();
  std::fflush(rl_outstream);
}

LineEditor::Dropped LineEditor::countWaiting(bool firstOnly) const {
  const auto hasText = [](std::string_view text) {
    return text.find_first_not_of(kWhiteSpace) != std::string_view::npos;
  };
  const auto isMarkStart = [](std::string_view bytes) {
    return kPasteStart.starts_with(bytes) || kPasteEnd.starts_with(bytes);
  };
  // What an open paste has made of its line so far, and the bytes read and not yet taken, paste
  // marks among them. Only whether a line holds text counts: a blank is none, nor a paste mark,
  // whose bytes wait in `mark` until they are seen to be one or not. A line is pasted when it
  // came inside the marks, or came in one burst: a line that began a read of its own and whose
  // end came in a short read, after the read that began it, was typed key by key. A line that
  // began in the read holding an earlier line's end came with it, however the terminal split
  // what followed.
  Dropped counted;
  bool inMarks = paste_.has_value();
  bool text = paste_ && hasText(paste_->piece + paste_->tail);
  // The line has text that came inside the marks.
  bool marked = text;
  std::uint64_t at = input_.taken();
  std::uint64_t lineStart = at;
  // Where the line's first text came.
  std::uint64_t firstText = at;
  const auto& ends = input_.readEnds();
  // The read holding `position`, found from `read` on, which moves only forward.
  const auto readAround = [&](std::size_t& read, std::uint64_t position) {
    while (read < ends.size() && ends[read] <= position) ++read;
    const std::uint64_t start = read > 0 ? ends[read - 1] : input_.firstReadStart();
    const std::uint64_t end = read < ends.size() ? ends[read] : position + 1;
    return std::pair{start, end};
  };
  std::size_t endRead = 0;
  std::size_t startRead = 0;
  bool done = false;
  // `last` is where the line's end, or its last byte, stands.
  const auto endLine = [&](std::uint64_t last) {
    if (text) {
      const auto [began, beganEnd] = readAround(startRead, firstText);
      const auto [readStart, readEnd] = readAround(endRead, last);
      const bool typed = !marked && began >= lineStart && readStart > lineStart &&
                         readEnd - readStart < kTypedRead;
      ++(typed ? counted.typed : counted.pasted);
      done = firstOnly;
    }
    text = false;
    marked = false;
    lineStart = last + 1;
  };
  const auto sawText = [&](std::uint64_t position) {
    if (!text) firstText = position;
    text = true;
    marked = marked || inMarks;
  };
  std::string mark;
  input_.forEach([&](std::string_view rest) {
    for (const char c : rest) {
      if (done) return;
      if (c == '\r' || c == '\n') {
        endLine(at);
        mark.clear();
      } else if (mark.empty() && c != kPasteStart[0]) {
        if (kWhiteSpace.find(c) == std::string_view::npos) sawText(at);
      } else {
        mark += c;
        if (mark == kPasteStart || mark == kPasteEnd) {
          inMarks = mark == kPasteStart;
          mark.clear();
        } else if (!isMarkStart(mark)) {
          sawText(at + 1 - mark.size());
          mark.clear();
        }
      }
      ++at;
    }
  });
  if (!done) endLine(at > input_.taken() ? at - 1 : at);
  return counted;
}

LineEditor::Dropped LineEditor::dropReadAhead() {
  Dropped counted;
  // Pasted lines given out and not yet run; an end of input stays.
  for (auto line = ready_.begin(); line != ready_.end();) {
    if (line->end) {
      ++line;
      continue;
    }
    ++(line->typed ? counted.typed : counted.pasted);
    line = ready_.erase(line);
  }
  if (!carry_.empty() || carryRefused_) ++counted.pasted;
  carry_.clear();
  carryRefused_ = false;
  const Dropped waiting = countWaiting(false);
  counted.pasted += waiting.pasted;
  counted.typed += waiting.typed;
  paste_.reset();
  input_.clear();
  return counted;
}

bool LineEditor::interruptPending() const {
  return keyWaiting_ != SignalKey::none || interruptsCounted() != interruptsHandled_;
}

void LineEditor::reportDropped() {
  const std::size_t lines = dropped_.pasted + dropped_.typed;
  if (lines == 0 && alsoDropped_.empty()) return;
  const auto count = [](std::size_t n, std::string_view kind) {
    return fmt::format("{} {} line{}", groupDigits(std::to_string(n)), kind, n == 1 ? "" : "s");
  };
  std::string text = "Dropped";
  if (dropped_.pasted > 0) text += " " + count(dropped_.pasted, "pasted");
  if (dropped_.pasted > 0 && dropped_.typed > 0) text += " and";
  if (dropped_.typed > 0) text += " " + count(dropped_.typed, "typed");
  if (lines > 0) text += " that had not run";
  if (!alsoDropped_.empty()) text += (lines > 0 ? ", and " : " ") + join(alsoDropped_, "; ");
  writeTerminal(text + "\n");
  dropped_ = {};
  alsoDropped_.clear();
}

void LineEditor::discardLine() {
  rl_replace_line("", 1);
  rl_callback_handler_remove();
  editing_ = false;
  hidden_ = false;
  overflow_ = false;
}

void LineEditor::close() {
  if (!editing_) return;
  rl_point = rl_end;
  if (!hidden_) rl_redisplay();
  rl_callback_handler_remove();
  editing_ = false;
  hidden_ = false;
  std::fflush(rl_outstream);
}

void LineEditor::setScreenSize(int rows, int columns) {
  rl_set_screen_size(rows, columns);
  // readline lays out where the prompt wraps as it takes the prompt, at the width of that
  // moment, and not again at a new size: a prompt wider than the window (a search's, which
  // replaces the line's) would be drawn broken over rows the terminal does not join, and leave
  // copies of itself behind at the next resize. The prompt shown is taken again at this width.
  if (editing_ && rl_display_prompt) rl_expand_prompt(rl_display_prompt);
}

void LineEditor::hold(bool held) {
  if (held == held_) return;
  held_ = held;
  if (held) {
    released_.clear();
    if (wake_) wake_();
  } else {
    released_.set();
  }
}

namespace {

// The rows above the one where `text`, drawn from the start of a row `columns` cells wide,
// leaves the cursor. A character takes its cells in one row: one too wide for what is left of a
// row starts the next, the cell left blank. readline shows a control character as two (^X) and
// a tab as blanks to the next stop of eight; a cursor after a full row is at the next one's start.
int rowsAbove(std::string_view text, std::size_t columns) {
  std::size_t row = 0;
  std::size_t column = 0;
  std::size_t position = 0;
  const auto put = [&](std::size_t width) {
    if (column + width > columns) {
      ++row;
      column = 0;
    }
    column += width;
    position += width;
  };
  while (!text.empty()) {
    const std::string_view before = text;
    const char32_t c = takeCodePoint(text);
    if (c == U'\t') {
      for (std::size_t blank = 8 - position % 8; blank > 0; --blank) put(1);
    } else if (c < U' ' || c == U'\x7f') {
      put(1);
      put(1);
    } else if (const std::size_t width =
                   displayWidth(before.substr(0, before.size() - text.size()));
               width > 0) {
      put(std::min(width, columns));
    }
  }
  if (column >= columns) ++row;
  return static_cast<int>(row);
}

}  // namespace

int LineEditor::rowsAboveCursor(int columns) const {
  if (!editing_ || columns <= 0) return 0;
  return rowsAbove(shownUpTo(rl_point), static_cast<std::size_t>(columns));
}

int LineEditor::rowsOfLine(int columns) const {
  if (!editing_ || columns <= 0) return 0;
  return rowsAbove(shownUpTo(rl_end), static_cast<std::size_t>(columns)) + 1;
}

std::string LineEditor::shownUpTo(int point) const {
  // The prompt shown, which a search (Ctrl-R, Ctrl-S) replaces with its own.
  return std::string(rl_display_prompt ? rl_display_prompt : prompt_.c_str()) +
         std::string(rl_line_buffer, static_cast<std::size_t>(std::max(point, 0)));
}

void LineEditor::takeTerminal() {
  if (terminalTaken_) return;
  termios found{};
  const bool known = ::tcgetattr(fd_, &found) == 0;
  rl_prep_terminal(1);
  // readline keeps the modes it found and puts them back in releaseTerminal().
  if (termios mode{}; known && ::tcgetattr(fd_, &mode) == 0) {
    const bool signals = (found.c_lflag & ISIG) != 0;
    const auto character = [&](int which) {
      const cc_t c = found.c_cc[which];
      return signals && c != _POSIX_VDISABLE ? static_cast<int>(c) : -1;
    };
    keys_.setCharacters(
        {.interrupt = character(VINTR), .quit = character(VQUIT), .suspend = character(VSUSP)});
    mode.c_lflag |= NOFLSH;
    mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    mode.c_iflag &= ~static_cast<tcflag_t>(IXON);
    ::tcsetattr(fd_, TCSANOW, &mode);
  }
  std::fflush(rl_outstream);
  terminalTaken_ = true;
  readingAhead_ = spawn(executor_, readAhead(alive_));
  // Back after the stop the key sent: what followed it goes on.
  if (keyWaiting_ == SignalKey::suspend) afterKey();
}

void LineEditor::releaseTerminal() {
  if (!terminalTaken_) return;
  readingAhead_.cancel();
  rl_deprep_terminal();
  std::fflush(rl_outstream);
  terminalTaken_ = false;
}

// --- History

void LineEditor::setHistory(const std::vector<std::string>& lines) {
  using_history();
  clear_history();
  stifle_history(static_cast<int>(kHistoryLines));
  for (const std::string& line : lines) add_history(line.c_str());
}

void LineEditor::addHistory(const std::string& line) { add_history(line.c_str()); }

}  // namespace tessaline::console
