/*
 * Runs a WebSocket server that pushes text to loopback clients. The constructor gives the server
 * callbacks that judge a handshake by its Origin headers, log refusals and start one serve() task
 * for each accepted socket. The task enters its socket in a shared set, lets the greeter speak and
 * then waits for the connection to end, while broadcastText() posts to whatever the set holds at
 * that moment. Both the WebClients object and the tasks own the set, so a task that ends late
 * still has one to leave.
 */
#include "tessaline/gateway/web_clients.h"

#include <boost/asio/ip/address.hpp>

#include <set>

#include "base/log.h"
#include "base/scope_exit.h"
#include "base/text.h"

namespace tessaline::gateway {

namespace {

class SocketLink final : public ClientLink {
 public:
  explicit SocketLink(std::shared_ptr<net::WebSocket> socket) : socket_(std::move(socket)) {}
  void postText(std::string text) override { socket_->post({std::move(text), false}); }
  Task<> sendText(std::string text) override { return socket_->send(std::move(text)); }

 private:
  std::shared_ptr<net::WebSocket> socket_;
};

// ASCII rules only: an Origin names a host, and no Unicode case mapping may make one match.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

bool isLoopbackOrigin(const std::optional<std::string>& origin) {
  if (!origin) return true;
  const std::string text = lower(*origin);
  std::string_view rest = text;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;  // "null" and every other scheme
  }
  // Drops any path: "localhost:8080/x" leaves "localhost:8080". Without a slash, find() gives npos
  // and substr() keeps it all.
  rest = rest.substr(0, rest.find('/'));
  std::string_view host;
  // An IPv6 host has colons of its own, so the brackets mark its end and not the first colon:
  // "[::1]:8080" gives "::1".
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
  } else {
    host = rest.substr(0, rest.find(':'));
  }
  if (host == "localhost") return true;
  // The whole host must parse as an address, so "127.0.0.1.example.com" is refused although it
  // begins like a loopback one.
  boost::system::error_code invalid;
  const auto address = boost::asio::ip::make_address(std::string(host), invalid);
  if (invalid) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .is_loopback();
  }
  return address.is_loopback();
}

bool admitsOrigins(const net::WebSocketRequest& request) {
  // A request may carry several: one foreign page among them is one too many.
  for (const std::string& origin : request.headerValues("Origin")) {
    if (!isLoopbackOrigin(origin)) return false;
  }
  return true;
}

struct WebClients::Clients {
  std::set<std::shared_ptr<net::WebSocket>> open;
  // Kept here because serve() is given this struct and not the WebClients object.
  Greeter greeter;
};

namespace {

Task<> serve(std::shared_ptr<WebClients::Clients> clients, std::shared_ptr<net::WebSocket> socket);

}  // namespace

WebClients::WebClients(Executor executor, Greeter greeter, Options options)
    : clients_(std::make_shared<Clients>()) {
  // Must be in place before the server is made, since that listens at once.
  clients_->greeter = std::move(greeter);
  net::WebSocketServerOptions serverOptions{
      .host = options.host,
      .port = options.port,
      .connection = {.maxMessageSize = options.maxMessageBytes,
                     .ignoreMessages = true,
                     .maxUnsentBytes = options.maxUnsentBytes},
      .admit =
          [](const net::WebSocketRequest& request) {
            const bool admitted = admitsOrigins(request);
            if (!admitted) {
              log::warning("Refused a web client from {} with origin {}", request.remoteAddress,
                           join(request.headerValues("Origin"), ", "));
            }
            return admitted;
          },
      .maxConnections = options.maxClients,
      .onFull =
          [most = options.maxClients] {
            log::warning(
                "Refused a web client: {} {} connected, the most that --web-clients allows", most,
                plural(static_cast<long long>(most), "is", "are"));
          },
      .maxOpening = options.maxClients,
      .reserveDescriptors = kReservedDescriptors};
  server_ = std::make_unique<net::WebSocketServer>(
      std::move(executor),
      [clients = clients_](std::shared_ptr<net::WebSocket> socket) {
        return serve(clients, std::move(socket));
      },
      std::move(serverOptions));
}

WebClients::~WebClients() { stop(); }

namespace {

Task<> serve(std::shared_ptr<WebClients::Clients> clients, std::shared_ptr<net::WebSocket> socket) {
  // Entered before the greeter runs: a broadcast made while the greeter waits would otherwise miss
  // this client.
  clients->open.insert(socket);
  // Runs on every way out, an exception from the greeter included. It refers to the coroutine's
  // parameters, which live in its frame longer than this guard.
  const ScopeExit forget([&] { clients->open.erase(socket); });
  // Calling an empty std::function would throw, so without a greeter the task goes straight to
  // waiting.
  if (clients->greeter) co_await clients->greeter(std::make_shared<SocketLink>(socket));
  // Clients have nothing to say, and what they send is dropped as it comes; this waits for the
  // end.
  while (co_await socket->receive()) {
  }
}

}  // namespace

bool WebClients::hasClients() const { return !clients_->open.empty(); }

std::size_t WebClients::clientCount() const { return clients_->open.size(); }

void WebClients::broadcastText(const std::string& text) {
  for (const auto& socket : clients_->open) socket->post({text, false});
}

void WebClients::stop() {
  if (server_) server_->stop();
}

}  // namespace tessaline::gateway
