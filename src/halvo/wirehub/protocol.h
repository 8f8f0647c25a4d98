// The bytes that two ends of a framed connection agree on: the handshake's constants, the length
// header of a frame, the two JSON codecs, and the errors that belong to the wire.
//
// A frame is a little-endian unsigned length of `headerBytes` bytes (1 to 8, 4 by default), then
// that many payload bytes; nothing lies between frames. docs/wirehub.md gives it byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/value.h"
#include "halvo/prelude.h"

namespace halvo::wirehub {

inline constexpr std::string_view CHALLENGE = "#CHALLENGE#";
inline constexpr std::string_view WELCOME = "#WELCOME#";
inline constexpr std::string_view FAILURE = "#FAILURE#";
/// The hash under the handshake's HMAC.
inline constexpr std::string_view HASH_ALGO = "blake2b";
inline constexpr std::size_t DIGEST_LEN = 64;
inline constexpr std::size_t RANDBYTES_LEN = 2 * DIGEST_LEN;
inline constexpr std::size_t CHALLENGE_SEND_LEN = CHALLENGE.size() + RANDBYTES_LEN;
inline constexpr std::size_t CHALLENGE_REPLY_LEN = DIGEST_LEN;
static_assert(WELCOME.size() == FAILURE.size(),
              "We need welcome and failure to be same length for the network processing...");

/// Whether files go out by the kernel's file sending between descriptors.
#if defined(__linux__) || defined(__APPLE__)
inline constexpr bool VM_HAS_SENDFILE = true;
#else
inline constexpr bool VM_HAS_SENDFILE = false;
#endif

/// A streaming read found the stream ended before a frame began: the orderly end.
struct ConnectionClosedOK : std::runtime_error {
  ConnectionClosedOK() : std::runtime_error("the peer closed the connection") {}
};

/// The peers do not hold the same key, or a challenge was refused.
struct AuthenticationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// A frame read stopped inside a payload, so the connection cannot find the next frame.
struct FramingLostError : std::runtime_error {
  FramingLostError()
      : std::runtime_error("a frame read stopped midway, so the connection has lost its framing") {}
};

/// `size` as a header of `width` bytes; std::overflow_error when it does not fit.
std::string encodeHeader(std::uint64_t size, std::size_t width);
/// The length in a header of `header.size()` bytes.
std::uint64_t decodeHeader(std::string_view header);

/// How object frames become bytes and back.
struct Codec {
  std::function<Value(std::string_view)> loads;
  std::function<std::string(const Value&)> dumps;

  /// ", " and ": ", non-ASCII as \u escapes: what sockets carry by default.
  static Codec standard();
  /// No spaces, raw UTF-8.
  static Codec fast();
};

/// `bytes` with everything outside printable ASCII escaped, for an error message.
std::string printableBytes(std::string_view bytes);

}  // namespace halvo::wirehub
