#include "base/url.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Url, EncodesEverythingButUnreservedBytes) {
  EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percentEncode("a b&c=d/e?f#g+h%"), "a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%25");
  EXPECT_EQ(percentEncode("é\n"), "%C3%A9%0A");
  EXPECT_EQ(percentEncode("a/b:c", "/"), "a/b%3Ac");
}

TEST(Url, DecodesWellFormedEscapesOnly) {
  struct Case {
    std::string_view text, decoded;
  };
  for (const auto& [text, decoded] : {
           Case{"a%20b", "a b"},
           Case{"%c3%A9", "é"},
           Case{"a+b", "a+b"},
           Case{"100%", "100%"},
           Case{"%4", "%4"},
           Case{"%zz%41", "%zzA"},
           Case{"%%41", "%A"},
       }) {
    EXPECT_EQ(percentDecode(text), decoded) << text;
  }
  EXPECT_EQ(percentDecode(percentEncode("any \x01\xff text")), "any \x01\xff text");
}

TEST(Url, KeepsQueryOrderAndRepeats) {
  EXPECT_EQ(encodeQuery({{"b", "x y"}, {"a", "1"}, {"b", "&="}}), "b=x%20y&a=1&b=%26%3D");
  EXPECT_EQ(encodeQuery({}), "");
  EXPECT_EQ(encodeQuery({{"flag", ""}}), "flag=");
}

}  // namespace
}  // namespace base
