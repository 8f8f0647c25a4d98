// WebSocket connections on Boost.Beast. A connection runs two tasks of its own: the read pump,
// which lives as long as the connection and keeps it alive, and a writer that runs while there
// is something to write. Only the writer writes, pings and close frames included, so the stream
// never sees two writes at once; the shared clock drives the ping, pong and closing deadlines.
#include "net/websocket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include <deque>
#include <limits>
#include <utility>

#include "base/async.h"
#include "base/error.h"
#include "base/sync.h"
#include "base/text.h"
#include "net/websocket_accept.h"

namespace net {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

constexpr int kNoCode = 1005;
constexpr int kNoClose = 1006;
constexpr int kTooBig = 1009;
constexpr int kPolicy = 1008;

std::string secondsText(Duration span) { return fmt::format("{:g} s", toSeconds(span)); }

std::optional<std::string> findHeader(const TextPairs& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

/// A code that a close frame may carry.
bool isSendableCode(int code) {
  return (code >= 1000 && code <= 1014 && code != 1004 && code != kNoCode && code != kNoClose) ||
         (code >= 3000 && code <= 4999);
}

/// A close frame's reason holds at most 123 bytes; the cut keeps the text UTF-8.
beast::string_view closeReasonText(const std::string& reason) {
  constexpr std::size_t kMostBytes = 123;
  std::size_t length = std::min(reason.size(), kMostBytes);
  if (length < reason.size()) {
    while (length > 0 && (static_cast<unsigned char>(reason[length]) & 0xC0) == 0x80) --length;
  }
  return {reason.data(), length};
}

bool isNormalCode(int code) { return code == 1000 || code == 1001 || code == kNoCode; }

struct Outgoing {
  enum class Kind { message, ping, close };
  Kind kind = Kind::message;
  WebSocketMessage message;
  int code = 1000;
  std::string reason;
  std::uint64_t sequence = 0;
};

}  // namespace

WebSocketClosed::WebSocketClosed(WebSocketClosure how)
    : WebSocketError(
          Cause::closed,
          how.reason.empty()
              ? fmt::format("The WebSocket connection closed ({})", how.code)
              : fmt::format("The WebSocket connection closed ({}): {}", how.code, how.reason)),
      closure(std::move(how)) {}

std::optional<std::string> WebSocketRequest::header(std::string_view name) const {
  return findHeader(headers, name);
}

std::vector<std::string> WebSocketRequest::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equalsIgnoreCase(key, name)) values.push_back(value);
  }
  return values;
}

/// The state of a connection that does not depend on the kind of stream under it.
struct WebSocket::Core : std::enable_shared_from_this<WebSocket::Core> {
  Core(Executor executor, WebSocketOptions options)
      : executor(executor),
        options(std::move(options)),
        pingAlarm(executor),
        deadlineAlarm(executor),
        closeAlarm(executor) {}
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  virtual ~Core() = default;

  /// Starts the read pump.
  virtual void startReading() = 0;
  /// Writes one item; throws boost::system::system_error.
  virtual Task<> write(Outgoing item) = 0;
  /// Closes the socket at once.
  virtual void drop() = 0;

  /// Something arrived, so the peer is there.
  void heard() {
    awaitingAnswer.reset();
    deadlineAlarm.cancel();
  }

  void deliver(WebSocketMessage message) {
    inbox.push_back(std::move(message));
    arrived.notifyAll();
  }

  /// The first end that is reported is the one that counts.
  void finish(WebSocketClosure closure) {
    if (ended) return;
    ended = std::move(closure);
    pingAlarm.cancel();
    deadlineAlarm.cancel();
    closeAlarm.cancel();
    awaitingAnswer.reset();
    closingHandshake.reset();
    outbox.clear();
    unsent = 0;
    arrived.notifyAll();
    progress.notifyAll();
    drop();
  }

  /// The sequence number of the queued item, or zero when nothing can be sent any more.
  std::uint64_t enqueue(WebSocketMessage message) {
    if (ended || closing) return 0;
    const auto size = message.data.size();
    if (options.maxUnsentBytes != 0 && unsent + size > options.maxUnsentBytes) {
      finish({.normal = false,
              .code = kPolicy,
              .reason =
                  fmt::format("The peer left more than {} bytes unread", options.maxUnsentBytes)});
      return 0;
    }
    unsent += size;
    outbox.push_back({.message = std::move(message), .sequence = ++queued});
    startWriting();
    return queued;
  }

