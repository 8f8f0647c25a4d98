// Live market data of one contract: quotes, volatility, greeks and the depth ladder.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/number.h"
#include "broker/contract.h"
#include "broker/prelude.h"

namespace broker {

/// What the gateway's option model makes of one price.
struct OptionComputation {
  double impliedVol = kNaN;
  double delta = kNaN;
  double optPrice = kNaN;
  double pvDividend = kNaN;
  double gamma = kNaN;
  double vega = kNaN;
  double theta = kNaN;
  double undPrice = kNaN;
};

/// One row of the depth ladder.
struct DomLevel {
  double price = kNaN;
  double size = 0;
  std::string marketMaker;

  bool operator==(const DomLevel&) const = default;
};

/// Held by shared_ptr: the client writes it as data arrives, on the loop thread, and everyone
/// else reads it. Every value that has not arrived, or that the broker marks as unset, is NaN.
/// `high` and `low` may be written by the console, which keeps its own for spreads.
struct Ticker {
  Contract contract;
  /// When the last value arrived.
  Instant time;

  double bid = kNaN;
  double bidSize = kNaN;
  double ask = kNaN;
  double askSize = kNaN;
  double last = kNaN;
  double lastSize = kNaN;
  double volume = kNaN;
  double open = kNaN;
  double high = kNaN;
  double low = kNaN;
  double close = kNaN;
  double vwap = kNaN;
  /// 0 trading, 1 or 2 halted.
  double halted = kNaN;
  /// Above 2.5 easy to borrow, above 1.5 hard to borrow, else not shortable.
  double shortable = kNaN;
  double shortableShares = kNaN;
  double openInterest = kNaN;
  double callOpenInterest = kNaN;
  double putOpenInterest = kNaN;
  double histVolatility = kNaN;
  double impliedVolatility = kNaN;
  double markPrice = kNaN;
  /// The broker's own high and low of the last 13, 26 and 52 weeks.
  double low13week = kNaN, high13week = kNaN;
  double low26week = kNaN, high26week = kNaN;
  double low52week = kNaN, high52week = kNaN;
  double avVolume = kNaN;

  std::optional<OptionComputation> bidGreeks;
  std::optional<OptionComputation> askGreeks;
  std::optional<OptionComputation> lastGreeks;
  std::optional<OptionComputation> modelGreeks;

  std::vector<DomLevel> domBids;
  std::vector<DomLevel> domAsks;

  /// The middle of bid and ask when both are there, else NaN.
  double midpoint() const;
  /// The last price while it lies within the quote, else the midpoint, else the last or close.
  double marketPrice() const;
};

using TickerPtr = std::shared_ptr<Ticker>;

/// The 18 quote fields of a ticker, by name, in the order the quote table shows them.
Record quoteFields(const Ticker& ticker);

}  // namespace broker
