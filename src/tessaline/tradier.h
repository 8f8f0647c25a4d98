// Open interest from Tradier's options-chain service; tradier_service.h asks for it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/task.h"
#include "base/value.h"
#include "tessaline/exposure.h"
#include "tessaline/prelude.h"
#include "tessaline/tradier_service.h"

namespace tessaline::tradier {

/// The chain of the symbol and the "YYYY-MM-DD" expiration as JSON, read on a worker; null
/// without a token, when no request is made. Throws TradierError when the service answers with a
/// status outside 2xx or cannot be read (see chainReply), and JsonError for a body that is not
/// JSON.
Task<Value> fetchChainOi(Service service, std::string symbol, std::string expiration);

/// An entry's open interest as a count: an integer of the reply kept exactly, any other number
/// through the checked conversion. Throws OutsideNumberError for one that is no count.
std::int64_t openInterestCount(const Value& number);

/// What the open-interest tables read of one option entry.
struct ChainEntry {
  double strike;
  std::string kind;  ///< "call" or "put", as the reply says
  std::int64_t openInterest;
};

/// The entry's strike, side and open interest; nothing for one without a finite positive strike,
/// a side, or any open interest. Throws OutsideNumberError for an open interest that is no count
/// and for a strike or open interest that is there but no number ("12" as text).
std::optional<ChainEntry> chainEntry(const Value& entry);

/// The chain's option entries: `options.option` of a reply, a lone entry counting as a list of
/// one; empty for a reply without them, `"options": null` included. They stay the reply's: a
/// chain may run to tens of megabytes, so nothing of it is copied.
std::span<const Value> optionEntries(const Value& reply);

/// The open interest per strike and side of an expiration, duplicates added up in the place
/// where each first stands; empty without a token or data. Entries without a strike, a type or
/// open interest are left out; one whose strike or open interest is text fails the reply. An open
/// interest that is no count (negative, with a fraction, not finite, beyond 64 bits), or counts
/// that add up beyond 64 bits, make the whole reply an OutsideNumberError.
Task<std::vector<exposure::OpenInterest>> getOptionChainOIFromTradier(Service service,
                                                                      std::string symbol,
                                                                      std::string expiration);

}  // namespace tessaline::tradier
