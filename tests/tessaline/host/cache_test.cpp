#include "tessaline/host/cache.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "base/crypto.h"
#include "base/files.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/host/contract_value.h"
#include "tessaline/host/contracts.h"

namespace tessaline::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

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

std::string modeOf(const Path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return "absent";
  return fmt::format("{:o}", info.st_mode & 0777);
}

// Whether a process other than this one sees a lock held on `byte` of the file.
bool lockSeenFromAnotherProcess(const Path& file, off_t byte) {
  const pid_t child = ::fork();
  if (child == 0) {
    const int descriptor = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    if (descriptor < 0 || ::fcntl(descriptor, F_GETLK, &lock) != 0) ::_exit(2);
    ::_exit(lock.l_type == F_UNLCK ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// SQLite holds a shared lock on a byte of the -shm for as long as a connection reads through it;
// another process that finds none takes the file for its own and cuts it short, under this one's
// mapping of it (a bus error). Closing any descriptor of ours on the file would give the lock up.
TEST(Cache, HoldsItsLocksSoThatAnotherConsoleNeverCutsItsSharedMemory) {
  support::TempDir home;
  const Path file = home / "cache.sqlite";
  {
    // A cache made with another mode, so that the -wal and -shm are made owner-only after SQLite
    // has them open.
    Cache(file).set({"a", "0"}, 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  }
  Cache first(file);
  Cache second(file);
  first.set({"a", "1"}, 1);
  EXPECT_EQ(modeOf(home / "cache.sqlite-shm"), "600");
  constexpr off_t kDeadMansSwitch = 128;
  EXPECT_TRUE(lockSeenFromAnotherProcess(home / "cache.sqlite-shm", kDeadMansSwitch));
  EXPECT_EQ(second.get({"a", "1"}), Value(1));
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

TEST(Cache, ItsFilesAreTheOwnersWhateverTheUmaskAndGoWhenItCloses) {
  support::TempDir home;
  const Path file = home / "cache.sqlite";
  const mode_t previous = ::umask(0);
  {
    Cache cache(file);
    ::umask(previous);
    cache.set({"a", "1"}, 1);
    for (const char* name : {"cache.sqlite", "cache.sqlite-wal", "cache.sqlite-shm"}) {
      EXPECT_EQ(modeOf(home / name), "600") << name;
    }
    // The process may end without destructors; close() is what lets go of the file.
    cache.close();
    EXPECT_EQ(modeOf(home / "cache.sqlite-wal"), "absent");
    EXPECT_EQ(modeOf(home / "cache.sqlite-shm"), "absent");
    cache.set({"a", "2"}, 2);
    EXPECT_EQ(cache.get({"a", "2"}), Value(2));
  }
  EXPECT_EQ(Cache(file).get({"a", "1"}), Value(1));
  EXPECT_FALSE(Cache(file).contains({"a", "2"}));
}

// A link at the cache's name is never followed, whatever it points at: another database of the
// trader's, or nothing yet.
TEST(Cache, NeverWritesThroughASymbolicLink) {
  support::TempDir home;
  const Path other = home / "mine.sqlite";
  {
    SQLite::Database db(other.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE notes (text TEXT)");
  }
  ::chmod(other.c_str(), 0644);
  const std::string before = readFile(other);
  ASSERT_EQ(::symlink(other.c_str(), (home / "cache.sqlite").c_str()), 0);
  ASSERT_EQ(::symlink((home / "nowhere.sqlite").c_str(), (home / "dangling.sqlite").c_str()), 0);
  EXPECT_THROW(Cache(home / "cache.sqlite"), std::runtime_error);
  EXPECT_THROW(Cache(home / "dangling.sqlite"), std::runtime_error);
  EXPECT_TRUE(readFile(other) == before);
  for (const char* name : {"mine.sqlite-wal", "mine.sqlite-shm", "nowhere.sqlite"}) {
    EXPECT_EQ(modeOf(home / name), "absent") << name;
  }
  EXPECT_EQ(modeOf(other), "644");
  // Nor is a link where SQLite keeps its log.
  ASSERT_EQ(::symlink(other.c_str(), (home / "logged.sqlite-wal").c_str()), 0);
  EXPECT_THROW(Cache(home / "logged.sqlite"), std::runtime_error);
  EXPECT_TRUE(readFile(other) == before);
}

// What is at the name but is no cache of this version is kept beside it, and a new one made.
TEST(Cache, SetsAsideAFileThatIsNoCacheOfItsOwn) {
  const auto sqlite = [](const Path& file, std::string_view statements) {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(std::string(statements));
  };
  struct Case {
    std::string name;
    std::function<void(const Path&)> make;
  };
  const Case cases[] = {
      {"random bytes", [](const Path& file) { writeFileAtomically(file, randomBytes(100'000)); }},
      {"a table of three columns",
       [&](const Path& file) {
         sqlite(file, "CREATE TABLE cache (section TEXT, name TEXT, value TEXT)");
       }},
      {"another version", [&](const Path& file) { sqlite(file, "PRAGMA user_version=7"); }},
      {"another program's tables",
       [&](const Path& file) { sqlite(file, "CREATE TABLE notes (text TEXT)"); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    support::TempDir home;
    const Path file = home / "cache.sqlite";
    make(file);
    const std::string before = readFile(file);
    support::LogCapture log;
    Cache cache(file);
    cache.set({"a", "1"}, 1);
    EXPECT_EQ(cache.get({"a", "1"}), Value(1));

    std::vector<Path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
      if (entry.path().filename().string().starts_with("cache.sqlite.unusable-")) {
        aside.push_back(entry.path());
      }
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(readFile(aside[0]) == before);
    ASSERT_EQ(log.lines().size(), 1u) << fmt::format("{}", fmt::join(log.lines(), "\n"));
    EXPECT_THAT(log.lines()[0], HasSubstr(file.string()));
    EXPECT_THAT(log.lines()[0], HasSubstr(aside[0].string()));
  }
  // A cache of the shape kept before its version was: used as it is.
  support::TempDir home;
  const Path file = home / "cache.sqlite";
  sqlite(file,
         "CREATE TABLE cache (section TEXT NOT NULL, name TEXT NOT NULL, kind TEXT NOT NULL, "
         "value TEXT NOT NULL, expires REAL, PRIMARY KEY (section, name)); "
         "INSERT INTO cache VALUES ('a', '1', 'value', '1', NULL)");
  support::LogCapture log;
  EXPECT_EQ(Cache(file).get({"a", "1"}), Value(1));
  EXPECT_TRUE(log.lines().empty());
}

// Another process that holds the file, in a write or with a lock of its own, costs one short
// wait: what is stored then goes to memory for the run.
TEST(Cache, ALockedFileCostsOneShortWaitAndNoFailure) {
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "writing");
    support::TempDir home;
    const Path file = home / "cache.sqlite";
    Cache(file).set({"kept", "before"}, "yes");
    auto holder = std::make_unique<SQLite::Database>(file.string(), SQLite::OPEN_READWRITE);
    if (exclusive) holder->exec("PRAGMA locking_mode=EXCLUSIVE");
    holder->exec("BEGIN IMMEDIATE");
    holder->exec("INSERT INTO cache VALUES ('held', '1', 'value', '1', NULL)");
    if (exclusive) {
      holder->exec("COMMIT");
      holder->exec("BEGIN IMMEDIATE");
    }

    support::LogCapture log;
    const auto started = std::chrono::steady_clock::now();
    Cache cache(file);
    cache.set({"quotes", "client-1"}, "table");
    cache.setSet({"quotes", "tech"}, {"AAPL"});
    cache.setMany({{{"contracts", "1"}, 1}});
    EXPECT_EQ(cache.get({"quotes", "client-1"}), Value("table"));
    EXPECT_EQ(cache.get({"contracts", "1"}), Value(1));
    // What could be read is read: the lock of a write holds no reader back.
    EXPECT_EQ(cache.get({"kept", "before"}), exclusive ? Value() : Value("yes"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_EQ(log.lines().size(), 1u) << fmt::format("{}", fmt::join(log.lines(), "\n"));
    EXPECT_THAT(log.lines()[0], HasSubstr("locked by another process"));

    // Once the other lets go, this run stays in memory all the same, and says nothing more.
    holder.reset();
    cache.set({"after", "free"}, 1);
    EXPECT_FALSE(Cache(file).contains({"quotes", "client-1"}));
    EXPECT_EQ(log.lines().size(), 1u);
  }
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
