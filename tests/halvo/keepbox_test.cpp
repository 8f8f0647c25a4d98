// The daily fetch cache against a counting stand-in for the HTTP client and the manual clock.
#include "halvo/keepbox.h"

#include <gmock/gmock.h>

#include "base/error.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace halvo {
namespace {

struct Server {
  int requests = 0;
  int status = 200;
  std::string lastUrl;
  Fetch fetch() {
    return [this](net::HttpRequest request) -> Task<net::HttpResponse> {
      ++requests;
      lastUrl = request.url;
      co_return net::HttpResponse{.status = status, .body = "body " + std::to_string(requests)};
    };
  }
};

TEST(FetchCache, FetchesOncePerNewYorkDayAndKeyWhateverTheUrl) {
  support::TestLoop loop;  // 2025-01-15 10:00 in New York
  support::LogCapture logs;
  support::TempDir dir;
  Server server;
  const Path cache = dir / "deep" / ".cache";
  auto first = FetchCache(server.fetch(), "https://a.example/x", "doc", {}, {}, {}, cache);
  EXPECT_TRUE(std::filesystem::is_directory(cache));
  EXPECT_EQ(loop.run(first.get()), "body 1");
  EXPECT_EQ(first.filepath, cache / "doc-2025-01-15");
  auto second = FetchCache(server.fetch(), "https://b.example/y", "doc", {}, {}, {}, cache);
  EXPECT_EQ(loop.run(second.get()), "body 1");
  EXPECT_EQ(second.filepath, cache / "doc-2025-01-15");
  EXPECT_EQ(server.requests, 1);
  EXPECT_TRUE(logs.has("Returning previously cached path for doc at "));

  loop.runFor(14h);  // past midnight in New York, still the 15th in some zones west of it
  auto next = FetchCache(server.fetch(), "https://a.example/x", "doc", {}, {}, {}, cache);
  EXPECT_EQ(loop.run(next.get()), "body 2");
  EXPECT_EQ(next.filepath, cache / "doc-2025-01-16");
  EXPECT_TRUE(std::filesystem::exists(cache / "doc-2025-01-15"));
}

TEST(FetchCache, GivesEachPeriodItsOwnFile) {
  support::TestLoop loop;
  support::LogCapture logs;
  support::TempDir dir;
  Server server;
  FetchCache cache(server.fetch(), "u", "q", 20, {}, {}, dir.path());
  loop.run(cache.get());
  const auto period = static_cast<std::int64_t>(toEpochSeconds(now()) / 1200);
  EXPECT_EQ(cache.filepath, dir / ("q-2025-01-15-" + std::to_string(period)));
  loop.runFor(20min);
  loop.run(cache.get());
  EXPECT_EQ(cache.filepath, dir / ("q-2025-01-15-" + std::to_string(period + 1)));
  EXPECT_EQ(server.requests, 2);
  EXPECT_THROW(FetchCache(server.fetch(), "u", "q", 0, {}, {}, dir.path()), CheckError);
}

TEST(FetchCache, KeepsNoErrorPage) {
  support::TestLoop loop;
  support::LogCapture logs;
  support::TempDir dir;
  Server server;
  server.status = 503;
  FetchCache cache(server.fetch(), "https://a.example/x", "doc", {}, {}, {}, dir.path());
  try {
    loop.run(cache.get());
    FAIL();
  } catch (const FetchStatusError& failure) {
    EXPECT_EQ(failure.status, 503);
    EXPECT_THAT(failure.what(), ::testing::HasSubstr("503"));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  server.status = 200;
  EXPECT_EQ(loop.run(cache.get()), "body 2");
}

}  // namespace
}  // namespace halvo
