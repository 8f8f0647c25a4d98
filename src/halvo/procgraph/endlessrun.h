// Keeps one live task for each of several runners (factories of tasks) and, as tasks finish,
// hands each one out and then starts its runner again, so each runner is consumed in order and at
// the consumer's pace. The registry is open: runners can be added, removed or restarted while it
// runs, and nothing here ever cancels a task.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/sync.h"
#include "base/task.h"
#include "halvo/prelude.h"

namespace halvo::procgraph {

class EndlessRun {
 public:
  using Runner = std::function<Task<std::string>()>;
  /// Whatever the registering party wants to find again for a task.
  using Meta = std::any;
  using Runners = std::vector<std::pair<Runner, Meta>>;

  /// One run of a runner, scheduled when it is made.
  class RunTask {
   public:
    bool done() const { return done_; }
    /// The run's result; throws the failure it ended with. Only for a task that is done.
    const std::string& result() const;

   private:
    friend class EndlessRun;
    bool done_ = false;
    std::string result_;
    std::exception_ptr failure_;
  };
  using TaskRef = std::shared_ptr<RunTask>;

  /// Hands out the finished tasks, one at a time, without end; a task's runner starts again when
  /// the next one is asked for. A task handed out and then removed by the consumer makes that
  /// next request fail with std::out_of_range.
  class Sequence {
   public:
    /// Throws std::invalid_argument while nothing is registered.
    Task<TaskRef> next();

   private:
    friend class EndlessRun;
    Sequence(EndlessRun& owner, Runners runners) : owner_(&owner), runners_(std::move(runners)) {}
    EndlessRun* owner_;
    Runners runners_;
    bool started_ = false;
    TaskRef handedOut_;
    std::vector<TaskRef> finished_;
  };

  /// Tasks run on `executor`.
  explicit EndlessRun(Executor executor);
  EndlessRun(const EndlessRun&) = delete;
  EndlessRun& operator=(const EndlessRun&) = delete;

  /// Removes the tasks that are done and gives them, in registration order.
  std::vector<TaskRef> reset();
  /// Calls `runner` for a new task, scheduled at once.
  void addRunner(Runner runner, Meta meta = {});
  void addRunners(Runners runners);
  /// std::out_of_range for a task that is not registered, here and in the next two.
  const Meta& metaForTask(const TaskRef& task) const;
  void removeRunner(const TaskRef& task);
  /// Starts a new task from the same runner and meta in place of `task`, which runs on.
  void replaceRunner(const TaskRef& task);
  /// A task that is not registered is no error.
  void removeRunnerSafe(const TaskRef& task);

  /// After one turn of the loop, the results of the tasks that have finished, whose runners are
  /// dropped; failed tasks give nothing. Throws std::invalid_argument while nothing is registered.
  Task<std::vector<std::string>> getAllOnce();
  /// Registers `runners` on the first request, then hands out finished tasks for ever.
  Sequence runForever(Runners runners = {}) { return Sequence(*this, std::move(runners)); }

  std::size_t size() const { return entries_.size(); }
  /// The registered tasks, oldest first.
  std::vector<TaskRef> tasks() const;

  using Handler = std::function<Task<>(std::size_t runner, std::string result)>;
  /// A lighter loop over a fixed list of runners, which keeps no tasks: hands every result to
  /// `handle`, one at a time, until a runner or the handler fails. That failure is thrown once
  /// the results that came before it are handled, and the runs still waiting are cancelled.
  /// Throws CheckError with no runner.
  static Task<> runEach(std::vector<Runner> runners, Handler handle);

 private:
  struct Entry {
    TaskRef task;
    Runner runner;
    Meta meta;
  };
  struct Shared {
    Condition finished;
  };
  std::vector<Entry>::iterator find(const TaskRef& task);
  std::vector<Entry>::const_iterator find(const TaskRef& task) const;
  /// Waits at least one turn, and until some registered task is done.
  Task<std::vector<TaskRef>> waitForFinished();

  Executor executor_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::vector<Entry> entries_;
};

}  // namespace halvo::procgraph
