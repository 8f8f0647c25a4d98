/*
 * Runs one accept loop per server and gives each accepted socket a task of its own. A TCP
 * connection passes through `serve`, which lists it as unproven, runs the handshake under a time
 * limit, takes it off the list and then awaits the callback; a Unix connection goes straight to
 * its callback. The accept loop and the connections share the unproven list, so a shortage of
 * descriptors can be met by closing a connection that is still in its handshake. Loops and
 * connections hold shared pointers and copies of the settings, which lets connections outlast the
 * server object.
 */
#include "halvo/wirehub/servers.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <system_error>

#include "base/async.h"
#include "base/error.h"
#include "base/log.h"
#include "base/scope_exit.h"

namespace halvo::wirehub {

namespace {

using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

/// Runs one connection's work, and closes the connection when it fails.
void spawnConnection(const Executor& executor, Task<> work, std::shared_ptr<StreamWriter> writer,
                     std::string peer) {
  // The handler holds the writer so that it can still close the socket once the work is gone.
  // Success closes nothing, since the callback may have kept the connection; a cancellation closes
  // it without a log line.
  spawn(executor, std::move(work), [writer, peer](std::exception_ptr failure) {
    if (!failure) return;
    if (!isCancellation(failure))
      log::warning("Dropped the connection from {}: {}", peer, messageOf(failure));
    writer->close();
  });
}

// EMFILE is the limit of this process, ENFILE that of the whole system.
bool outOfDescriptors(const boost::system::error_code& error) {
  return error.category() == boost::system::system_category() &&
         (error.value() == EMFILE || error.value() == ENFILE);
}

/// The next connection, or nothing after a failed accept. Out of descriptors, `makeRoom` may
/// close a connection, and the next accept follows at once; any other failure, or no room made,
/// is logged and followed by a short pause: one failure must not end the listening for good.
template <typename Acceptor>
Task<std::optional<typename Acceptor::protocol_type::socket>> acceptOne(
    Acceptor& acceptor, const std::function<bool()>& makeRoom = nullptr) {
  boost::system::error_code error;
  auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
  if (!error) co_return std::move(socket);
  // A closed acceptor cannot recover, so this is thrown and ends the accept loop instead of being
  // retried.
  if (error == asio::error::operation_aborted || !acceptor.is_open()) {
    throw boost::system::system_error(error);
  }
  // `makeRoom` runs only for a shortage of descriptors, so other failures never cost a waiting
  // peer its connection.
  if (outOfDescriptors(error) && makeRoom && makeRoom()) co_return std::nullopt;
  log::warning("Accepting a connection failed: {}", error.message());
  // A failure that persists would otherwise make the caller's loop spin without rest.
  co_await sleep(std::chrono::milliseconds(100));
  co_return std::nullopt;
}

/// True when `path` is a socket file that no server answers on.
bool isStaleSocket(const std::string& path) {
  struct stat status{};
  // lstat does not follow links, so a symbolic link counts as another kind of file and is never
  // reported stale.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array holds leaves the zeroed last byte as the terminator.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  // Only a refused connection proves that nobody listens; any other error leaves the file alone.
  // errno is read before the probe is closed, because close may overwrite it.
  const bool refused =
      ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno == ECONNREFUSED;
  ::close(probe);
  return refused;
}

}  // namespace

/// The connections still in their handshake, oldest first.
struct ServerTCP::Unproven {
  struct Peer {
    // Weak, so that waiting in this list does not keep a socket open after its connection has
    // ended.
    std::weak_ptr<StreamWriter> writer;
    std::string address;
  };

  // Ids only grow and the map sorts by them, so the first entry is the oldest. With 0, 1 and 2
  // waiting, removing 0 makes 1 the next to be dropped.
  std::uint64_t add(std::weak_ptr<StreamWriter> writer, std::string address) {
    waiting.emplace(next, Peer{std::move(writer), std::move(address)});
    return next++;
  }
  // Does nothing for an id that `dropOldest` has already taken out.
  void remove(std::uint64_t id) { waiting.erase(id); }

