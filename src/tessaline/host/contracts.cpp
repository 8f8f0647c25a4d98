/*
 * Resolves contracts through the gateway and remembers them at two levels: the contract under its
 * id, and the id under the lookupKey() of what was asked. load() fills the in-memory map from the
 * cache; qualify() runs it first, answers what it can from that map, sends the rest in one request
 * and stores what came back. decimals() and multiplier() are synchronous look-ups in what is
 * already known. Option chains go another way: one request for each month, gathered and merged by
 * expiration, with nothing cached here.
 */
#include "tessaline/host/contracts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "base/async.h"
#include "base/log.h"
#include "base/number.h"
#include "tessaline/host/contract_value.h"
#include "tessaline/host/symbols.h"

namespace tessaline::host {

using broker::Contract;
using broker::Kind;

Value toValue(const ExpiryStrikes& chain) { return Value(chain); }

// Strikes keep the order they were stored in; nothing is sorted or made unique here.
ExpiryStrikes expiryStrikesFromValue(const Value& value) {
  ExpiryStrikes chain;
  for (const Field& field : value.asRecord()) {
    std::vector<double> strikes;
    for (const Value& strike : field.value.asList()) strikes.push_back(strike.asNumber());
    chain.set(field.key, std::move(strikes));
  }
  return chain;
}

// `from` itself counts when it is a weekday: from Friday 20250117 a count of 2 gives that day and
// Monday 20250120. A count of 0 or less gives an empty list.
std::vector<Date> tradingDays(Date from, int count) {
  std::vector<Date> days;
  for (Date day = from; static_cast<int>(days.size()) < count; day = addDays(day, 1)) {
    if (!isWeekend(day)) days.push_back(day);
  }
  return days;
}

namespace {

// The section names of the cache entries of one gateway.
constexpr const char* kContractsSection = "contracts";
constexpr const char* kKeysSection = "contract-keys";

// A front month rolls, so what it resolved to is good for a day only.
constexpr double kFrontMonthLifetime = 24 * 3600.0;
// The lifetime applies to the link from the typed contract to an id, not to the contract stored
// under that id, which has no expiry.
std::optional<double> memoLifetime(const Contract& typed) {
  if (typed.secType == "CONTFUT") return kFrontMonthLifetime;
  return std::nullopt;
}

// Such a spread still has its legs only as text in `symbol`. A bag that already has legs is looked
// up like any other contract.
bool isTypedSpread(const Contract& contract) {
  return contract.kind() == Kind::bag && contract.comboLegs.empty();
}

}  // namespace

Contracts::Contracts(broker::Client& ib, Cache& cache) : ib_(ib), cache_(cache) {}

std::string Contracts::scope(const char* what) const {
  return fmt::format("{}-{}", what, ib_.cacheScope());
}

// Cheap to call again: it returns at once while the client's scope is unchanged. One unreadable
// entry is logged and skipped, so it does not cost the others.
void Contracts::load() {
  if (loadedScope_ == ib_.cacheScope()) return;
  loadedScope_ = ib_.cacheScope();
  conIdCache_.clear();
  const std::string section = scope(kContractsSection);
  for (const auto& key : cache_.keys(section)) {
    try {
      const Contract contract = contractFromValue(cache_.get(key));
      if (contract.conId != 0) conIdCache_.insert_or_assign(contract.conId, contract);
    } catch (const std::exception& failure) {
      log::warning("Skipping a stored contract {}: {}", key.second, failure.what());
    }
  }
}

// The pointer leads into conIdCache_. It lasts until load() clears the map for another scope, and
// qualifying the same id again changes the contract it points to.
const Contract* Contracts::byConId(broker::ConId conId) const {
  const auto found = conIdCache_.find(conId);
  return found == conIdCache_.end() ? nullptr : &found->second;
}

Task<std::vector<Contract>> Contracts::qualify(std::vector<Contract> contracts, bool overwrite) {
  load();
  std::vector<Contract> result = contracts;
  // The legs of typed spreads are qualified with everything else, in one request.
  std::vector<Contract> asks;
  // Also tells the two sorts of leg apart. With 3 contracts, 0 to 2 are places in `result`, 3 is a
  // leg to be asked for and 4 a leg already known, which is not sent.
  std::vector<std::size_t> askFor;  // The index in `result`, or past its end for a leg.
  std::vector<std::vector<SpreadLeg>> spreads(contracts.size());
  std::vector<std::vector<std::size_t>> legAsks(contracts.size());

  // Gives the remembered contract, or queues the question and gives nothing. A remembered id whose
  // contract is not in the map is asked for again.
  const auto lookUp = [&](const Contract& contract, std::size_t slot) -> std::optional<Contract> {
    if (!overwrite) {
      if (contract.conId != 0) {
        if (const Contract* known = byConId(contract.conId)) return *known;
      } else {
        const Value id = cache_.get({scope(kKeysSection), lookupKey(contract)});
        if (const auto conId = id.integer()) {
          if (const Contract* known = byConId(*conId)) return *known;
        }
      }
    }
    asks.push_back(contract);
    askFor.push_back(slot);
    return std::nullopt;
  };

  for (std::size_t at = 0; at < contracts.size(); ++at) {
    if (isTypedSpread(contracts[at])) {
      const auto legs = parseSpread(contracts[at].symbol);
      if (!legs) continue;
      spreads[at] = *legs;
      for (const SpreadLeg& leg : *legs) {
        // Must come before lookUp(), which may append to `asks`. Either way exactly one entry is
        // added for the leg, here or in lookUp(), so this index is its own.
        legAsks[at].push_back(asks.size());
        if (auto known = lookUp(contractForName(leg.symbol), contracts.size())) {
          // Known already: ask nothing, but keep its place.
          asks.push_back(*known);
          askFor.push_back(contracts.size() + 1);
        }
      }
      continue;
    }
    if (auto known = lookUp(contracts[at], at)) result[at] = *known;
  }

  // Only the contracts not known yet go to the gateway.
  std::vector<Contract> toGateway;
  // Maps a place in the request back to its place in `asks`, as known legs are left out: if
  // asks[1] is known, request places 0 and 1 stand for asks 0 and 2.
  std::vector<std::size_t> gatewayIndex;
  for (std::size_t at = 0; at < asks.size(); ++at) {
    if (askFor[at] != contracts.size() + 1) {
      gatewayIndex.push_back(at);
      toGateway.push_back(asks[at]);
    }
  }
  if (!toGateway.empty()) {
    const auto answers = co_await ib_.qualifyContractsAsync(toGateway);
    // Thousands may come back at once: they are stored in two writes, not one each.
    std::vector<std::pair<CacheKey, Value>> learnt;
    std::vector<std::pair<CacheKey, Value>> keys;
    std::vector<std::pair<CacheKey, Value>> frontMonths;
    for (std::size_t at = 0; at < answers.size() && at < gatewayIndex.size(); ++at) {
      const std::size_t ask = gatewayIndex[at];
      const Contract& answer = answers[at];
      // Unresolved: `result` keeps the contract as given, and nothing is stored, so the next call
      // asks again.
      if (answer.conId == 0) continue;
      conIdCache_.insert_or_assign(answer.conId, answer);
      learnt.emplace_back(CacheKey{scope(kContractsSection), std::to_string(answer.conId)},
                          contractValue(answer));
      (memoLifetime(asks[ask]) ? frontMonths : keys)
          .emplace_back(CacheKey{scope(kKeysSection), lookupKey(asks[ask])}, answer.conId);
      // Only after the key above was made from the typed form, since later look-ups come with that
      // form. The spreads below read the resolved leg from here.
      asks[ask] = answer;
      if (askFor[ask] < contracts.size()) result[askFor[ask]] = answer;
    }
    // Kept to save asking again: a cache that cannot be written costs only that.
    cache_.setManyIfWritable(learnt);
    cache_.setManyIfWritable(keys);
    // Apart from the other keys because one write has one expiry for all its entries.
    cache_.setManyIfWritable(frontMonths, kFrontMonthLifetime);
  }

  // Spreads are built last, when each leg's entry in `asks` holds its final contract, whether it
  // was remembered or just answered.
  for (std::size_t at = 0; at < contracts.size(); ++at) {
    if (spreads[at].empty()) continue;
    std::vector<broker::ComboLeg> legs;
    const Contract* first = nullptr;
    for (std::size_t leg = 0; leg < spreads[at].size(); ++leg) {
      const Contract& resolved = asks[legAsks[at][leg]];
      // One unresolved leg gives up the whole spread, which stays in `result` as it was typed.
      if (resolved.conId == 0) {
        legs.clear();
        break;
      }
      if (!first) first = &resolved;
      legs.push_back({resolved.conId, spreads[at][leg].ratio, spreads[at][leg].action, "SMART"});
    }
    if (legs.empty() || !first) continue;
    result[at] = Contract::bag(first->symbol, std::move(legs), "SMART", first->currency);
  }
  co_return result;
}

int Contracts::decimals(const Contract& contract) const {
  const broker::ContractDetails* details = ib_.knownDetails(contract.conId);
  // Written as a negation so that a NaN tick also gives 2.
  if (!details || !(details->minTick > 0)) return 2;
  // The places of the tick: 0.01 gives 2, 0.25 gives 2, 0.005 gives 3, 1 gives 0.
  for (int places = 0; places < 8; ++places) {
    // The tolerance is there because most decimal ticks have no exact binary form. A tick of 0.005
    // scales to 0.005, 0.05, 0.5 and then 5, so the answer is 3.
    const double scaled = details->minTick * std::pow(10.0, places);
    if (std::fabs(scaled - std::round(scaled)) < 1e-9) return places;
  }
  return 8;
}

double Contracts::multiplier(const Contract& contract) const {
  if (const auto number = parseNumber(contract.multiplier); number && *number > 0) return *number;
  const Kind kind = contract.kind();
  if (kind == Kind::bag) {
    // A spread's price adds up its legs' prices, so a unit of it is worth what a leg's unit is.
    for (const auto& leg : contract.comboLegs) {
      // The leg goes through the same rules, so a known option leg without a multiplier makes the
      // spread's 100. With no leg known, the spread counts as 1.
      if (const auto known = conIdCache_.find(leg.conId); known != conIdCache_.end()) {
        return multiplier(known->second);
      }
    }
    return 1.0;
  }
  return kind == Kind::option ? 100.0 : 1.0;
}

namespace {

// The chain's kind of contract for an underlying, with what would narrow it to one class taken off.
Contract chainTemplate(Contract underlying) {
  // Built afresh rather than edited, so the underlying's expiry, strike and trading class cannot
  // narrow the search. Futures keep their exchange, while the rest go to SMART.
  Contract chain;
  switch (underlying.kind()) {
    case Kind::future:
    case Kind::futuresOption:
      chain = Contract::futuresOption(underlying.symbol, "", 0, "", underlying.exchange);
      break;
    default:
      chain = Contract::option(underlying.symbol, "", 0, "", "SMART");
      break;
  }
  chain.currency = underlying.currency.empty() ? "USD" : underlying.currency;
  return chain;
}

// Takes the chain by value, so each month's task sets the month on its own copy. Only a
// BrokerError becomes an empty list; other failures pass through to the caller.
Task<std::vector<broker::ContractDetails>> monthDetails(broker::Client& ib, Contract chain,
                                                        std::string month) {
  chain.lastTradeDateOrContractMonth = month;
  try {
    co_return co_await ib.reqContractDetailsAsync(chain);
  } catch (const broker::BrokerError& failure) {
    // A month without listings is refused; the others still count.
    log::debug("[{}] No options in {}: {}", chain.symbol, month, failure.what());
    co_return std::vector<broker::ContractDetails>{};
  }
}

}  // namespace

Task<ExpiryStrikes> Contracts::fetchContractExpirations(Contract underlying,
                                                        std::vector<std::string> months) {
  const Contract chain = chainTemplate(std::move(underlying));
  std::vector<Task<std::vector<broker::ContractDetails>>> fetches;
  fetches.reserve(months.size());
  for (std::string& month : months) fetches.push_back(monthDetails(ib_, chain, std::move(month)));
  const auto answers = co_await gather(std::move(fetches));

  // The set merges trading classes that share a date: strikes 5000 and 5100 from one and 5100 and
  // 5200 from another give 5000, 5100, 5200. The map puts the dates in order, as eight-digit dates
  // sort the same as text.
  std::map<std::string, std::set<double>> strikes;
  for (const auto& details : answers) {
    for (const auto& detail : details) {
      const std::string& expiry = detail.contract.lastTradeDateOrContractMonth;
      // An expiry shorter than eight characters names no day, such as a bare month. A longer one
      // is cut to its first eight.
      if (expiry.size() < 8 || !hasPrice(detail.contract.strike)) continue;
      strikes[expiry.substr(0, 8)].insert(detail.contract.strike);
    }
  }
  ExpiryStrikes result;
  for (const auto& [expiry, set] : strikes) {
    result.set(expiry, std::vector<double>(set.begin(), set.end()));
  }
  co_return result;
}

}  // namespace tessaline::host
