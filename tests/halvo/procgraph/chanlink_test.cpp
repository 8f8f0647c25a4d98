#include "halvo/procgraph/chanlink.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include "base/async.h"
#include "base/error.h"
#include "base/files.h"
#include "support/loop.h"

namespace halvo::procgraph {
namespace {

class PipeTest : public ::testing::Test {
 protected:
  support::TestLoop loop;
  std::shared_ptr<AsyncPIPE> pipe = [this] {
    auto made = std::make_shared<AsyncPIPE>();
    made->setup(loop.executor());
    return made;
  }();
  void writeRaw(std::string_view bytes) {
    base::FileDescriptor(::dup(pipe->writeFd())).writeAll(bytes);
  }
};

TEST_F(PipeTest, CarriesCompactJsonFramesAndRawOnes) {
  loop.run(pipe->writePickle(Value(Record{{"n", List{1, 2}}})));
  loop.run(pipe->writeActual(""));
  loop.run(pipe->writeJSONString("[true]"));
  EXPECT_EQ(loop.run(pipe->readActual()), "{\"n\":[1,2]}");
  EXPECT_EQ(loop.run(pipe->readActual()), "");
  EXPECT_EQ(loop.run(pipe->readPickle()), Value(List{true}));
}

TEST_F(PipeTest, TheEndIsAnErrorAndNotAnEmptyFrame) {
  writeRaw(std::string("\x02\0", 2));
  const auto reading = loop.run([&]() -> Task<std::string> {
    // A read cancelled before its frame is whole takes nothing.
    try {
      co_await withTimeout(1s, pipe->readActual());
    } catch (const TimeoutError&) {
    }
    co_return "";
  });
  (void)reading;
  writeRaw(std::string("\0\0ok", 4));
  EXPECT_EQ(loop.run(pipe->readActual()), "ok");
  writeRaw(std::string("\x03\0\0\0a", 5));
  ::close(pipe->writeFd());
  EXPECT_THROW(loop.run(pipe->readActual()), PipeClosedError);
}

/// Everything the pipe holds, as raw bytes.
std::string drain(const AsyncPIPE& pipe) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe.readFd(), buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, got);
  return bytes;
}

// Both ends take the header's width from their pipe: the length is little-endian in exactly that
// many bytes, and a payload too long for it is refused before a byte goes out.
TEST(PipeHeader, TakesItsWidthFromThePipe) {
  using namespace std::string_literals;
  support::TestLoop loop;
  struct Case {
    std::size_t width;
    std::size_t size;
    std::string header;
  };
  for (const auto& c :
       {Case{4, 3, "\x03\0\0\0"s}, Case{2, 300, "\x2c\x01"s}, Case{2, 65535, "\xff\xff"s},
        Case{1, 0, "\0"s}, Case{8, 256, "\0\x01\0\0\0\0\0\0"s}}) {
    SCOPED_TRACE(c.width);
    AsyncPIPE pipe(c.width);
    pipe.setup(loop.executor());
    EXPECT_EQ(pipe.headerBytes(), c.width);
    const std::string payload(c.size, 'x');
    loop.run(pipe.writeActual(payload));
    EXPECT_EQ(drain(pipe), c.header + payload);
    loop.run(pipe.writeActual(payload));
    EXPECT_EQ(loop.run(pipe.readActual()), payload);
  }
  AsyncPIPE narrow(2);
  narrow.setup(loop.executor());
  EXPECT_THROW(loop.run(narrow.writeActual(std::string(65536, 'x'))), std::overflow_error);
  EXPECT_THROW(loop.run(narrow.writePickle(Value(std::string(65534, 'x')))), std::overflow_error);
  loop.run(narrow.writePickle(Value(1)));
  EXPECT_EQ(drain(narrow), "\x01\x00"s + "1");
  EXPECT_THROW(AsyncPIPE(0), CheckError);
  EXPECT_THROW(AsyncPIPE(9), CheckError);
  const auto wrapped = AsyncPIPE::fromReadFd(::dup(narrow.readFd()), 2);
  EXPECT_EQ(wrapped->headerBytes(), 2u);
}

}  // namespace
}  // namespace halvo::procgraph
