/*
 * Carries length-framed payloads and files over one stream, after a handshake in which each end
 * proves its key with an HMAC over the other's challenge. A frame is a header of headerBytes bytes
 * giving the payload size, then the payload. Reads that take a payload check framingLost_, raise
 * it once the header is known and lower it when the payload is in, so an interrupted read blocks
 * later ones. Frame writes hold writeLock_ until drained. writeFromSendfile and
 * writeFromSendfileRange take no lock and send bare file bytes, so their callers must send the
 * header and keep other writers away.
 */
#include "halvo/wirehub/pickle_cxn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#elif defined(__APPLE__)
#include <sys/socket.h>
#include <sys/uio.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/async.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "halvo/wirehub/ulid.h"

namespace halvo::wirehub {

namespace {

/// Sends up to `count` bytes of `in` from `*offset` to `out`, moving `*offset` on. -1 and errno
/// on failure, 0 at the end of the file.
long sendFileSome(int out, int in, std::uint64_t* offset, std::uint64_t count) {
#if defined(__linux__)
  // The offset is passed explicitly, so the descriptor's own file position is neither used nor
  // moved.
  auto position = static_cast<off_t>(*offset);
  const auto sent = ::sendfile(out, in, &position, count);
  if (sent > 0) *offset = static_cast<std::uint64_t>(position);
  return sent;
#elif defined(__APPLE__)
  auto length = static_cast<off_t>(count);
  const auto result = ::sendfile(in, out, static_cast<off_t>(*offset), &length, nullptr, 0);
  // A call can be cut short after sending part of the data. That part is reported as progress, and
  // only a call that moved nothing counts as a failure; otherwise the sent bytes would go out
  // twice.
  if (result != 0 && length == 0) return -1;
  *offset += static_cast<std::uint64_t>(length);
  return static_cast<long>(length);
#else
  errno = ENOSYS;
  return -1;
#endif
}

// These codes mean "try again": callers wait for the socket and repeat the call, and throw on any
// other code.
bool wouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK || code == EINTR; }

std::system_error errnoError(std::string_view action) {
  return std::system_error(errno, std::generic_category(), std::string(action));
}

void createParent(const Path& target) {
  const auto parent = target.parent_path();
  // A bare name such as "data.bin" has an empty parent, and then there is nothing to create.
  if (!parent.empty()) std::filesystem::create_directories(parent);
}

// The temporary file shares the target's directory, so the final rename stays within one file
// system and swaps the file in as a whole. The fresh ULID keeps two receives for the same target
// from writing into one file.
Path temporaryBeside(const Path& target) { return Path(target.string() + "." + newUlid()); }

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may accept fewer bytes than offered, so the view shrinks by what was taken and the
    // loop offers the rest.
    const auto wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      throw errnoError("writing a received file");
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

/// The source ended with `remaining` bytes of a frame still to come.
struct IncompleteTransferError : std::system_error {
  // Serves both directions: when receiving, the source is the socket; when sending, it is the
  // local file that turned out shorter than announced.
  explicit IncompleteTransferError(std::uint64_t remaining)
      : std::system_error(
            std::make_error_code(std::errc::io_error),
            fmt::format("Incomplete write? Got EOF with {} bytes remaining", remaining)),
        remaining(remaining) {}
  std::uint64_t remaining;
};

}  // namespace

// writerfd_ is read from the member writer_, since the parameter has already been moved from; this
// relies on writer_ being declared before writerfd_.
PickleCxn::PickleCxn(std::shared_ptr<StreamReader> reader, std::shared_ptr<StreamWriter> writer,
                     std::string authKey, CxnOptions options)
    : reader_(std::move(reader)),
      writer_(std::move(writer)),
      authKey_(std::move(authKey)),
      writerfd_(writer_->fd()),
      options_(std::move(options)) {
  require(options_.headerBytes >= 1 && options_.headerBytes <= 8,
          "a frame header is 1 to 8 bytes wide");
}

// ----- handshake

