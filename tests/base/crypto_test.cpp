/*
 * Compares SHA-256 and both HMAC functions with fixed digests, then checks constant-time
 * comparison, hex output and the shape and freshness of random values. Digests come back as raw
 * bytes, so they pass through the hex writer before being compared.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace base {
namespace {

TEST(Crypto, DigestsMatchKnownValues) {
  // 131 bytes also exceed SHA-256's 64-byte block, so both HMACs have to shorten this key.
  const std::string longKey(131, '\xaa');
  const std::string longKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";
  EXPECT_EQ(toHex(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(toHex(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(toHex(hmacSha256(longKey, longKeyText)),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
  EXPECT_EQ(toHex(hmacBlake2b("Jefe", "what do ya want for nothing?")),
            "6ff884f8ddc2a6586b3c98a4cd6ebdf14ec10204b6710073eb5865ade37a2643"
            "b8807c1335d107ecdb9ffeaeb6828c4625ba172c66379efcd222c2de11727ab4");
  // A key longer than BLAKE2b's 128-byte block is hashed first.
  EXPECT_EQ(toHex(hmacBlake2b(longKey, longKeyText)),
            "a54b2943b2a20227d41ca46c0945af09bc1faefb2f49894c23aebc557fb79c48"
            "89dca74408dc865086667aedee4a3185c53a49c80b814c4c5813ea0c8b38a8f8");
  EXPECT_EQ(toHex(hmacBlake2b("", "")),
            "198cd2006f66ff83fbbd913f78aca2251caf4f19fe9475aade8cf2091b99a684"
            "66775177424f58286886cbae8229644cec747237d4b721735485e17372fdf59c");
}

TEST(Crypto, ComparesAndWritesHex) {
  EXPECT_TRUE(equalsInConstantTime("secret", "secret"));
  // Only the last byte differs, so a comparison that ends early would miss it.
  EXPECT_FALSE(equalsInConstantTime("secret", "secreT"));
  EXPECT_FALSE(equalsInConstantTime("secret", "secret2"));
  EXPECT_TRUE(equalsInConstantTime("", ""));
  // The explicit length keeps the leading zero byte, which would otherwise end the literal.
  EXPECT_EQ(toHex(std::string("\x00\x0f\xf0\xff", 4)), "000ff0ff");
}

TEST(Crypto, RandomValuesAreFreshAndWellFormed) {
  EXPECT_EQ(randomBytes(0), "");
  EXPECT_EQ(randomBytes(33).size(), 33u);
  EXPECT_NE(randomBytes(16), randomBytes(16));
  // The fixed 4 marks a version 4 UUID, and the [89ab] digit carries its variant bits.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = randomUuid();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    seen.insert(id);
  }
  // The set drops duplicates, so a smaller size means that an identifier was repeated.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace base
