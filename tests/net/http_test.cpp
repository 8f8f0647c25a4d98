#include "net/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/async.h"
#include "net/pause.h"
#include "net/websocket.h"
#include "support/hostile.h"
#include "support/http_stub.h"
#include "support/loop.h"
#include "support/tls_certificate.h"

namespace net {
namespace {

using support::HttpStub;
using support::StubReply;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(RetryAfter, ReadsSecondsAndDatesAndNothingElse) {
  // 2025-01-15 15:00:00 UTC.
  const auto now = support::kTestStart;
  const auto waitOf = [&](std::optional<std::string> header) {
    HttpResponse response{.status = 429};
    if (header) response.headers.emplace_back("retry-after", *header);
    return retryAfter(response, now);
  };
  using std::chrono::seconds;
  EXPECT_EQ(waitOf(" 3600 "), seconds(3600));
  EXPECT_EQ(waitOf("0"), seconds(0));
  EXPECT_EQ(waitOf("99999999999999999999"), seconds(86400));  // a day stands for longer
  // The three forms of an HTTP date, a two-digit year being the nearest not fifty years ahead.
  EXPECT_EQ(waitOf("Wed, 15 Jan 2025 15:02:00 GMT"), seconds(120));
  EXPECT_EQ(waitOf("Wednesday, 15-Jan-25 15:02:00 GMT"), seconds(120));
  EXPECT_EQ(waitOf("Wed Jan 15 15:02:00 2025"), seconds(120));
  EXPECT_EQ(waitOf("Sat Feb  1 15:00:00 2025"), seconds(86400));
  EXPECT_EQ(waitOf("Wed, 15 Jan 2025 14:00:00 GMT"), seconds(0));
  EXPECT_EQ(waitOf("Sunday, 06-Nov-94 08:49:37 GMT"), seconds(0));
  EXPECT_EQ(waitOf("Sun Nov  6 08:49:37 1994"), seconds(0));
  for (const auto* junk : {"", "-5", "1.5", "soon", "Wed, 15 Jan 2025 15:02:00 PST",
                           "Wed Jan 15 15:02:00 2025 GMT", "Wednesday, 15-Jan-25 15:02:00"}) {
    EXPECT_EQ(waitOf(junk), std::nullopt) << junk;
  }
  EXPECT_EQ(waitOf(std::nullopt), std::nullopt);
  EXPECT_EQ(waitText(seconds(1)), "1 second");
  EXPECT_EQ(waitText(seconds(60)), "60 seconds");
  EXPECT_EQ(waitText(seconds(3600)), "60 minutes");
  EXPECT_EQ(waitText(seconds(3 * 3600 - 1)), "3 hours");
}

TEST(ServicePause, KeepsTheWaitOfA429OrA503InEveryFormAndNoOtherStatus) {
  const ManualClock clock(support::kTestStart);
  const auto refusal = [](int status, std::string wait) {
    return HttpResponse{.status = status, .headers = {{"Retry-After", std::move(wait)}}};
  };
  for (const auto& wait : {std::string("120"), std::string("Wed Jan 15 15:02:00 2025"),
                           std::string("Wednesday, 15-Jan-25 15:02:00 GMT")}) {
    for (const int status : {429, 503}) {
      SCOPED_TRACE(wait + " " + std::to_string(status));
      ServicePause pause;
      EXPECT_EQ(pause.keep(refusal(status, wait)), 120s);
      EXPECT_EQ(pause.remaining(), 120s);
      EXPECT_EQ(pause.askedBy(), status);
    }
  }
  ServicePause pause;
  for (const int status : {200, 500, 502})
    EXPECT_EQ(pause.keep(refusal(status, "120")), std::nullopt);
  EXPECT_EQ(pause.keep(refusal(503, "later")), std::nullopt);
  EXPECT_EQ(pause.remaining(), std::nullopt);
}

TEST(HttpClient, SendsQueryPairsInOrderAndEncoded) {
  HttpStub stub;
  stub.on("GET", "/v3/trades", {.body = "[]"});
  const HttpClient client;

  const auto response = client.sendBlocking({
      .url = stub.url("/v3/trades?fixed=1#part"),
      .query = {{"sort", "ticker"}, {"sort", "date"}, {"q", "a b&c=d/é"}, {"empty", ""}},
  });

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "[]");
  const auto sent = stub.requests().at(0);
  EXPECT_EQ(sent.query, "fixed=1&sort=ticker&sort=date&q=a%20b%26c%3Dd%2F%C3%A9&empty=");
  EXPECT_EQ(sent.queryValue("q"), "a b&c=d/é");
}

TEST(HttpClient, RequestHeadersWinOverTheClientsDefaults) {
  HttpStub stub;
  stub.on("GET", "/", {.headers = {{"X-Rate-Left", "99"}}});
  const HttpClient client({.headers = {{"User-Agent", "tessaline"}, {"Accept", "text/html"}}});

  const auto response = client.sendBlocking({.url = stub.url(), .headers = {{"accept", "a/b"}}});

  const auto sent = stub.requests().at(0);
  EXPECT_EQ(sent.header("User-Agent"), "tessaline");
  EXPECT_EQ(sent.header("Accept"), "a/b");
  EXPECT_EQ(response.header("x-rate-left"), "99");
  EXPECT_EQ(response.header("X-Missing"), std::nullopt);
}

TEST(HttpClient, ABodyMakesItAPost) {
  HttpStub stub;
  stub.on("POST", "/speak", {.status = 201});
  const HttpClient client;

  const auto response = client.sendBlocking({
      .url = stub.url("/speak"),
      .headers = {{"Content-Type", "application/json"}},
      .body = R"({"text": "filled"})",
  });

  EXPECT_EQ(response.status, 201);
  const auto sent = stub.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"text": "filled"})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
}

