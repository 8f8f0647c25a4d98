// Money flow over bars: each bar's money (typical price times volume) counts as inflow when the
// bar closed above its typical price, else as outflow. Estimated from OHLCV bars, not from trades.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/calendar.h"
#include "base/value.h"
#include "tessaline/prelude.h"

namespace tessaline::flow {

/// One bar, by its start time in the exchange's zone. A missing figure is NaN.
struct FlowBar {
  ZonedTime time;
  double close;
  double high;
  double low;
  double volume;
};

/// What a period word asks for: the data service's period and bar interval, and a label.
struct PeriodConfig {
  std::string_view key;
  std::string_view period;
  std::string_view interval;
  std::string_view label;
};

/// The entry for a period word: an exact key, else the first key that begins with the word or
/// that the word begins with ("1m" is a month), else a day of minute bars.
const PeriodConfig& pickConfig(std::string_view raw);

/// The flow record: flow_direction, summary, bar_stats, top_inflow, top_outflow, recent_bars,
/// hourly_buckets (half hours, for bars of 1, 2 or 5 minutes; else null) and note. A volume that
/// is no finite number counts as none.
Record computeFlow(const std::vector<FlowBar>& bars, std::string_view interval);

/// The bars by half hour of their own clock, in label order; `direction` and `signedFlow` are
/// aligned with `bars`.
List aggregateBuckets(const std::vector<FlowBar>& bars, const std::vector<int>& direction,
                      const std::vector<double>& signedFlow);

}  // namespace tessaline::flow
