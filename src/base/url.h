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

/// The user name and password of an address's authority, as written ("user:pass" of
/// "http://user:pass@host/"); empty when it names none. An address without a scheme is read from
/// its start, as a proxy's may be written.
std::string_view credentialsOf(std::string_view url);

/// The address as a message, a result or a log line may show it: without the user name and
/// password its authority may hold, so "http://user:pass@host/x" is "http://host/x". Every text
/// that shows an address a setting gave goes through it.
std::string withoutCredentials(std::string_view url);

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
