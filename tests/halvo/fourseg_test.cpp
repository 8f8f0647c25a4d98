// The level lists and the counter cache, against hand-worked lists and the rows of its file.
#include "halvo/fourseg.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>

#include "base/error.h"
#include "support/sandbox.h"

namespace halvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Follows only the next links, so a broken prev link does not show here and needs its own check.
std::vector<std::string> keysOf(const CacheLevel& level) {
  std::vector<std::string> keys;
  for (const CacheNode* node = level.head; node != nullptr; node = node->next)
    keys.push_back(node->key);
  return keys;
}

// One row of the lru table. Equality lets the matchers compare rows, and the stream operator makes
// a mismatch readable.
struct Row {
  std::string key;
  std::int64_t size, level, count;
  bool operator==(const Row&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.key << " " << row.size << " " << row.level << " " << row.count;
  }
};

// Reads through a connection of its own, so it sees only what the cache has committed. Sorting by
// key makes the result independent of the order of insertion.
std::vector<Row> rowsOf(const Path& file) {
  SQLite::Database db(file.string());
  SQLite::Statement query(db, "SELECT key, size, level, count FROM lru ORDER BY key");
  std::vector<Row> rows;
  while (query.executeStep()) {
    rows.push_back({query.getColumn(0).getString(), query.getColumn(1).getInt64(),
                    query.getColumn(2).getInt64(), query.getColumn(3).getInt64()});
  }
  return rows;
}

TEST(CacheLevel, KeepsItsListAndCountersThroughMoves) {
  CacheLevel level{.level = 2};
  // The caller owns the node and the level only links to it, so the returned pointer has to be
  // kept for as long as the node is in the list.
  auto a = level.appendTail("a", 10);
  auto b = level.appendTail("b", 10);
  auto c = level.appendTail("c", 10);
  EXPECT_THAT(keysOf(level), ElementsAre("a", "b", "c"));
  EXPECT_EQ(level.size, 30);
  EXPECT_EQ(level.count, 3);

  // Taking a node out clears its links and lowers the level's totals, but the node keeps its old
  // level number until another list takes it in.
  level.removeForMove(*b);
  EXPECT_EQ(a->next, c.get());
  EXPECT_EQ(c->prev, a.get());
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(b->level, 2);
  level.removeForMove(*a);
  EXPECT_EQ(level.head, c.get());
  EXPECT_EQ(c->prev, nullptr);
  level.removeForMove(*c);
  EXPECT_EQ(level.head, nullptr);
  EXPECT_EQ(level.tail, nullptr);
  EXPECT_EQ(level.size, 0);
  EXPECT_EQ(level.removeTail(), nullptr);

  CacheLevel other{.level = 1};
  other.prependHeadNode(*b);
  // The new list sets the level number, and a sole node is both head and tail.
  EXPECT_EQ(b->level, 1);
  EXPECT_EQ(other.head, b.get());
  EXPECT_EQ(other.tail, b.get());
}

TEST(CacheLevel, TrimsTailFirstDownwardAndReturnsAtMost26FromTheBottom) {
  CacheLevel bottom{.level = 0};
  CacheLevel middle{.level = 1};
  CacheLevel top{.level = 2};
  // prev names the level below, the one that takes what this level sheds.
  top.prev = &middle;
  middle.prev = &bottom;
  std::vector<std::unique_ptr<CacheNode>> held;
  for (const char* key : {"A", "B", "C"}) held.push_back(top.appendTail(key, 10));
  // A level exactly at its limit is not trimmed.
  EXPECT_THAT(top.evict(30), IsEmpty());
  // C goes first, then B, each to the head of the level below, which therefore reads B, C. Nothing
  // is returned, because the nodes only moved down.
  EXPECT_THAT(top.evict(10), IsEmpty());
  EXPECT_THAT(keysOf(top), ElementsAre("A"));
  EXPECT_THAT(keysOf(middle), ElementsAre("B", "C"));
  EXPECT_EQ(held[1]->level, 1);

  for (int i = 0; i < 30; ++i) held.push_back(bottom.appendTail("k" + std::to_string(i), 1));
  // The limit of 0 asks for all 30 nodes to go, but one call takes 26, from k29 back to k4, and
  // leaves 4.
  const auto removed = bottom.evict(0);
  ASSERT_EQ(removed.size(), 26U);
  EXPECT_EQ(removed.front()->key, "k29");
  EXPECT_EQ(removed.back()->key, "k4");
  EXPECT_EQ(bottom.count, 4);
  EXPECT_EQ(removed.front()->prev, nullptr);

  CacheLevel weightless{.level = 0};
  held.push_back(weightless.appendTail("z", 0));
  // A total of 0 is not above the limit of 0, so a node without size stays.
  EXPECT_THAT(weightless.evict(0), IsEmpty());
}

