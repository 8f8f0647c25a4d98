// WebSocket connections: a client for ws:// and wss:// addresses, and a server that takes them.
//
// Each connection reads in the background, so pings are answered and messages wait in arrival
// order until receive() takes them; it writes what it is given in the order given; and it pings
// the peer on the shared clock, so that a peer that vanished is noticed also on a quiet line.
// A connection lives on the loop that opened or accepted it, and its members are for that loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/task.h"
#include "base/url.h"
#include "net/prelude.h"

namespace net {

namespace detail {
struct ServerState;
}

/// A connection could not be opened, or has ended. The text never holds the address's query.
struct WebSocketError : std::runtime_error {
  enum class Cause {
    address,    ///< Not a ws:// or wss:// address, or a malformed one.
    lookup,     ///< The host name is not known.
    refused,    ///< Nothing listens there.
    timeout,    ///< The opening took longer than `openTimeout`.
    tls,        ///< The secure channel failed, a certificate that does not verify included.
    handshake,  ///< The server declined or does not speak WebSocket.
    network,    ///< Any other failure of the connection.
    closed,     ///< An open connection ended: see WebSocketClosed.
  };

  WebSocketError(Cause cause, const std::string& text, int httpStatus = 0)
      : std::runtime_error(text), cause(cause), httpStatus(httpStatus) {}
  Cause cause;
  /// For a declined handshake, the status the server answered with; otherwise zero.
  int httpStatus = 0;
};

/// How a connection ended.
struct WebSocketClosure {
  /// Both sides exchanged close frames and the code was 1000 ("normal"), 1001 ("going away") or
  /// none. Otherwise the peer vanished, stopped answering pings, broke the protocol or closed
  /// with an error code, or the network failed.
  bool normal = false;
  /// The code of the peer's close frame, 1005 when it had none, 1006 when none arrived.
  int code = 1006;
  std::string reason;
};

/// The connection has ended: send() throws it after any end, receive() after an abnormal one.
struct WebSocketClosed : WebSocketError {
  explicit WebSocketClosed(WebSocketClosure how);
  WebSocketClosure closure;
};

struct WebSocketMessage {
  std::string data;
  bool binary = false;

  bool operator==(const WebSocketMessage&) const = default;
};

struct WebSocketOptions {
  /// A ping goes out this often; zero sends none.
  Duration pingInterval = 20s;
  /// When nothing at all arrives for this long after a ping, the connection counts as lost.
  Duration pongTimeout = 20s;
  /// How long the closing handshake may take before the connection is dropped.
  Duration closeTimeout = 5s;
  /// For a client: name lookup, connection, TLS and handshake together.
  Duration openTimeout = 30s;
  /// A larger incoming message ends the connection with code 1009 before the rest of it is read;
  /// zero for no limit.
  std::size_t maxMessageSize = std::size_t{64} << 20;
  /// Incoming messages are read and dropped piece by piece, never held whole: for a peer that is
  /// expected to say nothing. receive() then only reports the end.
  bool ignoreMessages = false;
  /// A peer that leaves more than this many bytes unsent, because it does not read, is dropped,
  /// so that it holds up nobody and fills no memory; zero for no limit.
  std::size_t maxUnsentBytes = 0;
  /// For a client: added to the opening request, in this order; a name may come more than once.
  TextPairs headers;
  /// For a wss:// client: PEM certificates trusted in place of the system's authorities.
  std::string trustedCertificates;
};

/// One open connection, from either side. Handles are shared; when the last one goes, an open
/// connection is closed normally in the background.
class WebSocket {
 public:
  /// Opens a connection on the caller's loop and starts its reading and pinging. A wss:// server
  /// must show a certificate for its host name that verifies. Throws WebSocketError.
  static Task<std::shared_ptr<WebSocket>> connect(std::string url, WebSocketOptions options = {});

  struct Core;
  explicit WebSocket(std::shared_ptr<Core> core);
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;
  ~WebSocket();

