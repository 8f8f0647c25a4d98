// The price-level alert that a quote's `levels` hold: it tells, once for each crossing, when the
// last price moves through one of its levels. Who makes the levels, and the voice that speaks a
// crossing, belong elsewhere; this only watches.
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

  /// `levels` in any order; `barSeconds` is the bar length they were drawn from.
  LevelBreacher(std::string symbol, std::int64_t barSeconds, std::vector<double> levels,
                Announce announce = {});

  /// While enabled, logs and announces each level that lies between the previous price and this
  /// one, the level itself included on the far side; while disabled, only follows the price. A
  /// missing price is passed over.
  void onPrice(double last) override;
  /// "LevelBreacher(AAPL 60s: 230.0, 235.5)".
  std::string str() const override;

  const std::vector<double>& levels() const { return levels_; }

 private:
  std::string symbol_;
  std::int64_t barSeconds_;
  std::vector<double> levels_;
  Announce announce_;
  double previous_ = kNaN;
};

}  // namespace tessaline::host
