// The few things the console asks of the terminal, each behind one small function.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "base/task.h"
#include "tessaline/prelude.h"

namespace tessaline::console {

struct TerminalSize {
  int rows = 24;
  int columns = 80;
  bool operator==(const TerminalSize&) const = default;
};

/// The size of the terminal on standard output; 24 by 80 when it cannot tell.
TerminalSize terminalSize();

/// Whether the terminal on standard output can place its cursor and keep a scrolling region:
/// TERM names a terminfo entry other than "dumb" that has both. Without, the console writes no
/// escape sequence at all.
bool cursorAddressable();

/// The colours that the terminfo entry TERM names gives; 0 without one.
int terminalColors();

/// Whether colours are wanted: not under NO_COLOR, nor on a terminal that is not addressable
/// or has no colours.
bool colorWanted();

/// Takes the character type from the environment (LC_ALL, LC_CTYPE, LANG), so that typed UTF-8
/// is read as characters; where it names none but "C", C.UTF-8. Numbers keep the "C" locale.
void useEnvironmentLocale();

/// useEnvironmentLocale() again where something has set a character type of one byte a
/// character since (readline does so from a "C" environment at each line).
void keepTextLocale();

/// Writes to the terminal on standard output, after what the C streams still hold: at once, or,
/// between startTerminalOutput() and finishTerminalOutput(), without ever waiting. What the
/// terminal does not take then (a terminal that has stopped reading) waits in a queue in order,
/// up to kMostQueuedOutput; past that the terminal is waited for, so that nothing is lost.
void writeTerminal(std::string_view bytes);

inline constexpr std::size_t kMostQueuedOutput = std::size_t{16} << 20;

/// How many bytes written to the terminal it has not taken yet.
std::size_t terminalOutputWaiting();

/// What is written from now on waits, in order, until releaseTerminalOutput(): the terminal has
/// been asked something whose answer says whether the screen is as that output expects. Past
/// kMostHeldBack, or when the output is drained, it goes all the same.
void holdBackTerminalOutput();
bool terminalOutputHeldBack();
/// Writes `bytes` ahead of what is held back; at the end when nothing is.
void writeTerminalAhead(std::string_view bytes);
void releaseTerminalOutput();

inline constexpr std::size_t kMostHeldBack = std::size_t{1} << 20;

/// Output to the terminal that never stops the loop, written from `executor` as the terminal
/// takes it, on a descriptor of its own so that standard output stays as the shell has it.
/// Does nothing when standard output names no terminal.
void startTerminalOutput(Executor executor);
/// Writes what is queued, waiting for the terminal up to a second, and goes back to writing at
/// once. Called before the loop ends.
void finishTerminalOutput();
/// Writes what is queued, waiting for the terminal up to a second: before the console stops
/// (Ctrl-Z), so that what it wrote comes before what the shell writes.
void drainTerminalOutput();
/// The stream for the line editor's output, which goes the same way as writeTerminal()'s.
std::FILE* terminalStream();

/// Remembers the terminal's modes as found and installs the handlers of Ctrl-\ and of the crash
/// signals: they write the text of setLeavingText(), give the terminal its modes back and let
/// the signal take its course.
void guardTerminal();

/// Counts SIGINT and resizes (SIGWINCH) as their signals come, before the loop hears of them: the
/// line editor takes nothing it reads between a SIGINT and its handling, and a line written after
/// a resize and before the loop hears of it lands on a screen of another size. The handlers that
/// the loop's own waits rely on are called after, as before. A signal without a handler is left
/// alone; stopCountingSignals() puts the handlers back alone.
void countSignals();
void stopCountingSignals();
/// How many have come since the program started.
unsigned interruptsCounted();
unsigned resizesCounted();

/// Reads at most `most` bytes of what has come, without waiting: the descriptor is non-blocking,
/// or, with `sized`, the read asks for no more than the terminal holds. Gives what read() gives;
/// -1 with EAGAIN when nothing has come.
long readInput(int fd, char* into, std::size_t most, bool sized);

/// What puts the screen right if the program dies now (the scrolling region reset, the toolbar
/// cleared); at most a few kilobytes.
void setLeavingText(std::string_view bytes);

}  // namespace tessaline::console
