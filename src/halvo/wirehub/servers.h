// Servers that accept framed connections: over TCP, where each connection proves it holds the
// shared key before the callback sees it, and over a Unix-domain socket, whose callback gets the
// raw stream and runs any handshake itself.
//
// `listen` opens the socket and returns once it accepts; accepting goes on for as long as the
// loop runs. Each connection runs as a task of its own, so a slow or silent peer holds up nobody.
// A connection whose handshake or callback fails is logged and closed. The server keeps no
// connection: the callback owns the one it is given.
//
// A TCP peer must finish the handshake within `handshakeTimeout`, or it is dropped. When the
// process runs out of descriptors, the connection that has waited longest in its handshake is
// dropped to make room for the next, so peers that never speak cannot keep a real client out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/task.h"
#include "halvo/prelude.h"
#include "halvo/wirehub/pickle_cxn.h"

namespace halvo::wirehub {

class ServerTCP {
 public:
  using Callback = std::function<Task<>(std::shared_ptr<PickleCxn>)>;

  /// Throws CheckError "Need an auth key to auth!" for an empty key. Opens nothing yet.
  ServerTCP(Callback cb, std::string host, std::uint16_t port, std::string authKey,
            std::size_t headerBytes = 4);
  ServerTCP(const ServerTCP&) = delete;
  ServerTCP& operator=(const ServerTCP&) = delete;
  /// Stops accepting; connections under way go on.
  ~ServerTCP();

  /// Listens, with port reuse on. Only once: a second call throws CheckError.
  Task<> listen();
  /// Leaves the server listening.
  void shutdown() {}
  /// The port listened on, once listening: the one taken when 0 was asked for.
  std::uint16_t port() const;

  /// Authenticates one accepted stream, then hands it to the callback and waits for it.
  Task<> newClientCB(std::shared_ptr<StreamReader> reader, std::shared_ptr<StreamWriter> writer);

  /// Read afresh for each connection.
  Callback cb;
  std::string host;
  std::uint16_t requestedPort;
  std::size_t headerBytes;
  /// How long a peer has from its connection to the end of both halves of the handshake.
  Duration handshakeTimeout = std::chrono::seconds(10);

  std::string describe() const;

 private:
  struct Listener;
  struct Unproven;
  struct Terms {
    Callback cb;
    std::string authKey;
    std::size_t headerBytes;
    Duration handshakeTimeout;
  };
  Terms terms() const { return {cb, authKey_, headerBytes, handshakeTimeout}; }
  static Task<> serve(Terms terms, std::shared_ptr<Unproven> unproven, std::string peer,
                      std::shared_ptr<StreamReader> reader, std::shared_ptr<StreamWriter> writer);
  std::string authKey_;
  std::shared_ptr<Unproven> unproven_;
  std::shared_ptr<Listener> listener_;
  bool started_ = false;
};

class ServerUnix {
 public:
  using Callback =
      std::function<Task<>(std::shared_ptr<StreamReader>, std::shared_ptr<StreamWriter>)>;

  /// Throws CheckError without `path` or `cb`. Opens nothing yet.
  ServerUnix(std::string path, Callback cb);
  ServerUnix(const ServerUnix&) = delete;
  ServerUnix& operator=(const ServerUnix&) = delete;
  /// Stops accepting and removes the socket file.
  ~ServerUnix();

  /// Listens at `path`. A socket file left by a server that is gone is replaced; a live one, or
  /// any other file, makes it throw. Only once.
  Task<> listen();
  void shutdown() {}

  std::string path;

  std::string describe() const;

 private:
  struct Listener;
  Callback cb_;
  std::shared_ptr<Listener> listener_;
  bool started_ = false;
};

}  // namespace halvo::wirehub
