// The client snapshot: what wlfreeze saves of the live quote table.
#pragma once

#include <cstdint>
#include <vector>

#include "broker/contract.h"
#include "tessaline/host/cache.h"
#include "tessaline/host/quotes.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::watchlist {

/// The contract of every row, in table order, each contract once: the first row of a contract
/// id wins. Combinations, which have no id of their own, and contracts without one are told
/// apart by their quote keys, so every spread of the table is kept.
std::vector<broker::Contract> snapshotOf(const host::QuoteTable& table);

/// Stores snapshotOf(table) as the snapshot of `clientId`, replacing the one before.
void saveSnapshot(host::Cache& cache, std::int64_t clientId, const host::QuoteTable& table);

}  // namespace tessaline::cmds::watchlist
