#include "halvo/jobclock.h"

#include <boost/asio/post.hpp>
#include <cctz/civil_time.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>

#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"

namespace halvo {

namespace {

std::string civilText(const ZonedTime& moment, const char* pattern) {
  return cctz::format(pattern, std::chrono::floor<std::chrono::seconds>(moment.instant),
                      moment.zone);
}

/// "2025-01-15 10:00:00-05:00", with ".000250" when there are microseconds.
std::string stampText(const ZonedTime& moment) {
  const auto micros =
      (moment.instant - std::chrono::floor<std::chrono::seconds>(moment.instant)).count();
  std::string text = civilText(moment, "%Y-%m-%d %H:%M:%S");
  if (micros != 0) text += fmt::format(".{:06}", micros);
  return text + civilText(moment, "%Ez");
}

/// "0:00:05", "0:00:00.250000", "2 days, 1:00:00", "-0:00:01".
std::string spanText(Duration span) {
  std::string sign;
  if (span < Duration::zero()) {
    sign = "-";
    span = -span;
  }
  const auto days = std::chrono::floor<std::chrono::days>(span);
  const auto rest = span - days;
  const auto hours = std::chrono::floor<std::chrono::hours>(rest);
  const auto minutes = std::chrono::floor<std::chrono::minutes>(rest - hours);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(rest - hours - minutes);
  const auto micros = (rest - hours - minutes - seconds).count();
  std::string text = sign;
  if (days.count() != 0) {
    text += fmt::format("{} day{}, ", days.count(), days.count() == 1 ? "" : "s");
  }
  text += fmt::format("{}:{:02}:{:02}", hours.count(), minutes.count(), seconds.count());
  if (micros != 0) text += fmt::format(".{:06}", micros);
  return text;
}

template <class Item, class Show>
std::string listText(const std::vector<Item>& items, Show show) {
  std::string text = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) text += ", ";
    text += show(items[i]);
  }
  return text + "]";
}

std::string optionalStamp(const std::optional<ZonedTime>& moment) {
  return moment ? stampText(*moment) : "None";
}

/// Moves a moment by `span` on its zone's wall clock: a day later is the same clock time the
/// next day, across a change to or from summer time too.
ZonedTime shiftedOnWallClock(const ZonedTime& moment, Duration span) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(moment.instant);
  const auto total = (moment.instant - whole) + span;
  const auto seconds = std::chrono::floor<std::chrono::seconds>(total);
  const cctz::civil_second wall = moment.zone.lookup(whole).cs + seconds.count();
  // Of a repeated hour the earlier moment; a skipped one takes the offset from before the gap.
  const auto resolved = moment.zone.lookup(wall).pre;
  return {std::chrono::time_point_cast<Duration>(resolved) + (total - seconds), moment.zone};
}

/// Record fields laid out one a line, lined up after the opening parenthesis, when they do not
/// fit in one line of `width` columns.
std::string wrapFields(std::string_view type, const std::vector<std::string>& fields,
                       std::size_t width) {
  std::string oneLine = std::string(type) + "(";
  for (std::size_t i = 0; i < fields.size(); ++i) oneLine += (i ? ", " : "") + fields[i];
  oneLine += ")";
  if (oneLine.size() <= width) return oneLine;
  const std::string indent(type.size() + 1, ' ');
  std::string text = std::string(type) + "(";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) text += ",\n" + indent;
    text += fields[i];
  }
  return text + ")";
}

std::vector<std::string> scheduleFields(const BGSchedule& schedule) {
  const auto stampList = [](const std::vector<ZonedTime>& stamps) {
    return listText(stamps, stampText);
  };
  return {
      "start=" + optionalStamp(schedule.start),
      "stop=" + optionalStamp(schedule.stop),
      "delay=" + Value(schedule.delay).str(),
      "runtimes=" + std::to_string(schedule.runtimes),
      "pause=" + Value(schedule.pause).str(),
      "created=" + stampText(schedule.created),
      "started=" + stampList(schedule.started),
      "stopped=" + stampList(schedule.stopped),
      "runcount=" + std::to_string(schedule.runcount),
      "tz=" + schedule.tz.name(),
  };
}

std::uint64_t nextSerial() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

constexpr std::size_t kIdLength = 8;

}  // namespace

// --- BGSchedule

BGSchedule::BGSchedule(Settings settings)
    : start(settings.start),
      stop(settings.stop),
      delay(settings.delay),
      runtimes(settings.runtimes),
      pause(settings.pause),
      created(ZonedTime::now(settings.tz)),
      started(std::move(settings.started)),
      stopped(std::move(settings.stopped)),
      runcount(settings.runcount),
      tz(settings.tz) {
  if (!start) start = created;
  if (delay != 0) start = shiftedOnWallClock(*start, fromSeconds(delay * 86400));
}

