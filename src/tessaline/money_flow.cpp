/*
 * Estimates buying and selling pressure from price bars and packs the result into one record. A
 * period word first selects the data period and bar interval; the bars fetched that way then go
 * through computeFlow(), which gives each one a direction and a signed flow. Those two arrays,
 * parallel to the bars, feed the totals, the rankings and, for short intervals, the half-hour
 * buckets. Nothing is kept between calls.
 */
#include "tessaline/money_flow.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "base/number.h"
#include "base/text.h"

namespace tessaline::flow {
namespace {

// Order matters: the first entry is the fallback, and a prefix match takes the earliest entry that
// fits, so "1" gives "1d".
constexpr PeriodConfig kPeriods[] = {
    {"1d", "1d", "1m", "Today (1m bars)"},
    {"2d", "2d", "5m", "Last 2 days (5m bars)"},
    {"5d", "5d", "15m", "Last 5 days (15m bars)"},
    {"1w", "1wk", "30m", "Last week (30m bars)"},
    {"1mo", "1mo", "1h", "Last month (1h bars)"},
    {"3mo", "3mo", "1d", "Last 3 months (daily bars)"},
    {"6mo", "6mo", "1d", "Last 6 months (daily bars)"},
    {"1y", "1y", "1d", "Last year (daily bars)"},
};

constexpr std::string_view kNote =
    "Flow direction per bar: close > typical_price → inflow (buyer pressure). Based on OHLCV, "
    "not tick-level order flow.";

// An infinite or NaN volume would otherwise spread into the flow and from there into the totals.
double usableVolume(double volume) { return std::isfinite(volume) ? volume : 0.0; }

/// The bar's volume cut toward zero; a missing one is 0. One that is infinite, negative or
/// beyond 64 bits is no volume, and fails the reply.
std::int64_t wholeVolume(double volume) {
  // Handled before the conversion, since NaN has no integer value.
  if (std::isnan(volume)) return 0;
  return outsideInteger(std::trunc(volume), IntegerKind::count, "Yahoo's bar volume");
}

// Also the key of the half-hour buckets, so bars whose half hour has the same label share a
// bucket.
std::string label(const ZonedTime& time) { return time.iso(' '); }

// A sum that passes over NaN, as the flow line and the totals do.
double sumOf(const std::vector<double>& values, auto keep) {
  double total = 0;
  for (const double v : values) {
    if (!std::isnan(v) && keep(v)) total += v;
  }
  return total;
}

// Stable by row, with NaN last.
List ranked(const std::vector<Record>& records, std::string_view direction, bool largestFirst) {
  // Sorts row numbers instead of records, which keeps the original position at hand for breaking
  // ties.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i]["direction"] == Value(direction)) order.push_back(i);
  }
  const auto flowOf = [&](std::size_t i) { return records[i]["flow"].asNumber(); };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double x = flowOf(a);
    const double y = flowOf(b);
    // NaN needs its own rule because it compares false with everything; without one the order
    // would be inconsistent, which std::sort does not allow. The row number then settles equal
    // flows.
    if (std::isnan(x) != std::isnan(y)) return std::isnan(y);
    // Outflows are negative, so ascending order puts the heaviest first: -900 comes before -200.
    if (!std::isnan(x) && x != y) return largestFirst ? x > y : x < y;
    return a < b;
  });
  List top;
  for (std::size_t i = 0; i < order.size() && i < 5; ++i) top.push_back(records[order[i]]);
  return top;
}

}  // namespace

const PeriodConfig& pickConfig(std::string_view raw) {
  if (raw.empty()) return kPeriods[0];
  const auto word = std::string(trim(toLower(raw)));
  for (const auto& entry : kPeriods) {
    if (entry.key == word) return entry;
  }
  // Runs only after every exact key has failed. "1year" begins with "1y" and picks it. A word of
  // blanks is empty after trimming, matches any key as a prefix and so gives the first entry.
  for (const auto& entry : kPeriods) {
    if (entry.key.starts_with(word) || std::string_view(word).starts_with(entry.key)) {
      return entry;
    }
  }
  return kPeriods[0];
}

List aggregateBuckets(const std::vector<FlowBar>& bars, const std::vector<int>& direction,
                      const std::vector<double>& signedFlow) {
  struct Bucket {
    double inflow = 0;
    double outflow = 0;
    std::int64_t inflowBars = 0;
    std::int64_t outflowBars = 0;
    std::int64_t totalBars = 0;
    std::int64_t totalVolume = 0;
    double closes = 0;
    // The infinities lose to any real price. If each high in the bucket is NaN, the comparison
    // never succeeds, the infinity stays and the output shows null; the low works the same way.
    double high = -std::numeric_limits<double>::infinity();
    double low = std::numeric_limits<double>::infinity();
  };
  std::map<std::string, Bucket> buckets;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const auto& bar = bars[i];
    const auto sinceMidnight = bar.time.timeOfDay();
    const auto halfHour = std::chrono::floor<std::chrono::minutes>(sinceMidnight);
    // Integer division drops the remainder: 10:47 is minute 647, 647 / 30 is 21, and 21 * 30 is
    // 630, or 10:30.
    const auto start = std::chrono::minutes(halfHour.count() / 30 * 30);
    auto& bucket = buckets[label(ZonedTime::at(bar.time.date(), start, bar.time.zone))];
    ++bucket.totalBars;
    bucket.totalVolume = checkedSum(bucket.totalVolume, wholeVolume(bar.volume), "bar volume");
    bucket.closes += bar.close;
    if (bar.high > bucket.high) bucket.high = bar.high;
    if (bar.low < bucket.low) bucket.low = bar.low;
    // Bars are counted by direction here, so one without volume still counts, as an outflow bar if
    // it closed at or below its typical price.
    if (direction[i] > 0) {
      bucket.inflow += signedFlow[i];
      ++bucket.inflowBars;
    } else {
      bucket.outflow += std::fabs(signedFlow[i]);
      ++bucket.outflowBars;
    }
  }
  List list;
  for (const auto& [time, b] : buckets) {
    // Rounding comes before the subtraction so that the net matches the two figures shown. Flows
    // of 1000.4 and 999.6 both become 1000, which gives a net of 0 and "neutral".
    const double inflow = roundTo(b.inflow, 0);
    const double outflow = roundTo(b.outflow, 0);
    const double difference = inflow - outflow;
    list.push_back(Record{
        {"time", time},
        {"inflow", inflow},
        {"outflow", outflow},
        {"inflow_bars", b.inflowBars},
        {"outflow_bars", b.outflowBars},
        {"total_bars", b.totalBars},
        {"total_volume", b.totalVolume},
        {"avg_close", roundTo(b.closes / static_cast<double>(b.totalBars), 2)},
        {"high", std::isinf(b.high) ? Value() : Value(roundTo(b.high, 2))},
        {"low", std::isinf(b.low) ? Value() : Value(roundTo(b.low, 2))},
        {"net_flow", roundTo(difference, 0)},
        {"dominant", difference > 0   ? "inflow"
                     : difference < 0 ? "outflow"
                                      : "neutral"},
    });
  }
  return list;
}

