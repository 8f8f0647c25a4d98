// Percent-encoding, so that no typed text can change what a request asks for, and the part of an
// address that decides where a request goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

/// Names and values in order; a name may repeat.
using TextPairs = std::vector<std::pair<std::string, std::string>>;

/// Encodes every byte but letters, digits, "-._~" and those of `keep`.
std::string percentEncode(std::string_view text, std::string_view keep = "");

/// Decodes each %XX; a malformed one stays as written, and so does "+".
std::string percentDecode(std::string_view text);

/// "a=1&b=x%20y", in the given order.
std::string encodeQuery(const TextPairs& query);

/// The scheme, host and port of an absolute address: two addresses with the same origin reach the
/// same server.
struct UrlOrigin {
  std::string scheme;  ///< Lower case.
  std::string host;    ///< Lower case; an IPv6 address keeps its brackets.
  std::uint16_t port = 0;

  bool operator==(const UrlOrigin&) const = default;
  /// "https://host:443".
  std::string text() const;
};

/// The origin of `url`; a port left out is the scheme's own (80 for http and ws, 443 for https
/// and wss). Nothing for an address that is relative, names a user, has a scheme without a known
/// port and gives none, or holds anything in its authority but a host name or address and a
/// port: an address that two URL readers might send to two different hosts is nobody's.
std::optional<UrlOrigin> urlOrigin(std::string_view url);

}  // namespace base