std::string BGSchedule::str() const {
  return wrapFields("BGSchedule", scheduleFields(*this), std::string::npos);
}

// --- JobClock

std::shared_ptr<JobClock> JobClock::start(const Executor& executor, std::string name, Job job,
                                          Options options) {
  auto clock = std::make_shared<JobClock>(Passkey{}, executor, std::move(name), std::move(job),
                                          std::move(options));
  // The task reports its own end, so the outcome that spawn() sees is always a normal one.
  clock->task_ = spawn(executor, run(clock), [](std::exception_ptr) {});
  return clock;
}

JobClock::JobClock(Passkey, Executor executor, std::string name, Job job, Options options)
    : executor_(std::move(executor)),
      name_(std::move(name)),
      job_(std::move(job)),
      id_(std::move(options.id)),
      serial_(nextSerial()),
      schedule_(std::move(options.schedule)),
      meta_(std::move(options.meta)) {
  if (id_.empty()) id_ = randomUuid().substr(0, kIdLength);
  for (auto& callback : options.final) addDoneCallback(std::move(callback));
}

void JobClock::addDoneCallback(DoneCallback callback) {
  if (ended_ || !callback) return;
  if (std::ranges::find(final_, callback) == final_.end()) final_.push_back(std::move(callback));
}

bool JobClock::stop() {
  if (ended_) return false;
  // The flag holds where a cancellation cannot land: before the task's first step, and when the
  // job stops itself and has no wait left to be cancelled in.
  stopRequested_ = true;
  // A task that has not begun is left to begin: it finds the flag and ends as cancelled, so
  // that its end is reported like any other.
  if (running_) task_.cancel();
  return true;
}

void JobClock::checkStop() const {
  if (stopRequested_) throwCancelled();
}

Task<> JobClock::run(std::shared_ptr<JobClock> self) {
  self->running_ = true;
  std::exception_ptr outcome;
  try {
    co_await self->runs();
  } catch (...) {
    outcome = std::current_exception();
  }
  // A cancellation that is still pending would make Asio fail the task's end from outside it.
  co_await resetCancellation();
  self->ended(outcome);
}

Task<> JobClock::runs() {
  const bool calledPerRun = std::holds_alternative<std::function<Task<>()>>(job_);
  // The job held for the current run. Whatever was never awaited is dropped with it.
  std::optional<Task<>> active;
  if (!calledPerRun) {
    require(schedule_.runtimes <= 1,
            "For repeating events, you must provide a coroutine _function_ instead of a single "
            "coroutine");
    active.emplace(std::move(std::get<Task<>>(job_)));
  }

  checkStop();
  if (schedule_.start->instant > schedule_.now().instant) {
    co_await sleepUntil(schedule_.start->instant);
  }

  for (std::int64_t run = 0; run < schedule_.runtimes; ++run) {
    if (run != 0) checkStop();
    const auto now = schedule_.now();
    schedule_.started.push_back(now);

    const bool pastStop = schedule_.stop && now >= *schedule_.stop;
    std::exception_ptr failure;
    bool cancelled = false;
    if (!pastStop) {
      try {
        if (calledPerRun) active.emplace(std::get<std::function<Task<>()>>(job_)());
        co_await std::move(*active);
      } catch (const std::exception& error) {
        failure = std::current_exception();
        cancelled = isCancellation(error);
        if (!cancelled) {
          schedule_.pause = 0;
          log::error("[{}] Exception: {}", name_, std::string(error.what()));
        }
      } catch (...) {
        failure = std::current_exception();
        schedule_.pause = 0;
        log::error("[{}] Exception: {}", name_, messageOf(failure));
      }
      active.reset();
    }

    schedule_.stopped.push_back(schedule_.now());
    ++schedule_.runcount;
    const bool last = failure || pastStop || run + 1 >= schedule_.runtimes;
    if (cancelled) co_await resetCancellation();  // so that the pause is still waited
    if (schedule_.pause != 0) {
      if (!cancelled) checkStop();
      co_await sleep(fromSeconds(schedule_.pause));
    } else if (!last) {
      co_await yield();
    }
    if (failure) std::rethrow_exception(failure);
    if (pastStop) break;
  }
}

