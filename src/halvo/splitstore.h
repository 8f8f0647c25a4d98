// A persistent key-value store spread over several SQLite files, the shards. A key is a short
// tuple; one element of it, the shard element (a byte string, the first by default), picks the
// shard by its Adler-32 checksum, and the second is the column over which range reads run. Values
// are stored as JSON text compressed with zlib.
//
// The store takes no lock: use one store from one thread at a time.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/files.h"
#include "base/value.h"
#include "halvo/prelude.h"

namespace halvo {

/// Raw bytes, stored as a BLOB: the only kind a shard element may be.
struct Bytes {
  std::string bytes;
  bool operator==(const Bytes&) const = default;
  auto operator<=>(const Bytes&) const = default;
};

/// One key column or one stored cell, in SQLite's own storage classes.
using KeyElement = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;
using Key = std::vector<KeyElement>;

/// A store has no row for `key`.
struct KeyNotFound : std::out_of_range {
  explicit KeyNotFound(Key missing);
  Key key;
};

/// One result row of a range read: the key columns as stored, then the decoded value.
struct StoredRow {
  Key key;
  Value value;
};

/// The zlib stream of a value's compact JSON text, and back.
std::string encodeStoredValue(const Value& value);
Value decodeStoredValue(std::string_view stored);

class SplitStore {
 public:
  struct Options {
    int shards = 16;
    Path path = ".";
    int keylen = 3;
    int shardidx = 0;
  };

  /// Makes `path`/splitstore/<n> for every shard, opens "splitstore.db" in each in
  /// write-ahead-log mode and creates the table `db` where it is missing. Throws CheckError for
  /// zero shards, a zero key length or a shard position outside the key; SQLite's error, naming
  /// the file, for one it cannot use.
  explicit SplitStore(Options options);
  SplitStore();
  SplitStore(const SplitStore&) = delete;
  SplitStore& operator=(const SplitStore&) = delete;
  ~SplitStore();

  /// The shard that holds a key, full or partial. Throws ValueError when the key has no shard
  /// element or it is not Bytes.
  int shardForKey(const Key& key) const;

  /// The value under a full key. Throws KeyNotFound, or CheckError for a key of another length.
  Value get(const Key& key);
  /// Stores or replaces the value under a full key; it is on disk when the call returns.
  void put(const Key& key, const Value& value);

  /// A lazy walk over the rows that share the first element with `partialKey` and whose second
  /// column is at least its second element. The walk owns its statement; values are decoded as
  /// it reaches them.
  class Rows;
  Rows rangeGT(const Key& partialKey);
  /// The rows whose second column lies between the second element and `maxLT`, both included;
  /// nothing when no row matches. Values are decoded as the caller reaches them.
  std::optional<std::vector<StoredRow>> rangeGTLT(const Key& partialKey, const KeyElement& maxLT);

  /// Runs one statement on every shard at once and gives each shard's first row, or nothing,
  /// in the order the shards finish. The first failure met is raised once every shard is done.
  std::vector<std::optional<std::vector<KeyElement>>> doall(const std::string& stmt);
  /// The number of rows over all shards.
  std::int64_t size();
  /// Deletes every row of every shard; the files stay.
  void clear();

  const Options& options() const { return options_; }
  /// The statement texts by prefix index, built once.
  const std::map<int, std::string>& readstmtExact() const { return readstmt_EXACT_; }
  const std::map<int, std::string>& readstmtLT() const { return readstmt_LT_; }
  const std::map<int, std::string>& readstmtGT() const { return readstmt_GT_; }
  const std::map<int, std::string>& readstmtGTLT() const { return readstmt_GTLT_; }
  const std::string& insertstmt() const { return insertstmt_; }
  Path shardFile(int shard) const;

 private:
  struct Shard;
  Shard& shardOf(const Key& key);

  Options options_;
  std::map<int, std::string> readstmt_EXACT_, readstmt_LT_, readstmt_GT_, readstmt_GTLT_;
  std::string insertstmt_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

class SplitStore::Rows {
 public:
  class iterator;
  Rows(std::unique_ptr<SQLite::Statement> statement, int keylen);
  Rows(Rows&&) noexcept;
  ~Rows();
  iterator begin();
  std::default_sentinel_t end() { return {}; }

  /// The next row, or nothing at the end.
  std::optional<StoredRow> next();

 private:
  std::unique_ptr<SQLite::Statement> statement_;
  int keylen_;
};

class SplitStore::Rows::iterator {
 public:
  using value_type = StoredRow;
  using difference_type = std::ptrdiff_t;
  explicit iterator(Rows* rows) : rows_(rows) { ++*this; }
  const StoredRow& operator*() const { return *row_; }
  const StoredRow* operator->() const { return &*row_; }
  iterator& operator++() {
    row_ = rows_->next();
    return *this;
  }
  bool operator==(std::default_sentinel_t) const { return !row_; }

 private:
  Rows* rows_;
  std::optional<StoredRow> row_;
};

}  // namespace halvo
