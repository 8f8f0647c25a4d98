/*
 * Turns a held position into the text of its closing order: the contract's kind or the caller's
 * word picks the algorithm, the held quantity changes sign, and a delta threshold can hold options
 * back.
 */
#include "tessaline/cmds/orders/evict_plan.h"

#include <fmt/format.h>

#include <cmath>

#include "base/decimal.h"

namespace tessaline::cmds::orders {

std::string evictAlgoWord(const broker::Contract& contract,
                          const std::vector<std::string>& override) {
  if (!override.empty()) return override.front();
  switch (contract.kind()) {
    case broker::Kind::option:
    case broker::Kind::futuresOption:
      return "AF";
    case broker::Kind::future:
      return "PRTMKT";
    default:
      return "MIDPRICE";
  }
}

std::string evictOrderText(std::string_view key, double held, std::string_view algo) {
  std::string quantity = Decimal::shortest(-held).plain();
  // A held 100 gives "-100" and becomes "-100.0"; 2.5 gives "-2.5" and stays.
  if (quantity.find('.') == std::string::npos) quantity += ".0";
  return fmt::format("{} {} {}", key, quantity, algo);
}

bool deltaApplies(const broker::Contract& contract, double threshold) {
  const auto kind = contract.kind();
  return threshold != 0 && (kind == broker::Kind::option || kind == broker::Kind::futuresOption);
}

bool passesDelta(const broker::Contract& contract, double threshold, double delta) {
  if (!deltaApplies(contract, threshold)) return true;
  // The sign is dropped so puts count too: -0.85 passes a threshold of 0.80.
  return std::isfinite(delta) && std::abs(delta) >= threshold;
}

}  // namespace tessaline::cmds::orders
