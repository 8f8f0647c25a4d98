/*
 * Times a block with two clocks: start_ moves on at each logged report, while startGlobal_ stays
 * put for the total. Steps lead to log at multiples of the period, and the destructor logs what is
 * left and then the total.
 */
#include "halvo/timer.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "base/format.h"
#include "base/log.h"

namespace halvo {

namespace {

// Brings its own leading space, so an empty result leaves no gap in the line. The integer 12345
// gives " (12,345)".
std::string countPart(const Value& extra) {
  if (!extra.truthy()) return "";
  if (extra.is<std::int64_t>()) return formatted(" ({:,})", extra);
  if (extra.is<double>()) return formatted(" ({:,.4f})", extra);
  return " (" + extra.str() + ")";
}

}  // namespace

Timer::Timer(std::string_view name, std::int64_t every, std::source_location where)
    : name_(name.empty() ? "" : "[" + std::string(name) + "] "),
      every_(every),
      where_(where),
      start_(steadyNow()),
      startGlobal_(start_) {}

Timer::~Timer() {
  try {
    if (count_ != 0) log(count_, where_);
    const auto end = steadyNow();
    interval_ = std::chrono::duration_cast<Duration>(end - start_);
    const double total = toSeconds(end - startGlobal_);
    base::log::write(base::log::Level::info, formatted("{}Duration: {:,.4f}", name_, total),
                     where_);
  } catch (const std::exception&) {
    // Nothing may leave a destructor; a log that cannot be written loses this line.
  }
}

void Timer::step(std::source_location where) {
  ++count_;
  if (every_ == 0) throw std::domain_error("Timer: a reporting period of 0 steps");
  // Passes the running count, so with a period of 5 the second report shows 10 but times five
  // steps.
  if (count_ % every_ == 0) log(count_, where);
}

void Timer::log(const Value& extra, std::source_location where) {
  const auto end = steadyNow();
  interval_ = std::chrono::duration_cast<Duration>(end - start_);
  // Leaves start_ alone, so the next measurement still covers this time.
  if (count_ == 0) return;
  const auto extraText = countPart(extra);
  // The next interval starts before this line is written.
  start_ = steadyNow();
  base::log::write(base::log::Level::info,
                   formatted("{}Duration{}: {:,.4f}", name_, extraText, toSeconds(interval_)),
                   where);
}

}  // namespace halvo
