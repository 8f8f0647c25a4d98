// The live quote table: the contracts the trader watches, each with its ticker, in the order they
// were added. Row numbers (":N" on the command line) count from 0 in that order.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/number.h"
#include "base/ordered_map.h"
#include "broker/contract.h"
#include "broker/ticker.h"
#include "tessaline/host/quote_meters.h"
#include "tessaline/minimetric.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

/// A price-level alert attached to one quote. The host feeds it every last price, whether it is
/// enabled or not, so that one switched back on does not report a crossing from while it was
/// off; what it watches, and how it reports a crossing while enabled, are its maker's business.
class LevelAlert {
 public:
  virtual ~LevelAlert() = default;
  virtual void onPrice(double last) = 0;
  /// The form shown in logs and results.
  virtual std::string str() const = 0;

  bool enabled = true;
};

/// One live quote. Held by shared_ptr: a command that holds one keeps it readable after the row
/// is removed. Prices that have not arrived are NaN.
struct QuoteEntry {
  /// The display name (nameForContract()).
  std::string name;
  /// The key it stands under (lookupKey()).
  std::string symbol;
  /// Qualified: it has its id, multiplier and trading class.
  broker::Contract contract;
  broker::TickerPtr ticker;
  /// Bar length in seconds to its level alert.
  std::map<std::int64_t, std::shared_ptr<LevelAlert>> levels;

  double bid() const { return ticker->bid; }
  double ask() const { return ticker->ask; }
  double bidSize() const { return ticker->bidSize; }
  double askSize() const { return ticker->askSize; }
  double last() const { return ticker->last; }
  double close() const { return ticker->close; }
  /// The price to act on now: the last trade while it lies within the quote, else the middle of
  /// the quote, else the last or the close.
  double current() const { return ticker->marketPrice(); }
  double marketPrice() const { return ticker->marketPrice(); }
  const std::optional<broker::OptionComputation>& modelGreeks() const {
    return ticker->modelGreeks;
  }

  /// The console's own averages of this quote, fed by observe() at every tick.
  VwapMeter vwapMeter;
  EmaMeter ema;
  QuoteFlow quoteflow;
  /// One-minute bars of the last trade, and the relative strength of their closes.
  BarAggregator minuteBars{60};
  RSI minuteRsi = RSI::make(14);
  /// NaN before the first price.
  double vwap() const { return vwapMeter.value(); }
  /// The 14-minute RSI; NaN until fourteen minutes have closed, so that no rule acts on the
  /// value it starts from.
  double rsi() const { return minuteRsi.updated >= minuteRsi.length ? minuteRsi.current : kNaN; }
  /// Feeds the ticker as it stands to the meters; the host calls it when the ticker changed.
  void observe(Instant at) {
    vwapMeter.observe(*ticker);
    ema.observe(current(), at);
    quoteflow.observe(*ticker);
    // A missing trade price would spoil the averages for many bars.
    if (hasPrice(ticker->last)) {
      if (const auto finished = minuteBars.update(ticker->last, toEpochSeconds(at))) {
        minuteRsi.update(finished->close);
      }
    }
  }
};

using QuotePtr = std::shared_ptr<QuoteEntry>;

/// A row as commands resolve it: the quote key and the contract, both empty when there is no
/// such row or symbol.
struct QuoteRef {
  std::string key;
  std::optional<broker::Contract> contract;

  explicit operator bool() const { return contract.has_value(); }
};

/// Bid and ask of one quote.
struct BidAsk {
  double bid;
  double ask;
};

/// The table itself. Lookup answers to the key and to the texts the entry was added under
/// ("/ES" for "/ESH5", an SPX option that the gateway calls SPXW).
class QuoteTable {
 public:
  using Rows = OrderedMap<std::string, QuotePtr>;

  /// Null when neither a key nor an alias.
  QuotePtr find(std::string_view keyOrAlias) const;
  bool contains(std::string_view keyOrAlias) const { return find(keyOrAlias) != nullptr; }
  /// Throws std::out_of_range naming the key.
  QuotePtr at(std::string_view keyOrAlias) const;

  /// Appends, or replaces the entry under its key in place.
  void insert(QuotePtr entry);
  /// Another text that finds the entry under `key`.
  void alias(std::string text, const std::string& key);
  /// Removes the row and its aliases; false when there was none.
  bool erase(std::string_view keyOrAlias);

  /// The entry of row `row`, counting from 0, or null.
  QuotePtr row(std::size_t row) const;
  /// The rows in order, as (key, entry).
  std::vector<std::pair<std::string, QuotePtr>> positional() const;
  std::vector<std::string> keys() const;

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  Rows::const_iterator begin() const { return rows_.begin(); }
  Rows::const_iterator end() const { return rows_.end(); }

 private:
  Rows rows_;
  std::map<std::string, std::string, std::less<>> aliases_;
};

}  // namespace tessaline::host
