// The paper-trade log of one instrument: simulated fills, valued by average cost, that never
// reach the broker.
#pragma once

#include <cstdint>
#include <optional>

#include "base/value.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

class PaperLog {
 public:
  /// A positive quantity buys, a negative one sells. A fill without a price is counted apart: it
  /// moves no figure, since valuing it at any price would be a guess. Throws
  /// std::invalid_argument for a quantity or price that is not finite.
  void log(double qty, std::optional<double> price);

  /// position, averageCost, multiplier, realized and unrealized (null without a price) in money,
  /// that is price times quantity times `multiplier` (100 for most options) rounded to cents,
  /// trades, and the fills that came without a price with their total quantity. The average cost
  /// is a price, rounded to four places.
  Record report(std::optional<double> price, double multiplier = 1) const;

  double position() const { return position_; }
  double averageCost() const { return averageCost_; }
  double realized() const { return realized_; }

 private:
  double position_ = 0;
  double averageCost_ = 0;
  double realized_ = 0;
  std::int64_t trades_ = 0;
  std::int64_t unpricedTrades_ = 0;
  double unpricedQuantity_ = 0;
};

}  // namespace tessaline::host
