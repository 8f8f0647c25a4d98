// The bar cache under a manual clock: keys, the two staleness tests, larger counts, removal.
#include "tessaline/gateway/bar_store.h"

#include <gmock/gmock.h>

#include "base/error.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace tessaline::gateway {
namespace {

using ::testing::ElementsAre;

// The test clock reads Wednesday 2025-01-15, 10:00 in New York.
List barsEndingOn(Value date, int count = 1) {
  // Only the newest bar gets the caller's date; the others carry "-", so a test that passes shows
  // that staleness was judged by the last bar. The closes run from 0 to count - 1, which lets a
  // cut be recognised by its numbers. The count must be at least 1, because back() needs a bar to
  // replace.
  List bars;
  for (int i = 0; i < count; ++i) bars.push_back(Record{{"close", i}, {"date", "-"}});
  bars.back() = Record{{"close", count - 1}, {"date", std::move(date)}};
  return bars;
}

TEST(BarStore, MakesItsKeysAndFindsThePeriodPastTheSymbol) {
  EXPECT_EQ(BarStore::countKey("SPY", "day", "none", 250), "SPY:day:none:count_250");
  EXPECT_EQ(BarStore::rangeKey("SPY", "1m", "none", "20260520", "20260527"),
            "SPY:1m:none:20260520_20260527");
  // The symbol is upper-cased for the intraday key, while the other two keys are checked only with
  // capitals.
  EXPECT_EQ(BarStore::intradayKey("spy"), "SPY:intraday:full");
  // The symbol may itself hold a colon, so the second field is not always the period: here it is
  // "SPX".
  EXPECT_EQ(periodOfKey("I:SPX:1m:none:count_5"), "1m");
  EXPECT_EQ(periodOfKey("SPY:2h:none:count_5"), std::nullopt);
  EXPECT_EQ(periodOfKey("day"), std::nullopt);
  EXPECT_EQ(staleAfter("year"), 604800);
  // A period that periodOfKey does not recognise still has a limit, one day.
  EXPECT_EQ(staleAfter("2h"), 86400);
}

TEST(BarStore, ServesFreshEntriesAndDropsStaleOnes) {
  support::TestLoop loop;
  support::TempDir dir;
  BarStore store(dir.path());
  EXPECT_EQ(store.cache().directory(), dir / "cache-kline");
  const auto today = Date{2025y / 1 / 15};

  store.set("SPY:1m:none:count_5", barsEndingOn(ZonedTime::now(utcZone())));
  loop.runFor(60s);  // an age equal to the limit is still fresh
  EXPECT_TRUE(store.get("SPY:1m:none:count_5"));
  loop.runFor(1s);
  EXPECT_FALSE(store.get("SPY:1m:none:count_5"));
  // The failed get has also removed the entry, so a stale one does not linger in the cache.
  EXPECT_FALSE(store.cache().contains("SPY:1m:none:count_5"));

  // Three days back is stale for daily bars however recently stored; a newest bar stamped in
  // another zone counts at its own instant.
  store.set("SPY:day:none:count_5", barsEndingOn(addDays(today, -3)));
  EXPECT_FALSE(store.get("SPY:day:none:count_5"));
  // At 10:01:01 in New York this bar is 3,661 seconds old: stale for one-minute bars, fresh for
  // hourly ones. Taken for a New York time, 23:00 would lie in the future.
  const auto tokyo = ZonedTime::at(today, 23h, *findZone("Asia/Tokyo"));  // 09:00 New York
  store.set("I:SPX:1m:x", barsEndingOn(tokyo));
  EXPECT_FALSE(store.get("I:SPX:1m:x"));
  store.set("I:SPX:1h:x", barsEndingOn(tokyo));
  EXPECT_TRUE(store.get("I:SPX:1h:x"));

  // A date held as text is not judged by its age, so even this old one is served.
  store.set("SPY:day:none:text", barsEndingOn("2001-01-01"));
  EXPECT_TRUE(store.get("SPY:day:none:text"));
  store.set("SPY:day:none:empty", List{});
  // An empty list is a hit, distinct from the empty optional of a miss.
  EXPECT_EQ(store.get("SPY:day:none:empty"), List{});
  // A record is not a list of bars and counts as stale, whatever it holds.
  EXPECT_TRUE(store.isStale(Record{{"bars", List{}}}, "SPY:day"));
}

TEST(BarStore, CutsTheSmallestLargerCountAndTriesOnlyThatOne) {
  support::TestLoop loop;
  support::TempDir dir;
  BarStore store(dir.path());
  const auto date = Date{2025y / 1 / 15};
  store.set(BarStore::countKey("SPY", "day", "none", 50), barsEndingOn(date, 50));
  store.set(BarStore::countKey("SPY", "day", "none", 500), barsEndingOn(date, 500));
  store.set(BarStore::countKey("SPY", "day", "none", 250), barsEndingOn(date, 250));
  // A count that is not a number is passed over, and the 120 below belongs to another adjustment,
  // so 250 is the smallest larger count that fits.
  store.set("SPY:day:none:count_x", barsEndingOn(date, 900));
  store.set(BarStore::countKey("SPY", "day", "split", 120), barsEndingOn(date, 120));
  const auto cut = store.tryLargerCount("SPY", "day", "none", 100);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 100U);
  // The cut keeps the newest 100 of 250 bars, closes 150 to 249.
  EXPECT_EQ(cut->back()["close"], Value(249));
  EXPECT_EQ(cut->front()["close"], Value(150));

