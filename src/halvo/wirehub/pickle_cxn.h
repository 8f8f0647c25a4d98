// One framed connection: length-framed JSON objects and byte frames over a stream, after the
// mutual challenge-response handshake that proves both ends hold the same key.
//
// Writes hold the connection's write lock from the first byte of a frame to the drain after its
// last, so frames of different tasks never interleave; they go in the order the tasks asked.
// One task at a time reads. A read that stops inside a payload (cancelled, timed out, failed)
// leaves the stream inside a frame, so every later frame read throws FramingLostError; a read
// abandoned while waiting for its header consumes nothing.
//
// The connection is held by shared_ptr; its socket closes when the last holder lets go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/files.h"
#include "base/sync.h"
#include "base/task.h"
#include "base/value.h"
#include "halvo/prelude.h"
#include "halvo/wirehub/protocol.h"
#include "halvo/wirehub/stream.h"

namespace halvo::wirehub {

struct CxnOptions {
  std::size_t headerBytes = 4;
  /// Bound on the header of a streaming read; none waits for ever.
  std::optional<Duration> timeoutHeader;
  /// Bound on each chunk of a streaming read.
  std::optional<Duration> timeoutBody = std::chrono::seconds(5);
  Codec codec = Codec::standard();
};

/// Which end of the handshake a connection is: the one that connected, or the one that accepted.
enum class Side { connecting, accepting };

class PickleCxn;

/// The payload of one frame, a chunk at a time: chunks of 1 MiB, or the whole of a smaller one.
class FrameChunks {
 public:
  struct Chunk {
    std::uint64_t total = 0;
    std::string bytes;
  };

  explicit FrameChunks(std::shared_ptr<PickleCxn> cxn) : cxn_(std::move(cxn)) {}

  /// The next chunk, or nothing after the last. The first call reads the header and throws
  /// ConnectionClosedOK when the stream ended before it.
  Task<std::optional<Chunk>> next();

 private:
  std::shared_ptr<PickleCxn> cxn_;
  std::optional<std::uint64_t> total_;
  std::uint64_t received_ = 0;
  bool done_ = false;
};

class PickleCxn : public std::enable_shared_from_this<PickleCxn> {
 public:
  static constexpr std::size_t kJoinLimit = 16384;
  static constexpr std::size_t kChunkSize = std::size_t{1024} * 1024;

  /// `authKey` is kept as bytes and never shown. headerBytes must be 1 to 8.
  PickleCxn(std::shared_ptr<StreamReader> reader, std::shared_ptr<StreamWriter> writer,
            std::string authKey, CxnOptions options = {});
  PickleCxn(const PickleCxn&) = delete;
  PickleCxn& operator=(const PickleCxn&) = delete;

  /// Challenges the peer and judges its answer; throws AuthenticationError when it does not
  /// verify, after telling the peer so.
  Task<> challengeSend(Side side);
  /// Answers the peer's challenge and learns the verdict; throws AuthenticationError when
  /// rejected. The accepting end closes, unanswered, a connection that hands back a challenge
  /// of its own making.
  Task<> challengeReply(Side side);

  bool isWriteLocked() const { return writeLock_.locked(); }
  /// Reads one length header and leaves the payload to the caller.
  Task<std::uint64_t> getHeaderSize();

  /// Writes whole frames made by preparePickleWithHeader, under the lock.
  Task<> writeEncodedBytes(std::string frames);
  /// The write of `bytes` as writeBytes does it, or, while the lock is held, a pause that drops
  /// the frame. Decided at the call.
  Task<> tryWriteBytes(std::string bytes);
  Task<> writeBytes(std::string bytes);
  /// One payload; nothing when the stream ended before a whole header.
  Task<std::optional<std::string>> readBytes();

  FrameChunks readBytesStreaming() { return FrameChunks(shared_from_this()); }
  /// Stores one frame at `target` through a temporary file beside it. Gives its size, or 0 for an
  /// empty frame or a failure, which is logged; a cancellation is passed on.
  Task<std::uint64_t> readIntoFile(Path target);
  /// The same, moving the payload from the socket to the file directly; failures are thrown.
  Task<std::uint64_t> readIntoFileSendfile(Path target);

  /// Sends the file from its first byte by file sending, without header or lock: up to
  /// `totalSize`, or to its end when that is 0. Gives the count sent.
  Task<std::uint64_t> writeFromSendfile(int filefd, std::uint64_t totalSize = 0);
  /// Sends bytes `start` to `end` of the file; throws when it ends first.
  Task<> writeFromSendfileRange(int filefd, std::uint64_t start, std::uint64_t end);
  /// Sends `prefix` and the file as one frame of the size the file had at the start. When the
  /// file ends early or the send fails after the header, the connection is closed.
  Task<> writeFromFile(Path filepath, std::string prefix = {});

  std::string preparePickleWithHeader(const Value& object) const;
  Task<> writeObj(Value object);
  Task<Value> readObj();

  /// Closes the socket; pending output is dropped.
  void close();
  bool atEof() const { return reader_->atEof(); }

  const std::shared_ptr<StreamReader>& reader() const { return reader_; }
  const std::shared_ptr<StreamWriter>& writer() const { return writer_; }
  const std::string& authKey() const { return authKey_; }
  std::size_t headerBytes() const { return options_.headerBytes; }
  const CxnOptions& options() const { return options_; }
  CxnOptions& options() { return options_; }
  int writerfd() const { return writerfd_; }

  /// Its fields but the key.
  std::string describe() const;

 private:
  friend class FrameChunks;

  void requireAligned() const;
  Task<> writeFrame(std::string header, std::string payload);
  Task<std::uint64_t> sendExactly(int filefd, std::uint64_t offset, std::uint64_t count);

  std::shared_ptr<StreamReader> reader_;
  std::shared_ptr<StreamWriter> writer_;
  std::string authKey_;
  int writerfd_ = -1;
  CxnOptions options_;
  Lock writeLock_;
  bool framingLost_ = false;
};

}  // namespace halvo::wirehub
