#include "net/websocket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/async.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/peers.h"
#include "support/tls_certificate.h"

namespace net {
namespace {

using asio::ip::tcp;
using ::testing::HasSubstr;
using ::testing::Not;

/// Answers every message with the same message, until the client closes.
Task<> echo(std::shared_ptr<WebSocket> connection) {
  while (auto message = co_await connection->receive()) {
    if (message->binary) {
      co_await connection->sendBinary(message->data);
    } else {
      co_await connection->send(message->data);
    }
  }
}

/// Why the opening failed; nothing when it did not.
Task<std::optional<WebSocketError::Cause>> failureToOpen(std::string url,
                                                         WebSocketOptions options = {}) {
  try {
    co_await WebSocket::connect(std::move(url), std::move(options));
  } catch (const WebSocketError& error) {
    co_return error.cause;
  }
  co_return std::nullopt;
}

using Connections = std::vector<std::shared_ptr<WebSocket>>;

/// The HTTP status that refused the opening, zero when it was admitted; an admitted connection
/// joins `open`.
Task<int> statusOfOpening(std::string url, std::shared_ptr<Connections> open) {
  try {
    open->push_back(co_await WebSocket::connect(std::move(url)));
  } catch (const WebSocketError& refused) {
    EXPECT_THAT(refused.what(),
                HasSubstr("the server answered " + std::to_string(refused.httpStatus)));
    co_return refused.httpStatus;
  }
  co_return 0;
}

/// A stretch of network between a client and a server that can go silent or break.
class Relay {
 public:
  Relay(Executor executor, std::uint16_t serverPort)
      : state_(std::make_shared<State>(executor, serverPort)) {
    asio::co_spawn(executor, acceptAll(state_), asio::detached);
  }

  std::string url(std::string_view target = "/") const {
    return "ws://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) +
           std::string(target);
  }

  /// Stops passing bytes on, and leaves the sockets open: a peer that vanished.
  void freeze() { state_->frozen = true; }

  /// Closes both sides without a closing handshake.
  void cut() {
    for (const auto& socket : state_->sockets) {
      boost::system::error_code ignored;
      socket->close(ignored);
    }
  }

 private:
  struct State {
    State(Executor executor, std::uint16_t serverPort)
        : acceptor(executor, {asio::ip::make_address("127.0.0.1"), 0}), serverPort(serverPort) {}
    tcp::acceptor acceptor;
    std::uint16_t serverPort;
    bool frozen = false;
    std::vector<std::shared_ptr<tcp::socket>> sockets;
  };

  static Task<> pass(std::shared_ptr<State> state, std::shared_ptr<tcp::socket> from,
                     std::shared_ptr<tcp::socket> to) {
    std::array<char, 4096> buffer;
    try {
      for (;;) {
        const auto count =
            co_await from->async_read_some(asio::buffer(buffer), asio::use_awaitable);
        if (state->frozen) co_return;
        co_await asio::async_write(*to, asio::buffer(buffer, count), asio::use_awaitable);
      }
    } catch (const boost::system::system_error&) {
    }
    boost::system::error_code ignored;
    to->close(ignored);
  }

  static Task<> acceptAll(std::shared_ptr<State> state) {
    for (;;) {
      auto client =
          std::make_shared<tcp::socket>(co_await state->acceptor.async_accept(asio::use_awaitable));
      auto server = std::make_shared<tcp::socket>(state->acceptor.get_executor());
      co_await server->async_connect({asio::ip::make_address("127.0.0.1"), state->serverPort},
                                     asio::use_awaitable);
      state->sockets.push_back(client);
      state->sockets.push_back(server);
      const auto executor = state->acceptor.get_executor();
      asio::co_spawn(executor, pass(state, client, server), asio::detached);
      asio::co_spawn(executor, pass(state, server, client), asio::detached);
    }
  }

