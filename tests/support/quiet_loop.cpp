#include "support/quiet_loop.h"

#include <boost/asio/co_spawn.hpp>

#include <stdexcept>

namespace support {

namespace {
constexpr auto kPoll = std::chrono::milliseconds(1);
// Polls without work before time may skip: far longer than a loopback round trip.
constexpr int kQuietPolls = 20;
constexpr auto kRealTimeLimit = std::chrono::minutes(1);
}  // namespace

void QuietLoop::run(Task<> task) {
  const auto outcome = std::make_shared<std::pair<bool, std::exception_ptr>>();
  asio::co_spawn(context_, std::move(task),
                 [outcome](std::exception_ptr failure) { *outcome = {true, failure}; });
  const auto deadline = std::chrono::steady_clock::now() + kRealTimeLimit;
  int idle = 0;
  while (!outcome->first) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("The quiet loop ran for a minute of real time without finishing");
    }
    if (context_.stopped()) context_.restart();
    if (context_.run_one_for(kPoll) > 0) {
      idle = 0;
    } else if (++idle >= kQuietPolls && clock_.skipToNextWakeUp()) {
      idle = 0;
    }
  }
  if (outcome->second) std::rethrow_exception(outcome->second);
}

void QuietLoop::settle() {
  if (context_.stopped()) context_.restart();
  while (context_.poll() > 0) {
  }
}

}  // namespace support
