#include "tessaline/cmds/orders/fast_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "base/log.h"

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

Allocation allocate(std::span<const double> costs, double amount,
                    const std::function<void(double, const Allocation&)>& onPass,
                    const std::function<void(std::size_t, double)>& onVisit) {
  if (std::isinf(amount)) throw PlanError("An infinite amount cannot be spent");
  static constexpr std::array<std::array<std::int64_t, 3>, 3> kCounts{
      {{3, 2, 1}, {2, 1, 0}, {1, 0, 0}}};
  Allocation plan;
  double remaining = amount;
  std::size_t skip = 0;
  while (remaining > 0 && skip < costs.size()) {
    if (onPass) onPass(remaining, plan);
    for (std::size_t at = 0; at < costs.size(); ++at) {
      const double cost = costs[at];
      if (onVisit) onVisit(at, cost);
      const bool priced = std::isfinite(cost) && cost > 0;
      bool fitted = false;
      for (const std::int64_t count : kCounts[std::min<std::size_t>(at, 2)]) {
        if (!priced || count == 0) break;
        const double total = cost * static_cast<double>(count);
        if (total + plan.spend < amount) {
          plan.counts[at] += count;
          plan.spend += total;
          remaining -= total;
          fitted = true;
          break;
        }
      }
      if (!fitted) ++skip;
    }
  }
  return plan;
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
