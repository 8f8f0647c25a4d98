// plan-show: the scheduled events, oldest first.
#include "base/log.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::automation {

namespace {

constexpr std::string_view kHelp = R"(List all scheduled events.

    Usage:
        plan-show

    Arguments:
        None

    Returns:
        Dictionary with keys:
            - events: List of scheduled event names
            - count: Number of scheduled events

    Examples:
        # List all scheduled events
        plan-show
    )";

// Reports the scheduled events twice over: to the log through the scheduler's own report, and as a
// result record for the caller. It changes nothing in the scheduler.
struct IOpScheduleEventList final : IOp {
  using IOp::IOp;

  Task<Value> run() override {
    log::info("Listing {} scheduled events by name...", state.scheduler.size());
    state.scheduler.report();
    Words names;
    for (const auto& event : state.scheduler.list()) names.push_back(event->name());
    // Counted from the names just gathered and not from the scheduler again, so "count" always
    // equals the length of "events". With nothing scheduled the result is an empty list and 0.
    const auto count = static_cast<std::int64_t>(names.size());
    co_return Record{{"events", names}, {"count", count}};
  }
};

}  // namespace

CommandClass plan_show() {
  return command<IOpScheduleEventList>(
      {.names = {"plan-show"}, .category = "Schedule Management", .help = kHelp});
}

}  // namespace tessaline::cmds::automation