TEST(CacheNode, RefusesToLinkANodeThatIsStillLinked) {
  CacheLevel level;
  auto a = level.appendTail("a", 1);
  auto b = level.appendTail("b", 1);
  EXPECT_THROW(a->append(*b), CheckError);
  EXPECT_THROW(b->prepend(*a), CheckError);
}

TEST(FourSeg, EntersClimbsEvictsAndKeepsItsFile) {
  support::TempDir dir;
  {
    FourSeg cache("bars", 10, 4, dir.path());
    // The capacity is shared out in whole numbers: 10 / 4 gives 2.
    EXPECT_EQ(cache.capacityPerLevel(), 2);
    EXPECT_EQ(cache.count(), 0);
    // The first sighting only enters the key at level 0. The second lifts it to level 1 and notes
    // a pending count of 1.
    cache.increment("a", 1);
    EXPECT_TRUE(cache.keyCounter().empty());
    cache.increment("a", 1);
    EXPECT_EQ(cache.node("a")->level, 1);
    EXPECT_EQ(cache.keyCounter().at("a"), 1);
    cache.increment("a", 99);  // a known key keeps its first size
    EXPECT_EQ(cache.size(), 1);
    cache.flushCounters();
    EXPECT_TRUE(cache.keyCounter().empty());
    // Two climbs, at the second and third increment, give level 2 and count 2.
    EXPECT_THAT(rowsOf(dir / "fourseg-bars.sqlite"), ElementsAre(Row{"a", 1, 2, 2}));

    for (const char* key : {"b", "c", "d", "e", "f"}) cache.increment(key, 2);
    // Five keys of size 2 and "a" of size 1 make 11, against a capacity of 10.
    EXPECT_TRUE(cache.evictCheck());
    // level 0 holds b..f (10), its share is 2: the tail end leaves, f first.
    EXPECT_THAT(cache.evict(), ElementsAre("f", "e", "d", "c"));
    EXPECT_EQ(cache.count(), 2);
    EXPECT_EQ(cache.size(), 3);
    EXPECT_THAT(rowsOf(dir / "fourseg-bars.sqlite"),
                ElementsAre(Row{"a", 1, 2, 2}, Row{"b", 2, 0, 0}));
    EXPECT_THAT(cache.evict(), IsEmpty());
  }
  // The first cache is gone by now, so levels and sizes can only come from the file.
  FourSeg again("bars", 10, 4, dir.path());
  EXPECT_EQ(again.count(), 2);
  EXPECT_EQ(again.node("a")->level, 2);
  EXPECT_EQ(again.size(), 3);
}

