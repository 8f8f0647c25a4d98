// A cache of fetched bar lists, by symbol, bar period and adjustment, served while fresh for
// their period. It fetches nothing: a caller asks get() (for a count also tryLargerCount()),
// fetches on a miss and hands the list to set(). Entries live in the "kline" memory-and-disk
// cache under the data directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/calendar.h"
#include "base/files.h"
#include "base/value.h"
#include "halvo/twinstore.h"
#include "tessaline/prelude.h"

namespace tessaline::gateway {

/// The greatest age in seconds of an entry of a period ("1m" ... "year", "intraday"); 86400
/// for any other. Its newest bar may be twice as old.
double staleAfter(std::string_view period);

/// The period a key is judged by: the first field after the symbol that names a known period,
/// or nothing.
std::optional<std::string> periodOfKey(std::string_view key);

class BarStore {
 public:
  /// Without `dataDir`: $TESSALINE_DATA_DIR, else ~/.tessaline. Bar dates are read in the zone of
  /// $TESSALINE_EXCHANGE_TZ, America/New_York by default; an unknown zone throws CheckError.
  explicit BarStore(std::optional<Path> dataDir = std::nullopt);

  /// "SPY:day:none:count_250".
  static std::string countKey(std::string_view symbol, std::string_view period,
                              std::string_view adjust, std::int64_t count);
  /// "SPY:1m:none:20260520_20260527".
  static std::string rangeKey(std::string_view symbol, std::string_view period,
                              std::string_view adjust, std::string_view start,
                              std::string_view end);
  /// The symbol upper-cased, then ":intraday:full".
  static std::string intradayKey(std::string_view symbol);

  /// The bars of a fresh entry; a stale one is deleted and gives nothing.
  std::optional<List> get(const std::string& key);
  /// Stores the bars with the time of storing.
  void set(const std::string& key, List bars);
  /// Whether an entry is stale: stored longer ago than its period allows, or holding a newest bar
  /// older than twice that. A bar's "date" that is a time counts as its instant; a date as its
  /// midnight in the exchange zone; anything else leaves only the age test.
  bool isStale(const Value& entry, std::string_view key) const;

  /// The newest `count` bars of the smallest cached count entry of at least `count` bars; only
  /// that one entry is tried. Throws CheckError for a count below one.
  std::optional<List> tryLargerCount(std::string_view symbol, std::string_view period,
                                     std::string_view adjust, std::int64_t count);
  /// Removes every entry of the symbol, its intraday entry included; gives how many.
  std::int64_t invalidate(std::string_view symbol);

  const halvo::TwinStore& cache() const { return cache_; }

 private:
  TimeZone exchangeZone_;
  halvo::TwinStore cache_;
};

}  // namespace tessaline::gateway
