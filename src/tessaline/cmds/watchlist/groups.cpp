/*
 * Builds the cache keys for groups, snapshots and colours, and holds the checks and conversions
 * that the watchlist commands share. Nothing here writes to the cache or keeps anything between
 * calls; cache and state are passed in. A command that writes a group by name first asks
 * refusedAsSnapshot, and storedMembers then turns the entry into a set or throws. Symbol texts go
 * through qualifySymbols, which asks the broker and sorts them by what `resolved` says of each
 * contract.
 */
#include "tessaline/cmds/watchlist/groups.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "base/log.h"
#include "base/number.h"
#include "base/shell.h"
#include "base/value.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::watchlist {

namespace {
// Part of the stored keys and of the test for snapshot names alike. With another prefix, entries
// already in the cache would no longer be found.
constexpr std::string_view kSnapshotPrefix = "client-";
}  // namespace

host::CacheKey groupKey(std::string_view group) { return {"quotes", std::string(group)}; }

host::CacheKey snapshotKey(std::int64_t clientId) {
  return {"quotes", fmt::format("{}{}", kSnapshotPrefix, clientId)};
}

host::CacheKey colorsKey(std::int64_t clientId) {
  return {"colors", fmt::format("{}{}", kSnapshotPrefix, clientId)};
}

bool isSnapshotName(std::string_view group) {
  // "client-7" passes; "client-" fails on the size test, and "client-7a" or "myclient-7" is an
  // ordinary group name.
  return group.starts_with(kSnapshotPrefix) && group.size() > kSnapshotPrefix.size() &&
         allDigits(group.substr(kSnapshotPrefix.size()));
}

bool refusedAsSnapshot(std::string_view group) {
  if (!isSnapshotName(group)) return false;
  log::error("[{}] This name holds a client snapshot, not a quote group: choose another name",
             group);
  return true;
}

std::optional<host::TextSet> storedMembers(const host::Cache& cache, const host::CacheKey& key) {
  const Value stored = cache.get(key);
  // Tested before the type, so a missing entry gives nothing instead of throwing.
  if (!stored.truthy()) return std::nullopt;
  if (!stored.is<List>()) {
    throw ValueError(fmt::format("[{}] holds no quote group: {}", key.second, stored.repr()));
  }
  host::TextSet members;
  // The set folds repeated texts into one member.
  for (const Value& item : stored.asList()) members.insert(item.str());
  if (members.empty()) return std::nullopt;
  return members;
}

bool resolved(const broker::Contract& contract) {
  if (contract.conId != 0) return true;
  // The test for legs is needed because all_of is true for an empty range: a combination without
  // legs would otherwise count as resolved.
  return contract.kind() == broker::Kind::bag && !contract.comboLegs.empty() &&
         std::ranges::all_of(contract.comboLegs,
                             [](const broker::ComboLeg& leg) { return leg.conId != 0; });
}

// `symbols` is taken by value because the texts are read again after the co_await, when a caller's
// temporary could be gone. `state` is a reference and must outlive the task.
Task<SortedSymbols> qualifySymbols(host::State& state, Words symbols) {
  std::vector<broker::Contract> contracts;
  for (const std::string& symbol : symbols) contracts.push_back(state.contractForName(symbol));
  const auto qualified = co_await state.qualify(std::move(contracts));
  SortedSymbols out;
  // Texts and contracts are matched by position, so this relies on qualify keeping the order asked
  // for. The shorter length bounds the loop, which keeps both indexes in range.
  for (std::size_t at = 0; at < std::min(symbols.size(), qualified.size()); ++at) {
    (resolved(qualified[at]) ? out.resolved : out.failed).push_back(symbols[at]);
  }
  co_return out;
}

std::string quoteIdentity(const broker::Contract& contract) {
  // A contract with id 42 gives "42". A combination goes by its quote key even if it carries an
  // id.
  if (contract.conId != 0 && contract.kind() != broker::Kind::bag) {
    return std::to_string(contract.conId);
  }
  return host::lookupKey(contract);
}

std::string quotedWords(const Words& texts) {
  Words quoted;
  quoted.reserve(texts.size());
  for (const std::string& text : texts) quoted.push_back(doubleQuoted(text));
  return join(quoted, " ");
}

std::int64_t clientIdArgument(const Words& words, std::int64_t own) {
  if (words.empty()) return own;
  const auto id = parseInteger(words.front());
  if (!id) throw std::invalid_argument(fmt::format("Not a client id: {}", words.front()));
  return *id;
}

}  // namespace tessaline::cmds::watchlist
