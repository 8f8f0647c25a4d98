// Open interest from Tradier's options-chain service; tradier_service.h asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/task.h"
#include "base/value.h"
#include "tessaline/exposure.h"
#include "tessaline/prelude.h"
#include "tessaline/tradier_service.h"

namespace tessaline::tradier {

/// What the open-interest tables read of one option entry.
struct ChainEntry {
  double strike;
  bool wholeStrike;  ///< Whether the reply wrote the strike as an integer.
  std::string kind;  ///< "call" or "put"
  std::int64_t openInterest;
  bool wholeOpenInterest;  ///< Whether the reply wrote the open interest as an integer.

  /// The strike as the reply wrote it: 100 or 100.0.
  Value strikeAsSent() const;
};

/// A chain reply as its readers use it. A chain may run to tens of megabytes, so only this is
/// kept of it, read straight from the text.
struct Chain {
  /// False for no reply at all: no token, or a reply that is null, false, 0, "", [] or {}.
  bool answered = false;
  /// The option entries of `options.option` (a lone entry counting as a list of one), those
  /// left out below included.
  std::size_t entries = 0;
  /// The first entry's "expiration_date" that is there and not empty.
  std::string expirationDate;
  /// In the reply's order, the entries with a positive strike, a side and open interest. Null,
  /// false, 0 and "" stand for none of a member.
  std::vector<ChainEntry> usable;
};

/// Reads a chain reply's body, which it may move to make room for the reader. A strike or
/// open interest sent as a numeric string counts as that number. Throws JsonTooLarge for a text
/// whose reading could take more than kMostJsonMemory, JsonError for one that is not JSON, and
/// OutsideNumberError for a strike or open interest that is no number ("12x"), an open interest
/// that is no count, and an option type that is neither "call" nor "put"; each names Tradier's
/// option chain.
Chain readChain(std::string body);

/// The chain of the symbol and the "YYYY-MM-DD" expiration, its 2xx body from chainReply() read
/// by readChain() on a worker; no chain without a token, when no request is made. Throws
/// TradierError as chainReply() does, and what readChain() throws.
Task<Chain> fetchChainOi(Service service, std::string symbol, std::string expiration);

/// The open interest per strike and side of an expiration, duplicates added up in the place
/// where each first stands; empty without a token or data. Entries without a strike, a type or
/// open interest are left out; the rest fails as readChain() says, and counts that add up beyond
/// 64 bits make the whole reply an OutsideNumberError.
Task<std::vector<exposure::OpenInterest>> getOptionChainOIFromTradier(Service service,
                                                                      std::string symbol,
                                                                      std::string expiration);

}  // namespace tessaline::tradier
