// The price-level alert that a quote's `levels` hold: it tells, once for each crossing, when the
// last price moves from one side of one of its levels to the other. Who makes the levels, and the
// voice that speaks a crossing, belong elsewhere; this only watches.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/number.h"
#include "tessaline/host/quotes.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

class LevelBreacher final : public LevelAlert {
 public:
  /// Takes the announcement of a crossing, for instance to speak it.
  using Announce = std::function<void(const std::string&)>;

  /// `levels` in any order, a price given twice counted once; `barSeconds` is the bar length they
  /// were drawn from.
  LevelBreacher(std::string symbol, std::int64_t barSeconds, std::vector<double> levels,
                Announce announce = {});

  /// Each level keeps the side of it that the price was last on. A price beyond a level on the
  /// other side is a crossing, which is logged and announced while enabled; a price on the level
  /// itself keeps the side, so one that rests on a level and goes back has not crossed it, nor
  /// one that wavers on it. While disabled, only follows the price. A missing price is passed
  /// over, and the first price only tells the sides.
  void onPrice(double last) override;
  /// "LevelBreacher(AAPL 60s: 230.0, 235.5)".
  std::string str() const override;

  const std::vector<double>& levels() const { return levels_; }

 private:
  enum class Side : signed char { unknown, below, above };

  std::string symbol_;
  std::int64_t barSeconds_;
  std::vector<double> levels_;
  std::vector<Side> sides_;  // one for each level
  Announce announce_;
};

}  // namespace tessaline::host