void JobClock::ended(std::exception_ptr outcome) {
  ended_ = true;
  outcome_ = std::move(outcome);
  // Callbacks first, in a later step, then whoever waits: they see the callbacks' work done.
  asio::post(executor_, [self = shared_from_this()] {
    const auto callbacks = self->final_;
    for (const auto& callback : callbacks) {
      try {
        (*callback)(*self);
      } catch (const std::exception& error) {
        log::error("[{}] Done callback failed: {}", self->name_, std::string(error.what()));
      }
    }
    self->finishedEvent_->set();
  });
}

Task<> JobClock::wait() const {
  // Holds the clock and its event by value, so the waiter may outlive whoever made the call.
  const auto self = shared_from_this();
  co_await self->finishedEvent_->wait();
  if (self->outcome_) std::rethrow_exception(self->outcome_);
}

std::string JobClock::prefix() const {
  const std::string meta = meta_.truthy() ? " :: [" + meta_.str() + "] " : "";
  return "[" + stampText(created()) + " :: " + name_ + meta;
}

void JobClock::report() const {
  const auto head = prefix();
  const auto& started = schedule_.started;
  const auto& stopped = schedule_.stopped;
  std::vector<Duration> durations;
  for (std::size_t i = 0; i < std::min(started.size(), stopped.size()); ++i) {
    durations.push_back(stopped[i].instant - started[i].instant);
  }
  log::info("{} :: {}] {}", head, serial_,
            std::string(std::holds_alternative<Task<>>(job_) ? "<awaitable>" : "<function>"));
  log::info("{}] Schedule: {}", head, wrapFields("BGSchedule", scheduleFields(schedule_), 80));
  log::info("{}] Started: {} Stopped: {}", head, listText(started, stampText),
            listText(stopped, stampText));
  log::info("{}] Durations: {}", head, listText(durations, spanText));
}

std::string JobClock::str() const {
  return fmt::format("JobClock(name={}, coroutine={}, id={}, schedule={}, meta={})",
                     Value(name_).repr(),
                     std::holds_alternative<Task<>>(job_) ? "<awaitable>" : "<function>",
                     Value(id_).repr(), schedule_.str(), meta_.repr());
}

// --- JobClocks

struct JobClocks::State {
  std::string name;
  std::function<void()> final;
  std::vector<std::shared_ptr<JobClock>> tasks;

  void cleanup(const JobClock& task) {
    if (final) {
      try {
        final();
      } catch (const std::exception& error) {
        log::error("[{}] Clean-up hook failed for {}: {}", name, task.name(),
                   std::string(error.what()));
      }
    }
    const auto found =
        std::ranges::find_if(tasks, [&](const auto& held) { return held.get() == &task; });
    if (found == tasks.end()) throw std::out_of_range("No such job registered: " + task.name());
    tasks.erase(found);
  }
};

JobClocks::JobClocks(Executor executor, std::string name, std::function<void()> final)
    : executor_(std::move(executor)),
      state_(std::make_shared<State>(State{std::move(name), std::move(final), {}})) {}

const std::string& JobClocks::name() const { return state_->name; }

std::shared_ptr<JobClock> JobClocks::create(std::string name, JobClock::Job job,
                                            JobClock::Options options) {
  auto clock = JobClock::start(executor_, std::move(name), std::move(job), std::move(options));
  state_->tasks.push_back(clock);
  // Weakly, so that a registry that is dropped leaves its jobs running.
  clock->addDoneCallback(std::make_shared<const std::function<void(JobClock&)>>(
      [registry = std::weak_ptr(state_)](JobClock& ended) {
        if (const auto state = registry.lock()) state->cleanup(ended);
      }));
  return clock;
}

bool JobClocks::stopId(std::string_view taskId) {
  for (const auto& task : list()) {
    if (task->id() == taskId) return task->stop();
  }
  return false;
}

bool JobClocks::stopId(std::uint64_t serial) {
  for (const auto& task : list()) {
    if (task->serial() == serial) return task->stop();
  }
  return false;
}

std::vector<std::shared_ptr<JobClock>> JobClocks::cancel(std::string_view name) {
  std::vector<std::shared_ptr<JobClock>> matched;
  for (const auto& task : std::vector(state_->tasks)) {
    if (task->name() != name) continue;
    matched.push_back(task);
    task->stop();
  }
  return matched;
}

void JobClocks::cleanup(const JobClock& task) { state_->cleanup(task); }

std::size_t JobClocks::size() const { return state_->tasks.size(); }

std::vector<std::shared_ptr<JobClock>> JobClocks::list() const {
  auto tasks = state_->tasks;
  // Jobs made at one moment come in the order they were made.
  std::ranges::sort(tasks, {}, [](const auto& task) {
    return std::pair(task->created().instant, task->serial());
  });
  return tasks;
}

void JobClocks::report() const {
  for (const auto& task : list()) task->report();
}

}  // namespace halvo
