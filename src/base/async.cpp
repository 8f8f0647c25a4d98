#include "base/async.h"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "base/error.h"
#include "base/log.h"
#include "base/parking.h"
#include "base/sync.h"

namespace base {
namespace {

// Real waits are on the wall clock, like now(): a steady clock stands still while the machine
// sleeps. Asio measures each wait on a steady clock, so the wait is cut into pieces of a second,
// and a clock that is set, or a machine that slept, is noticed within one.
struct WallClockWaits {
  using Clock = std::chrono::system_clock;
  static Clock::duration to_wait_duration(const Clock::duration& span) {
    return std::min<Clock::duration>(span, 1s);
  }
  static Clock::duration to_wait_duration(const Clock::time_point& moment) {
    return to_wait_duration(moment - Clock::now());
  }
};
using WallTimer = asio::basic_waitable_timer<std::chrono::system_clock, WallClockWaits>;

// Asio's timers count in nanoseconds, which a thousand years overflow.
std::chrono::system_clock::duration timerSpan(Duration span) {
  constexpr Duration kLongest = std::chrono::duration_cast<Duration>(std::chrono::years(100));
  return std::clamp(span, Duration::zero(), kLongest);
}

std::chrono::system_clock::time_point timerMoment(Instant moment) {
  const auto span = moment - now();
  return std::chrono::system_clock::now() + timerSpan(span);
}

void logFailure(const std::exception_ptr& failure) {
  if (failure && !isCancellation(failure)) {
    log::error("A background task failed: {}", messageOf(failure));
  }
}

// Runs `action` when the timer expires, unless the alarm was set again or dropped first.
std::shared_ptr<void> arm(std::shared_ptr<WallTimer> timer, std::function<void()> action) {
  timer->async_wait([action = std::move(action),
                     weak = std::weak_ptr<void>(timer)](boost::system::error_code error) {
    if (const auto alive = weak.lock(); alive && !error) action();
  });
  return timer;
}

std::shared_ptr<void> armManual(ManualClock& clock, const Executor& executor, Instant moment,
                                std::function<void()> action) {
  const auto token = std::make_shared<bool>();
  clock.wakeAt(moment, token,
               [executor, action = std::move(action), weak = std::weak_ptr<void>(token)] {
                 asio::post(executor, [action, weak] {
                   if (const auto alive = weak.lock()) action();
                 });
               });
  return token;
}

}  // namespace

void Alarm::after(Duration span, std::function<void()> action) {
  at(now() + span, std::move(action));
}

void Alarm::at(Instant moment, std::function<void()> action) {
  if (auto* clock = ManualClock::current()) {
    pending_ = armManual(*clock, executor_, moment, std::move(action));
  } else {
    pending_ = arm(std::make_shared<WallTimer>(executor_, timerMoment(moment)), std::move(action));
  }
}

Task<> sleepUntil(Instant moment) {
  const auto executor = co_await currentExecutor;
  if (auto* clock = ManualClock::current()) {
    const auto parking = std::make_shared<detail::Parking>(executor);
    clock->wakeAt(moment, parking, [weak = std::weak_ptr(parking)] {
      if (const auto parked = weak.lock()) parked->wake();
    });
    co_await parking->wait();
    co_return;
  }
  WallTimer timer(executor, timerMoment(moment));
  co_await timer.async_wait(asio::use_awaitable);
}

Task<> sleep(Duration span) {
  if (ManualClock::current()) {
    co_await sleepUntil(now() + span);
    co_return;
  }
  WallTimer timer(co_await currentExecutor, timerSpan(span));
  co_await timer.async_wait(asio::use_awaitable);
}

Task<> yield() { co_await asio::post(co_await currentExecutor, asio::use_awaitable); }

struct Job::State {
  asio::cancellation_signal cancel;
  bool cancelRequested = false;
  bool done = false;
  std::exception_ptr failure;
  Condition ended;
};

bool Job::done() const { return !state_ || state_->done; }

void Job::cancel() const {
  if (done()) return;
  // The flag holds it back if it has not started; the signal reaches it at its wait if it has.
  state_->cancelRequested = true;
  state_->cancel.emit(asio::cancellation_type::terminal);
}

Task<> Job::join() const {
  const auto state = state_;
  if (!state) co_return;
  while (!state->done) co_await state->ended.wait();
  if (state->failure) std::rethrow_exception(state->failure);
}

namespace {

// The tasks that spawn() started on one loop and that have not ended. It belongs to the loop and
// goes with it, so a task of a loop that is gone is never found. Tasks may be spawned onto a loop
// from other threads, hence the lock.
class SpawnedTasks : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit SpawnedTasks(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  std::uint64_t add(Job job) {
    const std::scoped_lock held(mutex_);
    jobs_.emplace(++last_, std::move(job));
    return last_;
  }
  void remove(std::uint64_t key) {
    const std::scoped_lock held(mutex_);
    jobs_.erase(key);
  }
  std::vector<Job> unfinished() {
    const std::scoped_lock held(mutex_);
    std::vector<Job> jobs;
    for (const auto& [key, job] : jobs_) {
      if (!job.done()) jobs.push_back(job);
    }
    return jobs;
  }

 private:
  void shutdown() override {
    const std::scoped_lock held(mutex_);
    jobs_.clear();
  }

  std::mutex mutex_;
  std::uint64_t last_ = 0;
  std::map<std::uint64_t, Job> jobs_;  // By the order they were started.
};

SpawnedTasks& spawnedOn(const Executor& executor) {
  return asio::use_service<SpawnedTasks>(asio::query(executor, asio::execution::context));
}

}  // namespace

std::vector<Job> unfinishedJobs(const Executor& executor) {
  return spawnedOn(executor).unfinished();
}

Job spawn(const Executor& executor, Task<> work, std::function<void(std::exception_ptr)> onEnd) {
  const auto runJob = [](std::shared_ptr<Job::State> state, Task<> work) -> Task<> {
    if (state->cancelRequested) throwCancelled();
    std::exception_ptr failure;
    try {
      co_await std::move(work);
    } catch (...) {
      failure = std::current_exception();
    }
    // A task that caught its cancellation and ended without another wait leaves the cancellation
    // set, and Asio's own last step of the spawn would throw it out of the loop.
    co_await resetCancellation();
    if (failure) std::rethrow_exception(failure);
  };
  auto state = std::make_shared<Job::State>();
  Job job;
  job.state_ = state;
  SpawnedTasks& spawned = spawnedOn(executor);
  const std::uint64_t key = spawned.add(job);
  auto finish = [state, onEnd = std::move(onEnd), spawned = &spawned,
                 key](std::exception_ptr failure) {
    // The end runs on the loop, which holds the registry until it is gone itself.
    spawned->remove(key);
    state->done = true;
    state->failure = failure;
    if (onEnd) {
      try {
        onEnd(failure);
      } catch (...) {
        log::error("A background task's end handler failed: {}",
                   messageOf(std::current_exception()));
      }
    } else {
      logFailure(failure);
    }
    state->ended.notifyAll();
  };
  // Asio would start the task inside this call when it is made on the loop: post it instead.
  asio::post(executor, [executor, state, work = runJob(state, std::move(work)),
                        finish = std::move(finish)]() mutable {
    asio::co_spawn(executor, std::move(work),
                   asio::bind_cancellation_slot(state->cancel.slot(), std::move(finish)));
  });
  return job;
}

namespace {

// Waits for the job's end and gives its failure. A cancelled waiter cancels the job and still
// waits for it, then throws the cancellation.
Task<std::exception_ptr> outcomeOf(Job job) {
  std::exception_ptr failure;
  try {
    co_await job.join();
  } catch (...) {
    failure = std::current_exception();
  }
  if (job.done()) co_return failure;
  job.cancel();
  co_await resetCancellation();
  try {
    co_await job.join();
  } catch (...) {
  }
  throwCancelled();
}

}  // namespace

Task<> withTimeout(Duration limit, Task<> work) {
  const auto executor = co_await currentExecutor;
  const auto timedOut = std::make_shared<bool>(false);
  const Job job = spawn(executor, std::move(work), [](std::exception_ptr) {});
  Alarm alarm(executor);
  alarm.after(limit, [job, timedOut] {
    if (job.done()) return;
    *timedOut = true;
    job.cancel();
  });
  const auto failure = co_await outcomeOf(job);
  if (!failure) co_return;
  if (*timedOut) throw TimeoutError();
  std::rethrow_exception(failure);
}

namespace {

struct Joint {
  std::size_t pending = 0;
  std::vector<Job> jobs;
  std::vector<std::exception_ptr> failures;
  std::exception_ptr firstFailure;
  Condition changed;

