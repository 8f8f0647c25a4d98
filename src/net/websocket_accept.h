// What the server's listener needs of the WebSocket machinery, without Boost.Beast, which is slow
// to compile and stays in websocket.cpp. Only net's own .cpp files include this.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <functional>
#include <memory>
#include <string>

#include "net/websocket.h"

namespace net::detail {

struct AcceptSettings {
  WebSocketOptions connection;
  /// Set when clients must speak TLS.
  std::shared_ptr<asio::ssl::context> tls;
};

/// What becomes of an opening request: zero admits it, any other number is the HTTP status that
/// refuses it.
using Verdict = std::function<int(const WebSocketRequest&)>;

/// The server's hold on one connection in its opening handshake, which owns the socket: abort()
/// drops it, before the handshake begins or while it runs.
struct Opening {
  void abort() {
    aborted = true;
    if (drop) drop();
  }
  bool aborted = false;
  /// Set by the handshake while it runs.
  std::function<void()> drop;
};
using Abort = std::shared_ptr<Opening>;

/// Runs the server's side of the opening handshake on a fresh TCP connection, within the
/// connection's `openTimeout`; `verdict` is asked once, when the request has been read. Nothing
/// when the request was refused, the handshake failed or `abort` was aborted.
Task<std::shared_ptr<WebSocket>> acceptWebSocket(asio::ip::tcp::socket socket,
                                                 std::shared_ptr<const AcceptSettings> settings,
                                                 Verdict verdict, Abort abort = nullptr);

/// "127.0.0.1:8765", or "[::1]:8765".
std::string addressText(const asio::ip::tcp::endpoint& endpoint);

}  // namespace net::detail
