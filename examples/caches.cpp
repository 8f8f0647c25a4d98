// The four caches of halvo side by side: a counter cache that decides which keys to drop, a
// sharded store that keeps records by (symbol, time, field), a memory-and-disk cache that comes
// back after a restart, and a fetch cache that downloads a document once a day.
//
// It starts afresh in ./caches-example each time.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <iostream>

#include "halvo/fourseg.h"
#include "halvo/keepbox.h"
#include "halvo/splitstore.h"
#include "halvo/twinstore.h"

int main() {
  const base::Path root = std::filesystem::absolute("caches-example");
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);

  // Which of the documents we hold elsewhere should go once they fill 6 units?
  halvo::FourSeg lru("documents", 6, 4, root);
  for (const char* key : {"a", "b", "a", "c", "d", "e", "a"}) lru.increment(key, 2);
  lru.flushCounters();
  if (lru.evictCheck())
    for (const auto& key : lru.evict()) std::cout << "drop " << key << "\n";
  lru.repr("after eviction", [](const std::string& line) { std::cout << line << "\n"; });

  // Closing prices by symbol and minute; a range read walks one symbol's minutes.
  halvo::SplitStore store({.shards = 4, .path = root});
  for (std::int64_t minute = 0; minute < 5; ++minute) {
    store.put({halvo::Bytes{"SPY"}, minute, std::string("close")},
              500.0 + static_cast<double>(minute));
  }
  for (const auto& row : store.rangeGT({halvo::Bytes{"SPY"}, std::int64_t{3}})) {
    std::cout << "SPY minute " << std::get<std::int64_t>(row.key[1]) << " closed at "
              << row.value.str() << "\n";
  }
  std::cout << store.size() << " rows in " << store.options().shards << " shards\n";

  // A cache that is all in memory and still there next time.
  {
    halvo::TwinStore settings("example settings", (root / "cache-").string());
    settings.set("theme", "dark");
  }
  halvo::TwinStore settings("example settings", (root / "cache-").string());
  std::cout << "theme after a restart: " << settings["theme"].str() << "\n";

  // A document fetched at most once per New York day; here the network is a stand-in.
  boost::asio::io_context loop;
  int fetches = 0;
  const halvo::Fetch offline = [&](net::HttpRequest request) -> base::Task<net::HttpResponse> {
    ++fetches;
    co_return net::HttpResponse{.status = 200, .body = "document from " + request.url};
  };
  boost::asio::co_spawn(
      loop,
      [&]() -> base::Task<> {
        for (int i = 0; i < 2; ++i) {
          halvo::FetchCache daily(offline, "https://example.com/doc", "doc", {}, {}, {},
                                  root / ".cache");
          std::cout << co_await daily.get() << "\n";
        }
      },
      boost::asio::detached);
  loop.run();
  std::cout << fetches << " fetch for two reads\n";
  return 0;
}
