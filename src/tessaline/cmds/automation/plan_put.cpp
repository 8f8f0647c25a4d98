// plan-put: run one command line once, at a moment typed in Eastern time.
#include "base/async.h"
#include "base/log.h"
#include "tessaline/cmds/automation/moment.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::automation {

namespace {

constexpr std::string_view kHelp = R"(Schedule a command to execute at a specific date+time.

    Usage:
        plan-put <name> <datetime> <command>

    Arguments:
        name: Unique name for this scheduled event
        datetime: Date and time for execution (Eastern Time)
        command: The command to run at the scheduled time

    Returns:
        False if name already exists or time is in the past

    Examples:
        # Schedule at specific datetime
        plan-put sellall "2099-04-15 16:00" "evict SPXW* -1 0"
    )";

/// The zone in which typed moments are read.
TimeZone typedZone() { return easternZone(); }

/// The typed moment; a time alone falls on the machine's own date.
std::optional<ZonedTime> typedMoment(const std::string& word) {
  return parseMoment(word, today(localZone()), typedZone());
}

/// {'hours': 50, 'minutes': 0, 'seconds': 0}: whole hours, not folded into days.
Record spanParts(Duration span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  return Record{
      {"hours", seconds / 3600}, {"minutes", seconds % 3600 / 60}, {"seconds", seconds % 60}};
}

/// The event's job. It owns its copies, as it outlives the command, and it ends normally even
/// when its line fails or the event is cancelled under it.
Task<> runLine(host::State& state, std::string name, std::string cmd) {
  try {
    log::info("[{} :: {}] RUNNING UR CMD!", name, cmd);
    co_await state.buildAndRun(cmd);
    log::info("[{} :: {}] Completed UR CMD!", name, cmd);
  } catch (const std::exception& e) {
    if (isCancellation(e)) {
      log::warning("[{} :: {}] Future Scheduled Task Canceled!", name, cmd);
    } else {
      log::error("[{} :: {}] Scheduled event failed? {}", name, cmd, e.what());
    }
  }
  state.scheduler.cancel(name);
  log::info("[{}] Removed scheduled event!", name);
}

struct IOpScheduleEvent final : IOp {
  using IOp::IOp;

  std::string name;
  ZonedTime datetime;
  std::string cmd;

  DArgs argmap() override {
    return {
        DArg("name", name)
            .desc("Name of event (for listing and canceling in the future if needed)"),
        DArg("datetime", datetime)
            .convert(typedMoment)
            .desc("Date and Time of event (timezone will be Eastern Time)"),
        DArg("cmd", cmd).desc("command to run at the given time"),
    };
  }

  Task<Value> run() override {
    for (const auto& event : state.scheduler.list()) {
      if (event->name() == name) {
        log::error("[{} :: {}] Can't schedule because name already scheduled!", name, cmd);
        co_return false;
      }
    }
    const auto now = ZonedTime::now(easternZone());
    if (now.instant - 1s > datetime.instant) {
      log::error("You requested to schedule something in the past? Not scheduling.");
      co_return false;
    }
    const auto span = datetime.instant - now.instant;
    log::info("[{} :: {} :: {}] Scheduling: {}", name, datetime.iso(), Value(spanParts(span)).str(),
              cmd);
    const double howlong = toSeconds(span);
    log::info("[{} :: {}] command is scheduled to run in {:,.2f} seconds ({:,.2f} minutes)!", name,
              cmd, howlong, howlong / 60);
    const auto event =
        state.scheduler.create(name, runLine(state, name, cmd),
                               {.schedule = halvo::BGSchedule({.start = datetime}), .meta = cmd});
    log::info("[{} :: {}] Scheduled via: {}", name, cmd, event->str());
    co_return nullptr;
  }
};

}  // namespace

CommandClass plan_put() {
  return command<IOpScheduleEvent>(
      {.names = {"plan-put"}, .category = "Schedule Management", .help = kHelp});
}

}  // namespace tessaline::cmds::automation
