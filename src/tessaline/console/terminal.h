// The few things the console asks of the terminal, each behind one small function.
#pragma once

#include <string_view>

#include "tessaline/prelude.h"

namespace tessaline::console {

struct TerminalSize {
  int rows = 24;
  int columns = 80;
};

/// The size of the terminal on standard output; 24 by 80 when it cannot tell.
TerminalSize terminalSize();

/// Whether colours are wanted: not under NO_COLOR, nor on a dumb terminal.
bool colorWanted();

/// Writes to standard output at once, unbuffered.
void writeTerminal(std::string_view bytes);

}  // namespace tessaline::console
