// wlstore: replaces a quote group with the symbols that the broker resolves, as typed.
#include <fmt/format.h>

#include "base/log.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/watchlist/groups.h"

namespace tessaline::cmds::watchlist {

namespace {

// Lets the broker sort the symbols into resolved and failed, then writes the resolved ones as the
// whole group. Unlike wlput it neither reads the old members nor changes the case of the new ones.
constexpr std::string_view kHelp = R"(Store a quote group, replacing what it held.

    Usage:
        wlstore <group> [symbol...]

    Arguments:
        * group: Name for the quote group
        * symbol: Specific symbols to save

    Returns:
        Dictionary with keys:
            - added: List of symbols stored, as typed
            - failed: List of symbols that failed

    Examples:
        # Save specific symbols
        wlstore mygroup AAPL MSFT)";

struct IOpQuoteSave final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string group;
  Words symbols;

  DArgs argmap() override {
    return {DArg("group", group), DArg("*symbols", symbols).convert(symbolsOfRows())};
  }

  Task<Value> run() override {
    // Ahead of the broker's work, so a refused name ends the command with null and leaves the
    // cache as it was.
    if (refusedAsSnapshot(group)) co_return nullptr;
    const host::CacheKey cacheKey = groupKey(group);

    const auto sorted = co_await qualifySymbols(state, symbols);
    List added(sorted.resolved.begin(), sorted.resolved.end());
    List failed(sorted.failed.begin(), sorted.failed.end());
    const host::TextSet members(sorted.resolved.begin(), sorted.resolved.end());

    // Written even when no symbol resolved: the old members are replaced by an empty set, not
    // kept.
    cache.setSet(cacheKey, members);
    // Has to stay ahead of the return, which moves `added` away and would leave nothing to log.
    log::info("[{}] {}", group, Value(added).str());
    co_return Record{{"added", std::move(added)}, {"failed", std::move(failed)}};
  }
};

}  // namespace

CommandClass wlstore() {
  return command<IOpQuoteSave>(
      {.names = {"wlstore"}, .category = "Quote Management", .help = kHelp});
}

}  // namespace tessaline::cmds::watchlist