TEST(FourSeg, ReloadsByCountWithinLevelAndPlacesOddRowsSafely) {
  support::TempDir dir;
  {
    SQLite::Database db((dir / "fourseg-x.sqlite").string(),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE lru (key TEXT PRIMARY KEY, size INT, level INT, count INT)");
    // Level 7 is brought down to the top level, 3, and level -3 up to 0. SQLite accepts a NULL in
    // a text primary key, so such a row can exist; it is skipped, leaving 4 keys of total size 7.
    db.exec(
        "INSERT INTO lru VALUES ('a', 1, 0, 5), ('b', 1, 0, 1), ('high', 4, 7, 0),"
        " ('low', 1, -3, 0), (NULL, 1, 0, 0)");
  }
  FourSeg cache("x", 100, 4, dir.path());
  // Higher counts stand nearer the head (5, 1, 0), so the least used key is the first to be
  // evicted.
  EXPECT_THAT(keysOf(cache.level(0)), ElementsAre("a", "b", "low"));
  EXPECT_THAT(keysOf(cache.level(3)), ElementsAre("high"));
  EXPECT_EQ(cache.size(), 7);
  EXPECT_EQ(cache.count(), 4);
}

TEST(FourSeg, BoostsBySizeClassAndCapsAtTheTop) {
  support::TempDir dir;
  FourSeg cache("boost", 1 << 30, 4, dir.path());
  struct Case {
    std::int64_t size;
    int startLevel;
  };
  // Each full 1048576 of size lowers the start by one level from 3: 1048575 still starts at 3,
  // 2097152 at 1 and 3145728 at 0.
  for (const auto& [size, startLevel] :
       std::vector<Case>{{0, 3}, {1048575, 3}, {1048576, 2}, {2097152, 1}, {3145728, 0}}) {
    const std::string key = "k" + std::to_string(size);
    cache.incrementBoost(key, size);
    EXPECT_EQ(cache.node(key)->level, startLevel) << size;
  }
  cache.incrementBoost("k3145728", 3145728);
  // A boost on a known key lifts it from where it stands, here from 0 to 1.
  EXPECT_EQ(cache.node("k3145728")->level, 1);
  cache.incrementBoost("k2097152", 10);
  // One boost with a small size carries this key from level 1 to the top.
  EXPECT_EQ(cache.node("k2097152")->level, 3);

  FourSeg two("two", 100, 2, dir.path());  // a start level above the top is capped
  two.incrementBoost("small", 1);
  EXPECT_EQ(two.node("small")->level, 1);
  // A new key's row is written at once, without a flush.
  EXPECT_THAT(rowsOf(dir / "fourseg-two.sqlite"), ElementsAre(Row{"small", 1, 1, 0}));
  EXPECT_THROW(two.increment("neg", -1), CheckError);
}

TEST(FourSeg, SkipsEvictedKeysOnFlushAndRefusesUnusableSettings) {
  support::TempDir dir;
  // With no capacity each level's share is 0, so any key with a size has to leave, while "kept",
  // of size 0, may stay.
  FourSeg cache("flush", 0, 4, dir.path());
  cache.increment("gone", 1);
  cache.increment("gone", 1);
  cache.increment("kept", 0);
  cache.increment("kept", 0);
  EXPECT_THAT(cache.evict(), IsEmpty());  // "gone" was passed down from level 1 into level 0
  EXPECT_THAT(cache.evict(), ElementsAre("gone"));
  // "gone" still has a pending count but no entry any more; the flush drops that count and does
  // not bring its row back.
  cache.flushCounters();
  EXPECT_TRUE(cache.keyCounter().empty());
  EXPECT_THAT(rowsOf(dir / "fourseg-flush.sqlite"), ElementsAre(Row{"kept", 0, 1, 1}));

  EXPECT_THROW(FourSeg("none", 10, 0, dir.path()), CheckError);
  const Path damaged = dir.write("fourseg-bad.sqlite", std::string(1024, '#'));
  try {
    FourSeg bad("bad", 10, 4, dir.path());
    ADD_FAILURE();
  } catch (const std::runtime_error& failure) {
    EXPECT_THAT(failure.what(), ::testing::HasSubstr(damaged.string()));
  }
  // A file that is not a database is reported by its path and left as it was, neither emptied nor
  // replaced.
  EXPECT_EQ(readFile(damaged), std::string(1024, '#'));
  EXPECT_THROW(FourSeg("neg", -1, 4, dir.path()), CheckError);
}

TEST(FourSeg, KeepsAnEvictionBatchWhenTheFileRefusesTheDelete) {
  support::TempDir dir;
  FourSeg cache("fail", 0, 1, dir.path());
  cache.increment("a", 1);
  cache.increment("b", 1);
  {
    SQLite::Database db((dir / "fourseg-fail.sqlite").string(), SQLite::OPEN_READWRITE);
    // Makes every delete on the table fail. The block closes this connection before the eviction
    // starts.
    db.exec("CREATE TRIGGER nodelete BEFORE DELETE ON lru BEGIN SELECT RAISE(ABORT, 'no'); END");
  }
  EXPECT_ANY_THROW(cache.evict());
  // The nodes return to their old order and the totals are restored, so memory still agrees with
  // the rows left in the file.
  EXPECT_THAT(keysOf(cache.level(0)), ElementsAre("a", "b"));
  EXPECT_EQ(cache.count(), 2);
  EXPECT_EQ(cache.size(), 2);
  EXPECT_NE(cache.node("b"), nullptr);
}

// Each level gives a line of totals followed by one line per node, and an empty level only its
// totals.
TEST(FourSeg, DescribesItselfLineByLine) {
  support::TempDir dir;
  FourSeg cache("repr", 1048576, 2, dir.path());
  cache.increment("a", 3);
  std::vector<std::string> lines;
  cache.repr("state", [&](const std::string& line) { lines.push_back(line); });
  EXPECT_THAT(lines, ElementsAre("============== state ==============",
                                 "LRU repr capacity 1,048,576; size 3; count 1",
                                 "[0] size 3 count 1", "[0] 0 3 a", "[1] size 0 count 0"));
}

}  // namespace
}  // namespace halvo
