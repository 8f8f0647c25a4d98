/*
 * Swaps in a sink that records log entries and printed text, then puts the previous sink and level
 * back on destruction. Captures that overlap must end in reverse order, or an earlier sink comes
 * back too soon. A mutex lets other threads log while the test reads.
 */
#include "support/log_capture.h"

#include <mutex>

namespace support {

struct LogCapture::Recorder final : log::Sink {
  mutable std::mutex mutex;
  Words lines;
  std::string printed;

  void write(const log::Entry& entry) override {
    const std::scoped_lock lock(mutex);
    lines.push_back(std::string(log::nameOf(entry.level)) + " " + entry.message);
  }
  void print(std::string_view text) override {
    const std::scoped_lock lock(mutex);
    printed.append(text);
  }
};

LogCapture::LogCapture(log::Level level)
    : recorder_(std::make_shared<Recorder>()),
      previousSink_(log::setSink(recorder_)),
      previousLevel_(log::setLevel(level)) {}

LogCapture::~LogCapture() {
  log::setLevel(previousLevel_);
  log::setSink(previousSink_);
}

Words LogCapture::lines() const {
  const std::scoped_lock lock(recorder_->mutex);
  return recorder_->lines;
}

bool LogCapture::has(std::string_view piece) const {
  const std::scoped_lock lock(recorder_->mutex);
  // Lines are searched one at a time, with their level in front; printed text is not searched.
  for (const auto& line : recorder_->lines) {
    if (contains(line, piece)) return true;
  }
  return false;
}

std::string LogCapture::printed() const {
  const std::scoped_lock lock(recorder_->mutex);
  return recorder_->printed;
}

void LogCapture::clear() {
  const std::scoped_lock lock(recorder_->mutex);
  recorder_->lines.clear();
  recorder_->printed.clear();
}

}  // namespace support
