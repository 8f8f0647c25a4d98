// A loopback stand-in for Yahoo Finance: the session routes, and the recorded replies wherever
// a test asks for them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/files.h"
#include "feeds/yahoo/client.h"
#include "support/http_stub.h"
#include "support/sandbox.h"

namespace feeds::yahoo::testing {

inline constexpr std::string_view kCrumb = "Zq8crumbZq8";

class YahooStub {
 public:
  YahooStub() {
    stub.on("GET", "/",
            {.status = 404, .body = "", .headers = {{"Set-Cookie", "A3=d=secretcookie; Path=/"}}});
    stub.on("GET", "/v1/test/getcrumb", {.body = std::string(kCrumb)});
  }

  ClientOptions options() const { return {.baseUrl = stub.url(""), .proxy = ""}; }
  Client client() const { return Client(options()); }

  /// Serves a recorded reply; false when the samples are not at hand.
  bool serve(const std::string& method, const std::string& path, const std::string& sample,
             int status = 200) {
    const auto file = support::samplePath("yahoo/" + sample);
    if (!file) return false;
    stub.on(method, path, {.status = status, .body = readFile(*file)});
    return true;
  }

  /// The requests to one path.
  std::vector<support::StubRequest> requestsTo(std::string_view path) const {
    std::vector<support::StubRequest> out;
    for (auto& request : stub.requests()) {
      if (request.path == path) out.push_back(request);
    }
    return out;
  }

  support::HttpStub stub;
};

#define YAHOO_SERVE_OR_SKIP(yahoo, method, path, sample, ...)            \
  if (!(yahoo).serve(method, path, sample __VA_OPT__(, ) __VA_ARGS__)) { \
    GTEST_SKIP() << "no recorded samples (TESSALINE_SAMPLES)";           \
  }

}  // namespace feeds::yahoo::testing
