#include "base/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace base {
namespace {

TEST(Url, EncodesEverythingButUnreservedBytes) {
  EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percentEncode("a b&c=d/e?f#g+h%"), "a%20b%26c%3Dd%2Fe%3Ff%23g%2Bh%25");
  EXPECT_EQ(percentEncode("é\n"), "%C3%A9%0A");
  EXPECT_EQ(percentEncode("a/b:c", "/"), "a/b%3Ac");
}

TEST(Url, ShowsAnAddressWithoutItsUserAndPassword) {
  struct Case {
    std::string_view url, shown, credentials;
  };
  for (const auto& [url, shown, credentials] : {
           Case{"http://user:pass@127.0.0.1:8080/x?y=1", "http://127.0.0.1:8080/x?y=1",
                "user:pass"},
           Case{"https://a%40b:p%3Aw@host", "https://host", "a%40b:p%3Aw"},
           Case{"http://u:p@evil@host/", "http://host/", "u:p@evil"},
           Case{"user:pass@proxy:3128", "proxy:3128", "user:pass"},
           Case{"https://host/path@not-a-user", "https://host/path@not-a-user", ""},
           Case{"https://host/?q=a@b", "https://host/?q=a@b", ""},
           Case{"", "", ""},
       }) {
    EXPECT_EQ(withoutCredentials(url), shown) << url;
    EXPECT_EQ(credentialsOf(url), credentials) << url;
  }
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

TEST(Url, TellsTheOriginThatDecidesWhereARequestGoes) {
  struct Case {
    const char* url;
    std::optional<UrlOrigin> origin;
  };
  const UrlOrigin service{"https", "api.example.com", 443};
  const std::vector<Case> cases = {
      {"https://api.example.com/v3/x?cursor=1", service},
      {"HTTPS://API.Example.COM:443/v3", service},
      {"https://api.example.com:0443", service},
      {"https://api.example.com:", service},
      {"https://api.example.com#frag", service},
      {"http://api.example.com/v3", UrlOrigin{"http", "api.example.com", 80}},
      {"wss://socket.example.com:8443/x", UrlOrigin{"wss", "socket.example.com", 8443}},
      {"http://[::1]:8080/x", UrlOrigin{"http", "[::1]", 8080}},
      {"http://127.0.0.1/", UrlOrigin{"http", "127.0.0.1", 80}},
      // Relative, or what two readers may send to two different hosts.
      {"/v3/x?cursor=1", std::nullopt},
      {"//api.example.com/v3", std::nullopt},
      {"api.example.com/v3", std::nullopt},
      {"https://api.example.com@evil.test/", std::nullopt},
      {"https://evil.test\\@api.example.com/", std::nullopt},
      {"https://evil.test%2f@api.example.com/", std::nullopt},
      {"https://api.example.com :443/", std::nullopt},
      {"https://api.\xe2\x84\xaaxample.com/", std::nullopt},
      {"https://api.example.com:65536/", std::nullopt},
      {"https://api.example.com:-1/", std::nullopt},
      {"https://api.example.com:44x/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://[evil.test]/", std::nullopt},
      {"https:///v3", std::nullopt},
      {"ftp://api.example.com/", std::nullopt},
      {"ftp://api.example.com:21/", UrlOrigin{"ftp", "api.example.com", 21}},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(urlOrigin(url), origin) << url;
  EXPECT_EQ(service.text(), "https://api.example.com:443");
}

}  // namespace
}  // namespace base
