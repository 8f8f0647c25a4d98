// The console on a terminal: line editing (lineeditor.h) and history (history.h), Tab completion
// of command names, and the toolbar held at the bottom of the screen while log lines scroll above
// the line being typed. Resizes, Ctrl-Z and fg, and every way of leaving keep the screen right.
#pragma once

#include "base/task.h"
#include "tessaline/console/console.h"
#include "tessaline/prelude.h"

namespace tessaline::console {

/// Starts the console and reads lines until Ctrl-D; `exitCode` gets 1 when start-up fails. The
/// terminal is as it was found afterwards.
Task<> runPrompt(Console* console, int* exitCode);

/// Gives the terminal back as it was found, when the prompt is left without reaching its end
/// (the console was told to stop). Does nothing when no prompt runs.
void leavePrompt();

}  // namespace tessaline::console
