// The sharded store against its files, read back with plain SQLite.
#include "halvo/splitstore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>

#include "base/error.h"
#include "support/sandbox.h"

namespace halvo {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Two calls with the same directory describe the same files, so a second store made this way
// reopens what the first one wrote.
SplitStore::Options in(const support::TempDir& dir, int shards = 16, int keylen = 3) {
  return {.shards = shards, .path = dir.path(), .keylen = keylen};
}

Bytes b(std::string text) { return Bytes{std::move(text)}; }

// std::get throws when the second element is not an integer, so rows with text there must be read
// by hand.
std::vector<std::int64_t> secondColumns(const std::vector<StoredRow>& rows) {
  std::vector<std::int64_t> seconds;
  for (const auto& row : rows) seconds.push_back(std::get<std::int64_t>(row.key[1]));
  return seconds;
}

// The statement maps are indexed by the last key position that a statement binds: entry 2 of the
// exact reads compares key_0 to key_2. Ranges start at position 1, because the first element is
// matched by equality; hence there is no entry 0 for the lower bound.
TEST(SplitStore, LaysOutItsShardsTablesAndStatements) {
  support::TempDir dir;
  SplitStore store(in(dir));
  EXPECT_EQ(store.insertstmt(), "INSERT OR REPLACE INTO db VALUES (?, ?, ?, ?)");
  EXPECT_EQ(store.readstmtExact().at(2),
            "SELECT * FROM db WHERE key_0 = ? AND key_1 = ? AND key_2 = ?");
  EXPECT_EQ(store.readstmtLT().at(1), "SELECT * FROM db WHERE key_0 = ? AND key_1 <= ?");
  EXPECT_EQ(store.readstmtGTLT().at(2),
            "SELECT * FROM db WHERE key_0 = ? AND key_1 >= ? AND key_1 <= ? AND key_2 = ?");
  EXPECT_FALSE(store.readstmtGT().contains(0));
  for (int n = 0; n < 16; ++n) {
    const Path file = dir / "splitstore" / std::to_string(n) / "splitstore.db";
    ASSERT_TRUE(std::filesystem::exists(file)) << file;
    SQLite::Database db(file.string());
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
    // The columns declare no type, so SQLite applies no conversion to what is stored: integer 1
    // and text "1" stay different keys.
    EXPECT_EQ(db.execAndGet("SELECT sql FROM sqlite_master WHERE name = 'db'").getString(),
              "CREATE TABLE db (key_0, key_1, key_2, data, PRIMARY KEY(key_0, key_1, key_2))");
  }
  SplitStore one(in(dir, 16, 1));  // the old table stays; only a read would notice
  EXPECT_EQ(one.readstmtExact().at(0), "SELECT * FROM db WHERE key_0 = ?");
  // With a key of one element nothing is left to range over, so the map is empty.
  EXPECT_TRUE(one.readstmtGT().empty());
}

TEST(SplitStore, ChoosesTheShardByTheShardElementAlone) {
  support::TempDir dir;
  SplitStore store(in(dir));
  // Adler-32 of "SPY" is 0x01F500FD, which leaves 13 over 16.
  EXPECT_EQ(store.shardForKey({b("SPY"), std::int64_t{1}, std::string("x")}), 13);
  // A double and a null in the later positions leave the shard at 13, so all rows of one first
  // element lie in one file.
  EXPECT_EQ(store.shardForKey({b("SPY"), 2.5, std::monostate{}}), 13);
  // The same characters as text are refused: the first element must be Bytes.
  EXPECT_THROW(store.shardForKey({std::string("SPY"), std::int64_t{1}}), ValueError);
  EXPECT_THROW(store.shardForKey({}), ValueError);
  SplitStore single(in(dir, 1));
  EXPECT_EQ(single.shardForKey({b("anything")}), 0);
}

// Three puts leave two rows, because the second has the key of the first and replaces its value.
// The inner scope closes the store, so the later reads depend on what reached the files.
TEST(SplitStore, StoresReplacesAndReadsBackValuesAcrossReopening) {
  support::TempDir dir;
  const Value document = Record{{"a", List{1, 2.5, "x", true, nullptr}}, {"b", Record{}}};
  {
    SplitStore store(in(dir));
    EXPECT_EQ(store.size(), 0);
    store.put({b("s"), std::int64_t{1}, std::string("k")}, "first");
    store.put({b("s"), std::int64_t{1}, std::string("k")}, document);
    // Null is a value like any other: the row counts in size(), and get returns an empty Value
    // instead of throwing.
    store.put({b("t"), std::int64_t{1}, std::string("k")}, nullptr);
    EXPECT_EQ(store.size(), 2);
  }
  SplitStore store(in(dir));
  EXPECT_EQ(store.get({b("s"), std::int64_t{1}, std::string("k")}), document);
  EXPECT_EQ(store.get({b("t"), std::int64_t{1}, std::string("k")}), Value());
  // Integer 1 and text "1" are different elements, and a key does not match by prefix.
  EXPECT_THROW(store.get({b("s"), std::string("1"), std::string("k")}), KeyNotFound);
  // A key of the wrong length is a caller's error, told apart from a well-formed key that has no
  // row.
  EXPECT_THROW(store.get({b("s"), std::int64_t{1}}), CheckError);
  EXPECT_THROW(store.put({b("s"), std::int64_t{1}}, 1), CheckError);
  EXPECT_THROW(store.get({b("s"), std::monostate{}, std::string("k")}), KeyNotFound);
  // The write succeeds but the row cannot be fetched by its key, since in SQL a comparison with
  // NULL by = is not true even for NULL.
  store.put({b("s"), std::monostate{}, std::string("k")}, 1);
  EXPECT_THROW(store.get({b("s"), std::monostate{}, std::string("k")}), KeyNotFound);
  try {
    store.get({b("zz"), std::int64_t{5}, std::string("q")});
    FAIL();
  } catch (const KeyNotFound& missing) {
    EXPECT_EQ(missing.key.size(), 3U);
    EXPECT_THAT(missing.what(), ::testing::HasSubstr("'q'"));
  }
}

TEST(SplitStore, ReadsInclusiveRangesWithinOneFirstElement) {
  support::TempDir dir;
  SplitStore store(in(dir));
  // Each value is twice the second element, so a value of 40 identifies the row at 20.
  for (std::int64_t at : {10, 20, 30}) store.put({b("s"), at, std::string("k")}, at * 2);
  // The same second element under another first element must not show up in the ranges over "s".
  store.put({b("t"), std::int64_t{20}, std::string("k")}, 0);
  store.put({b("s"), std::string("text"), std::string("k")}, 0);

  std::vector<StoredRow> above;
  for (const auto& row : store.rangeGT({b("s"), std::int64_t{20}})) above.push_back(row);
  ASSERT_EQ(above.size(), 3U);  // 20, 30 and the text, which orders after every number
  EXPECT_EQ(above[0].value, Value(40));
  EXPECT_EQ(std::get<Bytes>(above[0].key[0]), b("s"));
  EXPECT_EQ(std::get<std::string>(above[0].key[2]), "k");
  EXPECT_EQ(std::get<std::string>(above[2].key[1]), "text");

  // Only the first two elements of the key count here. Were the third compared too, nothing would
  // match, as the stored rows have "k" there.
  const auto between =
      store.rangeGTLT({b("s"), std::int64_t{10}, std::string("ignored")}, std::int64_t{20});
  ASSERT_TRUE(between);
  EXPECT_THAT(secondColumns(*between), ElementsAre(10, 20));
  // A range without rows, here from 20 up to 10, gives an empty optional, while rangeGT below
  // gives a sequence whose begin equals its end.
  EXPECT_FALSE(store.rangeGTLT({b("s"), std::int64_t{20}}, std::int64_t{10}));
  auto none = store.rangeGT({b("nobody"), std::int64_t{0}});
  EXPECT_EQ(none.begin(), none.end());
  EXPECT_THROW(store.rangeGT({b("s")}), CheckError);
  support::TempDir other;
  SplitStore one(in(other, 2, 1));
  // A store with one key element has no second column to compare.
  EXPECT_THROW(one.rangeGT({b("s"), std::int64_t{1}}), CheckError);
}

TEST(SplitStore, RunsOneStatementOnEveryShardAndFailsOnlyAfterAllTried) {
  support::TempDir dir;
  SplitStore store(in(dir, 4));
  // By Adler-32 modulo 4, "a" and "e" both fall in shard 2 and the others in one shard each, so
  // the counts per shard are 1, 1, 2 and 1.
  for (const char* symbol : {"a", "b", "c", "d", "e"})
    store.put({b(symbol), std::int64_t{0}, std::int64_t{0}}, symbol);
  const auto counts = store.doall("SELECT COUNT(*) FROM db");
  EXPECT_EQ(counts.size(), 4U);
  EXPECT_EQ(store.size(), 5);
  // An UPDATE returns no row, so each shard yields an empty optional; the data stays as it was.
  const auto deleted = store.doall("UPDATE db SET data = data");
  EXPECT_THAT(deleted, ElementsAre(std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_ANY_THROW(store.doall("SELEC nonsense"));
  // Clearing removes the rows but leaves the store usable, as the put after it shows.
  store.clear();
  EXPECT_EQ(store.size(), 0);
  store.put({b("a"), std::int64_t{0}, std::int64_t{0}}, 1);
  EXPECT_EQ(store.size(), 1);
}

TEST(SplitStore, NamesTheFileItCannotUseAndLeavesItAlone) {
  support::TempDir dir;
  // With a single shard, number 0 is the one the constructor has to open, and 4096 letters are not
  // a SQLite database.
  const Path file = dir.write("splitstore/0/splitstore.db", std::string(4096, 'x'));
  try {
    SplitStore store(in(dir, 1));
    FAIL();
  } catch (const std::runtime_error& failure) {
    EXPECT_THAT(failure.what(), ::testing::HasSubstr(file.string()));
  }
  EXPECT_EQ(readFile(file), std::string(4096, 'x'));
  EXPECT_THROW(SplitStore(in(dir, 0)), CheckError);
}

}  // namespace
}  // namespace halvo