  void beginClose(int code, std::string reason) {
    require(isSendableCode(code), "Not a close code that may be sent: " + std::to_string(code));
    if (ended || closing) return;
    closing = code;
    closingHandshake.emplace();
    outbox.push_back({.kind = Outgoing::Kind::close, .code = code, .reason = std::move(reason)});
    startWriting();
    closeAlarm.after(options.closeTimeout, [weak = weak_from_this()] {
      if (const auto self = weak.lock()) {
        self->finish({.reason = "The closing handshake took longer than " +
                                secondsText(self->options.closeTimeout)});
      }
    });
  }

  void startPinging() {
    if (options.pingInterval <= Duration::zero()) return;
    pingAlarm.after(options.pingInterval, [weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->ping();
    });
  }

  void ping() {
    if (ended || closing) return;
    // Ahead of the queued messages, so that a long queue does not pass for a dead peer.
    outbox.push_front({.kind = Outgoing::Kind::ping});
    startWriting();
    if (!awaitingAnswer) {
      awaitingAnswer.emplace();
      deadlineAlarm.after(options.pongTimeout, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
          self->finish(
              {.reason = "No answer to a ping within " + secondsText(self->options.pongTimeout)});
        }
      });
    }
    startPinging();
  }

  void startWriting() {
    if (writing || ended) return;
    writing = true;
    asio::co_spawn(executor, writeAll(shared_from_this()), asio::detached);
  }

  static Task<> writeAll(std::shared_ptr<Core> self) {
    try {
      while (!self->ended && !self->outbox.empty()) {
        auto item = std::move(self->outbox.front());
        self->outbox.pop_front();
        const auto kind = item.kind;
        const auto size = item.message.data.size();
        const auto sequence = item.sequence;
        co_await self->write(std::move(item));
        if (kind == Outgoing::Kind::message) {
          self->unsent -= std::min(self->unsent, size);
          self->written = sequence;
          self->progress.notifyAll();
        }
      }
    } catch (const boost::system::system_error& failure) {
      self->finish({.reason = "Writing failed: " + failure.code().message()});
    }
    self->writing = false;
  }

  Executor executor;
  const WebSocketOptions options;
  std::string localAddress;
  std::string remoteAddress;
  std::string target;
  TextPairs requestHeaders;

  std::deque<WebSocketMessage> inbox;
  base::Condition arrived;  ///< A message or the end.
  std::optional<WebSocketClosure> ended;

  std::deque<Outgoing> outbox;
  base::Condition progress;  ///< A message written, or the end.
  std::optional<int> closing;
  bool writing = false;
  std::size_t unsent = 0;
  std::uint64_t queued = 0;
  std::uint64_t written = 0;

  base::Alarm pingAlarm;
  base::Alarm deadlineAlarm;
  base::Alarm closeAlarm;
  // While the peer owes an answer, the wait is on the network, and a manual clock must not
  // skip past it: the answer is on its way in real time.
  std::optional<OutsideWork> awaitingAnswer;
  std::optional<OutsideWork> closingHandshake;

  /// A TLS stream refers to its context, which must outlive it.
  std::shared_ptr<asio::ssl::context> tlsContext;
};

namespace {

template <class Stream>
constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;

/// A connection over a plain or a TLS stream.
template <class Stream>
struct Connection final : WebSocket::Core {
  template <class... Layer>
  Connection(Executor executor, WebSocketOptions options, Layer&&... layer)
      : Core(executor, std::move(options)), ws(std::forward<Layer>(layer)...) {
    // The deadlines are this connection's own, on the shared clock.
    ws.set_option(websocket::stream_base::timeout{
        .handshake_timeout = websocket::stream_base::none(),
        .idle_timeout = websocket::stream_base::none(),
        .keep_alive_pings = false,
    });
    // The read pump keeps the limit itself, and closes with a handshake where the stream would
    // drop the connection.
    ws.read_message_max(std::numeric_limits<std::uint64_t>::max());
    ws.control_callback([this](websocket::frame_type, beast::string_view) { heard(); });
  }

  tcp::socket& socket() { return beast::get_lowest_layer(ws).socket(); }

