// The WebSocket server's listener: it accepts TCP connections and gives each a task of its own,
// which runs the opening handshake and then the handler.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <sys/resource.h>

#include <map>
#include <utility>
#include <vector>

#include "base/async.h"
#include "base/log.h"
#include "base/scope_exit.h"
#include "net/websocket.h"
#include "net/websocket_accept.h"

namespace net {

using asio::ip::tcp;

struct detail::ServerState {
  using Handler = WebSocketServer::Handler;

  ServerState(Executor executor, Handler handler)
      : acceptor(executor), handler(std::move(handler)) {}

  /// A place for one more connection, or false when they are all taken.
  bool takePlace() {
    if (maxConnections != 0 && places >= maxConnections) {
      if (!full && onFull) onFull();
      full = true;
      return false;
    }
    ++places;
    return true;
  }

  void freePlace() {
    --places;
    full = false;
  }

  tcp::acceptor acceptor;
  const Handler handler;
  std::shared_ptr<const detail::AcceptSettings> settings;
  std::function<bool(const WebSocketRequest&)> admit;
  std::size_t maxConnections = 0;
  std::function<void()> onFull;
  std::size_t maxOpening = 0;
  std::size_t reserveDescriptors = 0;
  /// The connections still in their opening handshake, oldest first.
  std::map<std::uint64_t, detail::Abort> opening;
  std::uint64_t openings = 0;
  /// Each of these is logged once, until it no longer holds.
  bool crowded = false;
  bool shortOfDescriptors = false;
  bool acceptFailing = false;
  bool secure = false;
  bool stopped = false;
  std::vector<std::weak_ptr<WebSocket>> open;
  /// Connections admitted whose task has not ended, those still finishing the handshake among
  /// them: a burst of openings cannot overshoot the limit.
  std::size_t places = 0;
  /// A request was refused for want of room, and no place has come free since.
  bool full = false;
};

namespace {

std::shared_ptr<asio::ssl::context> serverTlsContext(const WebSocketServerOptions& options) {
  if (options.certificateChain.empty() && options.privateKey.empty()) return nullptr;
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  try {
    context->use_certificate_chain(asio::buffer(options.certificateChain));
    context->use_private_key(asio::buffer(options.privateKey), asio::ssl::context::pem);
  } catch (const boost::system::system_error& failure) {
    throw WebSocketError(
        WebSocketError::Cause::tls,
        "The server's certificate or key is not usable: " + failure.code().message());
  }
  return context;
}

Task<> closeQuietly(std::shared_ptr<WebSocket> connection, int code, std::string reason) {
  co_await connection->close(code, std::move(reason));
}

void forget(std::vector<std::weak_ptr<WebSocket>>& open, const std::shared_ptr<WebSocket>& gone) {
  std::erase_if(open, [&](const auto& weak) {
    const auto held = weak.lock();
    return !held || held == gone;
  });
}

Task<> serveOne(std::shared_ptr<detail::ServerState> state, tcp::socket socket,
                std::uint64_t opening, detail::Abort abort) {
  bool placed = false;
  const ScopeExit leaving([&] {
    if (placed) state->freePlace();
  });
  ScopeExit opened([&] { state->opening.erase(opening); });
  const auto connection = co_await detail::acceptWebSocket(
      std::move(socket), state->settings,
      [&](const WebSocketRequest& request) {
        if (state->admit && !state->admit(request)) return 403;
        if (!state->takePlace()) return 503;
        placed = true;
        return 0;
      },
      abort);
  state->opening.erase(opening);
  opened.dismiss();
  if (!connection) co_return;
  if (state->stopped) {
    co_await connection->close(1001, "Going away");
    co_return;
  }
  state->open.push_back(connection);
  const ScopeExit forgetting([&] { forget(state->open, connection); });

  bool failed = false;
  try {
    co_await state->handler(connection);
  } catch (const WebSocketClosed& closed) {
    // A client that vanished, such as a browser tab that was shut, is part of the job.
    log::info("WebSocket client {} went away: {}", connection->remoteAddress(),
              std::string(closed.what()));
  } catch (const std::exception& failure) {
    log::error("WebSocket handler for {} failed: {}", connection->remoteAddress(),
               std::string(failure.what()));
    failed = true;
  }
  co_await connection->close(failed ? 1011 : 1000, failed ? "Internal error" : "");
}

// True when a descriptor numbered `taken` leaves fewer than `reserve` free. Descriptors are
// given lowest first, so every one below it is in use.
bool inReserve(int taken, std::size_t reserve) {
  if (reserve == 0) return false;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  const auto most = static_cast<std::size_t>(limit.rlim_cur);
  return static_cast<std::size_t>(taken) + std::min(reserve, most / 4) >= most;
}

// Makes room for one more connection in its opening handshake by closing the oldest.
void makeRoomToOpen(detail::ServerState& state) {
  if (state.maxOpening == 0 || state.opening.size() < state.maxOpening) {
    state.crowded = false;
    return;
  }
  if (!state.crowded) {
    log::warning(
        "{} WebSocket connections have not finished their opening: the longest waiting are "
        "closed to make room",
        state.opening.size());
  }
  state.crowded = true;
  const auto oldest = state.opening.begin();
  const auto abort = oldest->second;
  state.opening.erase(oldest);
  abort->abort();
}

Task<> acceptAll(std::shared_ptr<detail::ServerState> state) {
  for (;;) {
    tcp::socket socket(state->acceptor.get_executor());
    boost::system::error_code error;
    co_await state->acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, error));
    if (state->stopped) co_return;
    if (error) {
      // Out of descriptors, say: the listener goes on after a pause, as the next accept would
      // fail at once and the loop would do nothing else.
      if (!state->acceptFailing) {
        log::warning("WebSocket server could not accept a connection: {}", error.message());
      }
      state->acceptFailing = true;
      co_await sleep(std::chrono::milliseconds(100));
      if (state->stopped) co_return;
      continue;
    }
    state->acceptFailing = false;
    if (inReserve(socket.native_handle(), state->reserveDescriptors)) {
      // The rest of the program, the link to the broker above all, must never find none free.
      if (!state->shortOfDescriptors) {
        log::warning(
            "Closing new WebSocket connections at once: the descriptors left are kept for the "
            "rest of the program");
      }
      state->shortOfDescriptors = true;
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    state->shortOfDescriptors = false;
    makeRoomToOpen(*state);
    const std::uint64_t opening = state->openings++;
    const auto abort = std::make_shared<detail::Opening>();
    state->opening.emplace(opening, abort);
    asio::co_spawn(state->acceptor.get_executor(),
                   serveOne(state, std::move(socket), opening, abort), asio::detached);
  }
}

}  // namespace