  /// Closes the one that has waited longest; false when none waits.
  bool dropOldest() {
    while (!waiting.empty()) {
      const auto node = waiting.extract(waiting.begin());
      // Entries whose writer is gone or closed would free no descriptor, so they are discarded and
      // the search goes on.
      if (const auto writer = node.mapped().writer.lock(); writer && !writer->isClosed()) {
        log::warning(
            "Out of descriptors: dropped the connection from {}, which had not finished its "
            "handshake",
            node.mapped().address);
        // Closing gives the descriptor back at once, before the accept that needs it. The
        // handshake on that socket then fails and its task ends.
        writer->close();
        return true;
      }
    }
    return false;
  }

  std::map<std::uint64_t, Peer> waiting;
  std::uint64_t next = 0;
};

// Shared by the server and its accept loop, so the acceptor outlives the server object until the
// cancelled loop has unwound.
struct ServerTCP::Listener {
  explicit Listener(const Executor& executor) : acceptor(executor) {}
  asio::ip::tcp::acceptor acceptor;
  Job accepting;
};

ServerTCP::ServerTCP(Callback cb, std::string host, std::uint16_t port, std::string authKey,
                     std::size_t headerBytes)
    : cb(std::move(cb)),
      host(std::move(host)),
      requestedPort(port),
      headerBytes(headerBytes),
      authKey_(std::move(authKey)),
      unproven_(std::make_shared<Unproven>()) {
  // Tests the member, because the parameter has already been moved from.
  require(!authKey_.empty(), "Need an auth key to auth!");
}

ServerTCP::~ServerTCP() {
  if (listener_) {
    listener_->accepting.cancel();
    boost::system::error_code ignored;
    listener_->acceptor.close(ignored);
  }
}

std::uint16_t ServerTCP::port() const {
  // The acceptor knows the port the kernel chose; before listening there is only the requested
  // one, which may be 0.
  return listener_ ? listener_->acceptor.local_endpoint().port() : requestedPort;
}

Task<> ServerTCP::listen() {
  require(!started_, "the server listens already");
  // Set before the first suspension, so a second call made while the host is still being resolved
  // is refused. An attempt that throws counts as the one call too.
  started_ = true;
  ignoreBrokenPipes();
  const auto executor = co_await currentExecutor;
  auto listener = std::make_shared<Listener>(executor);
  asio::ip::tcp::resolver resolver(executor);
  const auto endpoints =
      co_await resolver.async_resolve(host, std::to_string(requestedPort), asio::use_awaitable);
  // Binds the first address the host resolves to; the others are not tried.
  const auto endpoint = endpoints.begin()->endpoint();
  auto& acceptor = listener->acceptor;
  acceptor.open(endpoint.protocol());
  // Both reuse options affect bind, so they have to be set before it.
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.set_option(ReusePort(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  // Stored only once the socket listens, so a failed attempt leaves `port()` answering with the
  // requested port.
  listener_ = listener;
  // The loop takes its state as parameters, which are copied into the coroutine's frame. Captures
  // would live in the lambda object, which is gone after this statement while the loop still runs.
  listener->accepting =
      spawn(executor,
            [](ServerTCP* server, std::shared_ptr<Listener> listener, Executor executor) -> Task<> {
              const auto unproven = server->unproven_;
              const std::function<bool()> makeRoom = [unproven] { return unproven->dropOldest(); };
              while (listener->acceptor.is_open()) {
                auto accepted = co_await acceptOne(listener->acceptor, makeRoom);
                if (!accepted) continue;
                auto socket = std::move(*accepted);
                boost::system::error_code unset;
                // The error is ignored here and in the address lookup below: a peer that has
                // already left must not end the loop by an exception.
                socket.set_option(asio::ip::tcp::no_delay(true), unset);
                boost::system::error_code ignored;
                const auto peer =
                    fmt::format("{}", socket.remote_endpoint(ignored).address().to_string());
                // `release` gives up the descriptor without closing it, and the new stream owns it
                // from here on.
                auto stream = adoptSocket(executor, socket.release());
                spawnConnection(
                    executor, serve(server->terms(), unproven, peer, stream.reader, stream.writer),
                    stream.writer, peer);
              }
            }(this, listener, executor));
}

// Takes the same path as an accepted socket, including the unproven list. A failure goes to
// whoever awaits the task, not to the handler that logs and closes.
Task<> ServerTCP::newClientCB(std::shared_ptr<StreamReader> reader,
                              std::shared_ptr<StreamWriter> writer) {
  return serve(terms(), unproven_, "a caller", std::move(reader), std::move(writer));
}

namespace {

// Both halves form one task, so a single time limit covers them together.
Task<> acceptingHandshake(std::shared_ptr<PickleCxn> cxn) {
  co_await cxn->challengeReply(Side::accepting);
  co_await cxn->challengeSend(Side::accepting);
}

}  // namespace

// Static, with its settings passed by value, so that it never touches a server that may be
// destroyed while the connection runs.
Task<> ServerTCP::serve(Terms terms, std::shared_ptr<Unproven> unproven, std::string peer,
                        std::shared_ptr<StreamReader> reader,
                        std::shared_ptr<StreamWriter> writer) {
  const auto cxn = std::make_shared<PickleCxn>(std::move(reader), writer, std::move(terms.authKey),
                                               CxnOptions{.headerBytes = terms.headerBytes});
  {
    const auto id = unproven->add(writer, std::move(peer));
    // Leaves the list when this block ends, by success or by exception. A connection that has
    // proved itself therefore cannot be closed to make room while its callback runs.
    const ScopeExit proven([&] { unproven->remove(id); });
    try {
      co_await withTimeout(terms.handshakeTimeout, acceptingHandshake(cxn));
    } catch (const TimeoutError&) {
      throw TimeoutError(fmt::format("the peer did not finish the handshake within {} s",
                                     toSeconds(terms.handshakeTimeout)));
    }
  }
  // `cb` is public and may change after construction, so it is checked at the point of use.
  require(static_cast<bool>(terms.cb), "the server has no callback");
  // `terms` stays in this frame until the callback's task ends, which keeps alive whatever the
  // callback object captured.
  co_await terms.cb(cxn);
}

std::string ServerTCP::describe() const {
  return fmt::format("ServerTCP(headerBytes={}, host={}, port={})", headerBytes, host, port());
}

struct ServerUnix::Listener {
  explicit Listener(const Executor& executor) : acceptor(executor) {}
  asio::local::stream_protocol::acceptor acceptor;
  Job accepting;
  // The path actually bound. The server's public `path` may change later, and the destructor must
  // unlink this one.
  std::string path;
};

ServerUnix::ServerUnix(std::string path, Callback cb) : path(std::move(path)), cb_(std::move(cb)) {
  require(!this->path.empty(), "a Unix server needs a path");
  require(static_cast<bool>(cb_), "a Unix server needs a callback");
}

// Without a listener nothing is unlinked, so a server whose bind failed does not remove a socket
// file that belongs to another.
ServerUnix::~ServerUnix() {
  if (listener_) {
    listener_->accepting.cancel();
    boost::system::error_code ignored;
    listener_->acceptor.close(ignored);
    ::unlink(listener_->path.c_str());
  }
}

Task<> ServerUnix::listen() {
  require(!started_, "the server listens already");
  started_ = true;
  ignoreBrokenPipes();
  const auto executor = co_await currentExecutor;
  auto listener = std::make_shared<Listener>(executor);
  // bind fails when the path exists, so a dead server's file has to go first. A live socket or
  // another kind of file stays, and bind then throws.
  if (isStaleSocket(path)) ::unlink(path.c_str());
  auto& acceptor = listener->acceptor;
  const asio::local::stream_protocol::endpoint endpoint(path);
  acceptor.open(endpoint.protocol());
  acceptor.bind(endpoint);
  acceptor.listen();
  listener->path = path;
  listener_ = listener;
  // No `makeRoom` is passed: this server does not track handshakes, so a shortage of descriptors
  // is logged and waited out.
  listener->accepting = spawn(
      executor, [](Callback cb, std::shared_ptr<Listener> listener, Executor executor) -> Task<> {
        while (listener->acceptor.is_open()) {
          auto accepted = co_await acceptOne(listener->acceptor);
          if (!accepted) continue;
          auto socket = std::move(*accepted);
          auto stream = adoptSocket(executor, socket.release());
          spawnConnection(executor, cb(stream.reader, stream.writer), stream.writer,
                          listener->path);
        }
      }(cb_, listener, executor));
}

std::string ServerUnix::describe() const { return fmt::format("ServerUnix(path={})", path); }

}  // namespace halvo::wirehub