  void cancelAll() const {
    for (const auto& job : jobs) job.cancel();
  }
};

// Starts the tasks in order; each end is told to the joint while it waits, and logged after.
void startAll(const Executor& executor, const std::shared_ptr<Joint>& joint,
              std::vector<Task<>> tasks) {
  joint->pending = tasks.size();
  joint->failures.resize(tasks.size());
  for (std::size_t index = 0; index < tasks.size(); ++index) {
    joint->jobs.push_back(spawn(executor, std::move(tasks[index]),
                                [weak = std::weak_ptr(joint), index](std::exception_ptr failure) {
                                  const auto joined = weak.lock();
                                  if (!joined) return logFailure(failure);
                                  --joined->pending;
                                  joined->failures[index] = failure;
                                  if (failure && !joined->firstFailure) {
                                    joined->firstFailure = failure;
                                  }
                                  joined->changed.notifyAll();
                                }));
  }
}

}  // namespace

Task<> gather(std::vector<Task<>> tasks) {
  const auto joint = std::make_shared<Joint>();
  startAll(co_await currentExecutor, joint, std::move(tasks));
  bool cancelled = false;
  try {
    while (joint->pending > 0 && !joint->firstFailure) co_await joint->changed.wait();
  } catch (...) {
    cancelled = true;
  }
  if (cancelled) {
    joint->cancelAll();
    throwCancelled();
  }
  if (joint->firstFailure) std::rethrow_exception(joint->firstFailure);
}

Task<std::vector<std::exception_ptr>> gatherFailures(std::vector<Task<>> tasks) {
  const auto joint = std::make_shared<Joint>();
  startAll(co_await currentExecutor, joint, std::move(tasks));
  bool cancelled = false;
  try {
    while (joint->pending > 0) co_await joint->changed.wait();
  } catch (...) {
    cancelled = true;
  }
  if (cancelled) {
    // The tasks may refer to what the waiter holds: let them end first.
    joint->cancelAll();
    co_await resetCancellation();
    while (joint->pending > 0) co_await joint->changed.wait();
    throwCancelled();
  }
  co_return std::move(joint->failures);
}

}  // namespace base