WebSocketServer::WebSocketServer(Executor executor, Handler handler, WebSocketServerOptions options)
    : state_(std::make_shared<detail::ServerState>(executor, std::move(handler))) {
  auto settings = std::make_shared<detail::AcceptSettings>();
  settings->connection = options.connection;
  settings->tls = serverTlsContext(options);
  state_->admit = std::move(options.admit);
  state_->maxConnections = options.maxConnections;
  state_->onFull = std::move(options.onFull);
  state_->maxOpening = options.maxOpening;
  state_->reserveDescriptors = options.reserveDescriptors;
  state_->secure = settings->tls != nullptr;
  state_->settings = std::move(settings);

  boost::system::error_code error;
  const auto address = asio::ip::make_address(options.host, error);
  if (error) {
    throw WebSocketError(WebSocketError::Cause::address,
                         "Not an address to listen on: " + options.host);
  }
  const tcp::endpoint endpoint(address, options.port);
  auto& acceptor = state_->acceptor;
  if (!error) acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    throw WebSocketError(
        WebSocketError::Cause::network,
        "Could not listen on " + detail::addressText(endpoint) + ": " + error.message());
  }
  asio::co_spawn(executor, acceptAll(state_), asio::detached);
}

WebSocketServer::~WebSocketServer() { stop(); }

std::uint16_t WebSocketServer::port() const {
  boost::system::error_code ignored;
  return state_->acceptor.local_endpoint(ignored).port();
}

std::string WebSocketServer::url(std::string_view target) const {
  boost::system::error_code ignored;
  return (state_->secure ? "wss://" : "ws://") +
         detail::addressText(state_->acceptor.local_endpoint(ignored)) + std::string(target);
}

std::size_t WebSocketServer::connectionCount() const {
  return static_cast<std::size_t>(std::ranges::count_if(state_->open, [](const auto& weak) {
    const auto held = weak.lock();
    return held && held->isOpen();
  }));
}

void WebSocketServer::stop() {
  if (state_->stopped) return;
  state_->stopped = true;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  for (const auto& weak : state_->open) {
    if (const auto connection = weak.lock(); connection && connection->isOpen()) {
      asio::co_spawn(state_->acceptor.get_executor(), closeQuietly(connection, 1001, "Going away"),
                     asio::detached);
    }
  }
}

}  // namespace net
