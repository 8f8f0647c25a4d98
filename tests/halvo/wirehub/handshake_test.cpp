#include <boost/asio/local/stream_protocol.hpp>
#include <gmock/gmock.h>

#include "base/async.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/files.h"
#include "base/sync.h"
#include "halvo/wirehub/clients.h"
#include "halvo/wirehub/servers.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/peers.h"
#include "support/sandbox.h"

namespace halvo::wirehub {
namespace {

using support::connectTo;
using support::hungUp;
using ::testing::HasSubstr;

/// A TCP server on loopback whose callback echoes each object back, once with a field added.
class HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<ServerTCP>(
        [this](std::shared_ptr<PickleCxn> cxn) -> Task<> {
          ++accepted;
          const auto obj = co_await cxn->readObj();
          co_await cxn->writeObj(Value(Record{{"echo", obj}}));
          held.push_back(cxn);
        },
        "127.0.0.1", 0, "sesame");
    loop.run(server->listen());
  }

  ClientTCP client(std::optional<std::string> key) {
    ClientTCP client;
    client.host = "127.0.0.1";
    client.port = server->port();
    client.authKey = std::move(key);
    return client;
  }

  /// A raw connection to the server, for a peer that breaks the rules.
  Stream raw() { return loop.run(openTcpStream("127.0.0.1", server->port())); }

  support::TestLoop loop{support::RealTime{}};
  support::LogCapture logs{log::Level::warning};
  int accepted = 0;
  std::vector<std::shared_ptr<PickleCxn>> held;
  std::unique_ptr<ServerTCP> server;
};

TEST_F(HandshakeTest, PeersWithOneKeyExchangeObjects) {
  auto ours = client("sesame");
  loop.run(ours.connect());
  EXPECT_FALSE(ours.closed());
  loop.run(ours.writeObj(Value(List{"héllo", 2})));
  EXPECT_EQ(loop.run(ours.cxn->readObj()), Value(Record{{"echo", List{"héllo", 2}}}));
  EXPECT_EQ(accepted, 1);
}

TEST_F(HandshakeTest, AWrongKeyFailsBothEnds) {
  auto ours = client("open");
  try {
    loop.run(ours.connect());
    FAIL() << "a wrong key got in";
  } catch (const AuthenticationError& failure) {
    EXPECT_STREQ(failure.what(), "digest received didn't verify?");
  }
  loop.runFor(20ms);
  EXPECT_EQ(accepted, 0);
  EXPECT_TRUE(logs.has("digest sent was rejected"));
}

TEST_F(HandshakeTest, ThePrefixAndTheKeyAreRequired) {
  EXPECT_THROW(ServerTCP(nullptr, "127.0.0.1", 0, ""), CheckError);
  EXPECT_THROW(loop.run(client(std::nullopt).connect()), CheckError);
  // An empty key on the client is a key, and the wrong one here.
  EXPECT_THROW(loop.run(client("").connect()), AuthenticationError);

  const auto stream = raw();
  stream.writer->write("#CHALLENGX#" + std::string(RANDBYTES_LEN, 'r'));
  EXPECT_THROW(loop.run(stream.reader->readExactly(1)), IncompleteReadError);
  EXPECT_TRUE(logs.has("message = b'#CHALLENGX#rrr"));
}

TEST_F(HandshakeTest, AChallengeCopiedBackToTheServerIsNotAnswered) {
  // Without the key, get past the first half on one connection, then ask the server on a second
  // connection to answer its own challenge.
  const auto first = raw();
  first.writer->write(std::string(CHALLENGE) + randomBytes(RANDBYTES_LEN));
  loop.run(first.reader->readExactly(CHALLENGE_REPLY_LEN));
  first.writer->write(std::string(WELCOME));
  const auto challenge = loop.run(first.reader->readExactly(CHALLENGE_SEND_LEN));

  const auto second = raw();
  second.writer->write(challenge);
  EXPECT_THROW(loop.run(second.reader->readExactly(CHALLENGE_REPLY_LEN)), IncompleteReadError);
  EXPECT_EQ(accepted, 0);
}

TEST_F(HandshakeTest, ASilentPeerDelaysNobody) {
  const auto silent = raw();
  auto ours = client("sesame");
  loop.run(ours.connect());
  loop.run(ours.writeBytes("{}"));
  EXPECT_EQ(loop.run(ours.cxn->readObj()), Value(Record{{"echo", Record{}}}));
}

