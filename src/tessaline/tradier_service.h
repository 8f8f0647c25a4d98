// The console's link to Tradier: the connections every command shares, the pause the service
// asked for, and the one request of a chain with what its status tells.
//
// The service is at https://api.tradier.com unless TRADIER_URL names another base address. The
// bearer token is TRADIER_KEY, read at every request; it travels only in the request's header and
// appears in no log line, error or result.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/task.h"
#include "net/http.h"
#include "net/pause.h"
#include "tessaline/prelude.h"

namespace tessaline::tradier {

/// Tradier was not read: it refused, failed or did not answer. The text names Tradier, what was
/// asked for, the address path and the cause, never the token.
struct TradierError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// What every command shares of the service: copies share the connections and the pause, so that
/// a wait Tradier asked of one command holds for the next. The host's State keeps one.
struct Service {
  net::HttpClient http;
  std::shared_ptr<net::ServicePause> pause = std::make_shared<net::ServicePause>();
};

/// The body of a 2xx answer to one GET of /v1/markets/options/chains for the symbol and the
/// "YYYY-MM-DD" expiration, both sent as given; nothing without a token, when no request is
/// made. Any other status is a TradierError, whatever its body holds: a 401 or 403 says the
/// token was refused, and a 429 or 503 whose Retry-After names a wait starts the service's
/// pause, during which every request fails at once without being sent. An exchange that fails or
/// gets no answer in time is a TradierError too.
Task<std::optional<std::string>> chainReply(Service service, std::string symbol,
                                            std::string expiration);

}  // namespace tessaline::tradier
