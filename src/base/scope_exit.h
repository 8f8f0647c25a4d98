// Clean-up that runs on every way out of a scope, a failure or a cancellation included.
#pragma once

#include <utility>

namespace base {

template <class Action>
class [[nodiscard]] ScopeExit {
 public:
  /// `action` must not throw.
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) action_();
  }

  /// The action is no longer wanted.
  void dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

}  // namespace base
