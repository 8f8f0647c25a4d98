// wldrop: drops the members of a quote group or a client snapshot that match shell patterns.
// Contracts dropped from a snapshot, and quotes matched on the live table when there is no such
// group, also leave the live quote table, through `remove`.
#include <fmt/format.h>

#include <set>

#include "base/log.h"
#include "base/shell.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/watchlist/groups.h"
#include "tessaline/host/contract_value.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::watchlist {

namespace {

constexpr std::string_view kHelp = R"(Remove symbols from a saved quote group.

    Usage:
        wldrop <group> [symbol...]

    Arguments:
        * group: Quote group name
        * symbol: Shell-style patterns of the names to remove (optional; none removes nothing)

    Returns:
        Symbols removed from group. No return value.

    Examples:
        # Remove one symbol
        wldrop mygroup AAPL)";

// One member that a pattern matched: its name and, for a quote or a contract, the word that
// `remove` finds it by (a contract id, or the quote key of a spread).
struct Dropped {
  std::string name;
  std::optional<std::string> identity;

  auto operator<=>(const Dropped&) const = default;
};

// One candidate for the patterns.
struct Candidate {
  std::string name;
  std::optional<std::string> identity;
};

std::set<Dropped> matching(const Words& patterns, const std::vector<Candidate>& candidates) {
  std::set<Dropped> goodbye;
  for (const std::string& pattern : patterns) {
    for (const Candidate& candidate : candidates) {
      if (!globMatch(pattern, candidate.name)) continue;
      log::info("Dropping quote: {}", candidate.name);
      goodbye.insert({candidate.name, candidate.identity});
    }
  }
  return goodbye;
}

const Value* contractsOf(const Value& stored) {
  return stored.is<Record>() ? stored.asRecord().find("contracts") : nullptr;
}

struct IOpQuoteRemove final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string group;
  Words symbols;

  DArgs argmap() override {
    return {DArg("group", group), DArg("*symbols", symbols).convert(symbolsOfRows())};
  }

  // The live quotes, matched by their keys.
  std::vector<Candidate> liveCandidates() const {
    std::vector<Candidate> candidates;
    for (const auto& [key, entry] : state.quoteState) {
      candidates.push_back({key, quoteIdentity(entry->contract)});
    }
    return candidates;
  }

  static std::vector<Candidate> storedCandidates(const Value& stored) {
    std::vector<Candidate> candidates;
    if (stored.is<List>()) {
      std::set<std::string> names;
      for (const Value& item : stored.asList()) names.insert(item.str());
      for (const std::string& name : names) candidates.push_back({name, std::nullopt});
    } else if (const Value* contracts = contractsOf(stored)) {
      for (const Value& item : contracts->items()) {
        const broker::Contract contract = host::contractFromValue(item);
        candidates.push_back({contract.symbol, quoteIdentity(contract)});
      }
    }
    return candidates;
  }

  // The entry as it stands once the dropped members are out.
  void writeBack(const host::CacheKey& key, Value stored, const std::set<Dropped>& goodbye) {
    if (stored.is<List>()) {
      host::TextSet names;
      for (const Value& item : stored.asList()) names.insert(item.str());
      for (const Dropped& dropped : goodbye) names.erase(dropped.name);
      cache.setSet(key, names);
      return;
    }
    if (const Value* contracts = contractsOf(stored); contracts && contracts->is<List>()) {
      std::set<std::string> gone;
      for (const Dropped& dropped : goodbye) {
        if (dropped.identity) gone.insert(*dropped.identity);
      }
      List kept;
      for (const Value& item : contracts->asList()) {
        if (!gone.contains(quoteIdentity(host::contractFromValue(item)))) kept.push_back(item);
      }
      stored.asRecord().set("contracts", std::move(kept));
    }
    cache.set(key, stored);
  }

  Task<Value> run() override {
    const host::CacheKey key = groupKey(group);
    const Value stored = cache.get(key);
    const bool nocache = !stored.truthy();
    if (nocache) {
      log::error("[{}] No quote group found so using live quote list...", group);
    }
    const std::set<Dropped> goodbye =
        matching(symbols, nocache ? liveCandidates() : storedCandidates(stored));
    if (!nocache) writeBack(key, stored, goodbye);
    if (goodbye.empty()) {
      log::warning("No matching symbols found?");
      co_return nullptr;
    }

    Words pairs;
    Words goodbyeIds;
    for (const Dropped& dropped : goodbye) {
      if (!dropped.identity) continue;
      pairs.push_back(fmt::format("{} -> {}", dropped.name, *dropped.identity));
      goodbyeIds.push_back(shellQuote(*dropped.identity));
    }
    if (goodbyeIds.empty()) co_return nullptr;
    log::info("Removing quotes: {}", join(pairs, ", "));
    log::info("rm {}", join(goodbyeIds, " "));
    co_await runoplive("remove", join(goodbyeIds, " "));
    co_return nullptr;
  }
};

}  // namespace

CommandClass wldrop() {
  return command<IOpQuoteRemove>(
      {.names = {"wldrop"}, .category = "Quote Management", .help = kHelp});
}

}  // namespace tessaline::cmds::watchlist
