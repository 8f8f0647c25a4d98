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

std::string paint(const ToolbarLook& look, std::string_view code, std::string_view text) {
  if (!look.color) return std::string(text);
  return fmt::format("\033[{}m{}\033[0m", code, text);
}

// Cuts to `width` columns; the colour codes take none.
std::string fit(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t columns = 0;
  bool inEscape = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view before = rest;
    const char32_t c = takeCodePoint(rest);
    const std::string_view piece = before.substr(0, before.size() - rest.size());
    if (c == U'\033') inEscape = true;
    if (!inEscape) {
      const std::size_t w = displayWidth(piece);
      if (columns + w > width) break;
      columns += w;
    }
    out.append(piece);
    if (inEscape && c == U'm') inEscape = false;
  }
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
    if (const double* value = state.accountStatus.find(figure.tag)) {
      line += fmt::format("  {} {}", figure.label, groupedText(*value, 2));
    }
  }
  return line;
}

std::string quoteCell(std::size_t row, const host::QuoteEntry& entry, int decimals,
                      const ToolbarLook& look) {
  const auto price = [&](double value) { return toolbarPrice(value, decimals); };
  return fmt::format("{} {} {} x {} last {}", paint(look, "2", fmt::format("{:>3}", row)),
                     entry.symbol, price(entry.bid()), price(entry.ask()), price(entry.last()));
}

}  // namespace

std::string toolbarPrice(double price, int decimals) {
  if (!hasPrice(price)) return "-";
  return groupedText(price, decimals);
}

std::vector<std::string> toolbarLines(const host::State& state, const ToolbarLook& look) {
  std::vector<std::string> lines{fit(statusLine(state, look), look.width)};
  const auto rows = state.quotesPositional();
  const std::size_t room = std::max<std::size_t>(look.maxLines, 1) - 1;
  const std::size_t shown = rows.size() <= room ? rows.size() : (room == 0 ? 0 : room - 1);
  for (std::size_t row = 0; row < shown; ++row) {
    const auto& entry = rows[row].second;
    const int decimals = entry->ticker ? state.decimals(entry->contract) : 2;
    lines.push_back(fit(entry->ticker ? quoteCell(row, *entry, decimals, look)
                                      : fmt::format("{:>3} {}", row, entry->symbol),
                        look.width));
  }
  if (shown < rows.size() && room > 0) {
    lines.push_back(fit(fmt::format("    ... {} more quotes (rows {} to {})", rows.size() - shown,
                                    shown, rows.size() - 1),
                        look.width));
  }
  return lines;
}

}  // namespace tessaline::console
