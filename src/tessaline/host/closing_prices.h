// Suggested prices for closing what the account holds: one position, or the legs of a spread.
// The positions listing shows them; nothing here places an order.
#pragma once

#include <utility>
#include <variant>
#include <vector>

#include "base/number.h"
#include "base/value.h"
#include "broker/account.h"
#include "broker/contract.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

class State;

/// One suggested order: a size (always positive) and its price.
struct SizedPrice {
  double size = 0;
  double price = 0;

  bool operator==(const SizedPrice&) const = default;
};

/// A single price that closes the whole position, or a list of sized orders. An empty list means
/// there is no suggestion.
using ClosingPrice = std::variant<double, std::vector<SizedPrice>>;

/// The price to close at now: the middle of the live quote, else the ticker's market price, else
/// `lastMark` (the account's own mark of the position); NaN when none is known. Rounded to the
/// contract's decimals.
double closingMark(const State& state, const broker::Contract& contract, double lastMark);

/// The suggestion for a position of `position` (signed) in `contract`. A long position is sold:
/// its price comes back negative, as one number. A short one is bought back: always a list of one
/// (size, price) with both positive. Without a known price, or for no position: an empty list.
ClosingPrice orderPriceForContract(const State& state, const broker::Contract& contract,
                                   double position, double lastMark = kNaN);

/// What closing the positions `legs` of a spread would bring in (positive) or cost (negative),
/// with each leg's price: {'legs': [...], 'net': ..., 'equality': ...}. `equality` is a position
/// size that the legs share, 0 when they need not. Legs without a position or a price are left
/// out.
Value orderPriceForSpread(const State& state, const std::vector<broker::PortfolioItem>& legs,
                          Value equality);

}  // namespace tessaline::host
