// Coroutines on the one loop thread, which owns all state.
//
// A coroutine takes its parameters by value, and what it holds across a wait it holds by
// shared_ptr. A capturing lambda must not be a coroutine unless it outlives its task.
//
// Cancellation arrives as an exception at a wait and is sticky: every later co_await of that task
// throws again, until `co_await resetCancellation()`. It is a std::exception, so a handler that
// turns failures into results begins with rethrowIfCancelled().
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>

namespace base {

namespace asio = boost::asio;

using Executor = asio::any_io_executor;

/// Work that starts when it is awaited or spawned.
template <class T = void>
using Task = asio::awaitable<T>;

/// `co_await currentExecutor` gives the loop that the task runs on.
inline constexpr auto currentExecutor = asio::this_coro::executor;

/// `co_await resetCancellation()` lets a cancelled task wait again, to clean up or go on.
inline auto resetCancellation() { return asio::this_coro::reset_cancellation_state(); }

[[noreturn]] void throwCancelled();
bool isCancellation(const std::exception& failure);
bool isCancellation(const std::exception_ptr& failure);

inline void rethrowIfCancelled(const std::exception& failure) {
  if (isCancellation(failure)) throwCancelled();
}

}  // namespace base