  /// For a socket that has just connected.
  void prepareSocket() {
    boost::system::error_code ignored;
    // Small frames go out at once instead of waiting for the peer's delayed acknowledgement.
    socket().set_option(tcp::no_delay(true), ignored);
    localAddress = detail::addressText(socket().local_endpoint(ignored));
    remoteAddress = detail::addressText(socket().remote_endpoint(ignored));
  }

  void startReading() override {
    startPinging();
    asio::co_spawn(executor, pump(std::static_pointer_cast<Connection>(shared_from_this())),
                   asio::detached);
  }

  /// Reads a message piece by piece, so that one above the limit is stopped before the rest of
  /// it arrives, and an ignored one is never held whole.
  static Task<> pump(std::shared_ptr<Connection> self) {
    constexpr std::size_t kPiece = std::size_t{64} << 10;
    // A buffer that one large message grew would otherwise stay that large for as long as the
    // connection lives.
    constexpr std::size_t kKeptCapacity = std::size_t{256} << 10;
    const std::size_t most = self->options.maxMessageSize;
    beast::flat_buffer buffer;
    std::size_t size = 0;  // of the message being read
    WebSocketClosure closure;
    try {
      for (;;) {
        size += co_await self->ws.async_read_some(buffer, kPiece, asio::use_awaitable);
        self->heard();
        if (most != 0 && size > most && !self->closing) {
          // The close frame says why, and the closing handshake reads the rest of the message
          // and drops it: the peer, still writing it, sees the reason rather than a reset.
          self->beginClose(kTooBig, fmt::format("A message was larger than {} bytes", most));
        }
        const bool keep = !self->options.ignoreMessages && !self->closing;
        if (!keep) buffer.consume(buffer.size());
        if (!self->ws.is_message_done()) continue;
        if (keep) self->deliver({beast::buffers_to_string(buffer.data()), self->ws.got_binary()});
        buffer.consume(buffer.size());
        if (buffer.capacity() > kKeptCapacity) buffer.shrink_to_fit();
        size = 0;
      }
    } catch (const boost::system::system_error& failure) {
      // Once our close frame is out, the stream ends the read and awaits the answer itself.
      if (self->closing && failure.code() == asio::error::operation_aborted) co_return;
      closure = self->closureAfter(failure.code());
    }
    self->finish(std::move(closure));
  }

  WebSocketClosure closureAfter(const boost::system::error_code& code) const {
    if (code == websocket::error::closed) {
      const auto& reason = ws.reason();
      const int number = reason.code == websocket::close_code::none ? kNoCode : reason.code;
      return {.normal = isNormalCode(number),
              .code = number,
              .reason = std::string(reason.reason.data(), reason.reason.size())};
    }
    return {.reason = "The connection was lost: " + code.message()};
  }

  Task<> write(Outgoing item) override {
    switch (item.kind) {
      case Outgoing::Kind::message:
        ws.binary(item.message.binary);
        co_await ws.async_write(asio::buffer(item.message.data), asio::use_awaitable);
        break;
      case Outgoing::Kind::ping:
        co_await ws.async_ping({}, asio::use_awaitable);
        break;
      case Outgoing::Kind::close: {
        boost::system::error_code error;
        co_await ws.async_close(
            websocket::close_reason(static_cast<websocket::close_code>(item.code),
                                    closeReasonText(item.reason)),
            asio::redirect_error(asio::use_awaitable, error));
        // It returns once the peer's answer has come, or the connection failed. The answer
        // usually repeats the code, so ours says how it ended.
        finish(error ? closureAfter(error)
                     : WebSocketClosure{.normal = isNormalCode(item.code),
                                        .code = item.code,
                                        .reason = item.reason});
        break;
      }
    }
  }

  void drop() override {
    boost::system::error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
  }

  websocket::stream<Stream> ws;
};

/// Drops a connection whose opening takes too long; reports whether it did.
class OpenDeadline {
 public:
  OpenDeadline(WebSocket::Core& core, Executor executor)
      : alarm_(std::move(executor)), expired_(std::make_shared<bool>(false)) {
    alarm_.after(core.options.openTimeout, [&core, expired = expired_] {
      *expired = true;
      core.drop();
    });
  }
  bool expired() const { return *expired_; }

 private:
  base::Alarm alarm_;
  std::shared_ptr<bool> expired_;
};

struct Address {
  bool secure = false;
  std::string host;
  std::string port;
  std::string target;