Record computeFlow(const std::vector<FlowBar>& bars, std::string_view interval) {
  const std::size_t n = bars.size();
  std::vector<int> direction(n);
  std::vector<double> signedFlow(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& bar = bars[i];
    const double typical = (bar.high + bar.low + bar.close) / 3;
    // A close equal to the typical price counts as outflow. So does a bar with a missing price, as
    // comparing with NaN is false; its flow is NaN and stays out of the summary totals.
    direction[i] = bar.close > typical ? 1 : -1;
    // High 12, low 9 and close 11.4 give a typical price of 10.8; the close is above it, so a
    // volume of 100 yields +1080.
    signedFlow[i] = typical * usableVolume(bar.volume) * direction[i];
  }
  const double inflow = sumOf(signedFlow, [](double v) { return v > 0; });
  const double outflow = std::fabs(sumOf(signedFlow, [](double v) { return v < 0; }));
  const double net = sumOf(signedFlow, [](double) { return true; });
  // An inflow of 300 against an outflow of 100 gives 100 - 100 / 4 = 75. The test keeps a zero
  // outflow from being a divisor.
  const double index = outflow > 0 ? 100 - 100 / (1 + inflow / outflow) : 100.0;
  // The flow line skips NaN as a running sum does; its change leaves out the first bar.
  double lineFirst = kNaN;
  double lineLast = kNaN;
  double line = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isnan(signedFlow[i])) line += signedFlow[i];
    const double point = std::isnan(signedFlow[i]) ? kNaN : line;
    if (i == 0) lineFirst = point;
    lineLast = point;
  }
  // Flows of 100, -40 and 60 make a line of 100, 60, 120 and a change of 20. A NaN flow in the
  // first or last bar makes the change NaN.
  const double lineChange = n == 0 ? 0.0 : lineLast - lineFirst;
  // Counted by the sign of the flow, so bars with zero or NaN flow are in neither count and the
  // two can add up to less than the total.
  const auto inflowBars = std::ranges::count_if(signedFlow, [](double v) { return v > 0; });
  const auto outflowBars = std::ranges::count_if(signedFlow, [](double v) { return v < 0; });

  std::vector<Record> records;
  records.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    records.push_back(Record{
        {"time", label(bars[i].time)},
        {"close", roundTo(bars[i].close, 2)},
        {"volume", wholeVolume(bars[i].volume)},
        {"direction", direction[i] > 0 ? "inflow" : "outflow"},
        {"flow", roundTo(signedFlow[i], 0)},
    });
  }
  // The minimum keeps the start inside the vector when there are fewer than ten bars; the order
  // stays oldest first.
  List recent(records.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(n, 10)),
              records.end());
  // Longer intervals such as "15m" get null for the buckets.
  const bool minuteBars = interval == "1m" || interval == "2m" || interval == "5m";
  return Record{
      {"flow_direction", net > 0   ? "net_inflow"
                         : net < 0 ? "net_outflow"
                                   : "neutral"},
      {"summary",
       Record{
           {"total_inflow", roundTo(inflow, 0)},
           {"total_outflow", roundTo(outflow, 0)},
           {"net_flow", roundTo(net, 0)},
           {"money_flow_index", roundTo(index, 2)},
           {"ad_line_change", roundTo(lineChange, 0)},
           {"inflow_bar_pct",
            n == 0 ? 0.0
                   : roundTo(static_cast<double>(inflowBars) / static_cast<double>(n) * 100, 1)},
       }},
      {"bar_stats",
       Record{
           {"total_bars", static_cast<std::int64_t>(n)},
           {"inflow_bars", static_cast<std::int64_t>(inflowBars)},
           {"outflow_bars", static_cast<std::int64_t>(outflowBars)},
           {"interval", interval},
       }},
      {"top_inflow", ranked(records, "inflow", true)},
      {"top_outflow", ranked(records, "outflow", false)},
      {"recent_bars", recent},
      {"hourly_buckets",
       minuteBars ? Value(aggregateBuckets(bars, direction, signedFlow)) : Value()},
      {"note", kNote},
  };
}

}  // namespace tessaline::flow
