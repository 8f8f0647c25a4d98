// Child processes for work that must leave the loop's process: a pool of workers, a pipeline.
// Each child is made by fork() and talks to its parent over a stream socket pair.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "halvo/prelude.h"

namespace halvo {

/// One child process and the parent's end of its socket pair. Moving it moves the ownership;
/// dropping it kills a child that is still alive and reaps it.
class WorkerProcess {
 public:
  /// What the child runs, given its end of the socket pair; its result is the exit status.
  using Body = std::function<int(int channel)>;

  /// Forks a child that runs `body` and then exits at once, without the parent's clean-up (a
  /// failure escaping `body` gives status 1). The caller must have no other threads: only the
  /// calling thread goes on in the child. The child first closes `closeInChild` (the channels of
  /// earlier children, say), takes `name` as its process name and, on Linux, ends with its
  /// parent. Throws std::system_error when the pair or the process cannot be made.
  static WorkerProcess launch(std::string name, Body body, std::span<const int> closeInChild = {});

  WorkerProcess(WorkerProcess&& other) noexcept;
  WorkerProcess& operator=(WorkerProcess&& other) noexcept;
  ~WorkerProcess();

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }
  /// The parent's end: the child's end of file once it has ended.
  int channel() const { return channel_; }

  bool alive();
  /// Waits for the end, for at most `limit` when one is given; true once the child has ended.
  /// The wait is in real time: no manual clock can move another process along.
  bool join(std::optional<Duration> limit = std::nullopt);
  /// Asks the child to end (SIGTERM).
  void terminate();
  /// The exit status, or 128 plus the signal that ended it; nothing while it runs.
  std::optional<int> exitStatus() const { return status_; }
  /// The exit status, or minus the signal that ended it, as a pipeline reports its workers;
  /// nothing while it runs.
  std::optional<int> exitCode() const {
    if (signal_) return -*signal_;
    return status_;
  }

  /// Writes all of `bytes` to the channel, waiting as long as that takes. A channel whose other
  /// end is gone throws std::system_error rather than raising SIGPIPE.
  static void sendAll(int channel, std::string_view bytes);

 private:
  WorkerProcess(std::string name, pid_t pid, int channel)
      : name_(std::move(name)), pid_(pid), channel_(channel) {}
  void release();
  bool reap(bool block);

  std::string name_;
  pid_t pid_ = -1;
  int channel_ = -1;
  std::optional<int> status_;
  std::optional<int> signal_;  // the signal that ended the child, when one did
};

}  // namespace halvo
