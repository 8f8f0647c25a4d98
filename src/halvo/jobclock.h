// Named background jobs on the event loop: run once, several times or at a set moment, each run
// stamped into its schedule; and the registry that holds them while they live.
//
//   JobClocks scheduler(executor, "scheduler");
//   scheduler.create("sellall", [] { return runLine("evict SPXW* -1 0"); },
//                    {.schedule = BGSchedule({.start = closeToday}), .meta = "evict SPXW* -1 0"});
//
// Everything here belongs to the loop thread and takes no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/async.h"
#include "base/calendar.h"
#include "base/sync.h"
#include "base/value.h"
#include "halvo/prelude.h"

namespace halvo {

/// When and how often one background job runs, and the record of its runs.
class BGSchedule {
 public:
  /// What the caller decides; the rest is filled in at construction.
  struct Settings {
    /// When the first run may begin; absent means at once.
    std::optional<ZonedTime> start;
    /// No run begins once this moment has come.
    std::optional<ZonedTime> stop;
    /// Days added to `start` (fractions and negative values allowed).
    double delay = 0;
    /// Runs to make; none when 0 or less.
    std::int64_t runtimes = 1;
    /// Seconds to wait after each run, the last one too.
    double pause = 0;
    std::vector<ZonedTime> started;
    std::vector<ZonedTime> stopped;
    std::int64_t runcount = 0;
    /// The zone in which now() and every stamp are read.
    TimeZone tz = utcZone();
  };

  BGSchedule() : BGSchedule(Settings{}) {}
  /// Stamps `created` and settles `start`: `created` when absent, then moved by `delay` days.
  explicit BGSchedule(Settings settings);

  /// The clock's reading in `tz`.
  ZonedTime now() const { return ZonedTime::now(tz); }

  /// "BGSchedule(start=2025-01-15 15:00:00+00:00, stop=None, ...)", every field in order.
  std::string str() const;

  // The job's run loop writes `started`, `stopped` and `runcount`, and sets `pause` to 0 after a
  // run that failed; nothing else changes after construction.
  std::optional<ZonedTime> start;
  std::optional<ZonedTime> stop;
  double delay;
  std::int64_t runtimes;
  double pause;
  ZonedTime created;
  std::vector<ZonedTime> started;
  std::vector<ZonedTime> stopped;
  std::int64_t runcount;
  TimeZone tz;
};

/// One named background job: a function called afresh for every run, or one task that can run
/// once, on a BGSchedule. It starts itself when made; its task keeps it alive until it ends.
class JobClock : public std::enable_shared_from_this<JobClock> {
 public:
  using Job = std::variant<std::function<Task<>()>, Task<>>;
  /// Called on the loop once the job's task has ended. Added at most once, going by the pointer.
  using DoneCallback = std::shared_ptr<const std::function<void(JobClock&)>>;

  struct Options {
    /// Empty: the first 8 hexadecimal digits of a fresh random UUID.
    std::string id;
    BGSchedule schedule;
    std::vector<DoneCallback> final;
    /// The caller's tag, shown in the report.
    Value meta;
  };

  /// Starts the job's task in a later loop step: nothing of the job runs in here.
  static std::shared_ptr<JobClock> start(const Executor& executor, std::string name, Job job,
                                         Options options = {});

  JobClock(const JobClock&) = delete;
  JobClock& operator=(const JobClock&) = delete;
  /// The task holds its JobClock, so none is destroyed while its task could still run: the last
  /// handle goes with the end of the task, or with a loop that is torn down before it ended.
  ~JobClock() = default;

  const std::string& name() const { return name_; }
  const std::string& id() const { return id_; }
  /// Tells this job apart from every other one of the process; the report shows it.
  std::uint64_t serial() const { return serial_; }
  const Value& meta() const { return meta_; }
  const BGSchedule& schedule() const { return schedule_; }
  const ZonedTime& created() const { return schedule_.created; }
  const std::vector<ZonedTime>& started() const { return schedule_.started; }
  const std::vector<ZonedTime>& stopped() const { return schedule_.stopped; }

  /// Whether the task has ended. The done callbacks run in a later loop step.
  bool done() const { return ended_; }

  /// A callback added after the task has ended is never called.
  void addDoneCallback(DoneCallback callback);

  /// Asks a task that has not ended to stop at the wait it is in, or at its next one, and
  /// returns true; false when it has ended already. A job that is stopped during a run ends
  /// after that run's bookkeeping and pause.
  bool stop();

  /// Waits until the task has ended and the done callbacks have run; rethrows the task's
  /// failure or cancellation. Cancelling the waiter leaves the job alone.
  Task<> wait() const;

  /// Four info lines: who it is, its schedule, its stamps and the length of each run.
  void report() const;

  /// "JobClock(name='x', coroutine=<function>, id='1f2e3d4c', schedule=BGSchedule(...), meta=None)"
  std::string str() const;

 private:
  struct Passkey {};

 public:
  JobClock(Passkey, Executor executor, std::string name, Job job, Options options);

 private:
  static Task<> run(std::shared_ptr<JobClock> self);
  Task<> runs();
  void checkStop() const;
  void ended(std::exception_ptr outcome);
  std::string prefix() const;

  Executor executor_;
  std::string name_;
  Job job_;
  std::string id_;
  std::uint64_t serial_;
  BGSchedule schedule_;
  std::vector<DoneCallback> final_;
  Value meta_;

  base::Job task_;
  bool stopRequested_ = false;
  bool running_ = false;
  bool ended_ = false;
  std::exception_ptr outcome_;
  std::shared_ptr<Event> finishedEvent_ = std::make_shared<Event>();
};

/// The shape of a table from task request names to what runs such a request, for re-creating
/// jobs after a restart with their saved arguments. Nothing fills or reads it yet: a running job
/// cannot outlive the process, and no schedule is saved.
struct JobClocksAvailable {
  std::map<std::string, std::function<Task<>(Value arguments)>> requestTarget;
};

/// Holds the jobs it made while they live; each leaves by itself once its task has ended.
/// Dropping the registry stops none of them.
class JobClocks {
 public:
  /// `final` is called each time one of the jobs has ended, while that job is still counted.
  JobClocks(Executor executor, std::string name, std::function<void()> final = nullptr);
  JobClocks(const JobClocks&) = delete;
  JobClocks& operator=(const JobClocks&) = delete;

  const std::string& name() const;

  /// Starts a job (see JobClock::start) and registers it. Names need not be unique.
  std::shared_ptr<JobClock> create(std::string name, JobClock::Job job,
                                   JobClock::Options options = {});

  /// JobClock::stop(); the job need not be one of this registry's.
  static bool stop(JobClock& task) { return task.stop(); }
  /// Stops the first job, in creation order, with that id.
  bool stopId(std::string_view taskId);
  /// Stops the job with that serial number.
  bool stopId(std::uint64_t serial);

  /// Stops every job with exactly that name and gives them all, stopped or not. They stay
  /// registered until their tasks have ended.
  std::vector<std::shared_ptr<JobClock>> cancel(std::string_view name);

  /// Calls the `final` hook, then drops `task`; throws std::out_of_range when it is not here. A
  /// failing hook is logged, and the task leaves all the same.
  void cleanup(const JobClock& task);

  /// Counts the jobs that have ended but not yet left too.
  std::size_t size() const;
  /// A snapshot, earliest schedule first.
  std::vector<std::shared_ptr<JobClock>> list() const;

  /// Every job's report, in the order of list().
  void report() const;

 private:
  struct State;
  Executor executor_;
  std::shared_ptr<State> state_;
};

}  // namespace halvo
