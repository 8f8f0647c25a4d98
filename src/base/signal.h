// Synchronous notifications between objects on the loop thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace base {

/// Keeps a listener connected until it is dropped or reset. It may outlive its signal.
using Subscription = std::shared_ptr<void>;

/// Listeners run in the order they connected and may connect or disconnect any listener; one
/// connected during an emission first hears the next. A listener's exception reaches the emitter.
template <class... Args>
class Signal {
 public:
  using Listener = std::function<void(Args...)>;

  [[nodiscard]] Subscription connect(Listener listener) {
    auto held = std::make_shared<Listener>(std::move(listener));
    // A new list, so that an emission under way keeps walking the old one.
    auto updated = std::make_shared<Listeners>();
    if (listeners_) {
      for (const auto& other : *listeners_) {
        if (!other.expired()) updated->push_back(other);
      }
    }
    updated->push_back(held);
    listeners_ = std::move(updated);
    return held;
  }

  void emit(Args... args) const {
    const auto listeners = listeners_;
    if (!listeners) return;
    for (const auto& weak : *listeners) {
      if (const auto listener = weak.lock()) (*listener)(args...);
    }
  }

 private:
  using Listeners = std::vector<std::weak_ptr<Listener>>;
  std::shared_ptr<const Listeners> listeners_;
};

}  // namespace base