Task<> PickleCxn::challengeSend(Side side) {
  // Holds the connection while the coroutine is suspended, even if the caller lets go of its
  // pointer. The other coroutines here that take `self` do so for the same reason, which is why a
  // PickleCxn must be owned by a shared_ptr.
  const auto self = shared_from_this();
  std::string random;
  if (side == Side::accepting) {
    // Our challenges carry their own HMAC, so that challengeReply can refuse to answer one that a
    // peer without the key copied from another connection to us.
    random = randomBytes(RANDBYTES_LEN / 2);
    random += hmacBlake2b(authKey_, random);
  } else {
    random = randomBytes(RANDBYTES_LEN);
  }
  writer_->write(std::string(CHALLENGE) + random);
  co_await writer_->drain();
  // The HMAC covers the whole challenge as sent, including the tag an accepting end appended to
  // it.
  const auto expected = hmacBlake2b(authKey_, random);
  const auto answer = co_await reader_->readExactly(CHALLENGE_REPLY_LEN);
  // A comparison in constant time does not reveal through its duration how many leading bytes
  // matched.
  if (equalsInConstantTime(answer, expected)) {
    writer_->write(std::string(WELCOME));
    co_await writer_->drain();
    co_return;
  }
  writer_->write(std::string(FAILURE));
  co_await writer_->drain();
  throw AuthenticationError("digest received didn't verify?");
}

Task<> PickleCxn::challengeReply(Side side) {
  const auto self = shared_from_this();
  const auto message = co_await reader_->readExactly(CHALLENGE_SEND_LEN);
  if (!message.starts_with(CHALLENGE)) throw CheckError("message = " + printableBytes(message));
  const std::string_view challenge = std::string_view(message).substr(CHALLENGE.size());
  if (side == Side::accepting) {
    const auto half = RANDBYTES_LEN / 2;
    // Recomputes the tag that challengeSend puts on an accepting end's challenges. A connecting
    // end sends plain random bytes there, which match only by a negligible chance.
    if (equalsInConstantTime(challenge.substr(half),
                             hmacBlake2b(authKey_, challenge.substr(0, half)))) {
      close();
      throw AuthenticationError("refused to answer a challenge of our own making");
    }
  }
  writer_->write(hmacBlake2b(authKey_, challenge));
  co_await writer_->drain();
  const auto verdict = co_await reader_->readExactly(WELCOME.size());
  if (verdict != WELCOME) throw AuthenticationError("digest sent was rejected");
}

// ----- whole frames

void PickleCxn::requireAligned() const {
  if (framingLost_) throw FramingLostError();
}

Task<std::uint64_t> PickleCxn::getHeaderSize() {
  requireAligned();
  // framingLost_ stays as it is here, so the caller must consume exactly this many payload bytes
  // before the next frame is read.
  co_return decodeHeader(co_await reader_->readExactly(options_.headerBytes));
}

Task<> PickleCxn::writeFrame(std::string header, std::string payload) {
  const auto self = shared_from_this();
  const auto guard = co_await writeLock_.acquire();
  // A payload of up to 16384 bytes is copied behind its header and goes out in one write. From
  // 16385 on, the copy is avoided and header and payload are written separately, still under the
  // same lock.
  if (payload.size() <= kJoinLimit) {
    header += payload;
    writer_->write(std::move(header));
  } else {
    writer_->write(std::move(header));
    writer_->write(std::move(payload));
  }
  co_await writer_->drain();
}

Task<> PickleCxn::writeEncodedBytes(std::string frames) {
  const auto self = shared_from_this();
  const auto guard = co_await writeLock_.acquire();
  // The text must consist of complete frames, since no header is added here; several can be joined
  // and sent under one hold of the lock.
  writer_->write(std::move(frames));
  co_await writer_->drain();
}

Task<> PickleCxn::tryWriteBytes(std::string bytes) {
  if (isWriteLocked()) return yield();
  return writeBytes(std::move(bytes));
}

Task<> PickleCxn::writeBytes(std::string bytes) {
  // The size is taken before `bytes` is moved into writeFrame.
  auto header = encodeHeader(bytes.size(), options_.headerBytes);
  return writeFrame(std::move(header), std::move(bytes));
}

