// Keeps one task alive for each of several runners, and hands out each finished result in the
// order they finish. A runner's next task starts only once its last result has been handled, so
// each runner is consumed in order and at the consumer's pace.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/task.h"
#include "halvo/prelude.h"

namespace halvo::procgraph {

class EndlessRun {
 public:
  using Runner = std::function<Task<std::string>()>;
  using Handler = std::function<Task<>(std::size_t runner, std::string result)>;

  void addRunner(Runner runner) { runners_.push_back(std::move(runner)); }
  std::size_t size() const { return runners_.size(); }

  /// Hands every result to `handle`, one at a time, until a runner or the handler fails: that
  /// failure is thrown once the results that came before it are handled, and the other runners
  /// are stopped. Throws CheckError with no runner.
  Task<> runForever(Handler handle);

 private:
  std::vector<Runner> runners_;
};

}  // namespace halvo::procgraph
