// Market strength figures of one live quote: how far its price stands from its VWAP, the gaps
// between its time-based averages, and whether the middle averages sag ("butt") or bulge
// ("crown") against the outer ones.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/number.h"
#include "base/value.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::indicators {

/// The gap in percent, to two decimals, between the averages over `fast` and `slow` seconds of
/// a quote; NaN when the slow one is zero or missing. `Quote` has `ema[seconds]`.
template <class Quote>
double emaCheck(const Quote& quote, std::int64_t fast, std::int64_t slow) {
  const double fastEma = quote.ema[fast];
  const double slowEma = quote.ema[slow];
  if (slowEma == 0 || std::isnan(slowEma)) return kNaN;
  return roundTo((fastEma - slowEma) * 100 / slowEma, 2);
}

namespace detail {
/// (median + mean) / 2 of the values; NaN when one is NaN.
double centreOf(std::vector<double> values);
}  // namespace detail

/// The eight strength figures of a quote: vwap, medium, long, butt, crown, buttscore,
/// crownscore, quoteflow. `Quote` has current(), vwap(), ema[seconds], ema.durations (three or
/// more) and quoteflow.analyze(). Throws std::invalid_argument for fewer durations.
template <class Quote>
Record tickerScores(const Quote& quote) {
  const double medium = emaCheck(quote, 120, 300);
  const double longer = emaCheck(quote, 300, 1800);
  const double current = quote.current();
  const double vwap = quote.vwap();
  Value vwapGap;
  if (current != 0 && !std::isnan(vwap) && vwap != 0) vwapGap = (current - vwap) / vwap;

  const auto& durations = quote.ema.durations;
  if (durations.size() < 3) {
    throw std::invalid_argument("strength figures need averages over three spans or more");
  }
  std::vector<double> inner;
  for (std::size_t i = 1; i + 1 < durations.size(); ++i) inner.push_back(quote.ema[durations[i]]);
  const double centre = detail::centreOf(inner);
  const double first = inner.front();
  const double last = inner.back();
  const double buttscore = ((first - centre) + (last - centre)) / 2;
  const double crownscore = ((centre - first) + (centre - last)) / 2;
  return Record{
      {"vwap", vwapGap},
      {"medium", medium},
      {"long", longer},
      {"butt", centre <= first && centre <= last},
      {"crown", centre >= first && centre >= last},
      {"buttscore", roundTo(buttscore, 2)},
      {"crownscore", roundTo(crownscore, 2)},
      {"quoteflow", quote.quoteflow.analyze()},
  };
}

}  // namespace tessaline::cmds::indicators
