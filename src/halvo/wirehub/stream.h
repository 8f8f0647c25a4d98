// Byte streams over a connected TCP or Unix-domain socket, split into the reading half and the
// writing half that a framed connection is built on.
//
// The reader pulls from the socket only when asked, so bytes it has not been asked for stay in
// the kernel; the writer hands bytes to the socket at once and keeps what the socket would not
// take, in order, until it can. Both halves share one socket, which closes when the last holder
// of either half lets go. They live on the loop that made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/task.h"
#include "halvo/prelude.h"

namespace halvo::wirehub {

/// The stream ended before an exact read had all its bytes.
struct IncompleteReadError : std::runtime_error {
  IncompleteReadError(std::string partial, std::size_t expected);
  /// The bytes that did arrive; they are consumed.
  std::string partial;
  std::size_t expected;
};

namespace detail {
struct SocketCore;
}

class StreamReader {
 public:
  explicit StreamReader(std::shared_ptr<detail::SocketCore> core) : core_(std::move(core)) {}

  /// Exactly `count` bytes. Abandoned (cancelled, timed out) before they are all there, it
  /// consumes nothing: what arrived stays buffered for the next read. Memory is taken only once
  /// bytes arrive and written only with them; the room set aside for the rest of the count is at
  /// most 1 MiB. Throws IncompleteReadError at the end.
  Task<std::string> readExactly(std::size_t count);
  /// The same, bounded by `limit` when one is given; throws base::TimeoutError.
  Task<std::string> readExactly(std::size_t count, std::optional<Duration> limit);

  /// True once the peer ended the stream and every byte of it has been read.
  bool atEof() const;
  /// Takes at most `size` bytes out of what is already buffered, without waiting: the count
  /// taken, and the bytes, which are absent when nothing was buffered.
  std::pair<std::size_t, std::optional<std::string>> flushBufferUpTo(std::size_t size);
  std::size_t buffered() const;
  /// The memory the buffer holds: the bytes buffered, with room for a read under way.
  std::size_t reserved() const;
  /// Bytes that arrived and wait in the kernel, not yet buffered.
  std::size_t waiting() const;

  /// The socket, for a caller that reads it directly after taking the buffered bytes.
  int fd() const;
  /// Waits until the socket has something to read, or has ended.
  Task<> waitReadable();

 private:
  std::shared_ptr<detail::SocketCore> core_;
};

class StreamWriter {
 public:
  explicit StreamWriter(std::shared_ptr<detail::SocketCore> core) : core_(std::move(core)) {}

  /// Takes all of `bytes` at once, without waiting; what the socket does not take now is sent
  /// in the background, in order. After a failure of the stream it drops them: drain() throws.
  void write(std::string bytes);
  /// Waits until everything written is on the socket. Throws the stream's failure. A cancelled
  /// drain leaves the bytes to go out whole.
  Task<> drain();

  int fd() const;
  /// Waits until the socket takes more, for a caller that writes it directly.
  Task<> waitWritable();
  /// Closes the socket for both halves; pending output is dropped.
  void close();
  bool isClosed() const;

 private:
  std::shared_ptr<detail::SocketCore> core_;
};

struct Stream {
  std::shared_ptr<StreamReader> reader;
  std::shared_ptr<StreamWriter> writer;
};

/// Takes over a connected stream socket, on the caller's loop.
Stream adoptSocket(Executor executor, int fd);

Task<Stream> openTcpStream(std::string host, std::uint16_t port);
Task<Stream> openUnixStream(std::string path);

/// A write to a socket whose peer is gone fails with EPIPE rather than ending the process.
void ignoreBrokenPipes();

}  // namespace halvo::wirehub
