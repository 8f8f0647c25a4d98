#include "tessaline/cmds/orders/fast_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/log.h"
#include "base/number.h"

namespace tessaline::cmds::orders {

namespace {

constexpr std::int64_t kWalkReach = 100;
constexpr int kMostEmptyPasses = 10'000;
constexpr std::int64_t kFarthestSkip = 1'000'000'000;

bool inChain(std::span<const double> chain, std::int64_t at) {
  return at >= 0 && at < static_cast<std::int64_t>(chain.size());
}

double strikeAt(std::span<const double> chain, std::int64_t at) {
  if (!inChain(chain, at)) {
    throw PlanError(fmt::format("The starting strike lies outside the chain (position {} of {})",
                                at, chain.size()));
  }
  return chain[static_cast<std::size_t>(at)];
}

}  // namespace

std::string expirationCutoff(const ZonedTime& eastern) {
  Date date = eastern.date();
  if (eastern.timeOfDay() >= std::chrono::hours(16) + std::chrono::minutes(15)) {
    date = addDays(date, 1);
  }
  return formatDate(date, "%Y%m%d");
}

std::string chooseExpiration(std::span<const std::string> sorted, std::string_view cutoff,
                             std::int64_t away) {
  if (away < 0) throw PlanError(fmt::format("No expiration {} away", away));
  const auto first = std::ranges::lower_bound(
      sorted, cutoff, {}, [](const std::string& exp) { return std::string_view(exp); });
  if (first == sorted.end()) {
    throw PlanError(fmt::format("No expiration on or after {}", cutoff));
  }
  const auto left = sorted.end() - first;
  return *(first + std::min<std::int64_t>(away, left - 1));
}

std::string priceQuoteSymbol(std::string_view symbol) {
  if (symbol == "SPX" || symbol == "SPXW") return "SPX";
  if (symbol == "NDX" || symbol == "NDXW") return "MNQ";
  return std::string(symbol);
}

std::vector<double> selectStrikes(std::span<const double> chain, std::int64_t first, bool calls,
                                  double percentageRun, std::int64_t gaps, double currentPrice,
                                  double* boundary) {
  const double p = percentageRun;
  const std::int64_t direction = calls ? 1 : -1;
  if (!std::isfinite(p) || p < 0) throw PlanError(fmt::format("No run of {}", p));
  if (boundary) *boundary = currentPrice;
  if (p == 0) {
    const double strike = strikeAt(chain, first);
    log::info("No width requested, so using: {}", strike);
    return {strike};
  }
  if (p >= 1) {
    // Beyond any chain the skip lands off it, as it does for any skip past the last strike.
    const bool reachable = p < kFarthestSkip;
    const auto offset = reachable ? static_cast<std::int64_t>(p) : kFarthestSkip;
    const std::int64_t out = first + offset * direction;
    const double strike = reachable && inChain(chain, out) ? chain[static_cast<std::size_t>(out)]
                                                           : strikeAt(chain, first);
    log::info("Requested ATM+{} width, so using: {}", offset, strike);
    return {strike};
  }
  if (gaps < 0) throw PlanError(fmt::format("Strikes cannot be {} apart", gaps));
  if (!inChain(chain, first)) strikeAt(chain, first);
  if (!(std::isfinite(currentPrice) && currentPrice > 0)) {
    throw PlanError(fmt::format("No boundary can be drawn from the price {}", currentPrice));
  }
  // A step past the reach takes the start strike alone, however large `gaps` is.
  const std::int64_t step = (std::min(gaps, kWalkReach - 1) + 1) * direction;
  const double widen = 1 + p;
  double limit = currentPrice;
  std::vector<double> strikes;
  for (int pass = 0; strikes.empty(); ++pass) {
    if (pass == kMostEmptyPasses) {
      throw PlanError(fmt::format("No strike within reach after {} passes", pass));
    }
    limit = calls ? limit * widen : limit / widen;
    for (std::int64_t offset = 0; calls ? offset < kWalkReach : offset > -kWalkReach;
         offset += step) {
      const std::int64_t at = first + offset;
      if (!inChain(chain, at)) break;
      const double strike = chain[static_cast<std::size_t>(at)];
      log::info("Checking strike vs. boundary: ${:,.3f} v ${:,.3f}", strike, limit);
      if (calls ? strike > limit : strike < limit) break;
      strikes.push_back(strike);
    }
  }
  if (boundary) *boundary = limit;
  return strikes;
}

std::string occSymbol(std::string_view root, std::string_view expiration, char right,
                      double strike) {
  const auto thousandths = static_cast<std::int64_t>(std::llround(strike * 1000));
  return fmt::format("{}{}{}{:08d}", root, expiration.substr(2), right, thousandths);
}

namespace {

/// The counts a visit tries at each place of the selection, largest first.
std::span<const std::int64_t> countsTried(std::size_t at) {
  static constexpr std::array<std::int64_t, 3> kFirst{3, 2, 1};
  static constexpr std::array<std::int64_t, 2> kSecond{2, 1};
  static constexpr std::array<std::int64_t, 1> kRest{1};
  if (at == 0) return kFirst;
  if (at == 1) return kSecond;
  return kRest;
}

/// The allocation as it goes: the count of every strike, and the plan in allocation order.
class Allocator {
 public:
  Allocator(std::span<const double> costs, double amount)
      : costs_(costs), amount_(amount), counts_(costs.size(), 0) {}

