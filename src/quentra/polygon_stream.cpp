// The stream side of the market-data client: subscription messages and connections.
#include <fmt/format.h>

#include <exception>
#include <utility>

#include "base/text.h"
#include "quentra/polygon.h"

namespace quentra::polygon {

// Builds the subscription records and replaces stream connections. Both connecting functions first
// let closeQuietly finish with the old socket and then open the new one with the same fixed
// options. Symbols form the outer loop, so channels T and Q with symbols A and B give
// "T.A,Q.A,T.B,Q.B".
Record askFor(std::string method, const std::vector<std::string>& channels,
              const std::vector<std::string>& symbols) {
  std::vector<std::string> items;
  items.reserve(channels.size() * symbols.size());
  for (const auto& symbol : symbols)
    for (const auto& channel : channels) items.push_back(fmt::format("{}.{}", channel, symbol));
  return Record{{"action", std::move(method)}, {"params", join(items, ",")}};
}

Record polygonSubscribe(const std::vector<std::string>& channels,
                        const std::vector<std::string>& symbols) {
  return askFor("subscribe", channels, symbols);
}

Record polygonUnsubscribe(const std::vector<std::string>& channels,
                          const std::vector<std::string>& symbols) {
  return askFor("unsubscribe", channels, symbols);
}

net::WebSocketOptions streamOptions() {
  return {.pingInterval = 90s, .pongTimeout = 90s, .closeTimeout = 1s};
}

namespace {

/// Closes a connection that is being replaced; how that goes, a cancellation included, does not
/// keep the new one from opening.
Task<> closeQuietly(std::shared_ptr<net::WebSocket> cxn) {
  if (!cxn) co_return;
  try {
    co_await cxn->close();
  } catch (const std::exception&) {
  }
  // Stands after the handler because co_await is not allowed inside one. It also runs after a
  // close that succeeded.
  co_await resetCancellation();
}

}  // namespace

Task<std::shared_ptr<net::WebSocket>> polygonConnect(std::shared_ptr<net::WebSocket> cxn,
                                                     std::optional<std::string> endpoint) {
  co_await closeQuietly(std::move(cxn));
  // The process settings are consulted only when no endpoint was passed.
  co_return co_await net::WebSocket::connect(endpoint ? *endpoint : settings()->ENDPOINT_STOCKS,
                                             streamOptions());
}

Task<std::shared_ptr<net::WebSocket>> polygonReconnect(std::shared_ptr<net::WebSocket> cxn,
                                                       std::shared_ptr<const Settings> settings) {
  co_await closeQuietly(std::move(cxn));
  // The old socket is already closed, so null is passed on and the second closing step returns at
  // once.
  co_return co_await polygonConnect(nullptr, settings->ENDPOINT_STOCKS);
}

}  // namespace quentra::polygon
