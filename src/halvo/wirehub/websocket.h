// A WebSocket server that hands each received message to a forward callback, and a reconnecting
// WebSocket client that keeps a connection open for a worker. Messages pass as they are: these
// add no framing, codec or key of their own.
//
// Both keep the line alive with a ping every 10 s, allow 300 s for its answer and 1 s for the
// closing handshake, and limit no message's size.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "base/task.h"
#include "halvo/prelude.h"
#include "net/websocket.h"

namespace halvo::wirehub {

/// What a server or client shares with its callbacks; the server keeps its registry of live
/// connections under "clients".
using StateMap = std::map<std::string, std::any>;
using ClientRegistry = std::set<std::shared_ptr<net::WebSocket>>;

/// The registry in `state`, when it has one.
std::shared_ptr<ClientRegistry> clientRegistry(const StateMap& state);

using PlainForward = std::function<void(StateMap&, const net::WebSocketMessage&)>;
using PlainForwardWithConnection =
    std::function<void(StateMap&, const net::WebSocketMessage&, std::shared_ptr<net::WebSocket>)>;
using AsyncForward = std::function<Task<>(StateMap&, net::WebSocketMessage)>;
using AsyncForwardWithConnection =
    std::function<Task<>(StateMap&, net::WebSocketMessage, std::shared_ptr<net::WebSocket>)>;
/// Called for each message in arrival order; an awaitable one finishes before the next is read.
/// Unset means the echo.
using WebSocketForward = std::variant<std::monostate, PlainForward, PlainForwardWithConnection,
                                      AsyncForward, AsyncForwardWithConnection>;

/// Answers a text message with "Default reply: " and its first 64 characters, without waiting
/// for the reply to leave; a binary message ends that client's handling.
Task<> defaultWebSocketEchoCallback(StateMap& state, net::WebSocketMessage message,
                                    std::shared_ptr<net::WebSocket> websocket);

class ServerWebSocket {
 public:
  using Starter = std::function<Task<std::shared_ptr<net::WebSocketServer>>()>;

  /// Throws CheckError for an empty host or a port of 0.
  ServerWebSocket(std::string host, std::uint16_t port);

  /// Prepares serving with `state` and `forward` and gives the starter, which listens and gives
  /// the running server; it serves for as long as that is held. Empties the registry in `state`,
  /// or makes one. A failure in a client's handling is logged and ends that client only.
  Starter server(std::shared_ptr<StateMap> state, WebSocketForward forward = {});

  std::string host;
  std::uint16_t port;
};

class ClientWebSocket {
 public:
  /// Gives true when the client should stop, false to connect again.
  using Worker =
      std::function<Task<bool>(std::shared_ptr<StateMap>, std::shared_ptr<net::WebSocket>)>;

  /// Throws CheckError without a URI. Connects to nothing yet.
  explicit ClientWebSocket(std::optional<std::string> uri);

  /// The connection loop for `state` and `worker`, to run as a task; the client must outlive it.
  std::function<Task<>()> connect(std::shared_ptr<StateMap> state, Worker worker);
  /// Connects, runs the worker, and again, until the worker gives true. Failures are logged and
  /// followed by a new attempt, after 0.1 s when the peer was unreachable or the URI is bad. An
  /// interrupt meanwhile ends the program with status 255.
  Task<> becomeWebSocketClient(std::shared_ptr<StateMap> state, Worker worker);

  /// Read afresh for each attempt.
  std::optional<std::string> uri;
};

}  // namespace halvo::wirehub
