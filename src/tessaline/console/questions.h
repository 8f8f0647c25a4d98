// The order pickers' questions on the terminal. A question is printed with its numbered choices
// and its answer read on the line of its "> " without stopping the loop: quotes, rules and
// schedules go on while the trader thinks. An empty answer to a pick, "q", or the end of input
// abandons the questions.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/task.h"
#include "base/value.h"
#include "tessaline/host/orders.h"
#include "tessaline/prelude.h"

namespace tessaline::console {

/// The question as the trader reads it: its text, then one numbered line a choice.
std::string questionText(const host::Question& question);

/// The answer that a typed line gives, or nothing when it abandons the questions or is no
/// answer (a number that names no choice). A pick gives the chosen value, a pick-several the
/// list of the values named by numbers separated by blanks or commas, a free text the line.
std::optional<Value> readAnswer(const host::Question& question, std::string_view line,
                                bool* abandoned);

/// Reads one line after the prompt it is given; nothing at the end of input.
using LineReader = std::function<Task<std::optional<std::string>>(std::string prompt)>;

/// Asks through `read`; for the console's `state.asker` while it runs on a terminal.
host::Asker terminalAsker(LineReader read);

}  // namespace tessaline::console
