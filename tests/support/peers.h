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

/// False where the undefined-behaviour sanitizer runs: its type check opens a pipe the first time
/// it meets a type, and reports a fault where there is none when it cannot. Tests that run out of
/// descriptors skip there.
#if defined(__has_feature)
#if __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kCanRunOutOfDescriptors = false;
#else
inline constexpr bool kCanRunOutOfDescriptors = true;
#endif
#else
inline constexpr bool kCanRunOutOfDescriptors = true;
#endif

/// Lets the process hold `count` descriptors at once, raising its soft limit where the hard one
/// allows; false when it cannot.
bool allowDescriptors(rlim_t count);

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