Task<std::optional<std::string>> PickleCxn::readBytes() {
  const auto self = shared_from_this();
  requireAligned();
  std::string header;
  try {
    header = co_await reader_->readExactly(options_.headerBytes);
  } catch (const IncompleteReadError&) {
    // Only a stream that ends within the header gives nothing; one that ends within the payload
    // throws from the read below and leaves framingLost_ set.
    co_return std::nullopt;
  }
  const auto size = decodeHeader(header);
  // Raised before the await, so that a cancellation or error during it leaves the mark behind. An
  // empty payload has no bytes to lose, so the stream stays aligned.
  framingLost_ = size > 0;
  auto payload = co_await reader_->readExactly(size);
  framingLost_ = false;
  co_return payload;
}

std::string PickleCxn::preparePickleWithHeader(const Value& object) const {
  auto payload = options_.codec.dumps(object);
  return encodeHeader(payload.size(), options_.headerBytes) + payload;
}

Task<> PickleCxn::writeObj(Value object) {
  // This is no coroutine: the object is encoded during the call itself, so an encoding error is
  // thrown there, before the lock is asked for or a byte is written.
  auto payload = options_.codec.dumps(object);
  auto header = encodeHeader(payload.size(), options_.headerBytes);
  return writeFrame(std::move(header), std::move(payload));
}

Task<Value> PickleCxn::readObj() {
  const auto self = shared_from_this();
  requireAligned();
  const auto size = decodeHeader(co_await reader_->readExactly(options_.headerBytes));
  framingLost_ = size > 0;
  const auto payload = co_await reader_->readExactly(size);
  // Lowered before decoding: a payload that fails to decode has still been read completely, and
  // the next frame can follow.
  framingLost_ = false;
  co_return options_.codec.loads(payload);
}

// ----- streaming

Task<std::optional<FrameChunks::Chunk>> FrameChunks::next() {
  auto& cxn = *cxn_;
  if (done_) co_return std::nullopt;
  // total_ stays unset until a whole header has been decoded, so a call whose header read failed
  // or timed out can be repeated.
  if (!total_) {
    cxn.requireAligned();
    std::string header;
    try {
      header =
          co_await cxn.reader_->readExactly(cxn.options_.headerBytes, cxn.options_.timeoutHeader);
    } catch (const IncompleteReadError&) {
      if (cxn.reader_->atEof()) throw ConnectionClosedOK();
      throw;
    }
    total_ = decodeHeader(header);
    if (*total_ == 0) {
      done_ = true;
      // An empty frame gives one chunk with total 0 before the end, which lets the caller tell it
      // from having no frame.
      co_return Chunk{0, {}};
    }
    cxn.framingLost_ = true;
  }
  // A frame of 2,621,440 bytes comes as chunks of 1,048,576, 1,048,576 and 524,288 bytes, each
  // with the full total beside it.
  const auto want = std::min<std::uint64_t>(*total_ - received_, PickleCxn::kChunkSize);
  auto bytes = co_await cxn.reader_->readExactly(want, cxn.options_.timeoutBody);
  received_ += bytes.size();
  if (received_ == *total_) {
    done_ = true;
    cxn.framingLost_ = false;
  }
  co_return Chunk{*total_, std::move(bytes)};
}

// ----- files in

Task<std::uint64_t> PickleCxn::readIntoFile(Path target) {
  const auto self = shared_from_this();
  std::uint64_t totalSize = 0;
  const auto tempFile = temporaryBeside(target);
  std::exception_ptr failure;
  try {
    createParent(target);
    {
      // The inner block closes the file before it is renamed or removed.
      auto file = FileDescriptor::open(tempFile, O_WRONLY | O_CREAT | O_TRUNC);
      auto chunks = readBytesStreaming();
      while (auto chunk = co_await chunks.next()) {
        writeAll(file.get(), chunk->bytes);
        totalSize += chunk->bytes.size();
      }
    }
    // An empty frame drops the temporary file, and a file already at the target stays unchanged.
    if (totalSize > 0) {
      std::filesystem::rename(tempFile, target);
    } else {
      std::filesystem::remove(tempFile);
    }
    co_return totalSize;
  } catch (...) {
    failure = std::current_exception();
  }
  std::error_code ignored;
  // The error code overload keeps a failed removal from hiding the failure that led here.
  std::filesystem::remove(tempFile, ignored);
  if (isCancellation(failure)) std::rethrow_exception(failure);
  log::error("Problem writing? totalSize: {} tmpFile: {}: {}", totalSize, tempFile.string(),
             messageOf(failure));
  co_return 0;
}

