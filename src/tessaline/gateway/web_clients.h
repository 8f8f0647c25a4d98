// The web-client server: WebSocket clients connect on loopback, get the snapshot, and then every
// live message. The messages carry the account and its balances, so a browser page of another
// site is refused at the handshake. Clients have nothing to say: what they send is dropped as it
// arrives, and a message above a small bound closes the client. A client that stops reading is
// dropped once too much waits for it, so that it delays nobody, and the number of clients is
// bounded, so that no crowd of them fills the memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/task.h"
#include "net/websocket.h"
#include "tessaline/gateway/streamer.h"

namespace tessaline::gateway {

/// True for no Origin at all (a program, not a browser page) and for an http or https origin
/// whose host is localhost or a loopback address, an IPv4 one written as IPv6 included.
bool isLoopbackOrigin(const std::optional<std::string>& origin);

/// True when every Origin header of the request is a loopback one (or there is none).
bool admitsOrigins(const net::WebSocketRequest& request);

class WebClients final : public ClientHub {
 public:
  /// Sends a newly connected client its first messages. Broadcasts reach the client from the
  /// moment it connects, queued behind what the greeter queued before its first wait.
  using Greeter = std::function<Task<>(std::shared_ptr<ClientLink>)>;

  static constexpr std::size_t kDefaultMaxClients = 256;
  /// Descriptors the web face leaves to the rest of the console (a quarter of the limit when
  /// that is less), so that a crowd of clients never keeps it from its gateway.
  static constexpr std::size_t kReservedDescriptors = 64;

  struct Options {
    std::string host = "127.0.0.1";
    /// Zero takes a free port.
    std::uint16_t port = 0;
    /// A client with more than this many bytes waiting for it is dropped.
    std::size_t maxUnsentBytes = std::size_t{8} << 20;
    /// A client that sends a larger message is closed with 1009.
    std::size_t maxMessageBytes = std::size_t{64} << 10;
    /// At most this many clients at once; the next is refused with 503. Zero for no limit. As
    /// many again may be in their opening handshake; one more closes the longest waiting.
    std::size_t maxClients = kDefaultMaxClients;
  };

  /// Listens at once; throws net::WebSocketError when the address cannot be taken.
  WebClients(Executor executor, Greeter greeter, Options options);
  ~WebClients() override;

  bool hasClients() const override;
  void broadcastText(const std::string& text) override;

  std::size_t clientCount() const;
  std::uint16_t port() const { return server_->port(); }
  std::string url() const { return server_->url(); }
  /// Closes every client and takes no more.
  void stop();

  /// The open connections, shared with their tasks.
  struct Clients;

 private:
  std::shared_ptr<Clients> clients_;
  std::unique_ptr<net::WebSocketServer> server_;
};

}  // namespace tessaline::gateway
