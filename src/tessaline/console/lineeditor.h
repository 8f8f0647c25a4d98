// The line being typed at the terminal, on GNU readline in its callback mode. This file and its
// source are the only ones that call readline.
//
// The terminal is read here, in large chunks, into one queue that readline takes its bytes
// from. So nothing typed or pasted is lost between lines: type-ahead while a command runs, the
// lines pasted after a picker's answer and a paste of many lines all come out in order, as they
// would from a pipe. A bracketed paste is read as it comes, like any other input, and its lines
// are given out one by one; one whose end mark does not come is taken as ended after a second
// without a byte, so that a lost mark never stops the console, and a mark that comes after that
// is no key. Ctrl-C ends a paste: what of it has not run is dropped, the line being read included.
// The terminal stays in the editor's mode (no echo, no line discipline, no signals) from
// takeTerminal() to releaseTerminal(), also while commands run; it is read meanwhile too, up to
// a bound, so that a long paste never holds back the keys typed after it. The keys the terminal
// would make signals of (Ctrl-C, Ctrl-\, Ctrl-Z) are found in what is read and send their
// signals from there, so that where each came is exact; inside a paste's marks they are text.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/sync.h"
#include "base/task.h"
#include "tessaline/console/typeahead.h"
#include "tessaline/prelude.h"

namespace tessaline::console {

/// The longest line read; a longer one is refused in one line and nothing of it runs.
inline constexpr std::size_t kLongestLine = std::size_t{1} << 20;

/// The text that refuses a line longer than kLongestLine.
std::string longLineRefusal();

class LineEditor {
 public:
  /// `fd` is the terminal to read. `addressable` says whether it can move its cursor: without,
  /// the editor keeps to one row and writes no escape sequence. One editor at a time: readline's
  /// state is the process's.
  LineEditor(Executor executor, int fd, bool addressable);
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;
  ~LineEditor();

  /// The next line, edited after `prompt`; nothing at the end of input: Ctrl-D on an empty line
  /// (for this call only) or the terminal gone. A line that comes from a paste already read is
  /// shown after its prompt as it is given out. Cancelling leaves the line where it is on the
  /// screen. A call made while another reads gives nothing at once.
  Task<std::optional<std::string>> readLine(std::string prompt);

  /// A line is being edited: readLine() waits for it.
  bool editing() const { return editing_; }

  /// Takes the line being edited off the screen, leaving the cursor at the start of its first
  /// row, so that the caller can write there; show() draws the prompt and the line again at the
  /// cursor. forget() is hide() for a caller that has cleared the rows itself.
  void hide();
  void forget();
  void show();

  /// Replaces the prompt of the line being edited, on the screen too.
  void setPrompt(std::string prompt);

  /// Ctrl-C: the line shows "^C" and is dropped; with `again` a fresh one starts under it,
  /// otherwise the line is left and readLine() is about to be cancelled. All that came before
  /// the key goes too: the lines of a paste not yet given out and the one it was making; what
  /// came after it stays. A SIGINT that no key sent (kill) has no place in the input: what was
  /// read ahead goes, and what the terminal holds as it is handled. One line before
  /// the next prompt says how many pasted lines were dropped, when any were, and apart how many
  /// typed ahead (their keys came one by one, outside paste marks), followed by
  /// `alsoDropped` when it is not empty (the orders not yet sent that went with them).
  void dropLine(bool again, std::string alsoDropped = {});

  /// Leaves the line being edited as it is shown, the cursor after it.
  void close();

  /// The command names that Tab completes.
  void setCompletions(std::vector<std::string> names);

  /// The screen's size for the line: the rows of the scrolling region and the columns.
  void setScreenSize(int rows, int columns);

  /// While held, nothing read is taken and no line is given out or drawn: the screen is not
  /// the editor's to write (a terminal settling after a resize). Keys and pastes wait, in order.
  void hold(bool held);
  /// Asks the terminal where a cursor sent past its last row and column stands, which is the
  /// size its screen has: a terminal may resize its screen some time before it tells. Each
  /// answer is taken out of what is read, also while the editor is held, and `answered` is
  /// called on the loop with it, in the order asked. An answer is awaited however late it comes.
  void askScreenSize(std::function<void(CursorPosition)> answered);
  /// Input waits: read and not yet taken, or still in the terminal. An answer asked for now
  /// comes behind it.
  bool inputPending() const;
  /// A bracketed paste is coming in: its start mark has been read and its end mark not.
  bool pasteComing() const { return keys_.inPaste(); }

  /// Called before the editor takes what it has read or draws, and may hold it.
  void setScreenGuard(std::function<void()> guard) { guard_ = std::move(guard); }

  /// How many rows of the line lie above the cursor's at `columns` columns, counted in cells as
  /// the terminal lays them: a wide character that does not fit at a row's end starts the next.
  int rowsAboveCursor(int columns) const;
  /// How many rows the whole line takes at `columns` columns, the row its end leaves the cursor
  /// on included; 0 while no line is edited.
  int rowsOfLine(int columns) const;

  /// The terminal in the editor's mode and read while no line is, and back as it was found. The
  /// editor's mode makes no signal of a key (-isig): the editor reads the terminal's interrupt,
  /// quit and suspend characters itself and sends their signals to the process group, as the
  /// terminal would, each once what came before it has been read. A terminal found without
  /// signals keeps those characters as keys. The mode keeps what the terminal holds (NOFLSH)
  /// and has no flow control (-ixon), so that Ctrl-S is a key and never stops the console's
  /// output. Taken again after the stop that a suspend key sent, the reading goes on after it.
  void takeTerminal();
  void releaseTerminal();
  /// Reads all that the terminal holds, to be given out after a stop as before it: the shell
  /// that has the terminal meanwhile must not read what was typed for the console.
  void takeAllWaiting();

