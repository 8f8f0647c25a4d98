/*
 * Turns the host's state into the rows of text under the prompt. toolbarLines() puts the status
 * line first, then lays the quotes out in a grid sized by the widest cell, and last counts the
 * quotes that found no room. Each cell is made twice: without colour to be measured, and with the
 * caller's look to be shown. Finished lines pass through fit(), which shares its walk over the
 * text with toolbarColumns(), so that cutting and counting agree on what a colour code takes.
 */
#include "tessaline/console/toolbar.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/number.h"
#include "base/text.h"

namespace tessaline::console {

namespace {

// The account figures the toolbar names, in its order, with their short labels.
struct Figure {
  std::string_view tag;
  std::string_view label;
};
constexpr std::array kFigures = {
    Figure{"NetLiquidation", "net"}, Figure{"AvailableFunds", "avail"},
    Figure{"BuyingPower4", "bp"},    Figure{"TotalCashValue", "cash"},
    Figure{"DailyPnL", "day"},       Figure{"UnrealizedPnL", "unreal"},
    Figure{"RealizedPnL", "real"},
};

// The closing code resets every attribute, so painted pieces stand side by side: one painted
// inside another would end the outer colour early.
std::string paint(const ToolbarLook& look, std::string_view code, std::string_view text) {
  if (!look.color) return std::string(text);
  return fmt::format("\033[{}m{}\033[0m", code, text);
}

// Calls `visit(piece, width)` for each code point of `text`, the columns it takes beside it: the
// colour codes take none. Stops where `visit` gives false.
template <class Visit>
void forEachCell(std::string_view text, Visit&& visit) {
  bool inEscape = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view before = rest;
    const char32_t c = takeCodePoint(rest);
    const std::string_view piece = before.substr(0, before.size() - rest.size());
    if (c == U'\033') inEscape = true;
    if (!visit(piece, inEscape ? std::size_t{0} : displayWidth(piece))) return;
    // Cleared only after the visit, so that the closing "m" still counts as part of the code and
    // takes no columns.
    if (inEscape && c == U'm') inEscape = false;
  }
}

// Cuts to `width` columns; the colour codes take none.
std::string fit(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t columns = 0;
  forEachCell(text, [&](std::string_view piece, std::size_t cells) {
    // A wide character is never split: with 4 of 5 columns taken, one of two columns ends the text
    // at 4. A colour code still passes when the width is full.
    if (columns + cells > width) return false;
    columns += cells;
    out.append(piece);
    return true;
  });
  // The cut may have dropped the closing code, and the colour would then run on into whatever is
  // printed next. The reset adds no columns.
  if (text.find('\033') != std::string_view::npos) out.append("\033[0m");
  return out;
}

std::string statusLine(const host::State& state, const ToolbarLook& look) {
  const bool up = state.connected();
  std::string line =
      fmt::format("{} {} client {}", paint(look, "1;35", state.ib.originLabel()),
                  up ? paint(look, look.style == "light" ? "32" : "1;32", "connected")
                     : paint(look, "1;31", "no gateway"),
                  state.clientId());
  if (const std::string account = state.accountId(); !account.empty()) {
    line += " " + account;
  }
  for (const Figure& figure : kFigures) {
    // A figure the account has not reported is left out, label and all.
    if (const double* value = state.accountStatus.find(figure.tag)) {
      line += fmt::format("  {} {}", figure.label, groupedText(*value, 2));
    }
  }
  return line;
}

// Prices from before the link was last lost, or from while it is down, are not live: they stay
// marked until a fresh tick replaces them.
bool isStale(const host::State& state, const broker::Ticker& ticker) {
  if (!state.connected()) return true;
  const auto lost = state.ib.lastLoss();
  // Without a loss so far the quote is live. A tick with the very time of the loss still counts as
  // from before it.
  return lost && ticker.time <= *lost;
}

// A spread is named by its legs, not by the ids its key holds.
std::string quoteCell(std::size_t row, const host::QuoteEntry& entry, std::string_view name,
                      int decimals, bool stale, const ToolbarLook& look) {
  const auto price = [&](double value) { return toolbarPrice(value, decimals); };
  const std::string prices =
      fmt::format("{} x {} last {}", price(entry.bid()), price(entry.ask()), price(entry.last()));
  return fmt::format(
      "{} {} {}", paint(look, "2", fmt::format("{:>3}", row)), name,
      stale ? paint(look, "2", prices) + " " + paint(look, "33", "(stale)") : prices);
}

}  // namespace

