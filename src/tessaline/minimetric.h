// Time bars from a stream of trade prices, and indicators that update one value at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "base/value.h"
#include "tessaline/prelude.h"

namespace tessaline {

/// One candlestick without volume. `timestamp` is the start of its period, in seconds.
struct Bar {
  double timestamp = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;

  bool operator==(const Bar&) const = default;
};

/// Turns trades into bars of one size: one bar in progress, finished when a trade of a later
/// period arrives, and a bounded history of finished bars, oldest first. It reads no clock.
class BarAggregator {
 public:
  /// Throws CheckError for a period below one second or a negative history size.
  explicit BarAggregator(std::int64_t periodSeconds, std::int64_t alignment = 0,
                         std::int64_t maxHistory = 500);

  /// The start of the bar holding `timestamp`: boundaries lie at alignment + k * period, and the
  /// quotient is truncated toward zero. Throws CheckError for a timestamp that is not finite.
  std::int64_t barStart(double timestamp) const;

  /// Merges a trade into the bar in progress, or finishes that bar and opens the next. Returns
  /// the bar this call finished. A late trade merges into the bar in progress. On a failure
  /// nothing changes.
  std::optional<Bar> update(double price, double timestamp);

  /// The bar in progress; nothing before the first update.
  const std::optional<Bar>& current() const { return current_; }
  /// The bar finished most recently, also when no history is kept.
  const std::optional<Bar>& lastBar() const { return last_; }
  const std::deque<Bar>& history() const { return history_; }
  std::int64_t periodSeconds() const { return periodSeconds_; }
  std::int64_t alignment() const { return alignment_; }
  std::int64_t maxHistory() const { return maxHistory_; }

 private:
  std::int64_t periodSeconds_;
  std::int64_t alignment_;
  std::int64_t maxHistory_;
  std::optional<Bar> current_;
  std::optional<Bar> last_;
  std::deque<Bar> history_;
};

/// The relative strength index of a stream of closes, with Wilder smoothing. A previous close of
/// 0.0 means that none has been seen; the fields may be set to resume a saved state.
struct RSI {
  std::int64_t length = 14;
  double prevClose = 0.0;
  double current = 50.0;
  std::int64_t updated = 0;
  double avgGain = 0.0;
  double avgLoss = 0.0;

  /// Throws CheckError for a length below one.
  static RSI make(std::int64_t length = 14);
  /// Feeds one close; gives the new value.
  double update(double close);
};

/// An RSI fed with single trade prices.
class RSILive {
 public:
  explicit RSILive(std::int64_t length = 14) : rsi_(RSI::make(length)) {}
  double current() const { return rsi_.current; }
  double update(double price) { return rsi_.update(price); }
  const RSI& rsi() const { return rsi_; }

 private:
  RSI rsi_;
};

/// The average true range of a stream of bars, with Wilder smoothing, in constant space. A value
/// of 0 means that there is no average yet.
struct ATR {
  std::int64_t length = 20;
  double prevClose = 0.0;
  double current = 0.0;
  std::int64_t updated = 0;

  /// Throws CheckError for a length below one.
  static ATR make(std::int64_t length = 20);
  double update(double high, double low, double close);
};

/// An ATR fed with single trade prices: each trade closes a pseudo-bar whose high and low are
/// those of the latest `bufferLength` prices.
class ATRLive {
 public:
  /// Throws CheckError for a length or window below one.
  explicit ATRLive(std::int64_t length = 20, std::int64_t bufferLength = 55);
  double current() const { return atr_.current; }
  double update(double price);
  const ATR& atr() const { return atr_; }
  const std::deque<double>& buffer() const { return buffer_; }

 private:
  std::size_t bufferLength_;
  std::deque<double> buffer_;
  ATR atr_;
};

/// A nine-count over a stream of closes: consecutive closes below (buy) or above (sell) the
/// oldest close held, which is `closeDiff` back at first and at most `bufferEvents` back. A
/// signal is raised on the update at which a count reaches its threshold.
struct NineTurn {
  std::int64_t buyTh = 9;
  std::int64_t sellTh = 9;
  std::int64_t closeDiff = 4;
  std::int64_t bufferEvents = 360;
  double prevClose = 0.0;
  std::int64_t buyCount = 0;
  std::int64_t sellCount = 0;
  bool buySignal = false;
  bool sellSignal = false;
  std::int64_t updated = 0;

  /// Throws CheckError for a history size below -1; -1 keeps no close, so nothing is compared
  /// unless `closeDiff` is negative, when update() throws ValueError.
  static NineTurn make(std::int64_t buyTh = 9, std::int64_t sellTh = 9, std::int64_t closeDiff = 4,
                       std::int64_t bufferEvents = 360);
  /// Feeds one close; gives the buy and the sell signal.
  std::pair<bool, bool> update(double close);
  /// buy_count, sell_count, buy_signal, sell_signal.
  Record currentState() const;
  const std::deque<double>& closes() const { return closes_; }

 private:
  std::deque<double> closes_;
};

}  // namespace tessaline
