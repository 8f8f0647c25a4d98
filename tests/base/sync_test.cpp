#include "base/sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async.h"
#include "support/loop.h"

namespace base {
namespace {

using support::kTestStart;
using support::TestLoop;
using Log = std::shared_ptr<std::vector<std::string>>;

Task<> waitAndRecord(Condition* condition, Log log, std::string name) {
  co_await condition->wait();
  log->push_back(name);
}

TEST(Condition, NotifyAllWakesEveryWaiterInALaterStepInTheirOrder) {
  TestLoop loop;
  Condition changed;
  const auto log = std::make_shared<std::vector<std::string>>();
  for (const auto* name : {"a", "b", "c"})
    spawn(loop.executor(), waitAndRecord(&changed, log, name));
  loop.settle();
  changed.notifyAll();
  EXPECT_TRUE(log->empty());
  loop.settle();
  EXPECT_EQ(*log, (std::vector<std::string>{"a", "b", "c"}));
  // Only the next notification counts: none was stored for later waiters.
  spawn(loop.executor(), waitAndRecord(&changed, log, "late"));
  loop.runFor(1h);
  EXPECT_EQ(log->size(), 3u);
  changed.notifyAll();
  loop.settle();
  EXPECT_EQ(log->back(), "late");
}

TEST(Condition, ACancelledWaiterLeavesAndTheOthersStillWake) {
  TestLoop loop;
  Condition changed;
  const auto log = std::make_shared<std::vector<std::string>>();
  const Job cancelled = spawn(loop.executor(), waitAndRecord(&changed, log, "cancelled"),
                              [log](std::exception_ptr failure) {
                                if (isCancellation(failure)) log->push_back("left");
                              });
  spawn(loop.executor(), waitAndRecord(&changed, log, "stayed"));
  loop.settle();
  cancelled.cancel();
  loop.settle();
  changed.notifyAll();
  loop.settle();
  EXPECT_EQ(*log, (std::vector<std::string>{"left", "stayed"}));
}

TEST(Event, WaitReturnsAtOnceWhileSetAndOtherwiseAfterTheNextSet) {
  TestLoop loop;
  Event ready;
  bool woke = false;
  spawn(loop.executor(), [](Event* ready, bool* woke) -> Task<> {
    co_await ready->wait();
    *woke = true;
  }(&ready, &woke));
  loop.runFor(1h);
  EXPECT_FALSE(woke);
  ready.set();
  // Cleared again before the waiter ran: the set still counts for it.
  ready.clear();
  loop.settle();
  EXPECT_TRUE(woke);

  ready.set();
  EXPECT_TRUE(ready.isSet());
  loop.run(ready.wait());
  EXPECT_EQ(now(), kTestStart + 1h);
}

Task<> holdFor(Lock* lock, Duration span, Log log, std::string name) {
  const auto guard = co_await lock->acquire();
  log->push_back(name + " in");
  co_await sleep(span);
  log->push_back(name + " out");
}

TEST(Lock, LetsOneThroughAtATimeFirstComeFirstServed) {
  TestLoop loop;
  Lock lock;
  const auto log = std::make_shared<std::vector<std::string>>();
  std::vector<Task<>> tasks;
  for (const auto* name : {"a", "b", "c"}) tasks.push_back(holdFor(&lock, 1s, log, name));
  loop.run(gather(std::move(tasks)));
  EXPECT_EQ(*log, (std::vector<std::string>{"a in", "a out", "b in", "b out", "c in", "c out"}));
  EXPECT_EQ(now(), kTestStart + 3s);
  EXPECT_FALSE(lock.locked());
}

TEST(Lock, PassesOnWhenAHolderOrAWaiterIsCancelled) {
  TestLoop loop;
  Lock lock;
  const auto log = std::make_shared<std::vector<std::string>>();
  const Job holder = spawn(loop.executor(), holdFor(&lock, 1h, log, "holder"), [](auto) {});
  loop.settle();
  const Job quitter = spawn(loop.executor(), holdFor(&lock, 1s, log, "quitter"), [](auto) {});
  spawn(loop.executor(), holdFor(&lock, 1s, log, "next"));
  loop.settle();
  EXPECT_TRUE(lock.locked());
  quitter.cancel();
  holder.cancel();
  loop.runFor(1min);
  EXPECT_EQ(*log, (std::vector<std::string>{"holder in", "next in", "next out"}));
  EXPECT_FALSE(lock.locked());
}

TEST(Lock, AGuardMayOutliveItsLock) {
  TestLoop loop;
  Lock::Guard guard;
  {
    Lock lock;
    guard = loop.run(lock.acquire());
    EXPECT_TRUE(lock.locked());
  }
  guard.reset();
}

}  // namespace
}  // namespace base
