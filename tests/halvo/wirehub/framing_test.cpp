/*
 * Checks how PickleCxn puts frames, a length header and then the payload, on a stream and takes
 * them off again. The fixture joins a connection to a raw descriptor by a socket pair; a test
 * writes or reads exact bytes there and runs the connection's coroutines on the loop. Small inputs
 * are sent before the read starts, because the socket buffers them. Large ones come from a second
 * thread, since the loop must keep reading while they are written. The time-out tests bring their
 * own loop on the manual clock.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "base/async.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "halvo/wirehub/pickle_cxn.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace halvo::wirehub {
namespace {

using ::testing::HasSubstr;

/// A framed connection on one end of a socket pair; the test speaks raw bytes on the other.
class FramingTest : public ::testing::Test {
 protected:
  std::shared_ptr<PickleCxn> open(CxnOptions options = {}) {
    return open(loop, std::move(options));
  }
  /// On a loop of its own, say one on the manual clock.
  std::shared_ptr<PickleCxn> open(support::TestLoop& on, CxnOptions options) {
    // The two ends get separate owners: the fixture's peer holds one, the adopted stream the
    // other. Each call replaces the peer, so send and received act on the latest connection.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throwErrno("socketpair");
    peer = FileDescriptor(fds[1]);
    auto stream = adoptSocket(on.executor(), fds[0]);
    return std::make_shared<PickleCxn>(stream.reader, stream.writer, "key", std::move(options));
  }
  void send(std::string_view bytes) { peer.writeAll(bytes); }
  void hangUp() { peer.close(); }
  // A single read may return fewer bytes than asked, hence the loop. It stops early at the end of
  // the stream or on an error, and the shorter result then fails the comparison. While the
  // connection stays open it blocks until the count is reached.
  std::string received(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const auto n = ::read(peer.get(), bytes.data() + got, count - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

  support::TestLoop loop{support::RealTime{}};
  FileDescriptor peer;
};

TEST_F(FramingTest, WritesTheLengthLittleEndianBeforeThePayload) {
  const auto cxn = open();
  loop.run(cxn->writeBytes("abc"));
  // The length is given because the header contains NUL bytes, at which a string built from the
  // bare literal would end.
  EXPECT_EQ(received(7), std::string("\x03\0\0\0abc", 7));
  loop.run(cxn->writeBytes(""));
  EXPECT_EQ(received(4), std::string(4, '\0'));
  loop.run(cxn->writeObj(Value(List{1, 2})));
  EXPECT_EQ(received(10), std::string("\x06\0\0\0[1, 2]", 10));
  // The joined and the split write put the same bytes on the wire.
  for (const std::size_t size : {PickleCxn::kJoinLimit, PickleCxn::kJoinLimit + 1}) {
    loop.run(cxn->writeBytes(std::string(size, 'x')));
    EXPECT_EQ(received(4 + size), encodeHeader(size, 4) + std::string(size, 'x'));
  }
  EXPECT_EQ(cxn->preparePickleWithHeader(Value(List{1, 2})), std::string("\x06\0\0\0[1, 2]", 10));
}

TEST_F(FramingTest, RefusesAPayloadTooLongForTheHeaderBeforeWriting) {
  // One header byte can announce 255 bytes at most, so 255 passes and 256 must fail.
  const auto cxn = open({.headerBytes = 1});
  loop.run(cxn->writeBytes(std::string(255, 'y')));
  EXPECT_EQ(received(1), "\xff");
  // Takes the payload off the socket, so that the next bytes seen belong to the next frame.
  received(255);
  EXPECT_THROW(loop.run(cxn->writeBytes(std::string(256, 'y'))), std::overflow_error);
  EXPECT_FALSE(cxn->isWriteLocked());
  loop.run(cxn->writeBytes("z"));
  // The next byte is the header of "z", so nothing of the refused frame was written.
  EXPECT_EQ(received(2), "\x01z");
}

TEST_F(FramingTest, ReadsFramesAndTellsHowTheStreamEnded) {
  struct Case {
    std::string bytes;
    const char* what;
    bool absent;  // readBytes gives nothing rather than throwing
  };
  const std::vector<Case> cases = {
      {"", "between frames", true},
      {std::string("\x05\0", 2), "inside the header", true},
      {std::string("\x05\0\0\0ab", 6), "inside the payload", false},
  };
  for (const auto& [bytes, what, absent] : cases) {
    SCOPED_TRACE(what);
    auto cxn = open();
    // Two complete frames come first, "hi" and an empty one, so the cut is met in the middle of a
    // running stream. The empty frame reads as an empty string, which is distinct from the end of
    // the stream.
    send(std::string("\x02\0\0\0hi\0\0\0\0", 10) + bytes);
    hangUp();
    EXPECT_EQ(loop.run(cxn->readBytes()), "hi");
    EXPECT_EQ(loop.run(cxn->readBytes()), "");
    if (absent) {
      EXPECT_EQ(loop.run(cxn->readBytes()), std::nullopt);
    } else {
      EXPECT_THROW(loop.run(cxn->readBytes()), IncompleteReadError);
    }
    // A new pair with only the cut bytes: readObj throws in all three cases, even where readBytes
    // returns nothing.
    cxn = open();
    send(bytes);
    hangUp();
    EXPECT_THROW(loop.run(cxn->readObj()), IncompleteReadError);
  }
}

TEST_F(FramingTest, AFrameThatIsNotJsonIsConsumedWhole) {
  const auto cxn = open();
  // Three frames of 4, 7 and 6 bytes. An empty payload is not JSON either, so the first two fail,
  // and the third is readable only if each failure consumed its whole frame.
  send(std::string("\0\0\0\0\x03\0\0\0{x}\x02\0\0\0{}", 17));
  EXPECT_THROW(loop.run(cxn->readObj()), JsonError);
  EXPECT_THROW(loop.run(cxn->readObj()), JsonError);
  EXPECT_EQ(loop.run(cxn->readObj()), Value(Record{}));
}

TEST_F(FramingTest, AHugeHeaderAllocatesOnlyWhatArrives) {
  const auto cxn = open();
  // The literal is in two parts because a, b and c are hex digits and would be taken into the last
  // escape.
  send(
      "\xff\xff\xff\xff"
      "abc");
  hangUp();
  try {
    loop.run(cxn->readBytes());
    FAIL() << "read a frame that never came";
  } catch (const IncompleteReadError& failure) {
    EXPECT_EQ(failure.partial, "abc");
    EXPECT_EQ(failure.expected, 0xffffffffu);
  }
}

TEST_F(FramingTest, AWaitingReadHoldsMemoryOnlyForWhatArrived) {
  // Room for a read is made when bytes are there, never for the count asked for: a peer that
  // sends nothing, or a header that announces more than it sends, costs what actually came.
  constexpr std::size_t kSmall = 1024;
  // The payload is two chunks long, far above the small bound, so a buffer sized from the header
  // would be noticed.
  constexpr std::size_t kSize = 2 * PickleCxn::kChunkSize;
  const auto cxn = open();
  const auto& reader = *cxn->reader();
  std::optional<std::string> payload;
  const auto reading = spawn(loop.executor(), [](auto cxn, auto* out) -> Task<> {
    *out = co_await cxn->readBytes();
  }(cxn, &payload));
  loop.runFor(20ms);
  EXPECT_LE(reader.reserved(), kSmall);

  // The header is consumed at once, which leaves only the three payload bytes in the buffer.
  send(encodeHeader(kSize, 4) + "abc");
  loop.runFor(20ms);
  EXPECT_EQ(reader.buffered(), 3u);
  EXPECT_LE(reader.reserved(), kSmall);

  // The duplicate gives the thread a descriptor of its own to close, and the peer stays open.
  std::thread writer(
      [fd = ::dup(peer.get())] { FileDescriptor(fd).writeAll(std::string(kSize - 3, 'm')); });
  loop.run(reading.join());
  writer.join();
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->size(), kSize);
  EXPECT_TRUE(payload->starts_with("abcmmm"));
  // Once read, the connection lets its buffer go.
  EXPECT_LE(reader.reserved(), kSmall);
}

TEST_F(FramingTest, AReadAbandonedInsideAPayloadBreaksEveryLaterRead) {
  support::TestLoop manual;
  const auto cxn = open(manual, {.timeoutBody = 5s});
  send(std::string("\x05\0\0\0ab", 6));
  auto chunks = cxn->readBytesStreaming();
  EXPECT_THROW(manual.run(chunks.next()), TimeoutError);
  // The missing bytes do arrive, but two bytes of the payload were already taken. Later reads
  // refuse to go on, so they cannot mistake the rest of a payload for a header.
  send("cde");
  EXPECT_THROW(manual.run(cxn->readBytes()), FramingLostError);
  EXPECT_THROW(manual.run(cxn->readObj()), FramingLostError);
}

TEST_F(FramingTest, AHeaderTimeoutConsumesNothing) {
  support::TestLoop manual;
  const auto cxn = open(manual, {.timeoutHeader = 5s});
  // Half a header stays in the buffer when the time runs out. The next read joins it with the two
  // bytes sent later to the length 2 and returns "ok", so this time-out does not spoil the
  // connection.
  send(std::string("\x02\0", 2));
  auto chunks = cxn->readBytesStreaming();
  EXPECT_THROW(manual.run(chunks.next()), TimeoutError);
  send(std::string("\0\0ok", 4));
  EXPECT_EQ(manual.run(cxn->readBytes()), "ok");
}

TEST_F(FramingTest, StreamsLargePayloadsInMebibyteChunks) {
  const auto cxn = open();
  constexpr std::size_t kMiB = PickleCxn::kChunkSize;
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunks;
  };
  // An empty payload still gives one empty chunk, and an exact multiple of the chunk size has no
  // empty chunk after it. The total is repeated with each chunk.
  const std::vector<Case> cases = {{0, {0}},
                                   {kMiB - 1, {kMiB - 1}},
                                   {kMiB, {kMiB}},
                                   {kMiB + 1, {kMiB, 1}},
                                   {3 * kMiB + 5, {kMiB, kMiB, kMiB, 5}}};
  for (const auto& [size, expected] : cases) {
    SCOPED_TRACE(size);
    std::thread writer([fd = ::dup(peer.get()), size] {
      FileDescriptor(fd).writeAll(encodeHeader(size, 4) + std::string(size, 'q'));
    });
    std::vector<std::size_t> sizes;
    loop.run([&]() -> Task<> {
      auto chunks = cxn->readBytesStreaming();
      while (auto chunk = co_await chunks.next()) {
        EXPECT_EQ(chunk->total, size);
        sizes.push_back(chunk->bytes.size());
      }
    });
    writer.join();
    EXPECT_EQ(sizes, expected);
  }
  hangUp();
  // Streaming reports a close between frames by an exception, where readBytes returns nothing.
  EXPECT_THROW(loop.run(cxn->readBytesStreaming().next()), ConnectionClosedOK);
}

TEST_F(FramingTest, ReceivesIntoFilesThroughATemporaryFile) {
  support::TempDir dir;
  const auto target = dir / "deep/er/file.bin";
  const std::string payload(PickleCxn::kChunkSize * 2 + 7, 'f');
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct);
    // Both variants start without the parent directories and have to create them.
    std::filesystem::remove_all(dir / "deep");
    const auto cxn = open();
    std::thread writer([&, fd = ::dup(peer.get())] {
      FileDescriptor(fd).writeAll(encodeHeader(payload.size(), 4) + payload +
                                  std::string("\x01\0\0\0n", 5));
    });
    const auto size =
        loop.run(direct ? cxn->readIntoFileSendfile(target) : cxn->readIntoFile(target));
    writer.join();
    EXPECT_EQ(size, payload.size());
    EXPECT_EQ(readFile(target), payload);
    // Nothing past the frame was taken.
    EXPECT_EQ(loop.run(cxn->readBytes()), "n");
    // The target is the only entry, so the temporary file is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
  }
}

TEST_F(FramingTest, AFailedReceptionLeavesTheTargetAndNoTemporaryFile) {
  support::TempDir dir;
  const auto target = dir.write("file.bin", "old");
  {
    support::LogCapture logs;
    const auto cxn = open();
    // The header promises 10 bytes and 3 arrive. The two variants report it differently:
    // readIntoFile logs and returns 0, while the sendfile variant throws and names the 7 bytes
    // still due.
    send(std::string("\x0a\0\0\0abc", 7));
    hangUp();
    EXPECT_EQ(loop.run(cxn->readIntoFile(target)), 0u);
    EXPECT_TRUE(logs.has("Problem writing? totalSize: 0"));
  }
  {
    const auto cxn = open();
    send(std::string("\x0a\0\0\0abc", 7));
    hangUp();
    try {
      loop.run(cxn->readIntoFileSendfile(target));
      FAIL() << "stored a short frame";
    } catch (const std::system_error& failure) {
      EXPECT_THAT(failure.what(), HasSubstr("Got EOF with 7 bytes remaining"));
    }
  }
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(FramingTest, SendsAFileAsOneFrameAfterItsPrefix) {
  support::TempDir dir;
  const auto file = dir.write("send.bin", std::string(100000, 's'));
  const auto cxn = open();
  loop.run([&]() -> Task<> {
    // A record written meanwhile waits for the whole file frame.
    auto object = spawn(loop.executor(), cxn->writeObj(Value(List{1})));
    co_await cxn->writeFromFile(file, "PRE");
    co_await object.join();
  });
  // The prefix is part of the payload, so the header counts 100000 bytes of file and 3 of prefix.
  EXPECT_EQ(received(4 + 100003), encodeHeader(100003, 4) + "PRE" + std::string(100000, 's'));
  EXPECT_EQ(received(7), std::string("\x03\0\0\0[1]", 7));
  const auto empty = dir.write("empty.bin", "");
  loop.run(cxn->writeFromFile(empty));
  EXPECT_EQ(received(4), std::string(4, '\0'));
}

TEST_F(FramingTest, SendsARangeOfAFileAndRefusesOneThatEndsEarly) {
  support::TempDir dir;
  const auto file = dir.write("range.bin", "0123456789");
  const auto fd = FileDescriptor::open(file, O_RDONLY);
  const auto cxn = open();
  // The end is exclusive and no header is sent: 2 to 6 gives the four bytes "2345".
  loop.run(cxn->writeFromSendfileRange(fd.get(), 2, 6));
  EXPECT_EQ(received(4), "2345");
  // The file ends at 10, so a range up to 12 cannot be filled.
  EXPECT_THROW(loop.run(cxn->writeFromSendfileRange(fd.get(), 8, 12)), std::system_error);
  EXPECT_EQ(loop.run(cxn->writeFromSendfile(fd.get(), 0)), 10u);
}

// The fixture's key is the word "key" itself, so the description may not contain that word even as
// the name of a field.
TEST_F(FramingTest, PrintsItsFieldsButNeverTheKey) {
  const auto cxn = open();
  EXPECT_THAT(cxn->describe(), HasSubstr("headerBytes=4"));
  EXPECT_THAT(cxn->describe(), ::testing::Not(HasSubstr("key")));
}

}  // namespace
}  // namespace halvo::wirehub
