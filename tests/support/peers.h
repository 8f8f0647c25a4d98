// Peers that misbehave on purpose, for testing the servers: a plain socket that connects and then
// does only what the test says, and a cap on the descriptors the process may still open.
#pragma once

#include <sys/resource.h>

#include <cstdint>

#include "base/files.h"
#include "support/prelude.h"

namespace support {

/// A blocking TCP socket connected to 127.0.0.1:`port`, off any loop. The connection completes
/// in the kernel, before the server accepts it.
FileDescriptor connectTo(std::uint16_t port);

/// True once the other end closed `socket`; whatever it sent before is read and dropped.
bool hungUp(const FileDescriptor& socket);

/// Lets the process open only `more` descriptors beyond those it holds, for as long as it lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(int more);
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  ~DescriptorLimit();

 private:
  rlimit before_{};
};

}  // namespace support
