#include "halvo/wirehub/websocket.h"

#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "base/async.h"
#include "base/error.h"
#include "base/log.h"
#include "base/text.h"

namespace halvo::wirehub {

namespace {

net::WebSocketOptions keepAlive() {
  net::WebSocketOptions options;
  options.pingInterval = std::chrono::seconds(10);
  options.pongTimeout = std::chrono::seconds(300);
  options.closeTimeout = std::chrono::seconds(1);
  options.maxMessageSize = 0;
  return options;
}

Task<> deliver(const WebSocketForward& forward, StateMap& state, net::WebSocketMessage message,
               const std::shared_ptr<net::WebSocket>& websocket) {
  switch (forward.index()) {
    case 1:
      std::get<PlainForward>(forward)(state, message);
      break;
    case 2:
      std::get<PlainForwardWithConnection>(forward)(state, message, websocket);
      break;
    case 3:
      co_await std::get<AsyncForward>(forward)(state, std::move(message));
      break;
    default:
      co_await std::get<AsyncForwardWithConnection>(forward)(state, std::move(message), websocket);
  }
}

Task<> handleClient(std::shared_ptr<StateMap> state, WebSocketForward forward,
                    std::shared_ptr<net::WebSocket> websocket) {
  const auto clients = clientRegistry(*state);
  if (clients) clients->insert(websocket);
  try {
    while (auto message = co_await websocket->receive()) {
      co_await deliver(forward, *state, std::move(*message), websocket);
    }
    log::info("FAILED FORWARD!");
  } catch (const net::WebSocketClosed& closed) {
    log::warning("[{} :: {}] WebSocket Client Closed Connection: {}", websocket->localAddress(),
                 websocket->remoteAddress(), closed.what());
  } catch (const std::exception& failure) {
    log::error("Exception while handling client message? {}", failure.what());
  }
  log::warning("[{} :: {}] Removing websocket client...", websocket->localAddress(),
               websocket->remoteAddress());
  // A later set-up may have emptied the registry meanwhile.
  if (clients) clients->erase(websocket);
}

}  // namespace

std::shared_ptr<ClientRegistry> clientRegistry(const StateMap& state) {
  const auto found = state.find("clients");
  if (found == state.end()) return nullptr;
  const auto* registry = std::any_cast<std::shared_ptr<ClientRegistry>>(&found->second);
  return registry ? *registry : nullptr;
}

Task<> defaultWebSocketEchoCallback(StateMap&, net::WebSocketMessage message,
                                    std::shared_ptr<net::WebSocket> websocket) {
  if (message.binary) throw std::invalid_argument("the default reply is made of text only");
  auto reply = "Default reply: " + std::string(base::firstCodePoints(message.data, 64));
  // The reply leaves on its own, so a slow reader does not hold up reading its messages.
  spawn(
      co_await currentExecutor,
      [](std::shared_ptr<net::WebSocket> websocket, std::string reply) -> Task<> {
        co_await websocket->send(std::move(reply));
      }(websocket, std::move(reply)),
      [](std::exception_ptr) {});
}

ServerWebSocket::ServerWebSocket(std::string host, std::uint16_t port)
    : host(std::move(host)), port(port) {
  require(!this->host.empty(), "a WebSocket server needs a host");
  require(this->port != 0, "a WebSocket server needs a port");
}

ServerWebSocket::Starter ServerWebSocket::server(std::shared_ptr<StateMap> state,
                                                 WebSocketForward forward) {
  require(state != nullptr, "a WebSocket server needs a state");
  if (const auto existing = clientRegistry(*state)) {
    existing->clear();
  } else {
    (*state)["clients"] = std::make_shared<ClientRegistry>();
  }
  const bool echo = std::holds_alternative<std::monostate>(forward);
  if (echo) forward = AsyncForwardWithConnection(defaultWebSocketEchoCallback);
  log::info("Server websocket using client handler: {}",
            echo ? "defaultWebSocketEchoCallback" : "the caller's");
  return
      [host = host, port = port, state, forward]() -> Task<std::shared_ptr<net::WebSocketServer>> {
        net::WebSocketServerOptions options;
        options.host = host;
        options.port = port;
        options.connection = keepAlive();
        co_return std::make_shared<net::WebSocketServer>(
            co_await currentExecutor,
            [state, forward](std::shared_ptr<net::WebSocket> websocket) {
              return handleClient(state, forward, std::move(websocket));
            },
            std::move(options));
      };
}

ClientWebSocket::ClientWebSocket(std::optional<std::string> uri) : uri(std::move(uri)) {
  require(this->uri.has_value(), "a WebSocket client needs a URI");
}

std::function<Task<>()> ClientWebSocket::connect(std::shared_ptr<StateMap> state, Worker worker) {
  return [this, state, worker] { return becomeWebSocketClient(state, worker); };
}

Task<> ClientWebSocket::becomeWebSocketClient(std::shared_ptr<StateMap> state, Worker worker) {
  // An interrupt from the user ends the whole program while the client runs.
  asio::signal_set interrupts(co_await currentExecutor, SIGINT);
  interrupts.async_wait([](const boost::system::error_code& error, int) {
    if (!error) std::_Exit(255);
  });
  for (;;) {
    const auto target = uri.value_or("");
    bool pause = false;
    std::shared_ptr<net::WebSocket> websocket;
    try {
      log::info("Connecting to: {}", target);
      websocket = co_await net::WebSocket::connect(target, keepAlive());
      log::info("Connected to: {}", target);
      const bool finished = co_await worker(state, websocket);
      if (finished) {
        log::warning("[{} :: {}] Returning from websocket worker...", websocket->localAddress(),
                     websocket->remoteAddress());
        co_await websocket->close();
        co_return;
      }
      log::info("Failed worker? the worker for {}", target);
    } catch (const net::WebSocketClosed& closed) {
      log::error("WS error: {}", closed.what());
      pause = true;
    } catch (const net::WebSocketError& error) {
      rethrowIfCancelled(error);
      using Cause = net::WebSocketError::Cause;
      if (error.cause == Cause::lookup) {
        log::error("Socket error: {}", error.what());
      } else if (error.cause == Cause::refused) {
        log::error("Connection refused for {}", target);
      } else {
        log::error("Websocket session exception! {}", error.what());
      }
      // A bad address fails before any wait, and retried at once would starve the loop.
      pause = error.cause == Cause::lookup || error.cause == Cause::refused ||
              error.cause == Cause::address;
    } catch (const std::exception& other) {
      rethrowIfCancelled(other);
      log::error("Websocket session exception! {}", other.what());
    }
    if (websocket) co_await websocket->close();
    if (pause) co_await sleep(std::chrono::milliseconds(100));
  }
}

}  // namespace halvo::wirehub