  /// The next message in arrival order. Nothing once the connection ended normally; throws
  /// WebSocketClosed once it ended abnormally, but only after the messages that came first.
  Task<std::optional<WebSocketMessage>> receive();

  /// Queues a message at the call and waits until it is written. Queued messages leave in the
  /// order of the calls, also when their senders are cancelled meanwhile. Throws WebSocketClosed
  /// once the connection has ended or is closing.
  Task<> send(std::string text);
  Task<> sendBinary(std::string bytes);
  /// Queues a message without waiting; false when the connection has ended or is closing.
  bool post(WebSocketMessage message);

  /// Sends a close frame after what is queued and waits for the end, which the peer's close frame
  /// makes normal; after `closeTimeout` the connection is dropped. Returns at once when the
  /// connection has ended already.
  Task<> close(int code = 1000, std::string reason = "");

  bool isOpen() const;
  /// How it ended, once it has.
  std::optional<WebSocketClosure> closure() const;
  /// Bytes of queued messages that are not written yet.
  std::size_t unsentBytes() const;

  /// "127.0.0.1:8765".
  std::string localAddress() const;
  std::string remoteAddress() const;
  /// The path and query that the opening request asked for.
  const std::string& target() const;
  /// A header of the opening request, in any letter case: for a server, the client's.
  std::optional<std::string> requestHeader(std::string_view name) const;

 private:
  std::shared_ptr<Core> core_;
};

/// The opening request of a connection that a server is offered.
struct WebSocketRequest {
  std::string target;
  TextPairs headers;
  std::string remoteAddress;

  /// The first header of that name, in any letter case.
  std::optional<std::string> header(std::string_view name) const;
  /// Every header of that name, in the request's order.
  std::vector<std::string> headerValues(std::string_view name) const;
};

struct WebSocketServerOptions {
  /// Loopback unless told otherwise: what the server says is for this machine.
  std::string host = "127.0.0.1";
  /// Zero takes a free port.
  std::uint16_t port = 0;
  /// For each accepted connection.
  WebSocketOptions connection;
  /// Decides on each opening request; one that it refuses is answered 403. Unset takes all.
  std::function<bool(const WebSocketRequest&)> admit;
  /// At most this many connections at once, counted from their admission to the end of their
  /// task; a request beyond them is answered 503. Zero for no limit.
  std::size_t maxConnections = 0;
  /// Called at the first request refused for want of room, and again only once a place has come
  /// free since: a client that retries does not call it at every try.
  std::function<void()> onFull;
  /// At most this many connections still in their opening handshake; one more closes the one
  /// that has waited longest, so that a crowd that never finishes its opening keeps nobody out.
  /// Zero for no limit.
  std::size_t maxOpening = 0;
  /// Descriptors left free for the rest of the program: a connection accepted when fewer would
  /// remain is closed at once. Never more than a quarter of the process's limit. Zero for none.
  std::size_t reserveDescriptors = 0;
  /// PEM texts; when both are set, clients must speak wss://.
  std::string certificateChain;
  std::string privateKey;
};

/// Accepts connections and hands each to a task of its own. When that task ends, its connection
/// is closed normally if still open; a task that fails is logged and its connection closed with
/// code 1011.
class WebSocketServer {
 public:
  using Handler = std::function<Task<>(std::shared_ptr<WebSocket>)>;

  /// Listens at once, and accepts on `executor`. Throws WebSocketError when the address cannot
  /// be taken. The handler is kept for as long as a connection's task runs.
  WebSocketServer(Executor executor, Handler handler, WebSocketServerOptions options = {});
  WebSocketServer(const WebSocketServer&) = delete;
  WebSocketServer& operator=(const WebSocketServer&) = delete;
  /// Stops.
  ~WebSocketServer();

  std::uint16_t port() const;
  /// "ws://127.0.0.1:<port>" (or wss://) followed by `target`.
  std::string url(std::string_view target = "/") const;
  /// Connections accepted and not yet ended.
  std::size_t connectionCount() const;

  /// Stops taking connections and closes the open ones with 1001 ("going away").
  void stop();

 private:
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace net
