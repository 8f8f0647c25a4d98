#include "base/worker.h"

#include <boost/asio/post.hpp>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/sync.h"

namespace base {
namespace {

// The stop request of the worker that runs on this thread, if any.
thread_local const std::stop_token* workerStop = nullptr;

// What the loop and one worker share. Only the loop owns it, so the thread never outlives it.
struct Worker {
  std::mutex mutex;
  bool abandoned = false;  // under `mutex`
  std::exception_ptr failure;
  bool finished = false;  // on the loop thread
  Condition ended;
  std::jthread thread;

  // When the loop shuts down with the worker still running, the worker is told to stop and its
  // end goes unreported.
  ~Worker() {
    {
      const std::scoped_lock hold(mutex);
      abandoned = true;
    }
    thread.request_stop();
  }
};

}  // namespace

namespace detail {

Task<> runOnWorker(std::function<void()> work) {
  const auto executor = co_await currentExecutor;
  const OutsideWork marker;
  const auto worker = std::make_shared<Worker>();
  worker->thread = std::jthread(
      [&work, raw = worker.get(), weak = std::weak_ptr(worker), executor](std::stop_token stop) {
        workerStop = &stop;
        std::exception_ptr failure;
        try {
          work();
        } catch (...) {
          failure = std::current_exception();
        }
        workerStop = nullptr;
        const std::scoped_lock hold(raw->mutex);
        if (raw->abandoned) return;
        raw->failure = failure;
        asio::post(executor, [weak] {
          if (const auto finished = weak.lock()) {
            finished->finished = true;
            finished->ended.notifyAll();
          }
        });
      });
  bool cancelled = false;
  try {
    while (!worker->finished) co_await worker->ended.wait();
  } catch (...) {
    cancelled = true;
  }
  if (cancelled) {
    // `work` may refer to what the waiter holds, so the worker must end before the waiter does.
    worker->thread.request_stop();
    co_await resetCancellation();
    while (!worker->finished) co_await worker->ended.wait();
    worker->thread.join();
    throwCancelled();
  }
  worker->thread.join();
  if (worker->failure) std::rethrow_exception(worker->failure);
}

}  // namespace detail

bool workerStopRequested() { return workerStop && workerStop->stop_requested(); }

void throwIfWorkerStopped() {
  if (workerStopRequested()) throwCancelled();
}

void sleepBlocking(Duration span) {
  throwIfWorkerStopped();
  if (ManualClock::current() || span <= Duration::zero()) {
    // A worker that polls in a loop must not starve the others meanwhile.
    std::this_thread::yield();
    return;
  }
  if (!workerStop) {
    std::this_thread::sleep_for(span);
    return;
  }
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock hold(mutex);
  never.wait_for(hold, *workerStop, span, [] { return false; });
  throwIfWorkerStopped();
}

}  // namespace base
