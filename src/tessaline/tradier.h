// Open interest from Tradier's options-chain service.
//
// The service is at https://api.tradier.com unless TRADIER_URL names another base address. The
// bearer token is TRADIER_KEY, read at every call; it travels only in the request's header and
// appears in no log line, error or result.
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/task.h"
#include "base/value.h"
#include "tessaline/exposure.h"
#include "tessaline/prelude.h"

namespace tessaline::tradier {

/// Tradier answered with an error status and no JSON to read.
struct TradierError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// One GET of /v1/markets/options/chains for the symbol and the "YYYY-MM-DD" expiration, both
/// sent as given. The reply's body as JSON, read on a worker, whatever its status; null without a
/// token, when no request is made. Throws net::HttpError when the exchange fails, TradierError for
/// an error status whose body is not JSON ("Tradier refused the token (HTTP 401)") and JsonError
/// for another body that is not JSON.
Task<Value> fetchChainOi(std::string symbol, std::string expiration);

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
Task<std::vector<exposure::OpenInterest>> getOptionChainOIFromTradier(std::string symbol,
                                                                      std::string expiration);

}  // namespace tessaline::tradier
