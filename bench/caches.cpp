// The caches against what they stand on: a sharded store's put and get beside bare SQLite and
// zlib on the same schema, and a memory hit of the memory-and-disk cache.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "base/json.h"
#include "halvo/splitstore.h"
#include "halvo/twinstore.h"
#include "support/sandbox.h"

namespace {

using halvo::Bytes;
using halvo::Key;

// Times writes and reads of one small document through the sharded store and through hand-written
// SQLite code, then lookups in the two-level cache. The store and its bare counterpart follow the
// same pattern: puts use a fresh number each time, while gets cycle over 1,000 rows written before
// the clock starts. Every benchmark works in its own temporary directory, so no rows carry over
// from one to another. The document never changes, which leaves the key as the only thing that
// varies between operations.
const base::Value kDocument = base::Record{
    {"open", 501.25}, {"high", 502.5}, {"low", 500.75}, {"close", 502.0}, {"volume", 123456}};

// The symbol repeats every 50 numbers but the number itself keeps the key unique: 73 gives SYM23,
// 73, bar.
Key keyOf(std::int64_t i) { return {Bytes{"SYM" + std::to_string(i % 50)}, i, std::string("bar")}; }

void SplitStorePut(benchmark::State& state) {
  support::TempDir dir;
  halvo::SplitStore store({.shards = 4, .path = dir.path()});
  std::int64_t i = 0;
  // The number grows for the whole run, so each put adds a row and none replaces an earlier one.
  for (auto _ : state) store.put(keyOf(i++), kDocument);
  state.SetItemsProcessed(state.iterations());
}

void SplitStoreGet(benchmark::State& state) {
  support::TempDir dir;
  halvo::SplitStore store({.shards = 4, .path = dir.path()});
  for (std::int64_t i = 0; i < 1000; ++i) store.put(keyOf(i), kDocument);
  std::int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(store.get(keyOf(i++ % 1000)));
  state.SetItemsProcessed(state.iterations());
}

// The same rows written by hand: one WAL file per shard, one prepared statement, zlib level 1.
struct Bare {
  std::vector<std::unique_ptr<SQLite::Database>> shards;
  // Declared after the databases and so destroyed before them: a statement must be finalized
  // before its connection closes.
  std::vector<std::unique_ptr<SQLite::Statement>> inserts, reads;

  explicit Bare(const base::Path& root) {
    for (int n = 0; n < 4; ++n) {
      const auto directory = root / "bare" / std::to_string(n);
      std::filesystem::create_directories(directory);
      shards.push_back(std::make_unique<SQLite::Database>(
          (directory / "splitstore.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE));
      shards.back()->exec("PRAGMA journal_mode = WAL");
      // The primary key over all three columns gives the index that the replace and the lookup
      // both rely on.
      shards.back()->exec(
          "CREATE TABLE IF NOT EXISTS db (key_0, key_1, key_2, data, PRIMARY KEY(key_0, key_1, "
          "key_2))");
      inserts.push_back(std::make_unique<SQLite::Statement>(
          *shards.back(), "INSERT OR REPLACE INTO db VALUES (?, ?, ?, ?)"));
      reads.push_back(std::make_unique<SQLite::Statement>(
          *shards.back(), "SELECT * FROM db WHERE key_0 = ? AND key_1 = ? AND key_2 = ?"));
    }
  }
  // Adler-32 starts from 1, its standard initial value, and the remainder by 4 picks the shard.
  // For SYM0 the low half of the sum is 1 + 83 + 89 + 77 + 48 = 298, so the row goes to shard 2.
  // Writing and reading must both choose through here, or a row would be sought in the wrong file.
  static int shardOf(const std::string& element) {
    return static_cast<int>(adler32(1, reinterpret_cast<const Bytef*>(element.data()),
                                    static_cast<uInt>(element.size())) %
                            4);
  }
  void put(std::int64_t i) {
    const std::string element = "SYM" + std::to_string(i % 50);
    const std::string text = base::toJson(kDocument);
    // compressBound gives the worst case to allocate for. compress2 then overwrites length with
    // the size really used, and only that many bytes are bound below.
    uLongf length = compressBound(static_cast<uLong>(text.size()));
    std::string packed(length, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &length,
              reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 1);
    auto& insert = *inserts[static_cast<std::size_t>(shardOf(element))];
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert.reset();
    // A pointer with a size binds as a blob. The lookup in get must bind this key the same way,
    // because SQLite never treats a blob and a text as equal.
    insert.bind(1, element.data(), static_cast<int>(element.size()));
    insert.bind(2, i);
    insert.bind(3, "bar");
    insert.bind(4, packed.data(), static_cast<int>(length));
    insert.exec();
  }
  base::Value get(std::int64_t i) {
    const std::string element = "SYM" + std::to_string(i % 50);
    auto& read = *reads[static_cast<std::size_t>(shardOf(element))];
    read.reset();
    read.bind(1, element.data(), static_cast<int>(element.size()));
    read.bind(2, i);
    read.bind(3, "bar");
    read.executeStep();
    // Columns count from zero, so 3 is data, after the three keys. Its bytes belong to the
    // statement and last only until the next step or reset, so they are unpacked at once.
    const auto data = read.getColumn(3);
    std::string text(4096, '\0');
    // Goes in as the room available and comes back as the unpacked size, to which the text is then
    // cut. The one document stored here is far shorter than 4,096 bytes.
    uLongf length = text.size();
    uncompress(reinterpret_cast<Bytef*>(text.data()), &length,
               static_cast<const Bytef*>(data.getBlob()), static_cast<uLong>(data.getBytes()));
    text.resize(length);
    return base::parseJson(text);
  }
};

void BareSqlitePut(benchmark::State& state) {
  support::TempDir dir;
  Bare bare(dir.path());
  std::int64_t i = 0;
  for (auto _ : state) bare.put(i++);
  state.SetItemsProcessed(state.iterations());
}

void BareSqliteGet(benchmark::State& state) {
  support::TempDir dir;
  Bare bare(dir.path());
  // Fills exactly the numbers 0 to 999 that the loop asks for, so each read finds a row.
  for (std::int64_t i = 0; i < 1000; ++i) bare.put(i);
  std::int64_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(bare.get(i++ % 1000));
  state.SetItemsProcessed(state.iterations());
}

void TwinStoreMemoryHit(benchmark::State& state) {
  support::TempDir dir;
  halvo::TwinStore store("bench", (dir / "cache-").string());
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; ++i) {
    // The keys are built beforehand to keep string formatting out of the timed lookups.
    keys.push_back("SPY:day:none:count_" + std::to_string(i));
    store.set(keys.back(), kDocument);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.find(keys[i]));
    i = (i + 1) % keys.size();
  }
}

// Each store benchmark is registered next to its bare counterpart, so the report shows them as
// neighbours.
BENCHMARK(SplitStorePut);
BENCHMARK(BareSqlitePut);
BENCHMARK(SplitStoreGet);
BENCHMARK(BareSqliteGet);
BENCHMARK(TwinStoreMemoryHit);

}  // namespace