TEST(HttpClient, AnErrorStatusIsAResponse) {
  HttpStub stub;
  const HttpClient client;

  const auto response = client.sendBlocking({.url = stub.url("/unscripted")});

  EXPECT_EQ(response.status, 404);
  EXPECT_FALSE(response.ok());
  EXPECT_THAT(response.body, HasSubstr("/unscripted"));
}

TEST(HttpClient, ScriptedRepliesGoOutInTurnOnOneConnection) {
  HttpStub stub;
  stub.on("GET", "/page", {.body = "first"});
  stub.on("GET", "/page", {.body = "second"});
  const HttpClient client;
  const HttpClient copy = client;  // NOLINT(performance-unnecessary-copy-initialization)

  EXPECT_EQ(client.sendBlocking({.url = stub.url("/page")}).body, "first");
  EXPECT_EQ(copy.sendBlocking({.url = stub.url("/page")}).body, "second");
  EXPECT_EQ(client.sendBlocking({.url = stub.url("/page")}).body, "second");
  EXPECT_EQ(stub.connections(), 1);
}

TEST(HttpClient, ServesSeveralThreadsAtOnce) {
  HttpStub stub;
  stub.on("GET", "/n", [](const support::StubRequest& request) {
    return StubReply{.body = request.queryValue("n").value_or("?")};
  });
  const HttpClient client({.keepCookies = true});

  std::vector<std::string> answers(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < 5; ++round) {
          answers[i] +=
              client.sendBlocking({.url = stub.url("/n"), .query = {{"n", std::to_string(i)}}})
                  .body;
        }
      });
    }
  }

  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(answers[i], std::string(5, static_cast<char>('0' + i)));
  EXPECT_LE(stub.connections(), 8);
}

TEST(HttpClient, KeepsCookiesOnlyWhenAsked) {
  for (const bool keep : {true, false}) {
    HttpStub stub;
    stub.on("GET", "/login", {.headers = {{"Set-Cookie", "session=abc123; Path=/"}}});
    stub.on("GET", "/data", StubReply{});
    const HttpClient client({.keepCookies = keep});

    client.sendBlocking({.url = stub.url("/login")});
    client.sendBlocking({.url = stub.url("/data")});

    const auto cookie = stub.requests().at(1).header("Cookie");
    EXPECT_EQ(cookie, keep ? std::optional<std::string>("session=abc123") : std::nullopt) << keep;
  }
}

