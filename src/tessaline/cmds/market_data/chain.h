// What `chain` decides without asking anyone: which words it was given, which expiration they
// narrow the answer to, whether a cached chain can be used, and how long a fetched one is kept.
#pragma once

#include <optional>
#include <string>

#include "base/calendar.h"
#include "base/text.h"
#include "base/value.h"
#include "tessaline/host/contracts.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::market_data {

struct ChainRequest {
  /// Upper case; SPXW is asked for as SPX, whose chain holds it.
  std::string symbol;
  /// The eight-digit expiration to narrow the answer to.
  std::optional<std::string> expiration;
  /// The last word was PREVIEW: say so when the answer comes from the cache.
  bool preview = false;
  /// REFRESH was given: fetch even when a cached chain would do.
  bool refresh = false;
};

/// Reads upper-cased words; nothing when no symbol is left once PREVIEW and REFRESH are taken
/// out. `today` settles the year of a month and day.
std::optional<ChainRequest> readChainWords(Words words, Date today);

/// The filter an expiration word gives, dashes ignored: "0417" is the next 17 April from `today`
/// on, "260417" and "20260417" that date. Anything else gives nothing: no filter.
std::optional<std::string> expirationFilter(std::string_view word, Date today);

/// At least one expiration, and strikes for every one.
bool isComplete(const host::ExpiryStrikes& chain);
/// The same for a chain as the cache holds it: a record of lists. False for any other value.
bool isComplete(const Value& chain);

/// Seconds from `fetched` to 17:00 US Eastern ten calendar days later, keeping the fetch's own
/// seconds and their fraction.
double cacheLifetime(const ZonedTime& fetched);

/// Only the expiration `filter` of a chain record; empty when it has no such expiration.
Record narrowed(const Record& chain, const std::string& filter);

}  // namespace tessaline::cmds::market_data
