/*
 * Sends the one request for an option chain and turns whatever goes wrong into a TradierError.
 * chainReply() checks the token, then the shared pause, and only then sends; a status outside 2xx
 * passes through the pause to statusError(), which words it. Since the pause is shared by copies
 * of the Service, an answer to one call can stop the next before it is sent.
 */
#include "tessaline/tradier_service.h"

#include <utility>

#include "base/files.h"
#include "base/format.h"

namespace tessaline::tradier {
namespace {

constexpr std::string_view kDefaultBase = "https://api.tradier.com";
constexpr std::string_view kChainPath = "/v1/markets/options/chains";

std::string baseUrl() {
  auto base = environmentOr("TRADIER_URL", "");
  if (base.empty()) base = kDefaultBase;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

/// The path part of an address: what a message may name of where it asked.
std::string pathOf(std::string_view url) {
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (slash == std::string_view::npos) return "/";
  return std::string(url.substr(slash, url.find_first_of("?#", slash) - slash));
}

std::string pauseWords(int status) {
  return status == 503 ? formatted("Tradier is unavailable (HTTP {})", status)
                       : formatted("Tradier rate limit reached (HTTP {})", status);
}

/// What an answer outside 2xx tells, `wait` being the pause it started.
TradierError statusError(int status, std::optional<Duration> wait, const std::string& asked) {
  if (status == 401 || status == 403) {
    return TradierError(formatted("Tradier refused the token (HTTP {}) for {}", status, asked));
  }
  if (wait) {
    return TradierError(formatted("{} for {}: it asks to wait {}", pauseWords(status), asked,
                                  net::waitText(*wait)));
  }
  if (status == 429) {
    return TradierError(formatted(
        "Tradier rate limit reached (HTTP 429) for {}: wait a while and try again", asked));
  }
  return TradierError(formatted("Tradier answered HTTP {} for {}", status, asked));
}

}  // namespace

Task<std::optional<std::string>> chainReply(Service service, std::string symbol,
                                            std::string expiration) {
  const auto token = environmentOr("TRADIER_KEY", "");
  if (token.empty()) co_return std::nullopt;
  const auto url = baseUrl() + std::string(kChainPath);
  // Built before the pause is checked, because the failures below all name it. It takes only the
  // path of the address, which leaves out the host.
  const auto asked = formatted("the chain of {} {} at {}", symbol, expiration, pathOf(url));
  if (const auto left = service.pause->remaining()) {
    throw TradierError(
        formatted("{}: it asked for a pause; ask again in {}; nothing was sent for {}",
                  pauseWords(service.pause->askedBy()), net::waitText(*left), asked));
  }
  net::HttpResponse response;
  try {
    response = co_await service.http.send({
        .url = url,
        .query = {{"symbol", symbol}, {"expiration", expiration}},
        .headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}},
    });
  } catch (const net::HttpError& failure) {
    throw TradierError(formatted("Tradier could not be read for {}: {}", asked, failure.what()));
  }
  // keep() sees each answer outside 2xx, and what it returns decides between the wording with a
  // wait and the one without.
  if (!response.ok()) throw statusError(response.status, service.pause->keep(response), asked);
  co_return std::move(response.body);
}

}  // namespace tessaline::tradier
