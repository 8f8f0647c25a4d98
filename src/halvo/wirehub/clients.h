// Clients that open a framed connection and prove, both ways, that they hold the server's key.
//
// `connect` finishes once the handshake has; until then nothing may use `cxn`. A client holds one
// connection; a new connect replaces it, and the old one closes once nobody else holds it. The
// forwarding calls throw CheckError while there is no connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/task.h"
#include "base/value.h"
#include "halvo/prelude.h"
#include "halvo/wirehub/pickle_cxn.h"

namespace halvo::wirehub {

class Client {
 public:
  std::shared_ptr<PickleCxn> cxn;
  std::size_t headerBytes = 4;
  /// An empty key is a key; only a missing one stops the handshake.
  std::optional<std::string> authKey;

  /// Builds `cxn` on an open stream and runs the connecting end of the handshake.
  Task<> newServerCB(std::shared_ptr<StreamReader> reader, std::shared_ptr<StreamWriter> writer);

  /// The peer ended the stream and every byte of it has been read.
  bool closed() const;

  Task<> writeObj(Value object) { return connection().writeObj(std::move(object)); }
  Task<> tryWriteBytes(std::string bytes) { return connection().tryWriteBytes(std::move(bytes)); }
  Task<> writeBytes(std::string bytes) { return connection().writeBytes(std::move(bytes)); }
  Task<> writeFromFile(Path filepath, std::string prefix = {}) {
    return connection().writeFromFile(std::move(filepath), std::move(prefix));
  }
  FrameChunks readBytesStreaming() { return connection().readBytesStreaming(); }
  Task<std::uint64_t> readIntoFile(Path target) {
    return connection().readIntoFile(std::move(target));
  }

 protected:
  PickleCxn& connection() const;
  std::string describeBase() const;
};

class ClientTCP : public Client {
 public:
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;

  Task<> connect();
  std::string describe() const;
};

class ClientUnix : public Client {
 public:
  std::optional<std::string> path;

  Task<> connect();
  std::string describe() const;
};

}  // namespace halvo::wirehub