  /// The lines that Up recalls, oldest first, in place of any before; history.h keeps their file.
  void setHistory(const std::vector<std::string>& lines);
  /// Adds a line to those recalled.
  void addHistory(const std::string& line);

  // --- For readline's plain-function callbacks

  int nextByte();
  bool inputWaiting();
  void accept(char* line);
  void paste();

 private:
  // A bracketed paste being read: the line it is making, and what was typed after the cursor
  // when it began, which follows its last line.
  struct Paste {
    std::string piece;
    std::string tail;
    bool refused = false;
    bool afterReturn = false;
    // How much of the end mark has come.
    std::size_t marked = 0;
    // A line of it has been given out, and the line typed before it taken off the screen.
    bool lineGiven = false;
  };

  struct Ready {
    std::string line;
    // Drawn by readline as it was typed; a pasted line is drawn as it is given out.
    bool onScreen = false;
    bool refused = false;
    // Ctrl-D on an empty line: the end of input for the one who reads next.
    bool end = false;
    // Typed key by key, not pasted: a line Ctrl-C drops is told as one or the other.
    bool typed = false;
  };

  // Lines dropped by Ctrl-C, by how they came.
  struct Dropped {
    std::size_t pasted = 0;
    std::size_t typed = 0;
  };

  void open();
  // Reads what the terminal has sent, without waiting, into input_, up to a signal key.
  enum class Fill { got, nothing, ended };
  Fill fill();
  // Takes what one read gave, the terminal's answers awaited taken out of it.
  void takeRead(std::string_view bytes);
  // Takes what one read gave: into input_ up to the first signal key, whose signal goes out,
  // and after it into afterKey_ until the key has been acted on.
  void take(std::string_view bytes);
  // The key waiting has been acted on: what came after it is taken.
  void afterKey();
  // Reads and drops what the terminal holds now.
  void dropHeld();
  // Waits up to `milliseconds` for input, reading what comes; the terminal's answers taken out of
  // it are none. Gives whether some waits.
  bool awaitInput(int milliseconds);
  // Reads the terminal while no line is read, or while the line is held and the terminal's
  // answer awaited.
  Task<> readAhead(std::shared_ptr<bool> alive);
  bool readsWhileHeld() const { return held_ && reports_.awaited(); }
  // Drops what was read ahead and not yet given out; gives how many lines of text it held.
  Dropped dropReadAhead();
  // The lines of text that wait to be given out or taken by readline, or only the first.
  Dropped countWaiting(bool firstOnly) const;
  void reportDropped();
  // The prompt shown and the line up to `point`, as drawn.
  std::string shownUpTo(int point) const;
  // A signal key read, or a SIGINT come, that has not yet been acted on: nothing read is taken
  // meanwhile.
  bool interruptPending() const;
  // Ends the line being edited without giving it out, wherever the screen has it.
  void discardLine();
  void takePasted();
  void pasteChar(char c);
  void endPaste();

  Executor executor_;
  int fd_;
  bool addressable_;
  bool reading_ = false;
  bool editing_ = false;
  bool hidden_ = false;
  bool endOfInput_ = false;
  bool terminalTaken_ = false;
  // dropLine() has left the line being read to be cancelled.
  bool leftForCancel_ = false;
  // The line being edited went over kLongestLine: what remains of it is dropped.
  bool overflow_ = false;
  std::string prompt_;
  // The terminal as it is read: a descriptor of its own, non-blocking, or standard input with
  // reads sized by what it holds.
  FileDescriptor reader_;
  bool sizedReads_ = false;
  // Bytes read from the terminal that readline has not yet taken.
  TypeAhead input_;
  // The signal keys, found as the terminal is read; the one found and not yet acted on, and the
  // reads that came after it, not yet looked at.
  SignalKeys keys_;
  SignalKey keyWaiting_ = SignalKey::none;
  // The terminal's answers awaited, and who asked for each.
  CursorReports reports_;
  std::deque<std::function<void(CursorPosition)>> reportsAsked_;
  std::deque<std::string> afterKey_;
  std::size_t afterKeySize_ = 0;
  // Since when the terminal has held nothing, as last read: a paste that has sent nothing for
  // a while has lost its end mark, and the keys after it are keys.
  std::optional<Instant> quietSince_;
  // Whole lines waiting to be given out, the paste being read, and `carry_`, which starts the
  // next line to edit.
  std::deque<Ready> ready_;
  std::optional<Paste> paste_;
  std::string carry_;
  bool carryRefused_ = false;
  // The line being edited began with pasted text, or while more of a paste was waiting.
  bool lineFromPaste_ = false;
  // Pasted lines dropped by Ctrl-C, and what else went with them, to be told before the next
  // prompt.
  Dropped dropped_;
  std::vector<std::string> alsoDropped_;
  // The Ctrl-C counted (terminal.h) up to the last dropLine().
  unsigned interruptsHandled_ = 0;
  // Wakes readLine() from its wait for the terminal, when what it waits for has changed.
  std::function<void()> wake_;
  bool woken_ = false;
  bool held_ = false;
  Event released_;
  // Set whenever readLine() ends, for readAhead().
  Event idle_;
  Job readingAhead_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::function<void()> guard_;
};

}  // namespace tessaline::console
