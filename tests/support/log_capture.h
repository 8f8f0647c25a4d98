// Catches what the code under test logs and prints.
#pragma once

#include <memory>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "support/prelude.h"

namespace support {

/// Replaces the log's sink and level for as long as it lives.
class LogCapture {
 public:
  explicit LogCapture(log::Level level = log::Level::info);
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture();

  /// Each entry as "LEVEL message".
  Words lines() const;
  /// Whether some line holds `piece`.
  bool has(std::string_view piece) const;
  /// The plain output.
  std::string printed() const;
  void clear();

 private:
  struct Recorder;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<log::Sink> previousSink_;
  log::Level previousLevel_;
};

}  // namespace support
