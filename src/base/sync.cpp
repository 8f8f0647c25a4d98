/*
 * Suspends a task on a timer that never expires and resumes it by cancelling that timer. Condition
 * and Lock keep only weak pointers to their waiters, which the waiting coroutines own, so a
 * destroyed task drops out of the list by itself; Event puts a flag in front of a Condition.
 * Nothing here guards against other threads.
 */
#include "base/sync.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "base/parking.h"

namespace base {

namespace detail {

Parking::Parking(const Executor& executor)
    : timer_(executor, asio::steady_timer::time_point::max()) {}

// Only the first call gives true, and a wake before wait() is remembered, so that wait() then
// returns at once.
bool Parking::wake() {
  if (woken_) return false;
  woken_ = true;
  timer_.cancel();
  return true;
}

Task<> Parking::wait() {
  if (woken_) co_return;
  boost::system::error_code ended;
  co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ended));
  // The timer ends with an error both after wake() and after a cancellation of the task; woken_
  // tells the two apart.
  if (!woken_) throwCancelled();
}

}  // namespace detail

struct Condition::Waiter : detail::Parking {
  using Parking::Parking;
};

Task<> Condition::wait() {
  const auto waiter = std::make_shared<Waiter>(co_await currentExecutor);
  std::erase_if(waiters_, [](const auto& other) { return other.expired(); });
  waiters_.push_back(waiter);
  // From here on `this` may be gone: only the waiter is touched.
  co_await waiter->wait();
}

void Condition::notifyAll() {
  const auto waiters = std::exchange(waiters_, {});
  for (const auto& weak : waiters) {
    if (const auto waiter = weak.lock()) waiter->wake();
  }
}

Task<> Event::wait() {
  if (set_) co_return;
  co_await raised_.wait();
}

void Event::set() {
  set_ = true;
  raised_.notifyAll();
}

// The lock passes straight from the holder to the next waiter, so that none can overtake.
struct Lock::Queue {
  struct Ticket : detail::Parking {
    Ticket(const Executor& executor, std::weak_ptr<Queue> queue)
        : Parking(executor), queue(std::move(queue)) {}
    // A task that was handed the lock but is destroyed before it resumes passes it on.
    ~Ticket() {
      if (woken() && !claimed) {
        if (const auto owner = queue.lock()) owner->release();
      }
    }
    std::weak_ptr<Queue> queue;
    bool claimed = false;
  };

  struct Holder {
    explicit Holder(std::shared_ptr<Queue> queue) : queue(std::move(queue)) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { queue->release(); }
    std::shared_ptr<Queue> queue;
  };

  void release() {
    while (!waiting.empty()) {
      const auto next = waiting.front().lock();
      waiting.pop_front();
      // `held` stays true over the handover, so an acquire() that runs before the woken task
      // resumes still queues behind it.
      if (next && next->wake()) return;
    }
    held = false;
  }

  bool held = false;
  std::deque<std::weak_ptr<Ticket>> waiting;
};

Lock::Lock() : queue_(std::make_shared<Queue>()) {}

bool Lock::locked() const { return queue_->held; }

Task<Lock::Guard> Lock::acquire() {
  // This copy keeps the queue alive when the Lock is destroyed during the wait.
  const auto queue = queue_;
  if (!queue->held) {
    queue->held = true;
    co_return std::make_shared<Queue::Holder>(queue);
  }
  const auto ticket = std::make_shared<Queue::Ticket>(co_await currentExecutor, queue);
  queue->waiting.push_back(ticket);
  co_await ticket->wait();
  // From here the Holder gives the lock back; without this mark the ticket's destructor would
  // release it a second time.
  ticket->claimed = true;
  co_return std::make_shared<Queue::Holder>(queue);
}

}  // namespace base
