/*
 * Computes technical indicators from bars ordered oldest to newest and registers them under preset
 * names with fixed parameters. Each indicator returns a Record with a "value" field and keeps
 * nothing between calls. Periods go through `count`, and a history too short for them gives nulls
 * instead of an error; obv and td9 take no period and report zero in that case. Windowed
 * indicators read only the newest bars, while the smoothed ones start at the oldest bar and work
 * forward.
 */
#include "tessaline/formulas/indicators.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/error.h"

namespace tessaline::formulas {

namespace {

using Bars = std::span<const Bar>;

/// A period as a count of bars. Below one it would count windows that cannot exist.
std::size_t count(int period) {
  // Checked before the cast, which would turn a negative period into a huge count and make every
  // history look too short.
  require(period >= 1, "an indicator's period is at least one bar");
  return static_cast<std::size_t>(period);
}

/// The highest high and the lowest low of a window.
std::pair<double, double> extremes(Bars window) {
  // The window must hold at least one bar, as `front` has no meaning on an empty one. Callers pass
  // windows of a checked period.
  double highest = window.front().high;
  double lowest = window.front().low;
  for (const Bar& bar : window.subspan(1)) {
    if (bar.high > highest) highest = bar.high;
    if (bar.low < lowest) lowest = bar.low;
  }
  return {highest, lowest};
}

/// The EMA after every bar from the seed on: n - period + 1 entries.
std::vector<double> emaSeries(Bars bars, int period) {
  const double k = 2.0 / (period + 1);
  const double rest = 1.0 - k;
  double value = 0.0;
  // The caller must have checked that there are at least `period` bars. With closes 1, 2, 3, 4 and
  // period 3, the seed is their first mean, 2, k is 0.5 and the next entry is 4 * 0.5 + 2 * 0.5 =
  // 3.
  for (std::size_t i = 0; i < count(period); ++i) value += bars[i].close;
  value /= period;
  std::vector<double> series;
  series.reserve(bars.size() - count(period) + 1);
  series.push_back(value);
  for (std::size_t i = count(period); i < bars.size(); ++i) {
    value = bars[i].close * k + value * rest;
    series.push_back(value);
  }
  return series;
}

}  // namespace

Record sma(Bars bars, int period) {
  if (bars.size() < count(period)) return Record{{"value", nullptr}};
  double sum = 0.0;
  for (const Bar& bar : bars.last(count(period))) sum += bar.close;
  return Record{{"value", sum / period}};
}

Record ema(Bars bars, int period) {
  if (bars.size() < count(period)) return Record{{"value", nullptr}};
  // The same recurrence as emaSeries, keeping only the last value. The seed is the mean of the
  // oldest bars, so the length of the history passed in can change the result.
  const double k = 2.0 / (period + 1);
  const double rest = 1.0 - k;
  double value = 0.0;
  for (std::size_t i = 0; i < count(period); ++i) value += bars[i].close;
  value /= period;
  for (std::size_t i = count(period); i < bars.size(); ++i)
    value = bars[i].close * k + value * rest;
  return Record{{"value", value}};
}

Record rsi(Bars bars, int period) {
  // One bar more than the period, because each change needs the close before it.
  if (bars.size() < count(period) + 1) return Record{{"value", nullptr}};
  double avgGain = 0.0;
  double avgLoss = 0.0;
  for (std::size_t i = 1; i <= count(period); ++i) {
    const double diff = bars[i].close - bars[i - 1].close;
    avgGain += diff > 0 ? diff : 0.0;
    avgLoss += diff < 0 ? -diff : 0.0;
  }
  avgGain /= period;
  avgLoss /= period;
  for (std::size_t i = count(period) + 1; i < bars.size(); ++i) {
    const double diff = bars[i].close - bars[i - 1].close;
    // The old average weighs period - 1 parts and the new change one: with period 14, an average
    // gain of 1.0 and a gain of 2.4 give (13 + 2.4) / 14 = 1.1. A bar without a gain still counts,
    // as zero, and lowers the average.
    avgGain = (avgGain * (period - 1) + (diff > 0 ? diff : 0.0)) / period;
    avgLoss = (avgLoss * (period - 1) + (diff < 0 ? -diff : 0.0)) / period;
  }
  // Avoids dividing by zero when there were no losses. Closes that never move end here too and
  // give 100.
  if (avgLoss == 0) return Record{{"value", 100.0}};
  const double rs = avgGain / avgLoss;
  return Record{{"value", 100.0 - 100.0 / (1.0 + rs)}};
}

Record atr(Bars bars, int period) {
  if (bars.size() < count(period) + 1) return Record{{"value", nullptr}};
  // Index 0 has no previous close, so callers start at 1. After a close of 10, a bar from 13 to 15
  // has a range of 5, the distance from 10 to its high, not 2.
  const auto trueRange = [&](std::size_t i) {
    const double h = bars[i].high;
    const double l = bars[i].low;
    const double pc = bars[i - 1].close;
    double range = h - l;
    if (const double up = std::abs(h - pc); up > range) range = up;
    if (const double down = std::abs(l - pc); down > range) range = down;
    return range;
  };
  double value = 0.0;
  for (std::size_t i = 1; i <= count(period); ++i) value += trueRange(i);
  value /= period;
  for (std::size_t i = count(period) + 1; i < bars.size(); ++i)
    value = (value * (period - 1) + trueRange(i)) / period;
  return Record{{"value", value}};
}

Record macd(Bars bars, int fast, int slow, int signal) {
  const auto empty = [] {
    return Record{
        {"macd", nullptr}, {"signal", nullptr}, {"histogram", nullptr}, {"value", nullptr}};
  };
  // Tested before the order of the periods is required, so a short history gives nulls even when
  // `fast` exceeds `slow`.
  if (bars.size() < count(slow) || bars.size() < count(fast)) return empty();
  // The fast line pairs with the slow one from the slow line's first bar on.
  require(fast <= slow, "a MACD's fast period cannot exceed its slow one");
  const std::vector<double> fastSeries = emaSeries(bars, fast);
  const std::vector<double> slowSeries = emaSeries(bars, slow);
  const double line = fastSeries.back() - slowSeries.back();
  // Both series end at the newest bar, and the fast one starts slow - fast bars earlier: 14
  // entries for periods 12 and 26. A fast period above the slow one would make this subtraction
  // wrap.
  const std::size_t offset = fastSeries.size() - slowSeries.size();
  std::vector<double> lines(slowSeries.size());
  for (std::size_t i = 0; i < slowSeries.size(); ++i)
    lines[i] = fastSeries[offset + i] - slowSeries[i];
  // With 12, 26 and 9 the signal needs 26 + 9 - 1 = 34 bars; from 26 to 33 bars only the line
  // itself is known.
  if (lines.size() < count(signal))
    return Record{{"macd", line}, {"signal", nullptr}, {"histogram", nullptr}, {"value", line}};
  const double k = 2.0 / (signal + 1);
  // An EMA over the line values, seeded with their first mean as in emaSeries, which cannot be
  // used here because it reads closes.
  double signalLine = 0.0;
  for (std::size_t i = 0; i < count(signal); ++i) signalLine += lines[i];
  signalLine /= signal;
  for (std::size_t i = count(signal); i < lines.size(); ++i)
    signalLine = lines[i] * k + signalLine * (1.0 - k);
  return Record{
      {"macd", line}, {"signal", signalLine}, {"histogram", line - signalLine}, {"value", line}};
}

Record bollinger(Bars bars, int period, double stddev) {
  if (bars.size() < count(period)) {
    return Record{
        {"value", nullptr}, {"upper", nullptr}, {"lower", nullptr}, {"bandwidth", nullptr}};
  }
  const Bars window = bars.last(count(period));
  double middle = 0.0;
  for (const Bar& bar : window) middle += bar.close;
  middle /= period;
  double variance = 0.0;
  for (const Bar& bar : window) variance += (bar.close - middle) * (bar.close - middle);
  // Divides by the full period, not by one less. Closes 2, 4, 4, 4, 5, 5, 7, 9 have mean 5 and
  // variance 4, so two deviations give bands at 9 and 1 and a bandwidth of 8 / 5 = 1.6.
  variance /= period;
  const double width = std::sqrt(variance) * stddev;
  const double upper = middle + width;
  const double lower = middle - width;
  const double bandwidth = middle != 0 ? (upper - lower) / middle : 0.0;
  return Record{{"value", middle}, {"upper", upper}, {"lower", lower}, {"bandwidth", bandwidth}};
}

Record kdj(Bars bars, int period, int kSmooth, int dSmooth) {
  const auto empty = [] {
    return Record{{"k", nullptr}, {"d", nullptr}, {"j", nullptr}, {"value", nullptr}};
  };
  // With 9, 3 and 3 this is 13 bars: they give 5 raw values, then 3 smoothed K values, then one D.
  // Both smoothings are plain means, so older bars have no influence.
  const std::size_t needed = count(period) + count(kSmooth) + count(dSmooth) - 2;
  if (bars.size() < needed) return empty();
  // Only the newest bars reach the last D.
  const Bars tail = bars.last(needed);
  std::vector<double> rsv;
  rsv.reserve(tail.size() - count(period) + 1);
  for (std::size_t i = count(period) - 1; i < tail.size(); ++i) {
    const auto [highest, lowest] = extremes(tail.subspan(i + 1 - count(period), count(period)));
    // Places the close between the window's low, 0, and its high, 100. A window without any range
    // would divide by zero and takes the midpoint instead.
    rsv.push_back(highest == lowest ? 50.0 : (tail[i].close - lowest) / (highest - lowest) * 100.0);
  }
  std::vector<double> ks;
  ks.reserve(rsv.size() - count(kSmooth) + 1);
  for (std::size_t j = count(kSmooth) - 1; j < rsv.size(); ++j) {
    double sum = 0.0;
    for (std::size_t i = j + 1 - count(kSmooth); i <= j; ++i) sum += rsv[i];
    ks.push_back(sum / kSmooth);
  }
  double d = 0.0;
  for (std::size_t i = ks.size() - count(dSmooth); i < ks.size(); ++i) d += ks[i];
  d /= dSmooth;
  const double k = ks.back();
  // J can leave the range of 0 to 100: K at 90 and D at 60 give 270 - 120 = 150.
  return Record{{"k", k}, {"d", d}, {"j", 3.0 * k - 2.0 * d}, {"value", k}};
}

Record williamsR(Bars bars, int period) {
  if (bars.size() < count(period)) return Record{{"value", nullptr}};
  const auto [highest, lowest] = extremes(bars.last(count(period)));
  // A window without range takes the midpoint of the scale, as in kdj. Otherwise a high of 20, a
  // low of 10 and a close of 18 give 2 / 10 * -100 = -20.
  if (highest == lowest) return Record{{"value", -50.0}};
  return Record{{"value", (highest - bars.back().close) / (highest - lowest) * -100.0}};
}

Record cci(Bars bars, int period) {
  if (bars.size() < count(period)) return Record{{"value", nullptr}};
  const Bars window = bars.last(count(period));
  std::vector<double> typical;
  typical.reserve(window.size());
  bool flat = true;
  for (const Bar& bar : window) {
    typical.push_back((bar.high + bar.low + bar.close) / 3.0);
    flat = flat && typical.back() == typical.front();
  }
  // Equal typical prices need not sum exactly; their deviation is zero all the same.
  if (flat) return Record{{"value", 0.0}};
  double mean = 0.0;
  for (const double price : typical) mean += price;
  mean /= period;
  double deviation = 0.0;
  for (const double price : typical) deviation += std::abs(price - mean);
  deviation /= period;
  if (deviation == 0) return Record{{"value", 0.0}};
  // The divisor uses the mean absolute deviation, not the standard one. Typical prices 1, 2, 3
  // have mean 2 and deviation 2/3, so the result is 1 / (0.015 * 2/3) = 100.
  return Record{{"value", (typical.back() - mean) / (0.015 * deviation)}};
}

Record obv(Bars bars) {
  // Every rise adds this same amount and every fall takes it away, so three rises and one fall
  // give 200000. An unchanged close leaves the total as it is.
  constexpr double kVolume = 100000.0;
  double total = 0.0;
  for (std::size_t i = 1; i < bars.size(); ++i) {
    const double change = bars[i].close - bars[i - 1].close;
    if (change > 0) total += kVolume;
    if (change < 0) total -= kVolume;
  }
  return Record{{"value", total}};
}

Record td9(Bars bars) {
  // Each close is compared with the one four bars earlier, so five bars are the least that give a
  // comparison. The test also keeps size() - 4 below from wrapping.
  if (bars.size() < 5)
    return Record{{"value", 0}, {"direction", nullptr}, {"completed", false}, {"series", List{}}};
  int buy = 0;
  int sell = 0;
  List series;
  series.reserve(bars.size() - 4);
  for (std::size_t i = 4; i < bars.size(); ++i) {
    const double close = bars[i].close;
    const double earlier = bars[i - 4].close;
    if (close < earlier) {
      // The count stays at 9 while the run goes on, so "completed" remains true until a bar breaks
      // it. Each branch clears the other counter, so at most one of them is above zero.
      buy = std::min(buy + 1, 9);
      sell = 0;
    } else if (close > earlier) {
      sell = std::min(sell + 1, 9);
      buy = 0;
    } else {
      buy = 0;
      sell = 0;
    }
    // An equal close clears both counters and adds no entry, so the series can be shorter than the
    // number of bars compared.
    if (buy > 0 || sell > 0) {
      // Built field by field: a braced record copies each field once more.
      Record entry;
      entry.reserve(2);
      entry.append("count", buy > 0 ? buy : sell);
      entry.append("direction", buy > 0 ? "buy" : "sell");
      series.emplace_back(std::move(entry));
    }
  }
  const int value = buy > 0 ? buy : sell;
  const Value direction = buy > 0 ? Value("buy") : sell > 0 ? Value("sell") : Value();
  return Record{{"value", value},
                {"direction", direction},
                {"completed", value == 9},
                {"series", std::move(series)}};
}

bool isPresetName(std::string_view name) {
  // Looks in the fixed list of names, not in a registry, so a preset added below is recognised
  // here only if that list has it too.
  return std::ranges::find(kPresetNames, name) != kPresetNames.end();
}

// The numbers in a name must agree with the arguments bound beside it: "MACD_12_26_9" means fast
// 12, slow 26 and signal 9. "TD9" and "TD_SEQ" are two names for the same function.
void registerPresets(FormulaRegistry& registry) {
  registry.add("SMA_20", [](Bars bars) { return sma(bars, 20); });
  registry.add("SMA_50", [](Bars bars) { return sma(bars, 50); });
  registry.add("SMA_200", [](Bars bars) { return sma(bars, 200); });
  registry.add("EMA_12", [](Bars bars) { return ema(bars, 12); });
  registry.add("EMA_26", [](Bars bars) { return ema(bars, 26); });
  registry.add("RSI_14", [](Bars bars) { return rsi(bars, 14); });
  registry.add("RSI_7", [](Bars bars) { return rsi(bars, 7); });
  registry.add("ATR_14", [](Bars bars) { return atr(bars, 14); });
  registry.add("MACD_12_26_9", [](Bars bars) { return macd(bars, 12, 26, 9); });
  registry.add("BB_20_2", [](Bars bars) { return bollinger(bars, 20, 2.0); });
  registry.add("KDJ_9_3_3", [](Bars bars) { return kdj(bars, 9, 3, 3); });
  registry.add("WR_14", [](Bars bars) { return williamsR(bars, 14); });
  registry.add("CCI_20", [](Bars bars) { return cci(bars, 20); });
  registry.add("OBV", obv);
  registry.add("TD9", td9);
  registry.add("TD_SEQ", td9);
}

}  // namespace tessaline::formulas
