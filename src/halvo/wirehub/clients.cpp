/*
 * Opens a TCP or Unix stream, wraps it in a PickleCxn and runs the connecting end of the handshake
 * over it. Both connect methods check their address fields before opening anything, then hand the
 * stream to newServerCB. That sets cxn before the handshake starts, so a failed handshake leaves
 * the new connection there, not the previous one.
 */
#include "halvo/wirehub/clients.h"

#include <fmt/format.h>

#include "base/error.h"

namespace halvo::wirehub {

Task<> Client::newServerCB(std::shared_ptr<StreamReader> reader,
                           std::shared_ptr<StreamWriter> writer) {
  require(authKey.has_value(), "the client has no key");
  cxn = std::make_shared<PickleCxn>(std::move(reader), std::move(writer), *authKey,
                                    CxnOptions{.headerBytes = headerBytes});
  // Another connect may replace cxn while this one is suspended; the local pointer keeps both
  // handshake steps on the same connection.
  const auto current = cxn;
  co_await current->challengeSend(Side::connecting);
  co_await current->challengeReply(Side::connecting);
}

bool Client::closed() const { return connection().atEof(); }

PickleCxn& Client::connection() const {
  require(cxn != nullptr, "the client has no connection");
  return *cxn;
}

std::string Client::describeBase() const {
  // Tests cxn itself instead of calling connection(), so a client that never connected can still
  // be described.
  return fmt::format("cxn={}, headerBytes={}", cxn ? cxn->describe() : "None", headerBytes);
}

Task<> ClientTCP::connect() {
  require(host.has_value(), "the client has no host");
  require(port.has_value(), "the client has no port");
  auto stream = co_await openTcpStream(*host, *port);
  co_await newServerCB(std::move(stream.reader), std::move(stream.writer));
}

std::string ClientTCP::describe() const {
  return fmt::format("ClientTCP({}, host={}, port={})", describeBase(), host.value_or("None"),
                     port ? std::to_string(*port) : "None");
}

Task<> ClientUnix::connect() {
  require(path.has_value(), "the client has no path");
  auto stream = co_await openUnixStream(*path);
  co_await newServerCB(std::move(stream.reader), std::move(stream.writer));
}

std::string ClientUnix::describe() const {
  return fmt::format("ClientUnix({}, path={})", describeBase(), path.value_or("None"));
}

}  // namespace halvo::wirehub
