// wlshow: lists the quote groups and client snapshots, with the members that are live now.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "base/log.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/watchlist/groups.h"
#include "tessaline/host/contract_value.h"

namespace tessaline::cmds::watchlist {

namespace {

// Reads the chosen groups from the cache twice: once to log their members, once to build the
// result. Plain groups are lists of texts, while client snapshots are records of contracts, so
// both passes first ask snapshotContracts which kind they hold. Snapshot contracts and live quotes
// are named by the same state.nameForContract, which is what makes the two comparable.
constexpr std::string_view kHelp = R"(Show current quote group names usable by other wl* commands.

    Usage:
        wlshow [group...]

    Arguments:
        * group: Filter to specific group names (optional)

    Returns:
        Quote group names displayed.

    Examples:
        # List all groups
        wlshow

        # List specific groups
        wlshow mygroup)";

// Null for a plain group, for a record without "contracts" and for one where that is not a list.
// The pointer leads into `stored`, which must outlive its use.
const List* snapshotContracts(const Value& stored) {
  if (!stored.is<Record>()) return nullptr;
  const Value* contracts = stored.asRecord().find("contracts");
  return contracts && contracts->is<List>() ? &contracts->asList() : nullptr;
}

std::vector<std::string> sortedTexts(const List& items) {
  std::vector<std::string> texts;
  for (const Value& item : items) texts.push_back(item.str());
  std::ranges::sort(texts);
  return texts;
}

struct IOpQuoteList final : IOp {
  using IOp::IOp;

  std::set<std::string> groups;

  DArgs argmap() override {
    return {DArg("*groups", groups)
                .convert([](const Words& words) {
                  return std::set<std::string>(words.begin(), words.end());
                })
                .desc("optional groups to fetch. if not provided, return all groups and their "
                      "members.")};
  }

  std::vector<std::string> chosenGroups() const {
    // Names that were asked for are not checked against the cache: an unknown one is still listed,
    // with no members, because the reads below fall back to an empty list.
    if (!groups.empty()) return {groups.begin(), groups.end()};
    std::vector<std::string> names;
    for (const auto& [section, name] : cache.keys("quotes")) names.push_back(name);
    std::ranges::sort(names);
    return names;
  }

  void logMembers(const std::string& group, Value stored) const {
    // `stored` is taken by value so that it can be replaced by its sorted form here. A plain group
    // then skips the block below, as it is no record.
    if (stored.is<List>()) stored = Value(sortedTexts(stored.asList()));
    if (const List* contracts = snapshotContracts(stored)) {
      // By local symbol without blanks, ties in stored order.
      std::vector<std::tuple<std::string, std::size_t, broker::ConId>> ordered;
      for (const Value& item : *contracts) {
        const broker::Contract contract = host::contractFromValue(item);
        // The size before the insertion is the contract's stored position: 0 for the first, 1 for
        // the second. No two positions are equal, so the sort never gets as far as comparing
        // contract ids.
        ordered.emplace_back(replaceAll(contract.localSymbol, " ", ""), ordered.size(),
                             contract.conId);
      }
      std::ranges::sort(ordered);
      Words ids;
      for (const auto& [local, at, conId] : ordered) ids.push_back(std::to_string(conId));
      log::debug("[{}] Members (conIds): {}", group, join(ids, " "));
    }
    log::debug("[{}] Members: {}", group, pretty(stored));
  }

  std::vector<std::string> members(const Value& stored) const {
    if (const List* contracts = snapshotContracts(stored)) {
      std::vector<std::string> names;
      for (const Value& item : *contracts) {
        names.push_back(state.nameForContract(host::contractFromValue(item)));
      }
      std::ranges::sort(names);
      return names;
    }
    if (stored.is<List>()) return sortedTexts(stored.asList());
    // A record without a list of contracts counts as a group with no members.
    return {};
  }

  std::set<std::string> liveNames() const {
    std::set<std::string> names;
    for (const auto& [key, entry] : state.quoteState) {
      // An entry without a ticker does not count as live, even though it has a row in the table.
      if (entry && entry->ticker) names.insert(state.nameForContract(entry->ticker->contract));
    }
    return names;
  }

  Task<Value> run() override {
    const std::vector<std::string> names = chosenGroups();
    log::info("Groups: {}", pretty(Value(names)));
    for (const std::string& group : names) logMembers(group, cache.get(groupKey(group), List{}));

    // Taken once, so all groups are compared with the same set of live names.
    const std::set<std::string> live = liveNames();
    Record listed;
    for (const std::string& group : names) {
      const std::vector<std::string> symbols = members(cache.get(groupKey(group), List{}));
      std::vector<std::string> liveMembers;
      std::ranges::copy_if(symbols, std::back_inserter(liveMembers),
                           [&](const std::string& symbol) { return live.contains(symbol); });
      listed.set(group, Record{{"symbols", symbols}, {"live", liveMembers}});
    }
    co_return Record{{"result", Record{{"groups", std::move(listed)}}}};
  }
};

}  // namespace

CommandClass wlshow() {
  return command<IOpQuoteList>(
      {.names = {"wlshow"}, .category = "Quote Management", .help = kHelp});
}

}  // namespace tessaline::cmds::watchlist
