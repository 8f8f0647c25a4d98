// Contract look-ups through the gateway, and what the console remembers of them: qualified
// contracts by id (kept in the cache, so they survive restarts), their decimals and multipliers,
// and option chains by expiration.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "base/ordered_map.h"
#include "base/task.h"
#include "base/value.h"
#include "broker/client.h"
#include "broker/contract.h"
#include "tessaline/host/cache.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

/// Expiration ("20250117") to its strikes, ascending and unique; expirations ascending.
using ExpiryStrikes = OrderedMap<std::string, std::vector<double>>;

Value toValue(const ExpiryStrikes& chain);
/// Throws ValueError for a value of another shape.
ExpiryStrikes expiryStrikesFromValue(const Value& value);

/// The next `count` trading dates after `from`: weekdays, holidays not left out.
std::vector<Date> tradingDays(Date from, int count);

class Contracts {
 public:
  /// Both must outlive this. Broker data is cached under the client's cacheScope(), so the
  /// simulator and a real gateway never see each other's ids.
  Contracts(broker::Client& ib, Cache& cache);

  /// The same contracts in the same order, each filled in by the gateway, or as given with conId
  /// 0 when it does not resolve to one contract. Takes none, thousands, and contracts with only
  /// an id. A contract qualified before is answered from memory unless `overwrite`. A typed
  /// spread (contractForName() of "BUY 1 X SELL 1 Y") comes back as a "BAG" with its legs' ids,
  /// or as given when a leg does not resolve; the gateway gives a spread itself no id.
  Task<std::vector<broker::Contract>> qualify(std::vector<broker::Contract> contracts,
                                              bool overwrite = false);

  /// Reads what earlier consoles learnt of the client's current gateway; called again after a
  /// change of gateway, it forgets the other one's contracts.
  void load();

  /// Every contract qualified so far, also by earlier consoles of this scope.
  const std::map<broker::ConId, broker::Contract>& conIdCache() const { return conIdCache_; }
  /// Null when the id has not been qualified.
  const broker::Contract* byConId(broker::ConId conId) const;

  /// Places after the point in prices of this contract: from its minimum tick when the gateway
  /// has told it, else 2.
  int decimals(const broker::Contract& contract) const;
  /// The contract's multiplier as a number: 100 for an option that lacks one, that of the first
  /// known leg for a spread, else 1.
  double multiplier(const broker::Contract& contract) const;

  /// Expirations and strikes of an underlying for the months given ("202501", ascending). The
  /// template is a stock or index, a future (with or without its own expiry), or an option of
  /// the underlying; it is turned into the chain's kind first. Trading classes are merged (SPX
  /// with SPXW); months without listings are left out. Cancellable.
  Task<ExpiryStrikes> fetchContractExpirations(broker::Contract underlying,
                                               std::vector<std::string> months);

 private:
  std::string scope(const char* what) const;

  broker::Client& ib_;
  Cache& cache_;
  std::map<broker::ConId, broker::Contract> conIdCache_;
  std::string loadedScope_;
};

}  // namespace tessaline::host
