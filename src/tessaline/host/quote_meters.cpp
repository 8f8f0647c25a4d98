/*
 * Three running meters fed one observation at a time: a volume-weighted price, time-decayed
 * averages and a count of price moves with the size imbalance. Each keeps its state between calls,
 * so observations must arrive in time order.
 */
#include "tessaline/host/quote_meters.h"

#include <cmath>
#include <stdexcept>

#include "base/number.h"

namespace tessaline::host {

void VwapMeter::observe(const broker::Ticker& ticker) {
  if (hasPrice(ticker.vwap) && ticker.vwap > 0) brokerVwap_ = ticker.vwap;
  const bool traded = hasPrice(ticker.last);
  const double price = traded ? ticker.last : ticker.marketPrice();
  if (!hasPrice(price)) return;
  if (std::isfinite(ticker.volume) && traded) {
    // The volume is the day's; what came since the last tick traded at about the last price.
    if (std::isfinite(lastVolume_) && ticker.volume > lastVolume_) {
      // With the volume going from 1000 to 1200 at a last price of 50, this adds 10000 to the sum
      // and 200 to the weight.
      weighted_ += price * (ticker.volume - lastVolume_);
      weight_ += ticker.volume - lastVolume_;
    } else if (!std::isfinite(lastVolume_) && weight_ == 0) {
      // The first volume has nothing to be compared with, so the price enters with weight 1 to
      // give value() something to return.
      weighted_ = price;
      weight_ = 1;
    }
    // Stored even when the volume fell, so counting resumes from the lower figure.
    lastVolume_ = ticker.volume;
  } else if (price != lastPrice_) {
    // Without a usable volume, each change of price counts once and a repeated price adds nothing.
    weighted_ += price;
    weight_ += 1;
  }
  lastPrice_ = price;
}

double VwapMeter::value() const {
  if (hasPrice(brokerVwap_)) return brokerVwap_;
  return weight_ > 0 ? weighted_ / weight_ : kNaN;
}

void EmaMeter::observe(double price, Instant at) {
  if (!hasPrice(price)) return;
  if (!started_) {
    for (const auto seconds : durations) averages_[seconds] = price;
    started_ = true;
    last_ = at;
    return;
  }
  const double elapsed = std::max(0.0, toSeconds(at - last_));
  last_ = at;
  for (auto& [seconds, average] : averages_) {
    // The share depends on elapsed time, not on the number of ticks: after 60 seconds a 60-second
    // average covers about 63% of the gap, moving from 100 to about 106.3 for a price of 110.
    const double share = 1 - std::exp(-elapsed / static_cast<double>(seconds));
    average += share * (price - average);
  }
}

double EmaMeter::operator[](std::int64_t seconds) const {
  if (std::ranges::find(durations, seconds) == durations.end()) {
    throw std::out_of_range("no average is kept over " + std::to_string(seconds) + " seconds");
  }
  const auto found = averages_.find(seconds);
  return found == averages_.end() ? kNaN : found->second;
}

void QuoteFlow::observe(const broker::Ticker& ticker) {
  // Sizes are taken before the price check, so the imbalance follows the latest ticker even when
  // it has no price.
  bidSize_ = ticker.bidSize;
  askSize_ = ticker.askSize;
  const double price = ticker.marketPrice();
  if (!hasPrice(price)) return;
  if (hasPrice(lastPrice_)) {
    moves_.push_back(price > lastPrice_ ? 1 : price < lastPrice_ ? -1 : 0);
    if (moves_.size() > kWindow) moves_.pop_front();
  }
  lastPrice_ = price;
}

Value QuoteFlow::analyze() const {
  const auto ups = std::ranges::count(moves_, 1);
  const auto downs = std::ranges::count(moves_, -1);
  const auto ticks = static_cast<std::int64_t>(moves_.size());
  Value imbalance;
  if (std::isfinite(bidSize_) && std::isfinite(askSize_) && bidSize_ + askSize_ > 0) {
    // Ranges from -1 to 1 for sizes of zero or more: a bid of 300 against an ask of 100 gives 0.5.
    imbalance = roundTo((bidSize_ - askSize_) / (bidSize_ + askSize_), 4);
  }
  return Record{
      {"ticks", ticks},
      {"upticks", static_cast<std::int64_t>(ups)},
      {"downticks", static_cast<std::int64_t>(downs)},
      {"direction", ticks > 0 ? roundTo(static_cast<double>(ups - downs) / ticks, 4) : 0.0},
      {"imbalance", imbalance},
  };
}

}  // namespace tessaline::host
