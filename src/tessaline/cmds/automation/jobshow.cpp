// jobshow: the running background tasks.
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::automation {

namespace {

constexpr std::string_view kHelp = R"(List all running background tasks.

    Usage:
        jobshow

    Arguments:
        None

    Returns:
        Dictionary with keys:
            - tasks: List of tasks with name and id

    Examples:
        # List all tasks
        jobshow
    )";

// Takes no arguments and changes nothing; it copies the name and id of each task in the list into
// a record.
struct IOpJobShow final : IOp {
  using IOp::IOp;

  Task<Value> run() override {
    // With no tasks running this stays empty, and the result still has its "tasks" key, holding an
    // empty list.
    List tasks;
    for (const auto& task : state.tasks.list())
      tasks.push_back(Record{{"name", task->name()}, {"id", task->id()}});
    co_return Record{{"tasks", std::move(tasks)}};
  }
};

}  // namespace

CommandClass jobshow() {
  return command<IOpJobShow>({.names = {"jobshow"}, .category = "Task Management", .help = kHelp});
}

}  // namespace tessaline::cmds::automation
