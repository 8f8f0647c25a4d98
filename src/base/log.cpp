#include "base/log.h"

#include <array>
#include <atomic>
#include <mutex>

#include "base/calendar.h"
#include "base/streams.h"
#include "base/text.h"

namespace base::log {

namespace {

constexpr std::array<std::string_view, 5> kNames{"TRACE", "DEBUG", "INFO", "WARNING", "ERROR"};

class StandardSink final : public Sink {
 public:
  void write(const Entry& entry) override { writeStandardError(entry.line() + "\n"); }
  void print(std::string_view text) override { writeStandardOutput(text); }
};

// The logger is one of the two mutable globals the program has. It is built on first use, so
// nothing runs in a static initialiser. The mutex is recursive so that a sink may itself log.
struct Logger {
  std::recursive_mutex mutex;
  std::shared_ptr<Sink> sink;
  StandardSink standard;

  Sink& current() { return sink ? *sink : standard; }
};

Logger& logger() {
  static Logger instance;
  return instance;
}

std::atomic<Level> threshold{Level::info};

}  // namespace

std::string_view nameOf(Level level) { return kNames.at(static_cast<std::size_t>(level)); }

std::optional<Level> parseLevel(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (equalsIgnoreCase(name, kNames[i])) return static_cast<Level>(i);
  }
  return std::nullopt;
}

std::string Entry::line() const {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(time - seconds).count();
  const cctz::civil_second wall = localZone().lookup(seconds).cs;
  return fmt::format("{:02}:{:02}:{:02}.{:03} {:<7} {}", wall.hour(), wall.minute(), wall.second(),
                     milliseconds, nameOf(level), message);
}

std::shared_ptr<Sink> setSink(std::shared_ptr<Sink> sink) {
  Logger& state = logger();
  const std::scoped_lock lock(state.mutex);
  std::swap(state.sink, sink);
  return sink;
}

Level setLevel(Level level) { return threshold.exchange(level); }

bool enabled(Level level) { return level >= threshold.load(std::memory_order_relaxed); }

void write(Level level, std::string message, std::source_location where) {
  if (!enabled(level)) return;
  // Messages carry text from files, replies and the trader's own lines.
  const Entry entry{level, escapeControls(message), now(), where};
  Logger& state = logger();
  const std::scoped_lock lock(state.mutex);
  state.current().write(entry);
}

void print(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  Logger& state = logger();
  const std::scoped_lock lock(state.mutex);
  state.current().print(line);
}

}  // namespace base::log