TEST(HttpClient, FollowsRedirectsUnlessTold) {
  HttpStub stub;
  stub.on("GET", "/old", {.status = 302, .headers = {{"Location", "/new"}}});
  stub.on("GET", "/new", {.body = "moved here"});
  const HttpClient client;

  EXPECT_EQ(client.sendBlocking({.url = stub.url("/old")}).body, "moved here");
  const auto unfollowed = client.sendBlocking({.url = stub.url("/old"), .followRedirects = false});
  EXPECT_EQ(unfollowed.status, 302);
  EXPECT_EQ(unfollowed.header("Location"), "/new");
}

TEST(HttpClient, UndoesCompressionUnlessTold) {
  const std::string gzipped(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\x2c\xcd\x2f\x49\x2d\xd6\x51\x28\x44\xa1\x01"
      "\x6d\x4d\x46\x74\x16\x00\x00\x00",
      30);
  HttpStub stub;
  stub.on("GET", "/z", {.body = gzipped, .headers = {{"Content-Encoding", "gzip"}}});
  const HttpClient client;

  EXPECT_EQ(client.sendBlocking({.url = stub.url("/z")}).body, "quotes, quotes, quotes");
  EXPECT_THAT(stub.requests().at(0).header("Accept-Encoding").value_or(""), HasSubstr("gzip"));

  EXPECT_EQ(client.sendBlocking({.url = stub.url("/z"), .decodeContent = false}).body, gzipped);
  EXPECT_EQ(stub.requests().at(1).header("Accept-Encoding"), std::nullopt);
}

TEST(HttpClient, RefusesABodyPastItsBound) {
  HttpStub stub;
  stub.on("GET", "/big", {.body = std::string(3'000'000, 'x')});
  stub.on("GET", "/fits", {.body = std::string(1 << 20, 'x')});
  const HttpClient client;

  try {
    client.sendBlocking({.url = stub.url("/big"), .maxBody = 1 << 20});
    FAIL() << "a body past the bound was taken";
  } catch (const HttpError& error) {
    EXPECT_THAT(error.what(), HasSubstr("127.0.0.1"));
    EXPECT_THAT(error.what(), HasSubstr("longer than 1048576 bytes"));
  }
  EXPECT_EQ(client.sendBlocking({.url = stub.url("/fits"), .maxBody = 1 << 20}).body.size(),
            std::size_t{1} << 20);

  // 300 MB once decoded, from a third of a megabyte on the wire: the default bound stops it
  // after 64 MiB.
  stub.on("GET", "/bomb",
          {.body = support::gzippedZeros(std::size_t{300} << 20),
           .headers = {{"Content-Encoding", "gzip"}}});
  EXPECT_THROW(client.sendBlocking({.url = stub.url("/bomb")}), HttpError);
}

TEST(HttpClient, StreamsTheBodyPieceByPiece) {
  const std::string big(3'000'000, 'x');
  HttpStub stub;
  stub.on("GET", "/big", {.body = big});
  const HttpClient client;

  std::string received;
  int pieces = 0;
  const auto response = client.sendBlocking({
      .url = stub.url("/big"),
      .onBody =
          [&](std::string_view piece) {
            received.append(piece);
            ++pieces;
          },
  });

  EXPECT_EQ(received, big);
  EXPECT_GT(pieces, 1);
  EXPECT_TRUE(response.body.empty());
}

