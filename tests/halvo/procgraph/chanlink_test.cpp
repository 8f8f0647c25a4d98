#include "halvo/procgraph/chanlink.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include "base/async.h"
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

}  // namespace
}  // namespace halvo::procgraph
