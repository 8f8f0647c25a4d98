// The memory-and-disk cache: what a second store on the same directory sees, and the claims.
#include "halvo/twinstore.h"

#include <gmock/gmock.h>

#include "base/async.h"
#include "base/calendar.h"
#include "base/error.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace halvo {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> keysOf(const TwinStore& store) {
  std::vector<std::string> keys;
  for (const auto& key : store.keys()) keys.push_back(key);
  return keys;
}

TEST(TwinStore, WritesThroughAndComesBackInOrderWithItsKinds) {
  support::TempDir dir;
  // The prefix is joined to the name as plain text, so "cache-" and "kline" give the directory
  // "cache-kline".
  const std::string prefix = (dir / "cache-").string();
  // Dates and zoned times must return as their own kinds, not as text. The record with the key
  // "$date" must stay a record, though it looks like a tagged date, and the NaN must still compare
  // equal after the trip.
  const Value bars =
      Record{{"bars", List{Record{{"date", Date{2025y / 1 / 15}}, {"close", 1.5}},
                           Record{{"date", ZonedTime::at(Date{2025y / 1 / 15}, 9h + 30min,
                                                         *findZone("America/New_York"))}}}},
             {"cached_at", 1736953200.25},
             {"odd", Record{{"$date", "not a tag"}}},
             {"missing", std::nan("")}};
  {
    TwinStore store("kline", prefix);
    EXPECT_EQ(store.directory(), Path(prefix + "kline"));
    store.set("b", 1);
    store.set("a", bars);
    store.set("c", "three");
    store.set("b", 2);  // keeps its place
    store.erase("c");
    store.set("c", "again");  // moves to the end
  }
  // The first store is gone by now, so values and order come from the disk.
  TwinStore store("kline", prefix);
  EXPECT_THAT(keysOf(store), ElementsAre("b", "a", "c"));
  EXPECT_EQ(store["a"], bars);
  EXPECT_TRUE(store["a"]["bars"][0]["date"].is<Date>());
  EXPECT_EQ(store["b"], Value(2));
  // The three ways to ask for a missing key differ: get returns nothing or the given fallback,
  // while the index operator throws.
  EXPECT_EQ(store.get("nothing"), std::nullopt);
  EXPECT_EQ(store.get("nothing", 7), Value(7));
  EXPECT_THROW(store["nothing"], MissingKey);
  EXPECT_THROW(store.erase("nothing"), MissingKey);
  store.clear();
  EXPECT_EQ(store.size(), 0U);
  EXPECT_TRUE(std::filesystem::is_directory(store.directory()));
}

TEST(TwinStore, SeesAnotherWritersKeyOnlyThroughCheckDisk) {
  support::TempDir dir;
  const std::string prefix = (dir / "c-").string();
  TwinStore reader("two words here", prefix);
  EXPECT_EQ(reader.cacheName(), "two-words-here");
  // Both stores are open before anything is written, so the reader has none of the writer's keys
  // in memory.
  TwinStore writer("two words here", prefix);
  writer.set("fresh", List{1});
  writer.set("zero", 0);
  writer.set("empty", List{});
  EXPECT_FALSE(reader.contains("fresh"));
  // A row found on disk is also taken into memory, which is why contains changes from false to
  // true.
  EXPECT_EQ(reader.checkDisk("fresh"), Value(List{1}));
  EXPECT_TRUE(reader.contains("fresh"));
  // Zero and an empty list on disk are reported as absent and are not taken into memory.
  EXPECT_EQ(reader.checkDisk("zero"), std::nullopt);
  EXPECT_EQ(reader.checkDisk("empty"), std::nullopt);
  EXPECT_FALSE(reader.contains("zero"));
  // A delete of a key this store never saw leaves the other writer's row alone.
  EXPECT_THROW(reader.erase("zero"), MissingKey);
  // The same holds for the store that wrote the value and still has it in memory.
  EXPECT_TRUE(writer.checkDisk("empty") == std::nullopt);
  // A store opened later loads the row, which proves that the failed erase did not delete it.
  TwinStore third("two words here", prefix);
  EXPECT_TRUE(third.contains("zero"));
}

TEST(TwinStore, DestroysItsDirectoryButNeverAGuardedOne) {
  support::TempDir dir;
  TwinStore store("x", (dir / "cache-").string());
  store.set("k", 1);
  store.destroy();
  EXPECT_FALSE(std::filesystem::exists(store.directory()));
  // Only the files are removed; the values in memory can still be read.
  EXPECT_EQ(store["k"], Value(1));

  // The paths are different spellings of guarded directories, so the check cannot rest on
  // comparing the text as given.
  for (const std::string& path : {std::string("/"), std::string("//"), std::string("/tmp/"),
                                  std::string("/usr/./"), homeDirectory().string() + "/."})
    EXPECT_TRUE(isProtectedDirectory(path)) << path;
  EXPECT_FALSE(isProtectedDirectory(dir.path()));
  std::filesystem::create_directory(dir / "home");
  // With HOME inside the temporary directory, a guard that failed would delete only test files.
  support::ScopedEnv home("HOME", (dir / "home").string());
  // An empty name adds nothing to the prefix, so the store's directory is the home directory
  // itself.
  TwinStore guarded("", (dir / "home" / ".").string());
  EXPECT_THROW(guarded.destroy(), CheckError);
  EXPECT_TRUE(std::filesystem::exists(guarded.directory()));
}

TEST(TwinStore, ReportsADamagedFileAndLeavesIt) {
  support::TempDir dir;
  const Path file = dir.write("cache-bad/twinstore.sqlite", std::string(2048, 'z'));
  try {
    TwinStore store("bad", (dir / "cache-").string());
    FAIL();
  } catch (const std::runtime_error& failure) {
    EXPECT_THAT(failure.what(), ::testing::HasSubstr(file.string()));
  }
  EXPECT_EQ(readFile(file), std::string(2048, 'z'));
}

// One unlock wakes both kinds of waiter, in the order they began to wait. A caller woken from a
// waiting lock does not hold the key, so the key is unclaimed afterwards.
TEST(TwinStore, ReleasesEveryWaiterOfAClaimWithoutHandingItOn) {
  support::TestLoop loop;
  support::TempDir dir;
  TwinStore store("claims", (dir / "cache-").string());
  loop.run([&]() -> Task<> {
    co_await store.lock("k");
    EXPECT_TRUE(store.isClaimed("k"));
    co_await store.locked("free");
    const auto order = std::make_shared<std::vector<std::string>>();
    // The store and the list are parameters, not captures: parameters are kept in the coroutine's
    // own frame, while captures live in the lambda object.
    auto waiter = [](TwinStore* s, std::shared_ptr<std::vector<std::string>> seen,
                     std::string who) -> Task<> {
      if (who == "lock") {
        co_await s->lock("k");
      } else {
        co_await s->locked("k");
      }
      seen->push_back(who);
    };
    auto releaser = [](TwinStore* s, std::shared_ptr<std::vector<std::string>> seen) -> Task<> {
      // The pause lets both waiters queue up before the key is released.
      co_await sleep(10ms);
      seen->push_back("unlock");
      s->unlock("k");
    };
    std::vector<Task<>> all;
    all.push_back(waiter(&store, order, "lock"));
    all.push_back(waiter(&store, order, "locked"));
    all.push_back(releaser(&store, order));
    co_await gather(std::move(all));
    EXPECT_THAT(*order, ElementsAre("unlock", "lock", "locked"));
    EXPECT_FALSE(store.isClaimed("k"));
    // Unlocking a key that was never locked is allowed.
    store.unlock("free");
  });
}

}  // namespace
}  // namespace halvo
