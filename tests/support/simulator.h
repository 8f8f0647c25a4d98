// tessaline-sim run as a program of its own, for tests of the real console against it: on a free
// loopback port, its standard output (one JSON line for each order request it receives) in a
// file the test reads as it grows.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "support/prelude.h"

namespace support {

class SimulatorProgram {
 public:
  /// Starts `program` and waits until it listens; its standard output and error go to `output`.
  /// Throws when it does not start listening.
  SimulatorProgram(const Path& program, const Path& output,
                   const std::optional<Path>& scenario = std::nullopt);
  SimulatorProgram(const SimulatorProgram&) = delete;
  SimulatorProgram& operator=(const SimulatorProgram&) = delete;
  ~SimulatorProgram();

  int port() const { return port_; }
  /// "127.0.0.1:PORT", for --gateway.
  std::string address() const;
  /// The order requests it has printed so far, one JSON line each.
  std::vector<std::string> requests() const;
  /// Ends it at once; its clients lose the link.
  void stop();

 private:
  bool awaitListening();

  Path output_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace support
