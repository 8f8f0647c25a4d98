// ruleshow: what the rule runtime holds, or the details of some of its ids.
#include "base/log.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/automation.h"

namespace tessaline::cmds::automation {

namespace {

constexpr std::string_view kHelp = R"(List all actively running predicates with their runtime IDs.

    Usage:
        ruleshow [pid ...]

    Arguments:
        * pid: Optional predicate IDs to list details for

    Returns:
        Dictionary with active predicates and all predicates

    Examples:
        # List all predicates
        ruleshow

        # List specific predicate
        ruleshow 1 2 3
    )";

/// Each word as a whole number; a word that is none refuses the whole line.
std::optional<std::vector<std::int64_t>> predicateIds(const Words& words) {
  // No words at all give an empty list, not nullopt, and run() takes an empty list as the request
  // to show the whole runtime.
  std::vector<std::int64_t> ids;
  for (const auto& word : words) {
    const auto id = parseInteger(word);
    if (!id) return std::nullopt;
    ids.push_back(*id);
  }
  return ids;
}

// A null pointer becomes a null Value, so an id whose record is gone still prints a line instead
// of being dereferenced.
Value recordOrNone(const std::shared_ptr<const Record>& record) {
  return record ? Value(*record) : Value();
}

struct IOpPredicateList final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::vector<std::int64_t> pids;

  DArgs argmap() override { return {DArg("*pids", pids).convert(predicateIds)}; }

  Task<Value> run() override {
    // One report serves the whole run, so the active flags and the records printed below come from
    // the same call.
    const auto report = host::automationOf(state).whensoRuntime.report();
    if (!pids.empty()) {
      for (const auto id : pids) {
        // An id the runtime does not hold is no error: it is logged with a null record, and the
        // loop goes on to the next id. With only rule 1 held and active, `ruleshow 1 99` logs 1 as
        // ACTIVE with its record and 99 as NOT ACTIVE with null.
        const auto found = report.all.find(id);
        log::info("[{}] Found ({}): {}", id, report.active.contains(id) ? "ACTIVE" : "NOT ACTIVE",
                  pretty(found == report.all.end() ? Value() : recordOrNone(found->second)));
      }
      co_return nullptr;
    }
    const std::vector<std::int64_t> active(report.active.begin(), report.active.end());
    log::info("Active Predicates ({}): {}", active.size(), Value(active).str());
    log::info("All Predicates ({}):", report.all.size());
    // Record keys are text, so id 7 is listed under "7".
    Record all;
    for (const auto& [id, record] : report.all)
      all.append(std::to_string(id), recordOrNone(record));
    log::info("{}", pretty(Value(std::move(all))));
    co_return nullptr;
  }
};

}  // namespace

CommandClass ruleshow() {
  return command<IOpPredicateList>(
      {.names = {"ruleshow"}, .category = "Predicate Management", .help = kHelp});
}

}  // namespace tessaline::cmds::automation
