#include "base/url.h"

#include <algorithm>
#include <charconv>

namespace base {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHostNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// ASCII rules only: no Unicode case mapping may turn another host's name into one we trust.
std::string lowerAscii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::optional<std::uint16_t> defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

}  // namespace

namespace {

/// Where an address's user name and password stand, as offset and length; nothing without them.
std::optional<std::pair<std::size_t, std::size_t>> credentialsAt(std::string_view url) {
  const auto scheme = url.find("://");
  const auto start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const auto authority = url.substr(start, url.find_first_of("/?#", start) - start);
  // The last "@" ends them: a reader that split at an earlier one would show the rest.
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{start, at};
}

}  // namespace

std::string_view credentialsOf(std::string_view url) {
  const auto where = credentialsAt(url);
  return where ? url.substr(where->first, where->second) : std::string_view();
}

std::string withoutCredentials(std::string_view url) {
  std::string shown(url);
  if (const auto where = credentialsAt(url)) shown.erase(where->first, where->second + 1);
  return shown;
}

std::string UrlOrigin::text() const { return scheme + "://" + host + ":" + std::to_string(port); }

std::optional<UrlOrigin> urlOrigin(std::string_view url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  UrlOrigin origin{.scheme = lowerAscii(url.substr(0, schemeEnd))};
  if (!std::ranges::all_of(origin.scheme,
                           [](char c) {
                             return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                                    c == '-' || c == '.';
                           }) ||
      !(origin.scheme[0] >= 'a' && origin.scheme[0] <= 'z')) {
    return std::nullopt;
  }
  auto rest = url.substr(schemeEnd + 3);
  const auto authority = lowerAscii(rest.substr(0, rest.find_first_of("/?#")));

  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    origin.host = authority.substr(0, close + 1);
    const auto inside = std::string_view(origin.host).substr(1, close - 1);
    if (inside.empty() || !std::ranges::all_of(inside, [](char c) {
          return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.';
        })) {
      return std::nullopt;
    }
    const auto after = std::string_view(authority).substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    if (!after.empty()) port = after.substr(1);
  } else {
    const auto colon = authority.find(':');
    origin.host = authority.substr(0, colon);
    if (colon != std::string::npos) port = std::string_view(authority).substr(colon + 1);
    if (origin.host.empty() || !std::ranges::all_of(origin.host, isHostNameByte)) {
      return std::nullopt;
    }
  }

  if (port.empty()) {
    const auto known = defaultPort(origin.scheme);
    if (!known) return std::nullopt;
    origin.port = *known;
    return origin;
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  origin.port = static_cast<std::uint16_t>(value);
  return origin;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    if (isUnreserved(c) || keep.find(c) != std::string_view::npos) {
      encoded.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded.push_back('%');
      encoded.push_back(kHexDigits[byte >> 4]);
      encoded.push_back(kHexDigits[byte & 0x0F]);
    }
  }
  return encoded;
}

std::string percentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() && hexValue(text[at + 1]) >= 0 &&
        hexValue(text[at + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2])));
      at += 2;
    } else {
      decoded.push_back(text[at]);
    }
  }
  return decoded;
}

std::string encodeQuery(const TextPairs& query) {
  std::string encoded;
  for (const auto& [name, value] : query) {
    if (!encoded.empty()) encoded.push_back('&');
    encoded.append(percentEncode(name)).append("=").append(percentEncode(value));
  }
  return encoded;
}

}  // namespace base
