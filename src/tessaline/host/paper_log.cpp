/*
 * Keeps a signed position at average cost and books profit when a fill goes against it. log()
 * updates the running figures, and report() values them at a given price, applying the multiplier
 * only there.
 */
#include "tessaline/host/paper_log.h"

#include <cmath>
#include <stdexcept>

#include "base/number.h"

namespace tessaline::host {

void PaperLog::log(double qty, std::optional<double> price) {
  if (!std::isfinite(qty)) throw std::invalid_argument("A paper trade needs a finite quantity");
  if (price && !std::isfinite(*price)) {
    throw std::invalid_argument("A paper trade needs a finite price");
  }
  // A zero quantity on a flat position would divide zero by zero in the average below.
  if (qty == 0) return;
  if (!price) {
    ++unpricedTrades_;
    unpricedQuantity_ += qty;
    return;
  }
  ++trades_;
  const double fill = *price;
  if (position_ == 0 || (position_ > 0) == (qty > 0)) {
    // Holding 10 at 100 and buying 10 more at 110 gives an average of 105. Shorts work alike,
    // since both signs cancel.
    averageCost_ = (position_ * averageCost_ + qty * fill) / (position_ + qty);
    position_ += qty;
    return;
  }
  // Against the position: what it closes realizes, and what goes beyond opens a new one at the
  // fill.
  const double closed = std::copysign(std::min(std::abs(qty), std::abs(position_)), position_);
  // Long 10 at 100, selling 15 at 110 closes 10 and realizes 100; the remaining short 5 starts at
  // 110.
  realized_ += closed * (fill - averageCost_);
  position_ += qty;
  if (position_ == 0) {
    averageCost_ = 0;
  } else if ((position_ > 0) == (qty > 0)) {
    averageCost_ = fill;
  }
}

Record PaperLog::report(std::optional<double> price, double multiplier) const {
  // Cents, and never "-0.0": a flat position has made nothing either way.
  const auto money = [multiplier](double amount) {
    const double cents = roundTo(amount * multiplier, 2);
    return cents == 0 ? 0.0 : cents;
  };
  Value unrealized = nullptr;
  if (price && std::isfinite(*price)) unrealized = money(position_ * (*price - averageCost_));
  return Record{{"position", position_},
                {"averageCost", roundTo(averageCost_, 4)},
                {"multiplier", multiplier},
                {"realized", money(realized_)},
                {"unrealized", std::move(unrealized)},
                {"trades", trades_},
                {"unpricedTrades", unpricedTrades_},
                {"unpricedQuantity", unpricedQuantity_}};
}

}  // namespace tessaline::host