  /// For messages: never the query, which may hold a key.
  std::string shown() const {
    const auto path = target.substr(0, target.find('?'));
    return fmt::format("{}://{}:{}{}", secure ? "wss" : "ws", host, port, path);
  }
};

WebSocketError badAddress(const std::string& text) {
  return {WebSocketError::Cause::address, text};
}

/// What kind of failure ended an opening.
WebSocketError::Cause causeOf(const boost::system::error_code& code) {
  using Cause = WebSocketError::Cause;
  if (code == asio::error::host_not_found || code == asio::error::host_not_found_try_again ||
      code == asio::error::no_data) {
    return Cause::lookup;
  }
  if (code == asio::error::connection_refused) return Cause::refused;
  if (code.category() == asio::error::get_ssl_category() ||
      code.category() == asio::ssl::error::get_stream_category()) {
    return Cause::tls;
  }
  if (code.category() == websocket::make_error_code(websocket::error::closed).category() ||
      code.category() == http::make_error_code(http::error::end_of_stream).category()) {
    return Cause::handshake;
  }
  return Cause::network;
}

Address parseAddress(std::string_view url) {
  Address address;
  const auto schemeEnd = url.find("://");
  const auto scheme = toLower(url.substr(0, schemeEnd));
  if (schemeEnd == std::string_view::npos || (scheme != "ws" && scheme != "wss")) {
    throw badAddress("Not a ws:// or wss:// address: " + std::string(url.substr(0, url.find('?'))));
  }
  address.secure = scheme == "wss";
  auto rest = url.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find('#'));
  const auto authorityEnd = rest.find_first_of("/?");
  auto authority = rest.substr(0, authorityEnd);
  address.target =
      authorityEnd == std::string_view::npos ? "/" : std::string(rest.substr(authorityEnd));
  if (address.target.front() == '?') address.target.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) {
    throw badAddress("A WebSocket address takes no user name or password");
  }
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw badAddress("Malformed WebSocket host");
    address.host = std::string(authority.substr(1, close - 1));
    if (authority.substr(close + 1).starts_with(':')) port = authority.substr(close + 2);
  } else {
    const auto colon = authority.rfind(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (address.host.empty()) throw badAddress("A WebSocket address needs a host");
  if (!port.empty() && !allDigits(port)) throw badAddress("Malformed WebSocket port");
  address.port = port.empty() ? (address.secure ? "443" : "80") : std::string(port);
  return address;
}

std::string hostHeader(const Address& address) {
  const bool defaultPort = address.port == (address.secure ? "443" : "80");
  const auto host =
      address.host.find(':') == std::string::npos ? address.host : "[" + address.host + "]";
  return defaultPort ? host : host + ":" + address.port;
}

template <class Stream>
Task<> openClient(std::shared_ptr<Connection<Stream>> connection, Address address,
                  websocket::response_type& response) {
  auto& ws = connection->ws;
  tcp::resolver resolver(connection->executor);
  const auto endpoints =
      co_await resolver.async_resolve(address.host, address.port, asio::use_awaitable);
  co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::use_awaitable);
  connection->prepareSocket();
  if constexpr (kIsTls<Stream>) {
    auto& tls = ws.next_layer();
    if (!SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str())) {
      throw WebSocketError(WebSocketError::Cause::tls, "Could not name the TLS host");
    }
    tls.set_verify_callback(asio::ssl::host_name_verification(address.host));
    co_await tls.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
  }
  ws.set_option(websocket::stream_base::decorator(
      [headers = connection->options.headers](websocket::request_type& request) {
        request.set(http::field::user_agent, "tessaline");
        // A name given twice is sent twice; a name given once replaces ours.
        for (const auto& [name, value] : headers) request.erase(name);
        for (const auto& [name, value] : headers) request.insert(name, value);
      }));
  co_await ws.async_handshake(response, hostHeader(address), address.target, asio::use_awaitable);
}

std::shared_ptr<asio::ssl::context> clientTlsContext(const WebSocketOptions& options) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  if (options.trustedCertificates.empty()) {
    context->set_default_verify_paths();
  } else {
    context->add_certificate_authority(asio::buffer(options.trustedCertificates));
  }
  context->set_verify_mode(asio::ssl::verify_peer);
  return context;
}

