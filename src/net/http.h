// The one HTTP client: blocking for worker threads, awaitable for the loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/task.h"
#include "base/url.h"
#include "net/prelude.h"

namespace net {

/// The exchange did not complete. The text names the host and the cause, and never holds a query,
/// a header or a proxy password. An HTTP error status is a response, not an HttpError.
struct HttpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The peer gave no whole answer within the request's time-out (or its connection time-out).
struct HttpTimeout : HttpError {
  HttpTimeout(const std::string& text, Duration waited) : HttpError(text), waited(waited) {}
  Duration waited;  ///< The time-out that passed.
};

struct HttpRequest {
  std::string url;  ///< http or https; sent as given, so already encoded.
  TextPairs query;  ///< Encoded and added to the URL's own query, in order.
  TextPairs headers;
  std::optional<std::string> body;  ///< Makes it a POST.

  Duration connectTimeout = 10s;
  /// For the whole exchange, on the shared clock: a test's manual clock reaches it once the
  /// transfer and everything else have been waiting (see base::OutsideWait).
  std::optional<Duration> timeout = 30s;
  bool followRedirects = true;
  bool decodeContent = true;  ///< Asks for compression and undoes it.
  /// The most bytes of body that HttpResponse::body may hold, counted after decoding; a longer
  /// body ends the exchange with an HttpError as soon as it passes the bound, so a hostile reply
  /// never fills memory. Pieces handed to onBody are the receiver's to bound.
  std::size_t maxBody = std::size_t{64} << 20;

  /// When set, gets the body piece by piece in place of HttpResponse::body, on the thread that
  /// sends. What it throws ends the exchange and reaches the sender.
  std::function<void(std::string_view)> onBody;
  /// When set, gets the status and headers of the final response once they are in, before its
  /// first piece reaches onBody, on the thread that sends. What it throws ends the exchange.
  std::function<void(int status, const TextPairs& headers)> onHead;
};

struct HttpResponse {
  int status = 0;
  TextPairs headers;
  std::string body;

  bool ok() const { return status >= 200 && status < 300; }
  /// The first header of that name, in any letter case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpOptions {
  TextPairs headers;  ///< Sent with every request that does not give its own.
  /// A proxy URL; empty for none; unset to follow the usual environment variables.
  std::optional<std::string> proxy;
  bool keepCookies = false;
};

/// How long a 429 or 503 asks the client to wait before its next request: the Retry-After header
/// in seconds or as an HTTP date in any of its three forms (a date already past is no wait; a day
/// stands for anything longer). Nothing without a header that reads as either.
std::optional<Duration> retryAfter(const HttpResponse& response, Instant now);

/// A wait as a message gives it: "45 seconds", "60 minutes", "3 hours", rounded up.
std::string waitText(Duration wait);

/// Reuses connections between requests and verifies certificates. Copies share the connections
/// and cookies, and may be used from several threads at once.
class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});

  /// Blocks. Inside onWorker(), a cancellation ends it promptly.
  HttpResponse sendBlocking(const HttpRequest& request) const;

  /// Cancellable. The task keeps what it needs alive, so it may outlive the client.
  Task<HttpResponse> send(HttpRequest request) const;

 private:
  struct Session;
  std::shared_ptr<Session> session_;
};

}  // namespace net
