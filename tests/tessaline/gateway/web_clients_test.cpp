// The web-client server over real loopback connections.
#include "tessaline/gateway/web_clients.h"

#include <gmock/gmock.h>

#include "support/log_capture.h"
#include "support/loop.h"

namespace tessaline::gateway {
namespace {

TEST(WebClients, TellsLoopbackOriginsFromOthers) {
  for (const char* origin : {"http://localhost", "http://localhost:8080", "https://127.0.0.1:3/x",
                             "http://127.9.0.1", "http://[::1]:80", "HTTP://LOCALHOST"})
    EXPECT_TRUE(isLoopbackOrigin(std::string(origin))) << origin;
  for (const char* origin : {"http://evil.example", "null", "file://", "http://localhost.evil.com",
                             "http://10.0.0.1", "ws://localhost", "http://[::1"})
    EXPECT_FALSE(isLoopbackOrigin(std::string(origin))) << origin;
  EXPECT_TRUE(isLoopbackOrigin(std::nullopt));
}

TEST(WebClients, GreetsEachClientThenBroadcastsInOrder) {
  support::TestLoop loop;
  support::LogCapture logs;
  std::optional<WebClients> clients;
  clients.emplace(
      loop.executor(),
      [](std::shared_ptr<ClientLink> link) -> Task<> { co_await link->sendText("hello"); },
      WebClients::Options{});
  loop.run([&]() -> Task<> {
    EXPECT_FALSE(clients->hasClients());
    const auto client = co_await net::WebSocket::connect(
        clients->url(), {.headers = {{"Origin", "http://localhost:5173"}}});
    EXPECT_EQ((co_await client->receive())->data, "hello");
    EXPECT_TRUE(clients->hasClients());
    clients->broadcastText("one");
    clients->broadcastText("two");
    EXPECT_EQ((co_await client->receive())->data, "one");
    EXPECT_EQ((co_await client->receive())->data, "two");

    try {
      co_await net::WebSocket::connect(clients->url(),
                                       {.headers = {{"Origin", "http://evil.example"}}});
      ADD_FAILURE() << "a foreign origin was let in";
    } catch (const net::WebSocketError& refused) {
      EXPECT_EQ(refused.cause, net::WebSocketError::Cause::handshake);
    }
    co_await client->close();
    while (clients->hasClients()) co_await sleep(1ms);
  });
  EXPECT_TRUE(logs.has("Refused a web client"));
}

}  // namespace
}  // namespace tessaline::gateway
