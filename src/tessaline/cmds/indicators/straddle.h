// How `straddle` turns the trader's width words into option legs around the at-the-money strike,
// and the spread text that puts those legs on the live quote table.
#pragma once

#include <compare>
#include <span>
#include <string>
#include <vector>

#include "base/text.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::indicators {

/// One option of the spread, quantity one. Legs order by action, right, then strike: buys before
/// sells, calls before puts, lower strikes first.
struct Leg {
  std::string action;  ///< "BUY" or "SELL"
  char right = 'C';    ///< 'C' or 'P'
  double strike = 0;   ///< Always one of the chain's strikes.

  auto operator<=>(const Leg&) const = default;
};

/// What the width words make of one chain.
struct LegPlan {
  /// Sorted.
  std::vector<Leg> legs;
  /// The strike nearest the price.
  double atm = 0;
  /// The strikes of the last straddle or strangle built.
  double put = 0;
  double call = 0;
  /// True when the words made exactly one straddle-mode width and nothing else, and the last
  /// mode word was STRADDLE: the case worth a summary line.
  bool summarise = false;
};

/// Builds the legs for upper-cased `widths` over the ascending `strikes` of one expiration,
/// around `price`. Words are read in order: STRADDLE, STRANGLE and S choose straddle mode (the
/// start), VERTICAL, VERT and V the vertical mode; in vertical mode a side word (P, C, PUT,
/// CALL, PS, CS) comes before the numbers. A straddle number N is a pair of legs N points either
/// side of the price, bought for N >= +0 and sold for -0 and below; a vertical number alternates
/// a bought and a sold leg at price + N, and PS or CS add a third sold leg further out.
/// Throws std::invalid_argument for a word that does not fit where it stands, a width that is
/// no finite number, or an empty chain.
LegPlan buildLegs(const Words& widths, std::span<const double> strikes, double price);

/// "BUY 1 SPXW251219C05900000 BUY 1 SPXW251219P05900000": each leg's action, quantity one and
/// option symbol, in the order given. `expiration` is eight digits; a non-empty `tradingClass`
/// follows each strike field after "-".
std::string spreadText(const std::vector<Leg>& legs, const std::string& root,
                       const std::string& expiration, const std::string& tradingClass);

/// The first expiration on or after `startDate` (eight digits), from ascending eight-digit
/// expirations; empty when there is none.
std::string nearestExpiration(const Words& ascending, const std::string& startDate);

}  // namespace tessaline::cmds::indicators