  bool goesOn() const { return plan_.spend < amount_ && skip_ < costs_.size(); }
  const Allocation& plan() const { return plan_; }

  /// One pass over the strikes; gives how many each took, 0 where none fitted.
  std::vector<std::int64_t> pass(const std::function<void(std::size_t, double)>& onVisit) {
    std::vector<std::int64_t> taken(costs_.size(), 0);
    for (std::size_t at = 0; at < costs_.size(); ++at) {
      const double cost = costs_[at];
      if (onVisit) onVisit(at, cost);
      if (std::isfinite(cost) && cost > 0) {
        for (const std::int64_t count : countsTried(at)) {
          counts_[at] += count;
          if (worth(counts_) < amount_) {
            taken[at] = count;
            break;
          }
          counts_[at] -= count;
        }
      }
      if (taken[at] == 0) {
        ++skip_;
      } else {
        record(at);
      }
    }
    ++plan_.passes;
    return taken;
  }

  /// Passes that each take `taken` again, as many as the budget lets through in one step.
  /// Within a pass the worth only grows, so a pass takes the same as the last one exactly
  /// when the plan after it is still below the amount; and a count that did not fit once
  /// never fits again.
  void repeat(const std::vector<std::int64_t>& taken) {
    const auto fits = [&](std::int64_t passes) {
      std::vector<std::int64_t> after(counts_);
      for (std::size_t at = 0; at < after.size(); ++at) {
        if (taken[at] > (kMostContracts - after[at]) / passes) return false;
        after[at] += taken[at] * passes;
      }
      return worth(after) < amount_;
    };
    std::int64_t fitting = 0;
    std::int64_t tried = 1;
    while (fits(tried)) {
      fitting = tried;
      tried *= 2;
    }
    while (tried - fitting > 1) {
      const std::int64_t middle = fitting + (tried - fitting) / 2;
      (fits(middle) ? fitting : tried) = middle;
    }
    if (fitting == 0) return;
    for (std::size_t at = 0; at < counts_.size(); ++at) {
      counts_[at] += taken[at] * fitting;
      record(at);
    }
    plan_.passes += fitting;
  }

 private:
  double worth(const std::vector<std::int64_t>& counts) const {
    double sum = 0;
    for (std::size_t at = 0; at < counts.size(); ++at) {
      if (counts[at] > 0) sum += costs_[at] * static_cast<double>(counts[at]);
    }
    return sum;
  }

  void record(std::size_t at) {
    if (counts_[at] == 0) return;
    if (counts_[at] > kMostContracts) {
      throw PlanError(fmt::format("The amount buys more than {} contracts of one strike",
                                  groupedText(static_cast<double>(kMostContracts), 0)));
    }
    plan_.counts[at] = counts_[at];
    plan_.spend = worth(counts_);
  }

  std::span<const double> costs_;
  double amount_;
  std::vector<std::int64_t> counts_;
  std::size_t skip_ = 0;
  Allocation plan_;
};

}  // namespace

Allocation allocate(std::span<const double> costs, double amount,
                    const std::function<void(double, const Allocation&)>& onPass,
                    const std::function<void(std::size_t, double)>& onVisit) {
  if (std::isinf(amount)) throw PlanError("An infinite amount cannot be spent");
  Allocator allocator(costs, amount);
  while (allocator.goesOn()) {
    const Allocation& plan = allocator.plan();
    const bool shown = plan.passes < kShownPasses;
    if (shown && onPass) onPass(amount - plan.spend, plan);
    const auto taken = allocator.pass(shown ? onVisit : nullptr);
    // A pass in which every strike took some changes nothing but the counts; one that missed
    // a strike brings the end nearer, as every miss counts.
    const bool everyStrike = std::ranges::none_of(taken, [](std::int64_t n) { return n == 0; });
    if (everyStrike && allocator.plan().passes >= kShownPasses) allocator.repeat(taken);
  }
  return allocator.plan();
}

std::string fastOrderText(std::string_view occ, std::int64_t count) {
  const bool protectedMarket = occ.find("SPXW") != std::string_view::npos;
  return fmt::format("{} {} {}", occ, count, protectedMarket ? "PRTMKT" : "AF");
}

std::string midpointKey(std::string_view occ, const std::function<bool(std::string_view)>& exists) {
  // Only a root of exactly SPX has a weekly twin; SPXW and SPXL stay as they are.
  if (occ.starts_with("SPX") && occ.size() > 3 &&
      std::isdigit(static_cast<unsigned char>(occ[3]))) {
    std::string weekly = "SPXW" + std::string(occ.substr(3));
    if (exists(weekly)) return weekly;
  }
  return std::string(occ);
}

}  // namespace tessaline::cmds::orders
