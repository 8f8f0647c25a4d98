// Averages the console keeps for each live quote from the ticks it sees: the volume-weighted
// average price, exponential averages over fixed spans of time, and the run of recent ticks.
// The host feeds every changed ticker to its entry's meters; commands only read them.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "base/clock.h"
#include "base/value.h"
#include "broker/ticker.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

/// The day's volume-weighted average price. The broker's own figure counts when it sends one;
/// otherwise trades are weighed by the volume between ticks, and a quote without volume (an
/// index) weighs each new price the same.
class VwapMeter {
 public:
  void observe(const broker::Ticker& ticker);
  /// NaN before the first price.
  double value() const;

 private:
  double brokerVwap_ = kNaN;
  double lastVolume_ = kNaN;
  double lastPrice_ = kNaN;
  double weighted_ = 0;
  double weight_ = 0;
};

/// Exponential averages of the current price over spans of time, in whole seconds. An average
/// moves by 1 - e^(-elapsed/span) of the gap at each tick, so ticks that come fast or slow give
/// the same curve.
class EmaMeter {
 public:
  /// The spans kept, shortest first.
  static constexpr std::int64_t kDurations[] = {60, 120, 300, 900, 1800, 3600};
  const std::vector<std::int64_t> durations{std::begin(kDurations), std::end(kDurations)};

  void observe(double price, Instant at);
  /// NaN before the first price. Throws std::out_of_range for a span not kept.
  double operator[](std::int64_t seconds) const;

 private:
  std::map<std::int64_t, double> averages_;
  Instant last_;
  bool started_ = false;
};

/// The recent run of ticks: which way the price went and where the size stood.
class QuoteFlow {
 public:
  /// The ticks counted, at most.
  static constexpr std::size_t kWindow = 100;

  void observe(const broker::Ticker& ticker);
  /// {'ticks', 'upticks', 'downticks', 'direction' (ups less downs over ticks), 'imbalance'
  /// (bid size less ask size over their sum, or None)}.
  Value analyze() const;

 private:
  std::deque<int> moves_;  // +1, -1 or 0 a tick
  double lastPrice_ = kNaN;
  double bidSize_ = kNaN;
  double askSize_ = kNaN;
};

}  // namespace tessaline::host
