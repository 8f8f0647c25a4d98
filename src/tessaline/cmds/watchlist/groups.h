// What the watchlist commands keep in the console cache, and the small rules they share.
//
// Three kinds of entry:
//   ("quotes", group)          a quote group: a set of symbol texts
//   ("quotes", "client-<id>")  a client snapshot: {"contracts": [contract records]}
//   ("colors", "client-<id>")  a client's colours: {"colors": {"toolbar": style}}
// Groups and snapshots share one key space, so a group name "client-<digits>" reaches a
// snapshot. The commands that write or restore a group by name refuse such a name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/task.h"
#include "base/text.h"
#include "broker/contract.h"
#include "tessaline/host/cache.h"
#include "tessaline/host/state.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::watchlist {

host::CacheKey groupKey(std::string_view group);
host::CacheKey snapshotKey(std::int64_t clientId);
host::CacheKey colorsKey(std::int64_t clientId);

/// "client-" followed by one or more digits: the name of a client snapshot.
bool isSnapshotName(std::string_view group);

/// For the commands that write or restore a group: logs an error line and gives true when
/// `group` names a client snapshot rather than a quote group.
bool refusedAsSnapshot(std::string_view group);

/// The members of a stored group; nothing when the entry is missing or empty. Throws
/// base::ValueError when the entry holds something other than a list of texts (a snapshot), so
/// that a command which would write it back leaves it alone.
std::optional<host::TextSet> storedMembers(const host::Cache& cache, const host::CacheKey& key);

/// Whether the broker resolved a contract: it has an id, or it is a combination whose legs all
/// have one (the gateway gives a combination no id of its own).
bool resolved(const broker::Contract& contract);

/// Symbol texts, as typed, split by whether the broker resolved them.
struct SortedSymbols {
  Words resolved;
  Words failed;
};

/// Qualifies each symbol text on the state and sorts the texts by the outcome.
Task<SortedSymbols> qualifySymbols(host::State& state, Words symbols);

/// The identity of a contract among the quotes: its id, or for a combination or a contract
/// without an id, its quote key.
std::string quoteIdentity(const broker::Contract& contract);

/// Each text in double quotes, escaped, joined by single blanks: the argument text that hands
/// a list of symbols to another command word for word.
std::string quotedWords(const Words& texts);

/// The client id that wlthaw and tintfetch take: the first word as a whole number, or `own`
/// when there is none. Throws std::invalid_argument for a word that is no whole number.
std::int64_t clientIdArgument(const Words& words, std::int64_t own);

}  // namespace tessaline::cmds::watchlist
