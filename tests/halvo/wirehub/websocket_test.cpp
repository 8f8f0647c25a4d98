#include "halvo/wirehub/websocket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "base/async.h"
#include "base/error.h"
#include "support/log_capture.h"
#include "support/loop.h"

namespace halvo::wirehub {
namespace {

std::uint16_t freePort(Executor executor) {
  asio::ip::tcp::acceptor probe(executor, {asio::ip::make_address("127.0.0.1"), 0});
  return probe.local_endpoint().port();
}

class WebSocketTest : public ::testing::Test {
 protected:
  support::TestLoop loop{support::RealTime{}};
  support::LogCapture logs;
  std::uint16_t port = freePort(loop.executor());
  std::string uri = fmt::format("ws://127.0.0.1:{}/", port);
};

TEST_F(WebSocketTest, TheClientRunsItsWorkerUntilItIsDone) {
  ServerWebSocket server("127.0.0.1", port);
  const auto state = std::make_shared<StateMap>();
  const auto running = loop.run(server.server(state)());
  EXPECT_TRUE(logs.has("Server websocket using client handler: defaultWebSocketEchoCallback"));

  ClientWebSocket client(uri);
  int rounds = 0;
  loop.run(client.connect(
      state, [&](std::shared_ptr<StateMap>, std::shared_ptr<net::WebSocket> ws) -> Task<bool> {
        EXPECT_EQ(clientRegistry(*state)->size(), 1u);
        // The second round's message is longer than the 64 characters the reply repeats.
        ++rounds;
        const auto message = fmt::format("round {}", rounds) +
                             std::string(static_cast<std::size_t>(rounds) * 40, 'x');
        co_await ws->send(message);
        const auto echo = co_await ws->receive();
        EXPECT_EQ(echo->data, "Default reply: " + message.substr(0, 64));
        co_return rounds == 2;
      })());
  EXPECT_EQ(rounds, 2);
  EXPECT_TRUE(logs.has("Failed worker?"));
  EXPECT_TRUE(logs.has("Returning from websocket worker..."));
  loop.runFor(50ms);
  EXPECT_TRUE(clientRegistry(*state)->empty());
}

TEST_F(WebSocketTest, ForwardsEachMessageToTheCallbackInOrder) {
  ServerWebSocket server("127.0.0.1", port);
  const auto state = std::make_shared<StateMap>();
  std::vector<std::string> seen;
  const auto running = loop.run(server.server(
      state,
      PlainForward([&](StateMap&, const net::WebSocketMessage& m) { seen.push_back(m.data); }))());
  loop.run([&]() -> Task<> {
    const auto ws = co_await net::WebSocket::connect(uri);
    for (const auto* text : {"a", "b", "c"}) co_await ws->send(text);
    co_await ws->close();
  });
  loop.runFor(50ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(logs.has("FAILED FORWARD!"));
}

TEST_F(WebSocketTest, AClientKeepsTryingAPeerThatRefuses) {
  support::TestLoop manual;
  ClientWebSocket client(uri);
  const auto job =
      spawn(manual.executor(), client.becomeWebSocketClient(std::make_shared<StateMap>(), nullptr));
  manual.runFor(350ms);
  job.cancel();
  manual.settle();
  const auto lines = logs.lines();
  const auto refusals = std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
    return line.find("Connection refused for " + uri) != std::string::npos;
  });
  EXPECT_EQ(refusals, 4);
}

TEST_F(WebSocketTest, AnInterruptEndsTheProgramWhileTheClientRuns) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    asio::io_context context;
    ClientWebSocket client(uri);
    spawn(context.get_executor(), [](ClientWebSocket* client, int ready) -> Task<> {
      auto running = spawn(co_await currentExecutor,
                           client->becomeWebSocketClient(std::make_shared<StateMap>(), nullptr));
      // Twice: the client has then made its first wait, with the interrupt taken.
      co_await yield();
      co_await yield();
      (void)::write(ready, "r", 1);
      co_await running.join();
    }(&client, ready[1]));
    context.run();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(WebSocketTest, RefusesAnAddressItCannotServe) {
  EXPECT_THROW(ServerWebSocket("", 80), CheckError);
  EXPECT_THROW(ServerWebSocket("127.0.0.1", 0), CheckError);
  EXPECT_THROW(ClientWebSocket{std::optional<std::string>()}, CheckError);
}

}  // namespace
}  // namespace halvo::wirehub
