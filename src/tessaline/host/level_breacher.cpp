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
}

void LevelBreacher::onPrice(double last) {
  if (!hasPrice(last)) return;
  const double previous = std::exchange(previous_, last);
  if (!enabled || !hasPrice(previous)) return;
  // In the order the price passed them.
  const auto tell = [&](double level, bool up) {
    const std::string text = fmt::format("{} crossed {} {} at {}", symbol_, up ? "above" : "below",
                                         shortestText(level), shortestText(last));
    log::info("[{}] Level breached ({}s bars): {}", symbol_, barSeconds_, text);
    if (announce_) announce_(text);
  };
  // A price that rests on a level has crossed it; it crosses again only from the other side.
  if (last > previous) {
    for (const double level : levels_) {
      if (previous < level && last >= level) tell(level, true);
    }
  } else {
    for (const double level : levels_ | std::views::reverse) {
      if (previous > level && last <= level) tell(level, false);
    }
  }
}

std::string LevelBreacher::str() const {
  Words levels;
  for (const double level : levels_) levels.push_back(shortestText(level));
  return fmt::format("LevelBreacher({} {}s: {})", symbol_, barSeconds_, join(levels, ", "));
}

}  // namespace tessaline::host
