// The web-client server over real loopback connections.
#include "tessaline/gateway/web_clients.h"

#include <gmock/gmock.h>

#include "base/sync.h"
#include "support/heap.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/peers.h"

namespace tessaline::gateway {
namespace {

/// The HTTP status that refused the opening, or zero when it was admitted.
Task<int> refusalOf(std::string url, TextPairs headers = {}) {
  try {
    const auto client = co_await net::WebSocket::connect(std::move(url), {.headers = headers});
    co_await client->close();
  } catch (const net::WebSocketError& refused) {
    co_return refused.httpStatus == 0 ? -1 : refused.httpStatus;
  }
  co_return 0;
}

std::ptrdiff_t countLines(const support::LogCapture& logs, std::string_view piece) {
  return std::ranges::count_if(
      logs.lines(), [&](const std::string& line) { return line.find(piece) != std::string::npos; });
}

TEST(WebClients, TellsLoopbackOriginsFromOthers) {
  for (const char* origin : {"http://localhost", "http://localhost:8080", "https://127.0.0.1:3/x",
                             "http://127.9.0.1", "http://[::1]:80", "HTTP://LOCALHOST",
                             "http://[::ffff:127.0.0.1]:3000", "http://[::FFFF:7f00:1]"})
    EXPECT_TRUE(isLoopbackOrigin(std::string(origin))) << origin;
  for (const char* origin :
       {"http://evil.example", "null", "file://", "http://localhost.evil.com", "http://10.0.0.1",
        "ws://localhost", "http://[::1", "http://[::ffff:10.0.0.1]", "http://[::127.0.0.1]"})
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

TEST(WebClients, RefusesARequestWhenAnyOfItsOriginsIsForeign) {
  support::TestLoop loop;
  support::LogCapture logs;
  WebClients clients(loop.executor(), {}, {});
  const struct {
    TextPairs headers;
    int refusal;
  } cases[] = {
      {{{"Origin", "http://localhost"}, {"Origin", "http://127.0.0.1:8080"}}, 0},
      {{{"Origin", "http://localhost"}, {"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "http://evil.example"}, {"Origin", "http://localhost"}}, 403},
      {{{"Origin", "http://[::ffff:127.0.0.1]"}, {"origin", "http://attacker.test"}}, 403},
  };
  for (const auto& [headers, refusal] : cases) {
    EXPECT_EQ(loop.run(refusalOf(clients.url(), headers)), refusal) << headers.back().second;
  }
  EXPECT_TRUE(logs.has("origin http://localhost, http://evil.example"));
}

// Clients say nothing the console needs: what they send is read and dropped, never held, also
// while the greeting waits, and a message above the bound closes its client at once.
TEST(WebClients, HoldsNothingAClientSendsAndClosesOneThatSendsTooMuch) {
  const auto before = support::heapBytesInUse();
  if (!before) GTEST_SKIP() << "this platform does not say how much of the heap is in use";
  constexpr std::size_t kSlack = std::size_t{1} << 20;
  support::TestLoop loop;
  Event greetingMayEnd;
  std::optional<WebClients> clients;
  clients.emplace(
      loop.executor(),
      [&](std::shared_ptr<ClientLink> link) -> Task<> {
        co_await greetingMayEnd.wait();
        co_await link->sendText("hello");
      },
      WebClients::Options{});
  loop.run([&]() -> Task<> {
    auto client = co_await net::WebSocket::connect(clients->url());
    // Far more than the socket buffers hold, so most of it has been read once it is all sent.
    for (int i = 0; i < 256; ++i) co_await client->send(std::string(60 << 10, 'x'));
    EXPECT_LT(*support::heapBytesInUse(), *before + kSlack);
    greetingMayEnd.set();
    EXPECT_EQ((co_await client->receive())->data, "hello");

    client->post({std::string(1 << 20, 'y')});
    try {
      co_await client->receive();
      ADD_FAILURE() << "a 1 MiB message was taken";
    } catch (const net::WebSocketClosed& closed) {
      EXPECT_EQ(closed.closure.code, 1009);
    }
    client.reset();
    while (clients->hasClients()) co_await sleep(1ms);
  });
  clients.reset();
  EXPECT_LT(*support::heapBytesInUse(), *before + kSlack / 4);
}

TEST(WebClients, TakesAtMostItsNumberOfClientsAndSaysSoOnce) {
  constexpr std::size_t kMost = WebClients::kDefaultMaxClients;
  if (!support::allowDescriptors(4 * kMost)) GTEST_SKIP() << "too few descriptors allowed";
  support::TestLoop loop;
  support::LogCapture logs{log::Level::warning};
  WebClients clients(loop.executor(), {}, {});
  constexpr std::string_view kFull = "Refused a web client: 256 are connected";
  loop.run([&]() -> Task<> {
    std::vector<std::shared_ptr<net::WebSocket>> admitted;
    for (std::size_t i = 0; i < kMost; ++i)
      admitted.push_back(co_await net::WebSocket::connect(clients.url()));
    for (int again = 0; again < 3; ++again) EXPECT_EQ(co_await refusalOf(clients.url()), 503);
    EXPECT_EQ(countLines(logs, kFull), 1);
    EXPECT_EQ(clients.clientCount(), kMost);

    // A place that comes free is taken again.
    co_await admitted.back()->close();
    admitted.pop_back();
    while (clients.clientCount() == kMost) co_await sleep(1ms);
    admitted.push_back(co_await net::WebSocket::connect(clients.url()));
    EXPECT_EQ(co_await refusalOf(clients.url()), 503);
    EXPECT_EQ(countLines(logs, kFull), 2);
  });
}

// A crowd that connects and never finishes its opening holds at most as many descriptors as
// clients are allowed, however large: behind 1,100 of them, with room for only a few hundred, a
// good client still gets its upgrade, while the newest of the crowd still wait.
TEST(WebClients, ACrowdThatNeverFinishesItsOpeningLeavesAGoodClientItsUpgrade) {
  if (!support::kCanRunOutOfDescriptors) GTEST_SKIP() << "the sanitizer needs descriptors";
  constexpr std::size_t kCrowd = 1100;
  constexpr std::size_t kMost = WebClients::kDefaultMaxClients;
  if (!support::allowDescriptors(kCrowd + 4 * kMost)) GTEST_SKIP() << "too few descriptors allowed";
  // Openings hold the test clock still, as real work does: this runs in real time, well within
  // the time a crowd has to open.
  support::TestLoop loop{support::RealTime{}};
  support::LogCapture logs{log::Level::warning};
  WebClients clients(loop.executor(), {}, {});
  std::vector<FileDescriptor> crowd;
  for (std::size_t i = 0; i < kCrowd; ++i) crowd.push_back(support::connectTo(clients.port()));
  const auto waiting = [&] {
    return std::ranges::count_if(crowd, [](const auto& peer) { return !support::hungUp(peer); });
  };
  {
    // Opened before the limit, so that only the server's side of each counts.
    const support::DescriptorLimit limit(static_cast<int>(kMost + 128));
    loop.run([&]() -> Task<> {
      while (waiting() > static_cast<std::ptrdiff_t>(kMost)) co_await sleep(10ms);
    });
    EXPECT_EQ(loop.run(refusalOf(clients.url())), 0);
  }
  EXPECT_GE(waiting(), static_cast<std::ptrdiff_t>(kMost) - 1) << "the crowd timed out instead";
  EXPECT_EQ(countLines(logs, "WebSocket connections have not finished their opening"), 1);
  EXPECT_EQ(countLines(logs, "could not accept"), 0);
}

}  // namespace
}  // namespace tessaline::gateway
