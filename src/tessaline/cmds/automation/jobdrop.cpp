// jobdrop: stop background tasks by id.
#include "base/log.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::automation {

namespace {

constexpr std::string_view kHelp = R"(Cancel one or more background tasks by ID.

    Usage:
        jobdrop <id> [id ...]

    Arguments:
        * id: One or more task IDs to cancel

    Returns:
        Dictionary with keys:
            - cancelled: List of successfully cancelled task IDs
            - failed: List of task IDs that failed to cancel

    Examples:
        # Cancel single task
        jobdrop abc123

        # Cancel multiple tasks
        jobdrop abc123 def456
    )";

// Tries the ids one after another in the order typed and reports the outcome of each. An id that
// cannot be stopped does not end the loop, so the ones after it are still tried.
struct IOpJobDrop final : IOp {
  using IOp::IOp;

  Words ids;

  DArgs argmap() override { return {DArg("*ids", ids)}; }

  Task<Value> run() override {
    Words cancelled;
    Words failed;
    // The result of task_stop_id picks the list, so an id lands in exactly one of the two per try.
    // An id typed twice is tried twice and appears twice.
    for (const auto& id : ids) {
      log::info("[{}] Stopping task...", id);
      (state.task_stop_id(id) ? cancelled : failed).push_back(id);
    }
    co_return Record{{"cancelled", cancelled}, {"failed", failed}};
  }
};

}  // namespace

CommandClass jobdrop() {
  return command<IOpJobDrop>({.names = {"jobdrop"}, .category = "Task Management", .help = kHelp});
}

}  // namespace tessaline::cmds::automation
