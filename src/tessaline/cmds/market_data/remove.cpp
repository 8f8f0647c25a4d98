// remove, rm: takes quotes off the live quote table by symbol, row or pattern.
#include "tessaline/cmds/market_data/remove.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/log.h"
#include "base/number.h"
#include "base/shell.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::market_data {

namespace {

constexpr std::string_view kHelp = R"(Remove live quotes from display.

    Usage:
        remove <symbol...>
        rm <symbol...>

    Arguments:
        * symbol: One or more symbols to remove (supports wildcards and row IDs like :1)

    Returns:
        Quotes are removed from display. Returns {"result": {"removed": keys, "failed": []}}.

    Examples:
        # Remove single quote
        remove AAPL

        # Remove multiple quotes
        remove AAPL MSFT

        # Remove by row ID
        rm :1

        # Remove all matching using glob
        remove AAPL*)";

// Expects an entry that starts with ":" and drops that first character: ":12" gives 12, while ":x"
// throws.
std::int64_t rowOf(const std::string& entry) {
  const auto row = parseInteger(std::string_view(entry).substr(1));
  if (!row) throw std::invalid_argument(fmt::format("Not a row number: {}", entry));
  return *row;
}

}  // namespace

// Names and patterns come first in the order given, then rows from the highest number down: ":1",
// "AAPL", ":3" become "AAPL", ":3", ":1". The keys in the command's result follow this order.
Words removalOrder(Words entries) {
  struct Row {
    std::int64_t number;
    std::size_t position;  // references to one row keep their order
    std::string entry;
  };
  std::vector<Row> rows;
  Words ordered;
  for (std::string& entry : entries) {
    if (entry.starts_with(':')) {
      // A braced list is evaluated from left to right, so the number is read before the entry is
      // moved away. The size before the insertion serves as the position.
      rows.push_back({rowOf(entry), rows.size(), std::move(entry)});
    } else {
      ordered.push_back(std::move(entry));
    }
  }
  // std::ranges::sort may reorder equal elements, so the position decides between two references
  // to one row.
  std::ranges::sort(rows, [](const Row& a, const Row& b) {
    return a.number != b.number ? a.number > b.number : a.position < b.position;
  });
  for (Row& row : rows) ordered.push_back(std::move(row.entry));
  return ordered;
}

namespace {

// Turns each entry into table keys by one of four routes: row, pattern, exact key, or a wider
// lookup. All of them erase through `take`, so the result lists exactly what left the table.
struct IOpQuotesRemove final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Words symbols;

  DArgs argmap() override { return {DArg("*symbols", symbols)}; }

  Task<Value> run() override {
    Words entries = removalOrder(host::expand_symbols(symbols));
    // Makes "aapl" and "AAPL" one entry for the duplicate check below.
    for (std::string& entry : entries) entry = toUpper(entry);

    // Rows are read before anything moves, so each names the quote the trader saw there.
    std::map<std::string, host::QuoteRef> rows;
    for (const std::string& entry : entries) {
      // A row that can't be resolved may leave an empty reference here, which is tested before
      // use.
      if (entry.starts_with(':')) rows.emplace(entry, state.quoteResolve(entry));
    }

    List removed;
    std::set<std::string> seen;
    // The table's rows keep their subscriptions until complyITickersSharedState() below lets go
    // of those that no row holds any more.
    const auto take = [&](const std::string& key) {
      // False when the key is already gone, so a quote named both by row and by symbol is removed
      // and listed once.
      if (!state.quoteState.erase(key)) return false;
      removed.push_back(key);
      return true;
    };
    for (const std::string& entry : entries) {
      // Skips an entry repeated word for word; different entries for one quote are settled by
      // `take`.
      if (!seen.insert(entry).second) continue;
      if (entry.starts_with(':')) {
        // Always present, because the loop above stored every entry that starts with ":".
        const host::QuoteRef& row = rows.at(entry);
        if (row && take(row.key)) {
          log::info("[{}] Removed: {}", row.key, state.nameForContract(*row.contract));
        }
      } else if (isGlob(entry)) {
        for (const std::string& key : state.quoteState.keys()) {
          // Both sides are compared in upper case, but the key is erased as the table spells it.
          if (globMatch(entry, toUpper(key)) && take(key)) log::info("[{}] Removed (glob)", key);
        }
      } else if (const host::QuotePtr live = state.quoteState.find(entry)) {
        if (take(live->symbol)) log::info("[{}] Removed", live->symbol);
      } else {
        // Reached only when the entry isn't itself a key of the table; the quote it leads to may
        // be kept under another key.
        const host::QuoteRef found = co_await state.positionalQuoteRepopulate(entry);
        if (found && take(found.key)) {
          log::info("[{}] Removed: {}", found.key, state.nameForContract(*found.contract));
        }
      }
    }
    // Nobody is told of a change when no quote was removed, but the two steps after this run
    // either way.
    if (!removed.empty()) state.quotesChangedEvent.emit();
    state.complyITickersSharedState();
    co_await runoplive("wlfreeze");
    // An entry that matched nothing shows only by its absence from "removed".
    co_return Record{{"result", Record{{"removed", std::move(removed)}, {"failed", List{}}}}};
  }
};

}  // namespace

CommandClass remove() {
  return command<IOpQuotesRemove>(
      {.names = {"remove", "rm"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::market_data