TEST(HttpClient, WhatTheBodyReaderThrowsReachesTheSender) {
  HttpStub stub;
  stub.on("GET", "/big", {.body = std::string(100'000, 'x')});
  const HttpClient client;

  const HttpRequest request{
      .url = stub.url("/big"),
      .onBody = [](std::string_view) { throw std::invalid_argument("disk full"); },
  };
  EXPECT_THROW(client.sendBlocking(request), std::invalid_argument);
  // The connection is fine for the next request.
  EXPECT_EQ(client.sendBlocking({.url = stub.url("/big")}).body.size(), 100'000u);
}

TEST(HttpClient, GoesThroughTheProxyItIsGiven) {
  HttpStub proxy;
  proxy.on("GET", "/quote", {.body = "via proxy"});
  const HttpClient client({.proxy = proxy.url()});

  const auto response =
      client.sendBlocking({.url = "http://quotes.invalid/quote", .query = {{"s", "IBM"}}});

  EXPECT_EQ(response.body, "via proxy");
  const auto sent = proxy.requests().at(0);
  EXPECT_EQ(sent.target, "http://quotes.invalid/quote?s=IBM");
  EXPECT_EQ(sent.header("Host"), "quotes.invalid");
}

TEST(HttpClient, AnErrorNamesTheHostButNoSecret) {
  // Nothing listens on port 1 of loopback.
  const HttpClient client({.proxy = "http://trader:hunter2secret@127.0.0.1:1"});
  try {
    client.sendBlocking({
        .url = "http://quotes.invalid/v1?apiKey=KEY12345",
        .query = {{"token", "tok-98765"}},
        .headers = {{"Authorization", "Bearer abcdef"}},
    });
    FAIL() << "no error";
  } catch (const HttpError& error) {
    const std::string text = error.what();
    EXPECT_THAT(text, HasSubstr("quotes.invalid"));
    for (const auto* secret : {"hunter2secret", "KEY12345", "tok-98765", "abcdef", "trader"}) {
      EXPECT_THAT(text, Not(HasSubstr(secret))) << text;
    }
  }
}

TEST(HttpClient, RefusesACertificateThatDoesNotVerify) {
  // A TLS server with a self-signed certificate; the client trusts only the system's authorities.
  support::TestLoop loop;
  WebSocketServer server(
      loop.executor(), [](std::shared_ptr<WebSocket>) -> Task<> { co_return; },
      {.certificateChain = support::kTestCertificate, .privateKey = support::kTestPrivateKey});
  const auto url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";

  loop.run([&]() -> Task<> {
    try {
      co_await HttpClient().send({.url = url});
      ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
      EXPECT_THAT(error.what(), HasSubstr("certificate"));
    }
  });
}

TEST(HttpClient, GivesUpAtTheTimeout) {
  HttpStub stub;
  stub.on("GET", "/slow", StubReply::hanging());
  const HttpClient client;

  try {
    client.sendBlocking({.url = stub.url("/slow"), .timeout = 100ms});
    FAIL() << "no error";
  } catch (const HttpTimeout& error) {
    EXPECT_EQ(
        std::string(error.what()),
        fmt::format("Request to 127.0.0.1:{} failed: no answer within 1 second", stub.port()));
  }
}

TEST(HttpClient, ASilentPeerTimesOutOnTheTestsClock) {
  HttpStub stub;
  stub.on("GET", "/slow", StubReply::hanging());
  stub.on("GET", "/fast", {.body = "answer"});
  support::TestLoop loop;
  const HttpClient client;
  const auto started = now();
  const auto realStart = std::chrono::steady_clock::now();
  EXPECT_THROW(loop.run(client.send({.url = stub.url("/slow")})), HttpTimeout);
  EXPECT_EQ(now() - started, 30s);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 5s);
  // One that answers takes none of the test's time, and a loop's own time-out comes first.
  EXPECT_EQ(loop.run(client.send({.url = stub.url("/fast")})).body, "answer");
  EXPECT_EQ(now() - started, 30s);
  EXPECT_THROW(loop.run(withTimeout(2s, client.send({.url = stub.url("/slow")}))), TimeoutError);
  EXPECT_EQ(now() - started, 32s);
}

TEST(HttpClient, SendsFromTheLoop) {
  HttpStub stub;
  stub.on("GET", "/a", {.body = "answer"});
  support::TestLoop loop;

  // The client is gone before the task runs: the task keeps what it needs.
  auto task = HttpClient().send({.url = stub.url("/a")});
  const auto response = loop.run(std::move(task));

  EXPECT_EQ(response.body, "answer");
}

TEST(HttpClient, CancellingTheSenderEndsTheTransferPromptly) {
  HttpStub stub;
  stub.on("GET", "/slow", StubReply::hanging());
  support::TestLoop loop;
  const HttpClient client;

  loop.run([&]() -> Task<> {
    const auto job =
        spawn(co_await currentExecutor, [](HttpClient client, std::string url) -> Task<> {
          co_await client.send({.url = url, .timeout = std::nullopt});
        }(client, stub.url("/slow")));
    co_await yield();
    EXPECT_TRUE(stub.waitForRequests(1));
    const auto started = std::chrono::steady_clock::now();
    job.cancel();
    bool cancelled = false;
    try {
      co_await job.join();
    } catch (const std::exception& failure) {
      cancelled = isCancellation(failure);
    }
    EXPECT_TRUE(cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  });
}

}  // namespace
}  // namespace net