TEST_F(HandshakeTest, OutOfDescriptorsTheLongestWaitingPeerMakesRoom) {
  if (!support::kCanRunOutOfDescriptors) GTEST_SKIP() << "the sanitizer needs descriptors";
  // Silent peers, then a real client, then more silent peers, all queued before the server has
  // accepted any; then the process may open only a few more descriptors.
  std::vector<FileDescriptor> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(connectTo(server->port()));
  auto ours = client("sesame");
  auto socket = connectTo(server->port());
  for (int i = 0; i < 20; ++i) silent.push_back(connectTo(server->port()));
  const auto stream = adoptSocket(loop.executor(), socket.release());

  const support::DescriptorLimit limit(6);
  loop.run(withTimeout(5s, ours.newServerCB(stream.reader, stream.writer)));
  loop.run(ours.writeObj(Value(Record{{"in", true}})));
  EXPECT_EQ(loop.run(ours.cxn->readObj()), Value(Record{{"echo", Record{{"in", true}}}}));
  EXPECT_TRUE(hungUp(silent.front()));
  EXPECT_FALSE(hungUp(silent.back()));
  EXPECT_TRUE(logs.has("Out of descriptors: dropped the connection from 127.0.0.1"));
}

/// On the manual clock, so that the time-out costs no real time.
TEST(HandshakeTimeout, DropsAPeerThatHasNotFinishedTheHandshakeInTime) {
  support::TestLoop loop{support::Quiet{}};
  support::LogCapture logs{log::Level::warning};
  std::vector<std::shared_ptr<PickleCxn>> held;
  ServerTCP server(
      [&](std::shared_ptr<PickleCxn> cxn) -> Task<> {
        held.push_back(cxn);
        co_await cxn->writeObj(Value(co_await cxn->readObj()));
      },
      "127.0.0.1", 0, "sesame");
  loop.run(server.listen());

  const auto challenge = std::string(CHALLENGE) + randomBytes(RANDBYTES_LEN);
  struct Case {
    const char* what;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"silent", ""},
      {"stops inside the challenge", challenge.substr(0, 100)},
      {"never gives its verdict", challenge},
  };
  std::vector<FileDescriptor> peers;
  for (const auto& [what, sent] : cases) {
    peers.push_back(connectTo(server.port()));
    peers.back().writeAll(sent);
  }
  ClientTCP ours;
  ours.host = "127.0.0.1";
  ours.port = server.port();
  ours.authKey = "sesame";
  loop.run(ours.connect());

  loop.runFor(9s);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(hungUp(peers[i])) << cases[i].what;
  loop.runFor(2s);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(hungUp(peers[i])) << cases[i].what;
  EXPECT_TRUE(logs.has("the peer did not finish the handshake within 10 s"));
  // An authenticated connection has no such limit.
  loop.run(ours.writeObj(Value("late")));
  EXPECT_EQ(loop.run(ours.cxn->readObj()), Value("late"));

  // The limit is read for each new connection.
  server.handshakeTimeout = 3s;
  const auto quick = connectTo(server.port());
  loop.runFor(2s);
  EXPECT_FALSE(hungUp(quick));
  loop.runFor(2s);
  EXPECT_TRUE(hungUp(quick));
}

TEST_F(HandshakeTest, AClientOfAUnixServerWaitsForTheCallbackToAnswer) {
  support::TempDir dir;
  const auto path = (dir / "hub.sock").string();
  {
    // A socket file that a server left behind is taken over.
    asio::local::stream_protocol::acceptor stale(loop.executor(),
                                                 asio::local::stream_protocol::endpoint(path));
  }
  std::vector<std::shared_ptr<PickleCxn>> kept;
  ServerUnix unix(
      path,
      [&](std::shared_ptr<StreamReader> reader, std::shared_ptr<StreamWriter> writer) -> Task<> {
        const auto cxn = std::make_shared<PickleCxn>(reader, writer, "sesame");
        co_await cxn->challengeReply(Side::accepting);
        co_await cxn->challengeSend(Side::accepting);
        const auto bytes = co_await cxn->readBytes();
        co_await cxn->writeBytes(bytes.value_or(""));
        kept.push_back(cxn);
      });
  loop.run(unix.listen());
  ClientUnix ours;
  ours.path = path;
  ours.authKey = "sesame";
  loop.run(ours.connect());
  loop.run(ours.writeBytes("ping"));
  EXPECT_EQ(loop.run(ours.cxn->readBytes()), "ping");

  // A live server's socket, or any other file, is not.
  const auto noop = [](std::shared_ptr<StreamReader>, std::shared_ptr<StreamWriter>) -> Task<> {
    co_return;
  };
  ServerUnix second(path, noop);
  EXPECT_ANY_THROW(loop.run(second.listen()));
  const auto plain = dir.write("plain", "x");
  ServerUnix third(plain.string(), noop);
  EXPECT_ANY_THROW(loop.run(third.listen()));
  EXPECT_EQ(readFile(plain), "x");
}

}  // namespace
}  // namespace halvo::wirehub
