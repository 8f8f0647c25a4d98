/*
 * Folds trades into time bars and keeps running indicators, where an update mixes one new value
 * into stored state and returns the result. Constructors and make() check periods, lengths and
 * window sizes, and the update methods rely on those checks. Indicator input must come in time
 * order, since averages, counts and the previous close build on what came before. The live ATR
 * wraps the plain one, while the bar builder stands apart from the indicators.
 */
#include "tessaline/minimetric.h"

#include <algorithm>
#include <cmath>

#include "base/error.h"

namespace tessaline {

BarAggregator::BarAggregator(std::int64_t periodSeconds, std::int64_t alignment,
                             std::int64_t maxHistory)
    : periodSeconds_(periodSeconds), alignment_(alignment), maxHistory_(maxHistory) {
  require(periodSeconds_ >= 1, "a bar lasts at least one second");
  require(maxHistory_ >= 0, "a bar history cannot hold fewer than no bars");
}

std::int64_t BarAggregator::barStart(double timestamp) const {
  require(std::isfinite(timestamp), "a trade's time must be finite");
  // With a period of 60 and alignment 0, a time of 125.7 gives k = 2 and a start of 120. The
  // quotient stays a double until the range check has passed, because converting a value that does
  // not fit an integer is undefined.
  const double k = std::trunc((timestamp - static_cast<double>(alignment_)) /
                              static_cast<double>(periodSeconds_));
  // Past this a bar's start no longer fits in whole seconds.
  require(std::abs(k) * static_cast<double>(periodSeconds_) +
                  std::abs(static_cast<double>(alignment_)) <
              9e18,
          "a trade's time lies beyond any bar's start");
  return static_cast<std::int64_t>(k) * periodSeconds_ + alignment_;
}

std::optional<Bar> BarAggregator::update(double price, double timestamp) {
  // Computed before any member changes, so a rejected time leaves the bar and the history as they
  // were.
  const double start = static_cast<double>(barStart(timestamp));
  if (!current_) {
    current_ = Bar{start, price, price, price, price};
    return std::nullopt;
  }
  // With 60-second bars, a trade at 118 after one at 121 is not later, so it merges into the bar
  // at 120 and sets its close. Periods without trades produce no bars.
  if (start > current_->timestamp) {
    last_ = current_;
    if (maxHistory_ > 0) {
      if (static_cast<std::int64_t>(history_.size()) == maxHistory_) history_.pop_front();
      history_.push_back(*last_);
    }
    current_ = Bar{start, price, price, price, price};
    return last_;
  }
  Bar& bar = *current_;
  if (price > bar.high) bar.high = price;
  if (price < bar.low) bar.low = price;
  bar.close = price;
  return std::nullopt;
}

RSI RSI::make(std::int64_t length) {
  require(length >= 1, "an RSI needs a length of at least one");
  return RSI{.length = length};
}

double RSI::update(double close) {
  if (prevClose == 0) {
    prevClose = close;
    current = 50.0;
    return current;
  }
  const double change = close - prevClose;
  const double gain = std::max(change, 0.0);
  const double loss = std::abs(std::min(change, 0.0));
  // Counts price changes, not closes, as the seeding close returned above.
  updated += 1;
  if (updated == 1) {
    avgGain = gain;
    avgLoss = loss;
  } else {
    // The divisor grows with the changes seen until it reaches the length. Closes 100, 102, 101
    // give averages of 1 and 0.5, a ratio of 2 and an RSI of about 66.67.
    const auto useLength = static_cast<double>(std::min(length, updated));
    avgGain = (gain + (useLength - 1) * avgGain) / useLength;
    avgLoss = (loss + (useLength - 1) * avgLoss) / useLength;
  }
  if (avgLoss == 0) {
    current = 100.0;
  } else {
    const double rs = avgGain / avgLoss;
    current = 100.0 - 100.0 / (1.0 + rs);
  }
  prevClose = close;
  return current;
}

ATR ATR::make(std::int64_t length) {
  require(length >= 1, "an ATR needs a length of at least one");
  return ATR{.length = length};
}

double ATR::update(double high, double low, double close) {
  updated += 1;
  // A first bar without range leaves 0 here, so the next bar seeds the average again.
  if (current == 0) {
    current = high - low;
  } else {
    const auto useUpdateLen = static_cast<double>(std::min(length, updated));
    double trueRange = high - low;
    // Gaps from the previous close widen the range. After a bar of 10, 8, 9 (average 2), a bar of
    // 12, 11, 11.5 has a true range of 3, and the average becomes 2.5.
    if (const double up = std::abs(high - prevClose); up > trueRange) trueRange = up;
    if (const double down = std::abs(low - prevClose); down > trueRange) trueRange = down;
    current = (trueRange + (useUpdateLen - 1) * current) / useUpdateLen;
  }
  prevClose = close;
  return current;
}

ATRLive::ATRLive(std::int64_t length, std::int64_t bufferLength) : atr_(ATR::make(length)) {
  require(bufferLength >= 1, "a live ATR needs a window of at least one price");
  // Stored only after the check, since a negative length would turn into a huge unsigned one.
  bufferLength_ = static_cast<std::size_t>(bufferLength);
}

double ATRLive::update(double price) {
  if (buffer_.size() == bufferLength_) buffer_.pop_front();
  // Pushed before the search, so the window holds at least this price and both iterators can be
  // dereferenced.
  buffer_.push_back(price);
  const auto [low, high] = std::ranges::minmax_element(buffer_);
  return atr_.update(*high, *low, price);
}

NineTurn NineTurn::make(std::int64_t buyTh, std::int64_t sellTh, std::int64_t closeDiff,
                        std::int64_t bufferEvents) {
  require(bufferEvents >= -1, "a nine-count cannot keep fewer than no closes");
  NineTurn turn;
  turn.buyTh = buyTh;
  turn.sellTh = sellTh;
  turn.closeDiff = closeDiff;
  turn.bufferEvents = bufferEvents;
  return turn;
}

std::pair<bool, bool> NineTurn::update(double close) {
  const auto capacity = static_cast<std::size_t>(bufferEvents + 1);
  const auto remember = [&] {
    if (capacity == 0) return;
    if (closes_.size() == capacity) closes_.pop_front();
    closes_.push_back(close);
  };
  updated += 1;
  if (prevClose == 0.0) {
    prevClose = close;
    remember();
    return {false, false};
  }
  remember();
  buySignal = false;
  sellSignal = false;
  // The new close is already stored, so a difference of 4 needs five closes. If `bufferEvents` is
  // below `closeDiff`, the window never grows large enough and nothing is compared.
  if (static_cast<std::int64_t>(closes_.size()) > closeDiff) {
    if (closes_.empty()) throw ValueError("a nine-count that keeps no closes has none to compare");
    const double compareClose = closes_.front();
    const std::int64_t prevBuy = buyCount;
    const std::int64_t prevSell = sellCount;
    if (close < compareClose) {
      buyCount += 1;
      sellCount = 0;
    } else if (close > compareClose) {
      sellCount += 1;
      buyCount = 0;
    } else {
      buyCount = 0;
      sellCount = 0;
    }
    // Tests the crossing, not the level: with a threshold of 9, going from 8 to 9 signals and
    // going from 9 to 10 does not.
    if (prevBuy < buyTh && buyTh <= buyCount) buySignal = true;
    if (prevSell < sellTh && sellTh <= sellCount) sellSignal = true;
  }
  prevClose = close;
  return {buySignal, sellSignal};
}

Record NineTurn::currentState() const {
  return Record{{"buy_count", buyCount},
                {"sell_count", sellCount},
                {"buy_signal", buySignal},
                {"sell_signal", sellSignal}};
}

}  // namespace tessaline
