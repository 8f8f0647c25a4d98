#include "tessaline/host/cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/host/contract_value.h"
#include "tessaline/host/contracts.h"

namespace tessaline::host {
namespace {

using ::testing::ElementsAre;

TEST(Cache, StoresEachKindOfValueAndReadsItBack) {
  Cache cache;
  broker::Contract spread =
      broker::Contract::bag("AAPL", {{10, 1, "BUY", "SMART"}, {11, 2, "SELL", "SMART"}});
  broker::Contract option = broker::Contract::option("SPX", "20250117", 5900, "C", "SMART", "SPXW");
  option.conId = 42;
  option.multiplier = "100";
  const Value snapshot = Record{{"contracts", List{contractValue(option), contractValue(spread)}}};
  ExpiryStrikes chain;
  chain.set("20250117", {5800, 5900.5});
  chain.set("20250124", {5900});

  cache.set({"quotes", "client-1"}, snapshot);
  cache.setSet({"quotes", "tech"}, {"MSFT", "AAPL"});
  cache.set({"quotes", "list"}, List{"b", "a"});
  cache.set({"chains", "SPX"}, toValue(chain));
  cache.set({"colors", "client-1"}, Record{{"toolbar", "light"}, {"nested", Record{{"n", kNaN}}}});

  const Value read = cache.get({"quotes", "client-1"});
  EXPECT_EQ(read, snapshot);
  EXPECT_EQ(contractFromValue(read["contracts"][0]), option);
  EXPECT_EQ(contractFromValue(read["contracts"][1]), spread);
  EXPECT_THAT(*cache.getSet({"quotes", "tech"}), ElementsAre("AAPL", "MSFT"));
  EXPECT_EQ(cache.get({"quotes", "tech"}), Value(List{"AAPL", "MSFT"}));
  EXPECT_EQ(cache.get({"quotes", "list"}), Value(List{"b", "a"}));
  EXPECT_EQ(expiryStrikesFromValue(cache.get({"chains", "SPX"})), chain);
  EXPECT_EQ(cache.get({"colors", "client-1"})["nested"]["n"], Value(kNaN));

  // A stored file is outside input: a ratio that no int holds is refused, not wrapped to 2, and
  // a leg of no contracts is no leg.
  for (const std::int64_t ratio : {std::int64_t{0x100000002}, std::int64_t{-1}, std::int64_t{0}}) {
    Value edited = contractValue(spread);
    edited.asRecord().find("comboLegs")->asList()[0].asRecord().set("ratio", ratio);
    EXPECT_THROW(contractFromValue(edited), std::invalid_argument) << ratio;
  }
}

TEST(Cache, AbsentExpiredAndRemovedEntriesGiveTheDefault) {
  support::TestLoop loop;
  Cache cache;
  cache.set({"a", "1"}, 1, 1.5);
  cache.set({"a", "2"}, 2);
  cache.set({"b", "1"}, 3);
  EXPECT_EQ(cache.get({"a", "1"}, 0), Value(1));
  loop.runFor(std::chrono::milliseconds(1499));
  EXPECT_TRUE(cache.contains({"a", "1"}));
  loop.runFor(std::chrono::milliseconds(1));
  EXPECT_EQ(cache.get({"a", "1"}, "none"), Value("none"));
  EXPECT_EQ(cache.get({"x", "y"}), Value(nullptr));
  EXPECT_FALSE(cache.getSet({"x", "y"}));

  cache.remove({"a", "2"});
  cache.remove({"no", "such"});
  EXPECT_FALSE(cache.contains({"a", "2"}));
  EXPECT_THAT(cache.keys(), ElementsAre(CacheKey{"b", "1"}));
  cache.set({"a", "3"}, 3);
  EXPECT_THAT(cache.keys("a"), ElementsAre(CacheKey{"a", "3"}));
}

TEST(Cache, IsOneFileThatSeveralConsolesShare) {
  support::TempDir home;
  Cache first(home / "cache.sqlite");
  Cache second(home / "cache.sqlite");
  first.set({"quotes", "client-1"}, "one");
  second.set({"quotes", "client-2"}, "two");
  EXPECT_EQ(second.get({"quotes", "client-1"}), Value("one"));
  EXPECT_EQ(first.get({"quotes", "client-2"}), Value("two"));
  struct stat info{};
  ASSERT_EQ(::stat((home / "cache.sqlite").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_THROW(Cache(home / "missing" / "cache.sqlite"), std::exception);
}

TEST(Cache, KeepsTheModeOfAFileAlreadyThereAndRefusesANamedPipe) {
  support::TempDir home;
  const Path file = home / "cache.sqlite";
  Cache(file).set({"a", "1"}, 1);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  EXPECT_EQ(Cache(file).get({"a", "1"}), Value(1));
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  const Path pipe = home / "pipe.sqlite";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  EXPECT_THROW(Cache{pipe}, std::runtime_error);
  ASSERT_EQ(::stat(pipe.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(Cache, SurvivesAWriterKilledAtAnyMoment) {
  support::TempDir home;
  const Path file = home / "cache.sqlite";
  {
    Cache(file).set({"kept", "before"}, "yes");
  }
  for (int round = 0; round < 3; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      Cache cache(file);
      for (int n = 0;; ++n) {
        cache.set({"busy", std::to_string(n % 50)},
                  Record{{"n", n}, {"pad", std::string(500, 'x')}});
        if (n == 20 + round * 7) (void)!::write(ready[1], "x", 1);
      }
    }
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    Cache after(file);
    EXPECT_EQ(after.get({"kept", "before"}), Value("yes"));
    for (const auto& key : after.keys("busy")) {
      EXPECT_TRUE(after.get(key)["n"].integer()) << key.second;
    }
    after.set({"kept", "after"}, round);
    EXPECT_EQ(after.get({"kept", "after"}), Value(round));
  }
}

TEST(TradingDays, AreTheWeekdaysFromTheDayGiven) {
  const auto days = tradingDays(*makeDate(2025, 1, 17), 3);
  EXPECT_THAT(days,
              ElementsAre(*makeDate(2025, 1, 17), *makeDate(2025, 1, 20), *makeDate(2025, 1, 21)));
}

}  // namespace
}  // namespace tessaline::host
