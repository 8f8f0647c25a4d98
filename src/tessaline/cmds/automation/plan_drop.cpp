// plan-drop: cancel every scheduled event of a name.
#include "base/log.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::automation {

namespace {

constexpr std::string_view kHelp = R"(Cancel a scheduled event by name.

    Usage:
        plan-drop <name>

    Arguments:
        * name: Name of the scheduled event to cancel

    Returns:
        False if event not found

    Examples:
        # Cancel a scheduled event
        plan-drop mybuy
    )";

struct IOpScheduleEventCancel final : IOp {
  using IOp::IOp;

  std::string name;

  DArgs argmap() override { return {DArg("name", name).desc("Name of event to cancel")}; }

  Task<Value> run() override {
    const auto stopped = state.scheduler.cancel(name);
    if (stopped.empty()) {
      log::error("[{}] Scheduled event not found?", name);
      co_return false;
    }
    List commands;
    Words events;
    for (const auto& event : stopped) {
      commands.push_back(event->meta());
      events.push_back(event->str());
    }
    log::info("[{} :: {}] Command(s) deleted!", name, Value(commands).str());
    // The events in their own text form; quoting them again as texts would escape their quotes.
    log::info("[{} :: [{}]] Task(s) deleted!", name, join(events, ", "));
    co_return nullptr;
  }
};

}  // namespace

CommandClass plan_drop() {
  return command<IOpScheduleEventCancel>(
      {.names = {"plan-drop"}, .category = "Schedule Management", .help = kHelp});
}

}  // namespace tessaline::cmds::automation
