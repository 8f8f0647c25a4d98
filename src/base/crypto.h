// Digests, keyed hashes and secure random bytes. Results are raw bytes unless they say hex.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

std::string sha256(std::string_view data);
std::string hmacSha256(std::string_view key, std::string_view data);
/// HMAC over BLAKE2b-512, which is not BLAKE2b's own keyed mode.
std::string hmacBlake2b(std::string_view key, std::string_view data);

/// Compares in a time that does not depend on where the two differ.
bool equalsInConstantTime(std::string_view a, std::string_view b);

std::string randomBytes(std::size_t count);
/// A version 4 UUID in its usual dashed form.
std::string randomUuid();

/// Lower case, two digits a byte.
std::string toHex(std::string_view bytes);

}  // namespace base
