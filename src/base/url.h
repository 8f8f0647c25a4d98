// Percent-encoding, so that no typed text can change what a request asks for.
#pragma once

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

}  // namespace base
