// wlreload: puts a stored quote group back on the live quotes, through one run of `add`.
#include "base/log.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/watchlist/groups.h"

namespace tessaline::cmds::watchlist {

namespace {

// Reads the members of a group from the cache and hands them to `add` as one line, so that command
// changes the live table and this one never touches it.
constexpr std::string_view kHelp = R"(Restore quotes from a saved group.

    Usage:
        wlreload <group>

    Arguments:
        * group: Quote group name to restore

    Returns:
        True if quotes restored, False otherwise.

    Examples:
        wlreload mygroup
    )";

struct IOpQuoteRestore final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string group;

  DArgs argmap() override { return {DArg("group", group)}; }

  Task<Value> run() override {
    if (refusedAsSnapshot(group)) co_return false;
    const auto symbols = storedMembers(cache, groupKey(group));
    if (!symbols) {
      log::error("No quote group found for name: {}", group);
      co_return false;
    }
    // The outcome of `add` is not looked at: true means that it ran to its end, not that each
    // symbol got a quote. An exception from it passes through, and then no result is given.
    co_await runoplive("add", quotedWords({symbols->begin(), symbols->end()}));
    co_return true;
  }
};

}  // namespace

CommandClass wlreload() {
  return command<IOpQuoteRestore>(
      {.names = {"wlreload"}, .category = "Quote Management", .help = kHelp});
}

}  // namespace tessaline::cmds::watchlist
