#include "support/loop.h"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

namespace support {
namespace {

using RealClock = std::chrono::steady_clock;

// Long enough for any test, short enough that a test that waits for ever fails.
constexpr auto kRealTimeLimit = std::chrono::minutes(1);
// How long to wait for the world outside the loop before looking at the clock again.
constexpr auto kOutsidePoll = std::chrono::milliseconds(5);
// A quiet loop's wait for one handler, and how many of them must find nothing before time may
// skip: together far longer than a loopback round trip.
constexpr auto kQuietPoll = std::chrono::milliseconds(1);
constexpr int kQuietPolls = 20;

void requireWithin(RealClock::time_point deadline) {
  if (RealClock::now() > deadline) {
    throw std::runtime_error("The test loop ran for a minute of real time without finishing");
  }
}

}  // namespace

TestLoop::TestLoop(Instant start) : clock_(std::in_place, start) {}

TestLoop::TestLoop(RealTime) {}

TestLoop::TestLoop(Quiet, Instant start) : clock_(std::in_place, start), quiet_(true) {}

void TestLoop::run(Task<> task) {
  struct Outcome {
    bool done = false;
    std::exception_ptr failure;
  };
  const auto outcome = std::make_shared<Outcome>();
  asio::co_spawn(context_, std::move(task), [outcome](std::exception_ptr failure) {
    outcome->done = true;
    outcome->failure = failure;
  });
  const auto deadline = RealClock::now() + kRealTimeLimit;
  idlePolls_ = 0;
  while (!outcome->done) {
    requireWithin(deadline);
    step();
  }
  if (outcome->failure) std::rethrow_exception(outcome->failure);
}

void TestLoop::runFor(Duration span) {
  const auto deadline = RealClock::now() + kRealTimeLimit;
  if (!clock_) {
    const auto end = RealClock::now() + span;
    while (RealClock::now() < end) {
      requireWithin(deadline);
      if (context_.stopped()) context_.restart();
      if (context_.run_one_until(end) == 0) std::this_thread::sleep_for(kOutsidePoll);
    }
    return;
  }
  // A wake-up of its own at the end, so that time never skips past it.
  const auto reached = std::make_shared<bool>(false);
  clock_->wakeAt(base::now() + span, reached, [flag = reached.get()] { *flag = true; });
  while (!*reached) {
    requireWithin(deadline);
    step();
  }
  settle();
}

void TestLoop::settle() {
  if (quiet_) {
    // Only what is ready: a wake-up that falls due now waits for the next quiet spell.
    if (context_.stopped()) context_.restart();
    while (timed([&] { return context_.poll_one(); }) > 0) {
    }
    return;
  }
  const auto deadline = RealClock::now() + kRealTimeLimit;
  do {
    requireWithin(deadline);
    // What falls due right now is ready too.
    if (clock_) clock_->advance(Duration::zero());
  } while (runReady() > 0);
}

std::size_t TestLoop::runReady() {
  // In bounded batches, so that a task that never stops yielding cannot hold the loop for ever.
  constexpr std::size_t kBatch = 1000;
  if (context_.stopped()) context_.restart();
  std::size_t ran = 0;
  while (ran < kBatch && timed([&] { return context_.poll_one(); }) > 0) ++ran;
  return ran;
}

void TestLoop::step() {
  if (quiet_) {
    quietStep();
    return;
  }
  if (runReady() > 0) return;
  if (clock_ && clock_->skipToNextWakeUp()) return;
  // Nothing to do here until another thread, a socket or OutsideWork's end moves things on.
  if (timed([&] { return context_.run_one_for(kOutsidePoll); }) == 0 && context_.stopped()) {
    std::this_thread::sleep_for(kOutsidePoll);
  }
}

void TestLoop::quietStep() {
  if (context_.stopped()) context_.restart();
  const bool ran = timed([&] { return context_.run_one_for(kQuietPoll); }) > 0;
  if (ran || (++idlePolls_ >= kQuietPolls && clock_->skipToNextWakeUp())) idlePolls_ = 0;
}

std::size_t TestLoop::timed(const std::function<std::size_t()>& turn) {
  const auto start = RealClock::now();
  const std::size_t ran = turn();
  if (ran > 0) longestTurn_ = std::max(longestTurn_, RealClock::now() - start);
  return ran;
}

std::chrono::steady_clock::duration TestLoop::takeLongestTurn() {
  return std::exchange(longestTurn_, {});
}

}  // namespace support
