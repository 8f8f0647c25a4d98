// A non-blocking operating-system pipe that carries frames between the processes of a pipeline:
// the payload's length as a little-endian integer of a fixed width (4 bytes unless the pipe is
// made with another), then the payload, compact JSON for an item. Both ends must agree on it.
//
// A pipe holds bare descriptors until `setup` binds it to the loop of the process that uses it,
// so that it can be made before the fork. Reads are served one at a time, in the order asked; a
// read cancelled before its frame is whole takes nothing, and one cancelled midway makes later
// reads fail. A write queues the whole frame at once, so a cancelled writer never cuts one. After
// an end or a failure every waiter is told.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/task.h"
#include "base/value.h"
#include "halvo/prelude.h"

namespace halvo::procgraph {

/// The writing end is gone and everything sent has been read.
struct PipeClosedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class AsyncPIPE {
 public:
  static constexpr std::size_t kDefaultHeaderBytes = 4;

  /// A new pipe, both ends open and non-blocking, whose frames begin with a length of
  /// `headerBytes` bytes, 1 to 8 (CheckError otherwise).
  explicit AsyncPIPE(std::size_t headerBytes = kDefaultHeaderBytes);
  /// Reads from an open descriptor that someone else writes.
  static std::shared_ptr<AsyncPIPE> fromReadFd(int fd,
                                               std::size_t headerBytes = kDefaultHeaderBytes);
  AsyncPIPE(const AsyncPIPE&) = delete;
  AsyncPIPE& operator=(const AsyncPIPE&) = delete;
  ~AsyncPIPE();

  /// Binds the open ends to the caller's loop and, on Linux, grows a pipe that has a write end to
  /// the largest size the system grants. Throws when the system's limit cannot be read.
  void setup(Executor executor);

  Task<std::string> readActual();
  Task<Value> readPickle();
  /// std::overflow_error, before anything is sent, for a payload whose length the header
  /// cannot hold.
  Task<> writeActual(std::string payload);
  Task<> writePickle(const Value& item);
  /// `json` already holds JSON text.
  Task<> writeJSONString(std::string json);

  /// The loop it is bound to; CheckError before setup.
  Executor executor() const;

  /// Closes both ends and fails what waits.
  void close();
  int readFd() const { return readFd_; }
  int writeFd() const { return writeFd_; }
  std::size_t headerBytes() const { return headerBytes_; }

 private:
  AsyncPIPE(int readFd, int writeFd, std::size_t headerBytes);
  struct Bound;
  std::size_t headerBytes_;
  int readFd_ = -1;
  int writeFd_ = -1;
  std::shared_ptr<Bound> bound_;
};

}  // namespace halvo::procgraph
