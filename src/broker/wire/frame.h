// The gateway's framing: after the "API\0" greeting, every message is a 4-byte big-endian length
// and that many bytes of NUL-ended text fields.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "broker/prelude.h"

namespace broker::wire {

/// A frame or field that breaks the protocol. The connection cannot go on after one.
struct WireError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The greeting a client sends before its first frame.
inline constexpr std::string_view kGreeting{"API\0", 4};
/// The one protocol version this code speaks.
inline constexpr int kServerVersion = 176;
/// The gateway refuses longer messages; so does this code.
inline constexpr std::size_t kMaxFrame = 0xFFFFFF;

/// The length prefix and the payload.
std::string frame(std::string_view payload);

/// Cuts a byte stream into frames. Feed it what the socket gives; take frames out with next().
class FrameReader {
 public:
  void feed(std::string_view bytes) { buffer_.append(bytes); }
  /// The next whole payload, or nothing while it is incomplete. Throws WireError for an empty or
  /// oversized frame.
  std::optional<std::string> next();
  /// Bytes received that do not yet make a frame.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;
};

/// The fields of a payload, each of which must end with NUL. Throws WireError otherwise.
std::vector<std::string_view> splitFields(std::string_view payload);

}  // namespace broker::wire