  std::shared_ptr<State> state_;
};

TEST(WebSocket, CarriesTextAndBinaryInOrder) {
  support::TestLoop loop;
  WebSocketServer server(loop.executor(), echo);

  loop.run([&]() -> Task<> {
    const auto client = co_await WebSocket::connect(server.url());
    const std::vector<WebSocketMessage> sent{
        {"first", false}, {std::string("\0\xff\x01", 3), true}, {"", false}, {"third", false}};
    for (const auto& message : sent) EXPECT_TRUE(client->post(message));
    for (const auto& message : sent) EXPECT_EQ(co_await client->receive(), message);

    co_await client->send(std::string(200'000, 'q'));
    EXPECT_EQ((co_await client->receive())->data.size(), 200'000u);
    EXPECT_EQ(client->unsentBytes(), 0u);
  });
}

TEST(WebSocket, TheServerSeesTheOpeningRequest) {
  support::TestLoop loop;
  std::optional<WebSocketRequest> offered;
  std::string target;
  std::optional<std::string> token;
  WebSocketServer server(loop.executor(),
                         [&](std::shared_ptr<WebSocket> connection) -> Task<> {
                           target = connection->target();
                           token = connection->requestHeader("x-token");
                           co_await connection->send(connection->remoteAddress());
                         },
                         {.admit = [&](const WebSocketRequest& request) {
                           offered = request;
                           return true;
                         }});

  loop.run([&]() -> Task<> {
    const auto client = co_await WebSocket::connect(server.url("/stream?since=5"),
                                                    {.headers = {{"X-Token", "t-1"}}});
    EXPECT_EQ((co_await client->receive())->data, client->localAddress());
    EXPECT_EQ(client->remoteAddress(), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(client->target(), "/stream?since=5");
  });

  EXPECT_EQ(target, "/stream?since=5");
  EXPECT_EQ(token, "t-1");
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->header("X-TOKEN"), "t-1");
  EXPECT_THAT(offered->remoteAddress, HasSubstr("127.0.0.1:"));
}

TEST(WebSocket, ARefusedOpeningIsAnError) {
  support::TestLoop loop;
  WebSocketServer server(loop.executor(), echo, {.admit = [](const WebSocketRequest& request) {
                           return request.header("Origin") == "http://localhost";
                         }});

  loop.run([&]() -> Task<> {
    EXPECT_EQ(
        co_await failureToOpen(server.url(), {.headers = {{"Origin", "http://evil.example"}}}),
        WebSocketError::Cause::handshake);
    const auto admitted =
        co_await WebSocket::connect(server.url(), {.headers = {{"Origin", "http://localhost"}}});
    EXPECT_TRUE(admitted->isOpen());
  });
}

TEST(WebSocket, OpeningFailuresNameTheAddressWithoutItsQuery) {
  support::TestLoop loop;
  tcp::acceptor closed(loop.executor(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto freePort = std::to_string(closed.local_endpoint().port());
  closed.close();

  using Cause = WebSocketError::Cause;
  const struct {
    std::string url;
    std::string named;
    Cause cause;
  } cases[] = {
      {"http://127.0.0.1/?key=s3cret", "Not a ws:// or wss:// address: http://127.0.0.1/",
       Cause::address},
      {"ws://127.0.0.1:" + freePort + "/x?key=s3cret",
       "ws://127.0.0.1:" + freePort + "/x: ", Cause::refused},
      {"ws://:80/?key=s3cret", "needs a host", Cause::address},
      {"ws://user:pw@127.0.0.1/", "no user name", Cause::address},
      {"ws://quotes.invalid/?key=s3cret", "ws://quotes.invalid:80/: ", Cause::lookup},
  };
  for (const auto& [url, named, cause] : cases) {
    loop.run([&]() -> Task<> {
      try {
        co_await WebSocket::connect(url);
        ADD_FAILURE() << url << " opened";
      } catch (const WebSocketError& error) {
        EXPECT_THAT(error.what(), HasSubstr(named));
        EXPECT_THAT(error.what(), Not(HasSubstr("s3cret")));
        EXPECT_THAT(error.what(), Not(HasSubstr("pw")));
        EXPECT_EQ(error.cause, cause) << url;
      }
    });
  }
}

TEST(WebSocket, ACloseFromEitherSideIsNormal) {
  for (const bool serverCloses : {true, false}) {
    support::TestLoop loop;
    std::optional<WebSocketClosure> serverSaw;
    WebSocketServer server(loop.executor(), [&](std::shared_ptr<WebSocket> connection) -> Task<> {
      if (serverCloses) {
        co_await connection->send("last words");
        co_await connection->close(1000, "bye");
      } else {
        EXPECT_EQ(co_await connection->receive(), std::nullopt);
      }
      serverSaw = connection->closure();
    });

    loop.run([&]() -> Task<> {
      const auto client = co_await WebSocket::connect(server.url());
      if (serverCloses) {
        EXPECT_EQ((co_await client->receive())->data, "last words");
        EXPECT_EQ(co_await client->receive(), std::nullopt);
        EXPECT_EQ(co_await client->receive(), std::nullopt);
      } else {
        co_await client->close(1001, "going home");
      }
      const auto closure = client->closure().value_or(WebSocketClosure{.code = 0});
      EXPECT_TRUE(closure.normal);
      EXPECT_EQ(closure.code, serverCloses ? 1000 : 1001);
      EXPECT_EQ(closure.reason, serverCloses ? "bye" : "going home");
      EXPECT_FALSE(client->isOpen());
      EXPECT_FALSE(client->post({"late"}));
      EXPECT_THROW(co_await client->send("late"), WebSocketClosed);
      while (!serverSaw) co_await yield();
    });

    ASSERT_TRUE(serverSaw) << serverCloses;
    EXPECT_TRUE(serverSaw->normal);
  }
}

TEST(WebSocket, LettingGoOfTheLastHandleClosesNormally) {
  support::TestLoop loop;
  std::optional<WebSocketClosure> serverSaw;
  WebSocketServer server(loop.executor(), [&](std::shared_ptr<WebSocket> connection) -> Task<> {
    while (co_await connection->receive()) {
    }
    serverSaw = connection->closure();
  });

  loop.run([&]() -> Task<> {
    auto client = co_await WebSocket::connect(server.url());
    client->post({"bye"});
    client.reset();
    while (!serverSaw) co_await yield();
  });

  EXPECT_TRUE(serverSaw->normal);
  EXPECT_EQ(serverSaw->code, 1000);
}

TEST(WebSocket, ACancelledReaderLeavesTheConnectionOpen) {
  support::TestLoop loop;
  WebSocketServer server(loop.executor(), echo);

  loop.run([&]() -> Task<> {
    const auto client = co_await WebSocket::connect(server.url());
    const auto reader =
        spawn(co_await currentExecutor,
              [](std::shared_ptr<WebSocket> ws) -> Task<> { co_await ws->receive(); }(client));
    co_await yield();
    reader.cancel();
    bool cancelled = false;
    try {
      co_await reader.join();
    } catch (const std::exception& failure) {
      cancelled = isCancellation(failure);
    }
    EXPECT_TRUE(cancelled);

    co_await client->send("still here");
    EXPECT_EQ((co_await client->receive())->data, "still here");
  });
}

TEST(WebSocket, ABrokenConnectionIsAbnormalAfterWhatCameFirst) {
  support::TestLoop loop;
  bool synced = false;
  WebSocketServer server(loop.executor(), [&](std::shared_ptr<WebSocket> connection) -> Task<> {
    co_await connection->send("before");
    co_await connection->receive();
    synced = true;
    co_await connection->receive();
  });
  Relay relay(loop.executor(), server.port());

  loop.run([&]() -> Task<> {
    const auto client = co_await WebSocket::connect(relay.url());
    co_await client->send("sync");
    while (!synced) co_await yield();
    relay.cut();
    EXPECT_EQ((co_await client->receive())->data, "before");
    EXPECT_THROW(co_await client->receive(), WebSocketClosed);
    const auto closure = client->closure().value_or(WebSocketClosure{.normal = true});
    EXPECT_FALSE(closure.normal);
    EXPECT_EQ(closure.code, 1006);
  });
}

TEST(WebSocket, AFailingHandlerClosesWithAnError) {
  support::TestLoop loop;
  WebSocketServer server(loop.executor(), [](std::shared_ptr<WebSocket>) -> Task<> {
    throw std::runtime_error("no such symbol");
    co_return;
  });

  loop.run([&]() -> Task<> {
    const auto client = co_await WebSocket::connect(server.url());
    try {
      co_await client->receive();
      ADD_FAILURE() << "no error";
    } catch (const WebSocketClosed& closed) {
      EXPECT_FALSE(closed.closure.normal);
      EXPECT_EQ(closed.closure.code, 1011);
    }
  });
}

TEST(WebSocket, APeerThatStopsAnsweringPingsIsLost) {
  // On the real clock: a wait for an answer holds a manual clock still.
  support::TestLoop loop{support::RealTime{}};
  WebSocketServer server(loop.executor(), echo,
                         {.connection = {.pingInterval = 30ms, .pongTimeout = 250ms}});
  Relay relay(loop.executor(), server.port());

  loop.run([&]() -> Task<> {
    const auto client =
        co_await WebSocket::connect(relay.url(), {.pingInterval = 20ms, .pongTimeout = 250ms});
    // Answered pings keep a quiet connection open.
    co_await sleep(400ms);
    EXPECT_TRUE(client->isOpen());

    relay.freeze();
    try {
      co_await client->receive();
      ADD_FAILURE() << "still open";
    } catch (const WebSocketClosed& closed) {
      EXPECT_FALSE(closed.closure.normal);
      EXPECT_THAT(closed.closure.reason, HasSubstr("ping"));
    }
    // The server's side noticed as well, by its own pings.
    while (server.connectionCount() != 0) co_await sleep(10ms);
  });
}

TEST(WebSocket, DropsAPeerThatLeavesTooMuchUnread) {
  support::TestLoop loop;
  std::vector<bool> posted;
  WebSocketServer server(loop.executor(),
                         [&](std::shared_ptr<WebSocket> connection) -> Task<> {
                           for (int i = 0; i < 3; ++i)
                             posted.push_back(connection->post({std::string(400'000, 'x')}));
                           co_await connection->receive();
                         },
                         {.connection = {.maxUnsentBytes = 1'000'000}});

  loop.run([&]() -> Task<> {
    const auto client = co_await WebSocket::connect(server.url());
    EXPECT_THROW(while (co_await client->receive()){}, WebSocketClosed);
  });
  EXPECT_EQ(posted, (std::vector<bool>{true, true, false}));
}

TEST(WebSocket, RefusesAMessageAboveTheLimit) {
  support::TestLoop loop;
  WebSocketServer server(loop.executor(), [](std::shared_ptr<WebSocket> connection) -> Task<> {
    co_await connection->send(std::string(100, 'x'));
    co_await connection->receive();
  });

  loop.run([&]() -> Task<> {
    const auto client = co_await WebSocket::connect(server.url(), {.maxMessageSize = 64});
    EXPECT_THROW(co_await client->receive(), WebSocketClosed);
    EXPECT_EQ(client->closure()->code, 1009);
  });
}

TEST(WebSocket, AFullServerRefusesWith503AndSaysSoOnceUntilAPlaceFrees) {
  support::TestLoop loop;
  int fullSpells = 0;
  WebSocketServer server(loop.executor(), echo,
                         {.maxConnections = 3, .onFull = [&] { ++fullSpells; }});
  loop.run([&]() -> Task<> {
    const auto open = std::make_shared<Connections>();
    // All at once: handshakes still in progress hold their places.
    std::vector<Task<int>> openings;
    for (int i = 0; i < 5; ++i) openings.push_back(statusOfOpening(server.url(), open));
    auto statuses = co_await gather(std::move(openings));
    std::ranges::sort(statuses);
    EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 503, 503}));
    EXPECT_EQ(co_await statusOfOpening(server.url(), open), 503);
    EXPECT_EQ(fullSpells, 1);

    co_await open->front()->close();
    while (server.connectionCount() == 3) co_await sleep(1ms);
    EXPECT_EQ(co_await statusOfOpening(server.url(), open), 0);
    EXPECT_EQ(co_await statusOfOpening(server.url(), open), 503);
    EXPECT_EQ(fullSpells, 2);
  });
}

TEST(WebSocket, StoppingTheServerSaysGoingAway) {
  support::TestLoop loop;
  WebSocketServer server(loop.executor(), echo);

  loop.run([&]() -> Task<> {
    const auto client = co_await WebSocket::connect(server.url());
    co_await client->send("hello");
    co_await client->receive();
    EXPECT_EQ(server.connectionCount(), 1u);
    server.stop();
    EXPECT_EQ(co_await client->receive(), std::nullopt);
    EXPECT_EQ(client->closure()->code, 1001);
    EXPECT_EQ(co_await failureToOpen(server.url()), WebSocketError::Cause::refused);
  });
}

TEST(WebSocket, AServerOutOfDescriptorsWaitsForSilentPeersToBeDropped) {
  if (!support::kCanRunOutOfDescriptors) GTEST_SKIP() << "the sanitizer needs descriptors";
  support::TestLoop loop{support::RealTime{}};
  support::LogCapture logs{log::Level::warning};
  WebSocketServer server(loop.executor(), echo, {.connection = {.openTimeout = 300ms}});
  std::vector<FileDescriptor> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(support::connectTo(server.port()));
  {
    const support::DescriptorLimit limit(3);
    loop.runFor(250ms);
  }
  // A failed accept is followed by a pause, not by the next failure at once.
  const auto failures = std::ranges::count_if(logs.lines(), [](const auto& line) {
    return line.find("could not accept") != std::string::npos;
  });
  EXPECT_GE(failures, 1);
  EXPECT_LE(failures, 5);
  loop.runFor(800ms);
  for (const auto& peer : silent) EXPECT_TRUE(support::hungUp(peer));
  loop.run([&]() -> Task<> {
    const auto client = co_await WebSocket::connect(server.url());
    co_await client->send("in");
    EXPECT_EQ((co_await client->receive())->data, "in");
  });
}

TEST(WebSocket, SpeaksTlsWithACertificateThatVerifies) {
  support::TestLoop loop;
  WebSocketServer server(
      loop.executor(), echo,
      {.certificateChain = support::kTestCertificate, .privateKey = support::kTestPrivateKey});
  ASSERT_THAT(server.url(), HasSubstr("wss://127.0.0.1:"));

  loop.run([&]() -> Task<> {
    const auto client = co_await WebSocket::connect(
        server.url(), {.trustedCertificates = support::kTestCertificate});
    co_await client->send("over tls");
    EXPECT_EQ((co_await client->receive())->data, "over tls");
    co_await client->close();
    EXPECT_TRUE(client->closure()->normal);

    // The system's authorities do not know the certificate.
    EXPECT_EQ(co_await failureToOpen(server.url()), WebSocketError::Cause::tls);
  });
}

}  // namespace
}  // namespace net