  // The key promises 250 bars but the entry holds 80, too few for 100. The lookup then gives up,
  // although the 500 would do.
  store.set(BarStore::countKey("SPY", "day", "none", 250), barsEndingOn(date, 80));
  EXPECT_FALSE(store.tryLargerCount("SPY", "day", "none", 100));
  store.set(BarStore::countKey("SPY", "day", "none", 250), barsEndingOn(addDays(date, -5), 250));
  EXPECT_FALSE(store.tryLargerCount("SPY", "day", "none", 100));
  // The stale 250 was dropped by the lookup that failed on it, which is why the same call succeeds
  // next time.
  EXPECT_FALSE(store.cache().contains("SPY:day:none:count_250"));
  EXPECT_EQ(store.tryLargerCount("SPY", "day", "none", 100)->size(), 100U);  // now the 500
  EXPECT_THROW(store.tryLargerCount("SPY", "day", "none", -3), CheckError);
}

TEST(BarStore, InvalidatesASymbolAndItsIntradayEntryAcrossRestarts) {
  support::TestLoop loop;
  support::TempDir dir;
  {
    BarStore store(dir.path());
    for (const char* key : {"spy:day:none:count_250", "spy:1m:none:a_b", "SPY:day:none:count_1",
                            "spyg:day:none:count_1"})
      store.set(key, List{});
    store.set(BarStore::intradayKey("spy"), List{});
  }
  // The first store is gone, so this one can know the entries only from the directory they share.
  BarStore store(dir.path());
  // The two "spy:" keys and the upper-case intraday key make three. The symbol is otherwise
  // matched by case and up to its colon, so "SPY:day" and "spyg" stay.
  EXPECT_EQ(store.invalidate("spy"), 3);
  EXPECT_THAT(std::vector<std::string>(store.cache().keys().begin(), store.cache().keys().end()),
              ElementsAre("SPY:day:none:count_1", "spyg:day:none:count_1"));
  EXPECT_EQ(store.invalidate("QQQ"), 0);
}

TEST(BarStore, FindsItsDirectoryAndZoneInTheEnvironment) {
  support::TestLoop loop;
  support::TempDir dir;
  {
    support::ScopedEnv data("TESSALINE_DATA_DIR", (dir / "data").string());
    EXPECT_EQ(BarStore().cache().directory(), dir / "data" / "cache-kline");
  }
  support::ScopedEnv zone("TESSALINE_EXCHANGE_TZ", "Nowhere/Special");
  // An unknown zone fails when the store is made, not at the first lookup.
  EXPECT_THROW(BarStore(dir.path()), CheckError);
}

}  // namespace
}  // namespace tessaline::gateway
