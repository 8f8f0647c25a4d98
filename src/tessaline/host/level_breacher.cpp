/*
 * Sorts a set of price levels once, then turns each incoming price into a comparison against them
 * all. The constructor fixes the order that onPrice() relies on; from then on only the remembered
 * sides change, at the same index as their level.
 */
#include "tessaline/host/level_breacher.h"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

#include "base/log.h"
#include "base/text.h"

namespace tessaline::host {

LevelBreacher::LevelBreacher(std::string symbol, std::int64_t barSeconds,
                             std::vector<double> levels, Announce announce)
    : symbol_(std::move(symbol)),
      barSeconds_(barSeconds),
      levels_(std::move(levels)),
      announce_(std::move(announce)) {
  std::erase_if(levels_, [](double level) { return !hasPrice(level); });
  std::ranges::sort(levels_);
  // Two levels at one price, such as a close that is also an average, are one line to cross.
  levels_.erase(std::ranges::unique(levels_).begin(), levels_.end());
  // Sized after the duplicates are gone, so that sides_[i] belongs to levels_[i].
  sides_.assign(levels_.size(), Side::unknown);
}

void LevelBreacher::onPrice(double last) {
  if (!hasPrice(last)) return;
  const auto tell = [&](double level, bool up) {
    const std::string text = fmt::format("{} crossed {} {} at {}", symbol_, up ? "above" : "below",
                                         shortestText(level), shortestText(last));
    log::info("[{}] Level breached ({}s bars): {}", symbol_, barSeconds_, text);
    if (announce_) announce_(text);
  };
  // The levels are ascending: a rise passes them upwards, a fall downwards.
  std::vector<std::size_t> up;
  std::vector<std::size_t> down;
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    if (last == levels_[i]) continue;
    const Side side = last > levels_[i] ? Side::above : Side::below;
    // The side is stored even while disabled, so enabling later does not tell a crossing that
    // happened in between.
    const Side before = std::exchange(sides_[i], side);
    if (before == Side::unknown || before == side) continue;
    (side == Side::above ? up : down).push_back(i);
  }
  if (!enabled) return;
  for (const std::size_t i : up) tell(levels_[i], true);
  // With levels 230 and 235.5, a fall from 236 to 229 tells 235.5 first, then 230, the order in
  // which the price met them.
  for (const std::size_t i : down | std::views::reverse) tell(levels_[i], false);
}

std::string LevelBreacher::str() const {
  Words levels;
  for (const double level : levels_) levels.push_back(shortestText(level));
  return fmt::format("LevelBreacher({} {}s: {})", symbol_, barSeconds_, join(levels, ", "));
}

}  // namespace tessaline::host
