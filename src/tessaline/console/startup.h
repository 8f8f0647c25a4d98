// Runs the console as a program: on a terminal with the prompt and toolbar, or over lines read
// from standard input.
#pragma once

#include <memory>

#include "base/log.h"
#include "tessaline/console/options.h"
#include "tessaline/prelude.h"

namespace tessaline::console {

/// Runs until the input ends or the trader leaves; gives the exit code.
int runConsole(Options options);

/// Writes log lines and plain output both to standard error: for --json, whose standard output
/// carries nothing but result lines.
std::shared_ptr<log::Sink> standardErrorSink();

}  // namespace tessaline::console