template <class Stream>
Task<std::shared_ptr<WebSocket::Core>> connectOver(std::shared_ptr<Connection<Stream>> connection,
                                                   Address address) {
  connection->target = address.target;
  connection->requestHeaders = connection->options.headers;
  std::string cause;
  auto kind = WebSocketError::Cause::timeout;
  int status = 0;
  {
    const OutsideWork opening;
    const OpenDeadline deadline(*connection, connection->executor);
    websocket::response_type response;
    try {
      co_await openClient(connection, address, response);
      connection->startReading();
      co_return connection;
    } catch (const boost::system::system_error& failure) {
      // The deadline drops the socket, which aborts the operation like a cancellation.
      if (!deadline.expired()) rethrowIfCancelled(failure);
      cause = deadline.expired() ? "timed out after " + secondsText(connection->options.openTimeout)
                                 : failure.code().message();
      if (!deadline.expired()) kind = causeOf(failure.code());
      if (failure.code() == websocket::error::upgrade_declined) {
        status = static_cast<int>(response.result_int());
        cause = fmt::format("the server answered {} {}", status,
                            std::string_view(response.reason().data(), response.reason().size()));
      }
    }
  }
  connection->drop();
  throw WebSocketError(kind, "Could not open " + address.shown() + ": " + cause, status);
}

}  // namespace

Task<std::shared_ptr<WebSocket>> WebSocket::connect(std::string url, WebSocketOptions options) {
  const auto address = parseAddress(url);
  const auto executor = co_await currentExecutor;
  std::shared_ptr<Core> core;
  if (address.secure) {
    const auto tls = clientTlsContext(options);
    auto connection =
        std::make_shared<Connection<TlsStream>>(executor, std::move(options), executor, *tls);
    // The stream refers to the TLS context, so the connection keeps it.
    connection->tlsContext = tls;
    core = co_await connectOver(connection, address);
  } else {
    core = co_await connectOver(
        std::make_shared<Connection<beast::tcp_stream>>(executor, std::move(options), executor),
        address);
  }
  co_return std::make_shared<WebSocket>(std::move(core));
}

WebSocket::WebSocket(std::shared_ptr<Core> core) : core_(std::move(core)) {}

WebSocket::~WebSocket() {
  if (core_ && !core_->ended && !core_->closing) core_->beginClose(1000, "");
}

// The operations are coroutines of their own, so that their frames hold the connection from the
// call on, even when the caller lets go of its handle before awaiting.
namespace {
Task<std::optional<WebSocketMessage>> receiveFrom(std::shared_ptr<WebSocket::Core> core) {
  while (core->inbox.empty() && !core->ended) co_await core->arrived.wait();
  if (!core->inbox.empty()) {
    auto message = std::move(core->inbox.front());
    core->inbox.pop_front();
    co_return message;
  }
  if (core->ended->normal) co_return std::nullopt;
  throw WebSocketClosed(*core->ended);
}

Task<> closeNow(std::shared_ptr<WebSocket::Core> core, int code, std::string reason) {
  core->beginClose(code, std::move(reason));
  while (!core->ended) co_await core->arrived.wait();
}
}  // namespace

Task<std::optional<WebSocketMessage>> WebSocket::receive() { return receiveFrom(core_); }

namespace {
Task<> awaitWritten(std::shared_ptr<WebSocket::Core> core, std::uint64_t sequence,
                    std::optional<WebSocketClosure> refusal) {
  if (sequence == 0) throw WebSocketClosed(*refusal);
  while (core->written < sequence && !core->ended) co_await core->progress.wait();
  if (core->written < sequence) throw WebSocketClosed(*core->ended);
}

/// Queues at the call, so that messages leave in the order of the calls.
Task<> sendNow(const std::shared_ptr<WebSocket::Core>& core, WebSocketMessage message) {
  const auto sequence = core->enqueue(std::move(message));
  std::optional<WebSocketClosure> refusal;
  if (sequence == 0) {
    refusal = core->ended.value_or(WebSocketClosure{.normal = true,
                                                    .code = core->closing.value_or(1000),
                                                    .reason = "The connection is closing"});
  }
  return awaitWritten(core, sequence, std::move(refusal));
}
}  // namespace

Task<> WebSocket::send(std::string text) { return sendNow(core_, {std::move(text), false}); }

Task<> WebSocket::sendBinary(std::string bytes) { return sendNow(core_, {std::move(bytes), true}); }

bool WebSocket::post(WebSocketMessage message) { return core_->enqueue(std::move(message)) != 0; }

Task<> WebSocket::close(int code, std::string reason) {
  return closeNow(core_, code, std::move(reason));
}