Task<std::uint64_t> PickleCxn::readIntoFileSendfile(Path target) {
  const auto self = shared_from_this();
  requireAligned();
  const auto dataSize = decodeHeader(co_await reader_->readExactly(options_.headerBytes));
  if (dataSize == 0) co_return 0;
  // Set before the directory and file are made: if either step fails, the payload is still unread
  // in the stream.
  framingLost_ = true;
  createParent(target);
  const auto tempFile = temporaryBeside(target);
  std::exception_ptr failure;
  try {
    {
      auto file = FileDescriptor::open(tempFile, O_WRONLY | O_CREAT | O_TRUNC);
      auto remaining = dataSize;
      // Bytes the reader has already buffered come before anything still in the socket, so they
      // must be written to the file first.
      const auto [bufferSize, bufferBytes] = reader_->flushBufferUpTo(remaining);
      if (bufferSize > 0) {
        writeAll(file.get(), *bufferBytes);
        remaining -= bufferSize;
      }
      require(writerfd_ > 0, "the connection has no socket");
      // Past the buffered bytes this is the socket's only reader, and it takes no byte of the
      // next frame. The buffer grows to what has arrived, up to a chunk.
      std::string buffer;
      while (remaining > 0) {
        // Asks for what has arrived, but at least 1 byte and at most the smaller of the rest and 1
        // MiB. With 5000 bytes waiting and 300 remaining, room is 300; with none waiting it is 1,
        // because a read of 0 bytes would return 0 and look like the end of the stream.
        const auto room = std::clamp<std::uint64_t>(reader_->waiting(), 1,
                                                    std::min<std::uint64_t>(remaining, kChunkSize));
        if (buffer.size() < room) buffer.resize(room);
        const auto got = ::read(writerfd_, buffer.data(), room);
        if (got < 0) {
          if (!wouldBlock(errno)) throw errnoError("receiving a file");
          co_await reader_->waitReadable();
          continue;
        }
        if (got == 0) throw IncompleteTransferError(remaining);
        writeAll(file.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        remaining -= static_cast<std::uint64_t>(got);
      }
    }
    std::filesystem::rename(tempFile, target);
    framingLost_ = false;
    co_return dataSize;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  std::error_code ignored;
  std::filesystem::remove(tempFile, ignored);
  std::rethrow_exception(failure);
}

// ----- files out

Task<std::uint64_t> PickleCxn::sendExactly(int filefd, std::uint64_t offset, std::uint64_t count) {
  const auto self = shared_from_this();
  std::uint64_t sent = 0;
  while (sent < count) {
    // sendFileSome advances `offset` itself, so the next round continues where this one stopped.
    const auto moved = sendFileSome(writerfd_, filefd, &offset, count - sent);
    if (moved < 0) {
      if (!wouldBlock(errno)) throw errnoError("sending a file");
      co_await writer_->waitWritable();
      continue;
    }
    // The file ended early. The short count is returned, not thrown: writeFromFile turns it into
    // an error, while writeFromSendfile passes it to its caller.
    if (moved == 0) break;
    sent += static_cast<std::uint64_t>(moved);
  }
  co_return sent;
}

Task<std::uint64_t> PickleCxn::writeFromSendfile(int filefd, std::uint64_t totalSize) {
  const auto self = shared_from_this();
  std::uint64_t count = totalSize;
  if (count == 0) {
    struct stat status{};
    if (::fstat(filefd, &status) != 0) throw errnoError("reading a file's size");
    count = static_cast<std::uint64_t>(status.st_size);
  }
  try {
    co_return co_await sendExactly(filefd, 0, count);
  } catch (const std::exception& failure) {
    log::error("Other error? {}", failure.what());
    throw;
  }
}

Task<> PickleCxn::writeFromSendfileRange(int filefd, std::uint64_t start, std::uint64_t end) {
  const auto self = shared_from_this();
  log::debug("Sending sendfile: {} {} {}", filefd, start, end);
  require(writerfd_ > 0, "the connection has no socket");
  // The end is exclusive: 100 to 250 sends 150 bytes. An end at or before the start sends nothing,
  // where a plain unsigned subtraction would wrap to a huge count.
  auto remaining = end > start ? end - start : 0;
  while (remaining > 0) {
    const auto sent = sendFileSome(writerfd_, filefd, &start, remaining);
    if (sent < 0) {
      if (!wouldBlock(errno)) throw errnoError("sending a file");
      co_await writer_->waitWritable();
      continue;
    }
    log::debug("OS sendfile returned: {}", sent);
    if (sent == 0) throw IncompleteTransferError(remaining);
    remaining -= static_cast<std::uint64_t>(sent);
    if (remaining > 0) {
      log::warning("Didn't send complete file? Sent {} out of {} bytes", start, end);
    }
  }
}

Task<> PickleCxn::writeFromFile(Path filepath, std::string prefix) {
  const auto self = shared_from_this();
  const auto filesize = static_cast<std::uint64_t>(std::filesystem::file_size(filepath));
  // The header counts prefix and file together: a 10-byte prefix and a 100-byte file announce 110.
  auto header = encodeHeader(filesize + prefix.size(), options_.headerBytes);
  // Opened before the lock and the header, so a file that cannot be opened throws with nothing
  // sent and the connection still usable.
  const auto file = FileDescriptor::open(filepath, O_RDONLY);
  const auto guard = co_await writeLock_.acquire();
  std::exception_ptr failure;
  try {
    writer_->write(header + prefix);
    // sendExactly writes straight to the socket, past the writer, so the header and prefix must be
    // drained first to stay ahead of the file's bytes.
    co_await writer_->drain();
    std::uint64_t sent = 0;
    if (VM_HAS_SENDFILE) {
      try {
        sent = co_await sendExactly(file.get(), 0, filesize);
      } catch (const std::exception& error) {
        log::error("Other error? {}", error.what());
        throw;
      }
    } else {
      std::string buffer(std::min<std::uint64_t>(filesize, kChunkSize), '\0');
      while (sent < filesize) {
        // Reading at offset `sent` leaves the descriptor's position alone; the drain after each
        // piece keeps a large file from piling up in the writer.
        const auto got = ::pread(file.get(), buffer.data(),
                                 std::min<std::uint64_t>(filesize - sent, buffer.size()),
                                 static_cast<off_t>(sent));
        if (got < 0) throw errnoError("reading a file to send");
        if (got == 0) break;
        writer_->write(buffer.substr(0, static_cast<std::size_t>(got)));
        co_await writer_->drain();
        sent += static_cast<std::uint64_t>(got);
      }
    }
    if (sent < filesize) throw IncompleteTransferError(filesize - sent);
    co_return;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // The peer holds a header that promises bytes that will never come.
  close();
  // The write lock is still held up to here, so no other task's frame slips in between the broken
  // one and the close.
  std::rethrow_exception(failure);
}

// ----- the rest

void PickleCxn::close() { writer_->close(); }

std::string PickleCxn::describe() const {
  // Shows an unset time limit as None and a set one in seconds.
  const auto seconds = [](const std::optional<Duration>& span) {
    return span ? fmt::format("{}", toSeconds(*span)) : std::string("None");
  };
  return fmt::format(
      "PickleCxn(writerfd={}, headerBytes={}, timeoutHeader={}, timeoutBody={}, writeLocked={})",
      writerfd_, options_.headerBytes, seconds(options_.timeoutHeader),
      seconds(options_.timeoutBody), isWriteLocked() ? "True" : "False");
}

}  // namespace halvo::wirehub
