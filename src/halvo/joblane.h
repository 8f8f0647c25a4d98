// Runs one function over many argument lists in worker processes:
//
//   BackgroundProcessPool pool("resize", resizeImage, {.maxWorkers = 4});
//   const auto submit = pool.enter();
//   for (const auto& path : paths) submit({path, 512});
//   pool.exit();   // every call has run once exit() returns; the destructor calls it too
//
// The workers are forked from the caller, which must have no other threads then. Each worker
// gets its arguments as a JSON array over its own socket; the pool keeps the queue and hands the
// next item to whichever worker is idle. What the workers log is written by the pool's process.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/value.h"
#include "halvo/launcher.h"
#include "halvo/prelude.h"

namespace halvo {

struct PoolOptions {
  /// Workers per logical CPU, when `maxWorkers` is not given.
  double cpuMultiple = 1.0;
  std::optional<std::int64_t> maxWorkers;
  /// How long a worker may take to end once it has been told to.
  Duration joinLimit = std::chrono::seconds(5);
};

class BackgroundProcessPool {
 public:
  /// Called in a worker once for each submitted list. A failure is logged and the worker goes on.
  using Target = std::function<void(const List& arguments)>;
  using Submit = std::function<void(List arguments)>;

  /// A pool without `target` does nothing. An empty `targetName` shows as "unknown_function".
  BackgroundProcessPool(std::string targetName, Target target, PoolOptions options = {});
  BackgroundProcessPool(const BackgroundProcessPool&) = delete;
  BackgroundProcessPool& operator=(const BackgroundProcessPool&) = delete;
  /// exit(); its failure is logged.
  ~BackgroundProcessPool();

  /// `maxWorkers` when given, else the CPUs (4 when unknown) times `cpuMultiple`, rounded half
  /// to even; at least 1.
  static std::int64_t workerCount(std::optional<std::int64_t> maxWorkers, double cpuMultiple,
                                  unsigned cpus);

  /// Starts the workers and gives the submit operation. Throws CheckError when already entered;
  /// a failure to start a worker ends the ones already started and is thrown.
  Submit enter(std::source_location where = std::source_location::current());

  /// Queues one call of the target and hands out what it can without waiting. Throws CheckError
  /// unless the pool is entered.
  void submit(List arguments);

  /// Waits until every submitted call has run, or until no worker is left, then ends the
  /// workers. The pool can be entered again afterwards.
  void exit();

  /// The workers running now, in start order.
  std::vector<pid_t> workerIds() const;

 private:
  struct Worker {
    WorkerProcess process;
    std::string received;  ///< What has come in after the last complete line.
    bool busy = false;
    bool stopSent = false;
    bool gone = false;
  };

  void pump(bool block);
  void receive(Worker& worker);
  void handle(Worker& worker, const std::string& line);
  void dispatch();
  void endWorkers();

  std::string targetName_;
  Target target_;
  PoolOptions options_;
  bool entered_ = false;
  bool stopping_ = false;
  std::vector<Worker> workers_;
  std::deque<List> queue_;
};

}  // namespace halvo
