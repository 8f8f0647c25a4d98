// Measures how long a block takes and logs it when the block ends, and, every `every` steps,
// how long those steps took:
//
//   {
//     Timer timer("Event Processor", 5);
//     for (const auto& event : events) { handle(event); timer.step(); }
//   }
//   // [Event Processor] Duration (5): 15.0123   at every fifth step
//   // [Event Processor] Duration: 31.2040       when the block ends
#pragma once

#include <cstdint>
#include <limits>
#include <source_location>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/value.h"
#include "halvo/prelude.h"

namespace halvo {

class Timer {
 public:
  /// A period that is never reached: steps are counted but not reported.
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

  /// Starts timing. Lines name the place where the timer was made.
  explicit Timer(std::string_view name = {}, std::int64_t every = kNever,
                 std::source_location where = std::source_location::current());
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  /// Reports the steps since the last report, if any were counted, and then the whole time.
  /// The last count is thus logged twice when it is a multiple of `every`.
  ~Timer();

  /// Counts one unit of work, and reports at each multiple of `every`. Throws
  /// std::domain_error, after counting, when `every` is 0.
  void step(std::source_location where = std::source_location::current());

  /// Logs the time since the last report, with `extra` in parentheses unless it is null, zero or
  /// empty; logs nothing while no step has been counted. Either way the interval is measured.
  void log(const Value& extra = {}, std::source_location where = std::source_location::current());

  std::int64_t count() const { return count_; }
  /// The interval as last measured.
  Duration interval() const { return interval_; }

 private:
  std::string name_;
  std::int64_t every_;
  std::int64_t count_ = 0;
  std::source_location where_;
  SteadyInstant start_;
  SteadyInstant startGlobal_;
  Duration interval_{};
};

}  // namespace halvo