bool WebSocket::isOpen() const { return !core_->ended; }
std::optional<WebSocketClosure> WebSocket::closure() const { return core_->ended; }
std::size_t WebSocket::unsentBytes() const { return core_->unsent; }
std::string WebSocket::localAddress() const { return core_->localAddress; }
std::string WebSocket::remoteAddress() const { return core_->remoteAddress; }
const std::string& WebSocket::target() const { return core_->target; }

std::optional<std::string> WebSocket::requestHeader(std::string_view name) const {
  return findHeader(core_->requestHeaders, name);
}

namespace detail {

std::string addressText(const tcp::endpoint& endpoint) {
  const auto host = endpoint.address().to_string();
  return (endpoint.address().is_v6() ? "[" + host + "]" : host) + ":" +
         std::to_string(endpoint.port());
}

namespace {

/// The body of a refusal, for someone who opened the address in a browser or with curl.
std::string refusalText(http::status status) {
  switch (status) {
    case http::status::upgrade_required:
      return "This address speaks WebSocket only\n";
    case http::status::service_unavailable:
      return "Too many connections; try again later\n";
    default:
      return "Refused\n";
  }
}

template <class Stream>
Task<bool> acceptOver(std::shared_ptr<Connection<Stream>> connection, Verdict verdict) {
  auto& ws = connection->ws;
  const OutsideWork opening;
  const OpenDeadline deadline(*connection, connection->executor);
  if constexpr (kIsTls<Stream>) {
    co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
  }
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  co_await http::async_read(ws.next_layer(), buffer, request, asio::use_awaitable);

  WebSocketRequest offered{.target = std::string(request.target()),
                           .remoteAddress = connection->remoteAddress};
  for (const auto& field : request) {
    offered.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  const int refused = !websocket::is_upgrade(request)
                          ? static_cast<int>(http::status::upgrade_required)
                          : (verdict ? verdict(offered) : 0);
  if (refused != 0) {
    const auto status = static_cast<http::status>(refused);
    http::response<http::string_body> refusal(status, request.version());
    refusal.set(http::field::connection, "close");
    refusal.body() = refusalText(status);
    refusal.prepare_payload();
    co_await http::async_write(ws.next_layer(), refusal, asio::use_awaitable);
    co_return false;
  }
  connection->target = std::move(offered.target);
  connection->requestHeaders = std::move(offered.headers);
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "tessaline"); }));
  co_await ws.async_accept(request, asio::use_awaitable);
  co_return true;
}

template <class Stream>
Task<std::shared_ptr<WebSocket>> acceptAs(tcp::socket socket,
                                          std::shared_ptr<const AcceptSettings> settings,
                                          Verdict verdict, Abort abort) {
  const auto executor = co_await currentExecutor;
  std::shared_ptr<Connection<Stream>> connection;
  if constexpr (kIsTls<Stream>) {
    connection = std::make_shared<Connection<Stream>>(executor, settings->connection,
                                                      std::move(socket), *settings->tls);
  } else {
    connection =
        std::make_shared<Connection<Stream>>(executor, settings->connection, std::move(socket));
  }
  connection->tlsContext = settings->tls;
  connection->prepareSocket();
  if (abort) {
    abort->drop = [weak = std::weak_ptr(connection)] {
      if (const auto held = weak.lock()) held->drop();
    };
  }
  bool accepted = false;
  try {
    if (!abort || !abort->aborted) accepted = co_await acceptOver(connection, std::move(verdict));
  } catch (const boost::system::system_error&) {
    // A client that went away or never finished its request concerns nobody else.
  }
  if (abort) abort->drop = nullptr;
  if (abort && abort->aborted) accepted = false;
  if (!accepted) {
    connection->drop();
    co_return nullptr;
  }
  connection->startReading();
  co_return std::make_shared<WebSocket>(std::move(connection));
}

}  // namespace

Task<std::shared_ptr<WebSocket>> acceptWebSocket(tcp::socket socket,
                                                 std::shared_ptr<const AcceptSettings> settings,
                                                 Verdict verdict, Abort abort) {
  if (settings->tls) {
    return acceptAs<TlsStream>(std::move(socket), std::move(settings), std::move(verdict),
                               std::move(abort));
  }
  return acceptAs<beast::tcp_stream>(std::move(socket), std::move(settings), std::move(verdict),
                                     std::move(abort));
}

}  // namespace detail

}  // namespace net
