// Our transport against a second implementation of it, in another language, in both roles.
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error.h"
#include "base/files.h"
#include "halvo/wirehub/clients.h"
#include "halvo/wirehub/servers.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace halvo::wirehub {
namespace {

constexpr const char* kKey = "a key both sides were given";

/// The peer script as a child process, with its output on a pipe.
struct Peer {
  explicit Peer(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) throwErrno("pipe");
    const auto script = support::sourcePath("tests/peers/wirehub/peer.py").string();
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::setenv("WIREHUB_KEY", kKey, 1);
      std::vector<char*> argv{const_cast<char*>("python3"), const_cast<char*>(script.c_str())};
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execvp("python3", argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    output = FileDescriptor(out[0]);
  }
  ~Peer() {
    if (!status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  std::string line() const {
    std::string text;
    char c = 0;
    while (::read(output.get(), &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  /// Runs the loop until the peer exits; its exit status.
  int finish(support::TestLoop& loop) {
    while (!status) {
      int raw = 0;
      if (::waitpid(pid, &raw, WNOHANG) == pid) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      } else {
        loop.runFor(5ms);
      }
    }
    return *status;
  }

  pid_t pid = -1;
  FileDescriptor output;
  std::optional<int> status;
};

class PeerTest : public ::testing::TestWithParam<bool> {
 protected:
  std::vector<std::string> args(std::vector<std::string> base) const {
    if (GetParam()) base.push_back("--dribble");
    return base;
  }
  support::TestLoop loop{support::RealTime{}};
};

TEST_P(PeerTest, ServesAPeerThatConnects) {
  int echoed = 0;
  ServerTCP server(
      [&](std::shared_ptr<PickleCxn> cxn) -> Task<> {
        while (auto payload = co_await cxn->readBytes()) {
          co_await cxn->writeBytes(*payload);
          ++echoed;
        }
      },
      "127.0.0.1", 0, kKey);
  loop.run(server.listen());
  Peer peer(args({"client", std::to_string(server.port())}));
  EXPECT_EQ(peer.finish(loop), 0);
  EXPECT_EQ(echoed, 3);
}

TEST_P(PeerTest, ConnectsToAPeerThatServes) {
  Peer peer(args({"server"}));
  ClientTCP client;
  client.host = "127.0.0.1";
  client.port = static_cast<std::uint16_t>(std::stoi(peer.line()));
  client.authKey = kKey;
  loop.run(client.connect());
  const std::vector<std::string> frames = {"{\"a\": [1, 2]}", "", std::string(5000, '\x7f')};
  for (const auto& frame : frames) loop.run(client.writeBytes(frame));
  for (const auto& frame : frames) EXPECT_EQ(loop.run(client.cxn->readBytes()), frame);
  client.cxn->close();
  EXPECT_EQ(peer.finish(loop), 0);
}

INSTANTIATE_TEST_SUITE_P(Wirehub, PeerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ByteAtATime" : "Whole"; });

}  // namespace
}  // namespace halvo::wirehub
