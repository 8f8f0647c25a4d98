// A scripted HTTP/1.1 server on loopback, for testing the clients of outside services.
//
//   support::HttpStub stub;
//   stub.on("GET", "/v2/quotes", {.body = R"({"last": 1.5})"});
//   client.sendBlocking({.url = stub.url("/v2/quotes"), .query = {{"symbol", "AAPL"}}});
//   EXPECT_EQ(stub.requests().at(0).queryValue("symbol"), "AAPL");
//
// It serves on a thread of its own, so both the blocking and the awaitable client can reach it.
// It keeps connections alive, and also takes the requests that a client sends to it as its proxy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "support/prelude.h"

namespace support {

struct StubRequest {
  std::string method;
  std::string target;  ///< As sent: "/path?query", or the whole URL when asked as a proxy.
  std::string path;    ///< Without the query, still encoded.
  std::string query;   ///< After the "?", still encoded.
  TextPairs headers;
  std::string body;
  int connection = 0;  ///< Counts from 1 in the order the connections were accepted.

  /// The first header of that name, in any letter case.
  std::optional<std::string> header(std::string_view name) const;
  /// The query's pairs, decoded, in order.
  TextPairs queryPairs() const;
  /// The first value of a query name, decoded.
  std::optional<std::string> queryValue(std::string_view name) const;
};

struct StubReply {
  int status = 200;
  std::string body;
  TextPairs headers;
  /// Never answers: the request hangs until the client gives up or the stub ends.
  bool hang = false;
  /// Closes the connection after the reply.
  bool close = false;

  static StubReply hanging() { return {.hang = true}; }
};

class HttpStub {
 public:
  using Handler = std::function<StubReply(const StubRequest&)>;

  /// Listens on 127.0.0.1 at a free port.
  HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;
  /// Drops every connection, hanging ones too.
  ~HttpStub();

  std::uint16_t port() const;
  /// "http://127.0.0.1:<port>" followed by `pathAndQuery`.
  std::string url(std::string_view pathAndQuery = "/") const;

  /// Scripts the replies to a method and path (without query). Replies queued for one route go
  /// out in turn, and the last one repeats. Anything unscripted gets a 404.
  void on(std::string method, std::string path, StubReply reply);
  /// Answers each request of the route by calling `handler`, on the stub's thread.
  void on(std::string method, std::string path, Handler handler);

  /// Every request so far, in arrival order.
  std::vector<StubRequest> requests() const;
  /// Blocks until `count` requests have arrived; false when that takes five seconds.
  bool waitForRequests(std::size_t count) const;
  /// The connections accepted so far.
  int connections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace support
