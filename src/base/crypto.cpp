/*
 * Wraps OpenSSL's digest, random generator and constant-time compare in functions that take and
 * return raw bytes in strings. Both keyed hashes go through one HMAC routine and differ only in
 * the digest they hand it, while the UUID is built from the random bytes and the hex writer. A
 * digest or random source that fails throws, so no partial result comes back.
 */
#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace base {

namespace {

std::string digest(const EVP_MD* method, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, method, nullptr) != 1) {
    throw std::runtime_error("The digest could not be computed");
  }
  return {reinterpret_cast<const char*>(out.data()), length};
}

// RFC 2104 over any digest: H((K ^ opad) || H((K ^ ipad) || data)), with a key longer than a
// block hashed first.
std::string hmac(const EVP_MD* method, std::string_view key, std::string_view data) {
  const auto blockSize = static_cast<std::size_t>(EVP_MD_get_block_size(method));
  std::string block = key.size() > blockSize ? digest(method, key) : std::string(key);
  // Keys shorter than a block are padded with zeros: with SHA-256's 64-byte block, a 20-byte key
  // gets 44, and a 100-byte key is first hashed to 32 bytes and then gets 32.
  block.resize(blockSize, '\0');
  std::string inner(blockSize, '\0');
  std::string outer(blockSize, '\0');
  for (std::size_t i = 0; i < blockSize; ++i) {
    inner[i] = static_cast<char>(block[i] ^ 0x36);
    outer[i] = static_cast<char>(block[i] ^ 0x5c);
  }
  OPENSSL_cleanse(block.data(), block.size());
  inner.append(data);
  outer.append(digest(method, inner));
  OPENSSL_cleanse(inner.data(), blockSize);
  std::string mac = digest(method, outer);
  OPENSSL_cleanse(outer.data(), blockSize);
  return mac;
}

}  // namespace

std::string sha256(std::string_view data) { return digest(EVP_sha256(), data); }

std::string hmacSha256(std::string_view key, std::string_view data) {
  return hmac(EVP_sha256(), key, data);
}

std::string hmacBlake2b(std::string_view key, std::string_view data) {
  return hmac(EVP_blake2b512(), key, data);
}

bool equalsInConstantTime(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same count from both sides, so the sizes must match first; unequal
  // lengths return at once.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomBytes(std::size_t count) {
  // RAND_bytes takes its length as an int, so large requests go in pieces of 1 MiB.
  constexpr std::size_t kChunk = 1 << 20;
  std::string bytes(count, '\0');
  for (std::size_t at = 0; at < count; at += kChunk) {
    const auto length = static_cast<int>(std::min(kChunk, count - at));
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data() + at), length) != 1) {
      throw std::runtime_error("The system gave no secure random bytes");
    }
  }
  return bytes;
}

std::string randomUuid() {
  std::string bytes = randomBytes(16);
  // Byte 6 gets version 4 in its high half (E7 becomes 47), byte 8 the variant bits 10 on top (C5
  // becomes 85).
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = toHex(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string toHex(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte such as F0 would otherwise shift to a negative index.
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  return hex;
}

}  // namespace base
