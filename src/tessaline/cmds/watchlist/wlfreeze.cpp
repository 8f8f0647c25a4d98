// wlfreeze: saves the live quote table as this console's client snapshot.
#include "tessaline/cmds/watchlist/wlfreeze.h"

#include <unordered_set>

#include "tessaline/cmds/base.h"
#include "tessaline/cmds/watchlist/groups.h"
#include "tessaline/host/contract_value.h"

namespace tessaline::cmds::watchlist {

namespace {

// Turns the live quotes into a record whose "contracts" list is what wlthaw and wldrop read back.
// The command only passes on its cache, client id and quote table; snapshotOf picks the contracts,
// and saveSnapshot converts and stores them.
constexpr std::string_view kHelp = R"(Save current live quote state to auto-reload on next startup.

    Usage:
        wlfreeze

    Returns:
        Quote state saved. No return value.

    Examples:
        wlfreeze)";

}  // namespace

std::vector<broker::Contract> snapshotOf(const host::QuoteTable& table) {
  std::vector<broker::Contract> contracts;
  contracts.reserve(table.size());
  std::unordered_set<std::string> seen;
  for (const auto& [key, entry] : table) {
    // The set only answers whether an identity is new; the vector carries the table's order, which
    // an unordered set would lose.
    if (seen.insert(quoteIdentity(entry->contract)).second) contracts.push_back(entry->contract);
  }
  return contracts;
}

void saveSnapshot(host::Cache& cache, std::int64_t clientId, const host::QuoteTable& table) {
  List contracts;
  for (const broker::Contract& contract : snapshotOf(table)) {
    contracts.push_back(host::contractValue(contract));
  }
  // An empty table is stored too, as a record with an empty list, so freezing without quotes
  // replaces the snapshot saved earlier.
  cache.set(snapshotKey(clientId), Record{{"contracts", std::move(contracts)}});
}

namespace {

struct IOpQuoteSaveClientSnapshot final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  DArgs argmap() override { return {}; }

  Task<Value> run() override {
    saveSnapshot(cache, state.clientId(), state.quoteState);
    co_return nullptr;
  }
};

}  // namespace

CommandClass wlfreeze() {
  return command<IOpQuoteSaveClientSnapshot>(
      {.names = {"wlfreeze"}, .category = "Quote Management", .help = kHelp});
}

}  // namespace tessaline::cmds::watchlist
