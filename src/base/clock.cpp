#include "base/clock.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "base/error.h"

namespace base {
namespace {

// Read from any thread, so they live outside the clock and are atomic.
std::atomic<ManualClock*> manualClock{nullptr};
std::atomic<Duration::rep> manualTime{0};
std::atomic<int> outsideWork{0};
// The waits of OutsideWait by id, each with its deadline and the number of time's moves it began
// after.
struct Wait {
  std::optional<SteadyInstant> deadline;
  std::uint64_t moves;
};
std::mutex waitsMutex;
std::map<std::uint64_t, Wait> waits;  // under waitsMutex
std::uint64_t nextWait = 0;           // under waitsMutex
std::atomic<std::uint64_t> timeMoves{0};

// Where steady time stood when the manual clock took over, and the manual time then.
SteadyInstant steadyBase;
Instant manualStart;

Instant manualNow() { return Instant(Duration(manualTime.load(std::memory_order_acquire))); }

void setManualNow(Instant moment) {
  if (moment != manualNow()) timeMoves.fetch_add(1, std::memory_order_acq_rel);
  manualTime.store(moment.time_since_epoch().count(), std::memory_order_release);
}

constexpr Duration kLongestSpan = std::chrono::duration_cast<Duration>(std::chrono::years(1000));

}  // namespace

Instant now() {
  if (manualClock.load(std::memory_order_acquire)) return manualNow();
  return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

SteadyInstant steadyNow() {
  if (manualClock.load(std::memory_order_acquire)) return steadyBase + (manualNow() - manualStart);
  return std::chrono::steady_clock::now();
}

Duration fromSeconds(double seconds) {
  if (std::isnan(seconds)) throw std::invalid_argument("A span of time cannot be NaN");
  const double micros = std::nearbyint(seconds * 1e6);
  const auto longest = static_cast<double>(kLongestSpan.count());
  if (micros >= longest) return kLongestSpan;
  if (micros <= -longest) return -kLongestSpan;
  return Duration(static_cast<Duration::rep>(micros));
}

Instant fromEpochSeconds(double seconds) {
  using namespace std::chrono;
  static constexpr auto kFirst = sys_days{year(1) / January / 1}.time_since_epoch();
  static constexpr auto kEnd = sys_days{year(10000) / January / 1}.time_since_epoch();
  const double micros = std::nearbyint(seconds * 1e6);
  // Written so that NaN fails too.
  if (!(micros >= static_cast<double>(duration_cast<Duration>(kFirst).count()) &&
        micros < static_cast<double>(duration_cast<Duration>(kEnd).count()))) {
    throw std::out_of_range("Epoch seconds outside the years 1 to 9999");
  }
  return Instant(Duration(static_cast<Duration::rep>(micros)));
}

ManualClock::ManualClock(Instant start) {
  require(manualClock.load() == nullptr, "Only one manual clock may run at a time");
  steadyBase = std::chrono::steady_clock::now();
  manualStart = start;
  setManualNow(start);
  manualClock.store(this, std::memory_order_release);
}

ManualClock::~ManualClock() { manualClock.store(nullptr, std::memory_order_release); }

ManualClock* ManualClock::current() { return manualClock.load(std::memory_order_acquire); }

void ManualClock::advance(Duration span) {
  require(span >= Duration::zero(), "Time cannot go back");
  const Instant target = manualNow() + span;
  // One at a time, since a wake-up may ask for another that is also due.
  while (!wakeUps_.empty() && wakeUps_.begin()->first <= target) {
    auto due = wakeUps_.extract(wakeUps_.begin());
    if (due.key() > manualNow()) setManualNow(due.key());
    if (const auto owner = due.mapped().owner.lock()) due.mapped().wake();
  }
  setManualNow(target);
}

bool ManualClock::skipToNextWakeUp() {
  std::optional<Instant> waitEnd;
  {
    const std::scoped_lock hold(waitsMutex);
    const auto moves = timeMoves.load(std::memory_order_acquire);
    if (outsideWork.load(std::memory_order_acquire) > static_cast<int>(waits.size())) return false;
    for (const auto& [id, wait] : waits) {
      // A wait from before time moved may be about to see what that woke.
      if (wait.moves != moves) return false;
      if (!wait.deadline) continue;
      const auto end =
          manualStart + std::chrono::duration_cast<Duration>(*wait.deadline - steadyBase);
      if (!waitEnd || end < *waitEnd) waitEnd = end;
    }
  }
  if (waitEnd && *waitEnd <= manualNow()) return false;
  // Wake-ups whose owner is gone must not pull time forward.
  while (!wakeUps_.empty() && wakeUps_.begin()->second.owner.expired()) {
    wakeUps_.erase(wakeUps_.begin());
  }
  if (waitEnd && (wakeUps_.empty() || *waitEnd < wakeUps_.begin()->first)) {
    setManualNow(*waitEnd);
    return true;
  }
  if (wakeUps_.empty()) return false;
  advance(std::max(Duration::zero(), wakeUps_.begin()->first - manualNow()));
  return true;
}

void ManualClock::wakeAt(Instant moment, std::weak_ptr<void> owner, std::function<void()> wake) {
  // Time-outs that were not needed pile up far ahead; clear them out now and then.
  if (wakeUps_.size() >= 2 * liveWakeUps_ + 64) {
    std::erase_if(wakeUps_, [](const auto& entry) { return entry.second.owner.expired(); });
    liveWakeUps_ = wakeUps_.size();
  }
  wakeUps_.emplace(moment, WakeUp{std::move(owner), std::move(wake)});
}

OutsideWork::OutsideWork() { outsideWork.fetch_add(1, std::memory_order_acq_rel); }
OutsideWork::~OutsideWork() { outsideWork.fetch_sub(1, std::memory_order_acq_rel); }

OutsideWait::OutsideWait(std::optional<SteadyInstant> deadline) {
  const std::scoped_lock hold(waitsMutex);
  id_ = nextWait++;
  waits.emplace(id_, Wait{deadline, timeMoves.load(std::memory_order_acquire)});
}

OutsideWait::~OutsideWait() {
  const std::scoped_lock hold(waitsMutex);
  waits.erase(id_);
}

bool OutsideWait::stale() const {
  const std::scoped_lock hold(waitsMutex);
  return waits.at(id_).moves != timeMoves.load(std::memory_order_acquire);
}

}  // namespace base
