// ruledrop: forget rules by id, each on its own.
#include <set>

#include "base/log.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/automation.h"

namespace tessaline::cmds::automation {

namespace {

constexpr std::string_view kHelp = R"(Delete one or more predicates by their runtime ID.

    Usage:
        ruledrop <pid> [pid ...]

    Arguments:
        * pid: One or more predicate IDs to delete

    Returns:
        None (removes predicates from runtime)

    Examples:
        # Delete single predicate
        ruledrop 1

        # Delete multiple predicates
        ruledrop 1 2 3
    )";

// Reads every word before anything is deleted, so one word that is not a whole number refuses the
// line. The set merges repeats and sorts: "3 1 3" becomes 1, 3, and a repeated id is not reported
// as missing on a second try.
std::optional<std::set<std::int64_t>> distinctIds(const Words& words) {
  std::set<std::int64_t> ids;
  for (const auto& word : words) {
    const auto id = parseInteger(word);
    if (!id) return std::nullopt;
    ids.insert(*id);
  }
  return ids;
}

struct IOpPredicateDelete final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::set<std::int64_t> ids;

  DArgs argmap() override {
    return {DArg("*ids", ids).convert(distinctIds).desc("Predicate IDs to delete (from ruleshow)")};
  }

  Task<Value> run() override {
    log::info("Deleting Predicates: {}", Value(std::vector(ids.begin(), ids.end())).str());
    for (const auto id : ids) {
      // The try sits inside the loop so that one failing id does not keep the later ones from
      // being removed. Deletions already made stay made.
      try {
        const auto removed = host::automationOf(state).whensoRuntime.remove(id);
        log::info("[{}] predicate deleted: {}", id, pretty(Value(removed)));
      } catch (const quentra::UnknownPredicate&) {
        log::warning("[{}] predicate not found; nothing deleted", id);
      } catch (const std::exception& e) {
        log::error("[{}] predicate removal failed: {}", id, e.what());
      }
    }
    co_return nullptr;
  }
};

}  // namespace

CommandClass ruledrop() {
  return command<IOpPredicateDelete>(
      {.names = {"ruledrop"}, .category = "Predicate Management", .help = kHelp});
}

}  // namespace tessaline::cmds::automation
