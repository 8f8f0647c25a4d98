// The toolbar under the prompt: the connection, the main account values and the live quote
// table with its row numbers, which ":N" refers to. Rendering is a pure function of the state, so
// the terminal code only places the lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tessaline/host/state.h"
#include "tessaline/prelude.h"

namespace tessaline::console {

struct ToolbarLook {
  std::size_t width = 80;
  /// The most lines it may take; quotes beyond them are counted, not shown.
  std::size_t maxLines = 8;
  /// ANSI colours; off for NO_COLOR and dumb terminals.
  bool color = true;
  /// "dark" or "light".
  std::string style = "dark";
};

/// At least one line, none wider than `look.width` columns, at most `look.maxLines` lines.
std::vector<std::string> toolbarLines(const host::State& state, const ToolbarLook& look);

/// The columns a row of toolbarLines() takes: its colour codes take none.
std::size_t toolbarColumns(std::string_view row);

/// A price as the toolbar shows it: grouped, with the contract's decimals; "-" when missing.
std::string toolbarPrice(double price, int decimals);

}  // namespace tessaline::console
