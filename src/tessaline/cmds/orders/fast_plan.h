// The decisions of the momentum buyer, apart from fetching and sending: which expiration, which
// strikes, how many of each, and what each order text says. All pure, so each is tested with
// tables of known cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/calendar.h"
#include "base/ordered_map.h"
#include "base/value.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::orders {

/// A selection that cannot go on; raised to the console with no result record.
struct PlanError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The first eligible expiration date, "YYYYMMDD": today, or tomorrow from 16:15 on, read on
/// the US Eastern clock.
std::string expirationCutoff(const ZonedTime& eastern);

/// The expiration `away` places after the first one not earlier than `cutoff`, or the last one
/// when `away` reaches past the list. `sorted` ascends. Throws PlanError when none is eligible or
/// `away` is negative.
std::string chooseExpiration(std::span<const std::string> sorted, std::string_view cutoff,
                             std::int64_t away);

/// The key of the quote that prices an underlying: SPX for SPX and SPXW, MNQ for NDX and NDXW.
std::string priceQuoteSymbol(std::string_view symbol);

/// Strikes to buy from `chain` (ascending), starting at `first` (may lie outside the chain):
/// - `percentageRun` 0: the start strike;
/// - 1 or more: the strike that many places further out of the money, or the start strike when
///   that lies outside the chain;
/// - between: every (`gaps` + 1)-th strike from the start outward up to the boundary, which
///   widens by (1 + p) each pass until it takes at least one.
/// Out of the money is up the chain for calls. Throws PlanError for a start outside the chain
/// where it is used, a run that walks no strike, or a figure that is no finite number.
std::vector<double> selectStrikes(std::span<const double> chain, std::int64_t first, bool calls,
                                  double percentageRun, std::int64_t gaps, double currentPrice,
                                  double* boundary = nullptr);

/// "SPXW250117C05800000": root, expiration without the century, right and the strike in
/// thousandths to at least eight digits.
std::string occSymbol(std::string_view root, std::string_view expiration, char right,
                      double strike);

/// How many contracts of each strike the budget buys: passes over the strikes in order, trying
/// 3, 2, 1 at the first, 2, 1 at the second and 1 at the rest, while the plan's worth stays
/// strictly below `amount`; ends when the money is spent or as many visits as strikes found
/// nothing to fit. A cost that is NaN, infinite or not above zero never fits. The worth is each
/// strike's cost times its count, added in strike order, so it depends on the plan alone.
///
/// Passes that only repeat the one before are worked out together, so a budget of any size plans
/// in a few steps a strike. `onPass` sees the money remaining and the plan so far at the start
/// of each of the first kShownPasses passes, and `onVisit` each strike's index and cost as one of
/// those passes comes to it. Throws PlanError for an infinite amount, or for one that buys more
/// of a strike than kMostContracts.
struct Allocation {
  /// Index into the strikes, in order of first allocation, with its count.
  OrderedMap<std::size_t, std::int64_t> counts;
  double spend = 0;
  /// Every pass, shown or not.
  std::int64_t passes = 0;
};
inline constexpr std::int64_t kShownPasses = 100;
/// 2^53, past which a count is no longer exact as a double.
inline constexpr std::int64_t kMostContracts = std::int64_t{1} << 53;
Allocation allocate(std::span<const double> costs, double amount,
                    const std::function<void(double, const Allocation&)>& onPass = {},
                    const std::function<void(std::size_t, double)>& onVisit = {});

/// The order text for `buy`: symbol, count and "PRTMKT" for SPXW options, "AF" for the rest.
std::string fastOrderText(std::string_view occ, std::int64_t count);

/// The key under which the midpoint of an option is read: the SPXW key for an SPX root when
/// `exists` says the table has it, else the symbol itself.
std::string midpointKey(std::string_view occ, const std::function<bool(std::string_view)>& exists);

}  // namespace tessaline::cmds::orders
