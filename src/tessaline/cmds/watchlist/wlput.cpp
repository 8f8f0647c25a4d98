// wlput: adds the symbols that the broker resolves to a quote group, upper-cased.
#include <fmt/format.h>

#include "base/log.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/watchlist/groups.h"

namespace tessaline::cmds::watchlist {

namespace {

// Grows a stored set in three steps: look whether the group exists, let the broker sort the
// symbols into resolved and failed, then merge the resolved ones into the members. The result
// reports both lists, but only resolved symbols reach the cache.
constexpr std::string_view kHelp = R"(Add symbols to a quote group.

    Usage:
        wlput <group> <symbol...>

    Arguments:
        * group: Quote group name
        * symbol: One or more symbols to add to the group

    Returns:
        Dictionary with keys:
            - added: List of successfully added symbols
            - failed: List of symbols that failed

    Examples:
        # Add symbols to a group
        wlput mygroup AAPL MSFT

        # Create new group and add symbols
        wlput newgroup SPY)";

struct IOpQuoteAppend final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string group;
  Words symbols;

  DArgs argmap() override {
    return {DArg("group", group), DArg("*symbols", symbols).convert(symbolsOfRows())};
  }

  Task<Value> run() override {
    if (refusedAsSnapshot(group)) co_return nullptr;
    const host::CacheKey cacheKey = groupKey(group);
    // This read only decides the message; its members are not kept, and nothing is written until
    // the symbols have been qualified.
    if (!storedMembers(cache, cacheKey)) {
      log::error("[{}] No quote group found. Creating new quote group!", group);
    }

    const auto sorted = co_await qualifySymbols(state, symbols);
    List added;
    host::TextSet joining;
    for (const auto& symbol : sorted.resolved) {
      // If both `aapl` and `AAPL` resolve, the reported list holds AAPL twice and the set once.
      added.push_back(toUpper(symbol));
      joining.insert(toUpper(symbol));
    }
    List failed(sorted.failed.begin(), sorted.failed.end());

    // Read again: another run may have added to the group while this one waited.
    host::TextSet members = storedMembers(cache, cacheKey).value_or(host::TextSet{});
    // No co_await may come between the second read and setSet, or additions made during that wait
    // would be overwritten.
    members.merge(joining);
    cache.setSet(cacheKey, members);
    co_return Record{{"added", std::move(added)}, {"failed", std::move(failed)}};
  }
};

}  // namespace

CommandClass wlput() {
  return command<IOpQuoteAppend>(
      {.names = {"wlput"}, .category = "Quote Management", .help = kHelp});
}

}  // namespace tessaline::cmds::watchlist