std::string toolbarPrice(double price, int decimals) {
  if (!hasPrice(price)) return "-";
  return groupedText(price, decimals);
}

std::size_t toolbarColumns(std::string_view row) {
  std::size_t columns = 0;
  forEachCell(row, [&](std::string_view, std::size_t cells) {
    columns += cells;
    return true;
  });
  return columns;
}

std::vector<std::string> toolbarLines(const host::State& state, const ToolbarLook& look) {
  std::vector<std::string> lines{fit(statusLine(state, look), look.width)};
  const auto rows = state.quotesPositional();
  if (rows.empty()) return lines;

  ToolbarLook plain = look;
  plain.color = false;
  std::vector<std::string> cells;
  std::vector<std::string> painted;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const auto& entry = *rows[row].second;
    // The 2 is only a filler: a row without a ticker shows no prices.
    const int decimals = entry.ticker ? state.decimals(entry.contract) : 2;
    const std::string name =
        entry.contract.kind() == broker::Kind::bag ? state.shortName(entry.contract) : entry.symbol;
    const bool stale = entry.ticker && isStale(state, *entry.ticker);
    // Measuring and showing use this one function, so both texts hold the same characters and
    // differ in colour codes alone.
    const auto cell = [&](const ToolbarLook& style) {
      return entry.ticker ? quoteCell(row, entry, name, decimals, stale, style)
                          : fmt::format("{:>3} {}", row, name);
    };
    cells.push_back(cell(plain));
    painted.push_back(cell(look));
  }
  // As many quotes side by side as the width takes, in columns of one width.
  std::size_t cellWidth = 1;
  // The 2 is the gap between neighbouring quotes.
  for (const auto& cell : cells) cellWidth = std::max(cellWidth, displayWidth(cell) + 2);
  // At least one, even where a cell is wider than the screen; fit() then cuts it. With 80 columns
  // and a widest cell of 36, 80 / 38 gives 2 a line.
  const std::size_t perLine = std::max<std::size_t>(1, look.width / cellWidth);
  // What the status line leaves. The maximum is taken before the subtraction, since an unsigned 0
  // - 1 would wrap to a huge number.
  const std::size_t room = std::max<std::size_t>(look.maxLines, 1) - 1;
  const std::size_t needed = (rows.size() + perLine - 1) / perLine;
  // Where not all quotes fit, one line is kept for the count of the rest. With 20 quotes, 2 a line
  // and room for 7 lines, 10 are needed, so 6 lines show rows 0 to 11 and the seventh tells of 8
  // more, rows 12 to 19.
  const std::size_t quoteLines = needed <= room ? needed : (room == 0 ? 0 : room - 1);
  const std::size_t shown = std::min(rows.size(), quoteLines * perLine);
  for (std::size_t first = 0; first < shown; first += perLine) {
    std::string line;
    for (std::size_t at = first; at < std::min(first + perLine, shown); ++at) {
      line += painted[at];
      if (at + 1 < std::min(first + perLine, shown)) {
        // Padded by the plain cell's width, as the painted one holds colour codes. The cell width
        // is at least 2 more than any cell, so this cannot wrap.
        line += std::string(cellWidth - displayWidth(cells[at]), ' ');
      }
    }
    lines.push_back(fit(line, look.width));
  }
  if (shown < rows.size() && room > 0) {
    lines.push_back(fit(fmt::format("    ... {} more quotes (rows {} to {})", rows.size() - shown,
                                    shown, rows.size() - 1),
                        look.width));
  }
  return lines;
}

}  // namespace tessaline::console
