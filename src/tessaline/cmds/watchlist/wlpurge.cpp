// wlpurge: deletes whole quote groups from the cache; their live quotes stay.
#include <set>

#include "base/log.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/watchlist/groups.h"

namespace tessaline::cmds::watchlist {

namespace {

// Collects the group names into a set, then removes the cache entry under each name's groupKey
// without reading it first.
constexpr std::string_view kHelp = R"(Delete an entire quote group.

    Usage:
        wlpurge <group...>

    Arguments:
        * group: One or more quote group names to delete

    Returns:
        Groups deleted. No return value.

    Examples:
        # Delete single group
        wlpurge mygroup

        # Delete multiple groups
        wlpurge group1 group2)";

struct IOpQuoteGroupDelete final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::set<std::string> groups;

  DArgs argmap() override {
    // The set makes a repeated name count once: `wlpurge b a b` gives two removals, a before b.
    return {DArg("*groups", groups)
                .convert([](const Words& words) {
                  return std::set<std::string>(words.begin(), words.end());
                })
                .desc("quote group names to delete.")};
  }

  Task<Value> run() override {
    // Only logged: the loop below then has nothing to do, and the command ends with null rather
    // than an exception.
    if (groups.empty()) log::error("No groups provided!");
    for (const std::string& group : groups) {
      // Logged before the removal, without a look at the cache, so the line is no proof that the
      // group existed.
      log::info("Deleting quote group: {}", group);
      cache.remove(groupKey(group));
    }
    co_return nullptr;
  }
};

}  // namespace

CommandClass wlpurge() {
  return command<IOpQuoteGroupDelete>(
      {.names = {"wlpurge"}, .category = "Quote Management", .help = kHelp});
}

}  // namespace tessaline::cmds::watchlist
