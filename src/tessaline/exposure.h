// Option exposure: what dealers hold at each strike of one expiration, from open interest.
//
// The pure computations shared by the exposure commands: the Black-Scholes gamma, the reading of a
// typed expiration, the open-interest table and the ordering by absolute exposure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/calendar.h"
#include "tessaline/prelude.h"

namespace tessaline::exposure {

/// Black-Scholes gamma of a European option, per unit of the underlying's price; the same for a
/// call and a put. 0.0 when `tYears`, `iv` or `spot` is not positive. Throws std::domain_error for
/// a strike that is zero or negative, where the formula has no value.
double bsmGamma(double spot, double strike, double iv, double tYears, double rate = 0.05);

/// A typed expiration read two ways: as it is shown and keyed, and as the chain service takes it.
struct Expiry {
  std::string display;  ///< "260417", or the text as typed when it is no date form
  std::string service;  ///< "2026-04-17" when `display` is a date, else `display`
};

/// How a command reads expirations: `dealerscope` keeps a full date's century ("20260417"),
/// the others drop it ("260417").
enum class ExpiryStyle { keepCentury, shortYear };

/// Reads an option symbol ("SPY260417C00500000"), a month-day ("4-17": the next such date from
/// `today`, today included), a full date ("2026-04-17") or takes the text as it is. A dashed text
/// of another shape gives an error message.
std::variant<Expiry, std::string> resolveExpiration(std::string_view text, ExpiryStyle style,
                                                    Date today);

/// Open interest of one strike and side, as the chain service reports it.
struct OpenInterest {
  double strike = 0;
  std::string kind;  ///< "call" for a call; any other text counts as a put
  std::int64_t count = 0;
};

/// The open interest of both sides, strike by strike.
struct OpenInterestTable {
  std::map<double, std::int64_t> calls;
  std::map<double, std::int64_t> puts;
  std::vector<double> allStrikes;  ///< both sides' strikes, each once, ascending
  std::int64_t totalCalls = 0;
  std::int64_t totalPuts = 0;
};

/// Adds up the items per strike and side. Throws OutsideNumberError when a sum leaves 64 bits.
OpenInterestTable tabulate(const std::vector<OpenInterest>& items);

/// Sorts by absolute exposure, largest first, keeping the order of equals; NaN ranks last.
template <class Item, class Exposure>
void orderByAbsoluteExposure(std::vector<Item>& items, Exposure exposure);

/// What settlement at a strike would pay the holders of open options.
struct StrikeLoss {
  double strike = 0;
  double callLoss = 0;
  double putLoss = 0;
  double totalLoss = 0;
};

/// The payout at every strike of the table, ascending.
std::vector<StrikeLoss> lossesByStrike(const OpenInterestTable& table);

/// The `count` strikes of least payout, least first; equal payouts keep their order.
std::vector<StrikeLoss> leastLosses(std::vector<StrikeLoss> losses, std::size_t count);

/// The strike of least payout, the lowest among equals; nothing when no payout is finite.
std::optional<StrikeLoss> pinStrike(const std::vector<StrikeLoss>& losses);

}  // namespace tessaline::exposure

#include "tessaline/exposure_order.h"
