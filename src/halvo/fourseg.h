// A split-level least-recently-used counter cache. It holds no data, only the keys and sizes of
// items that its owner caches elsewhere, spread over a few levels: a key enters at the bottom,
// climbs a level with each hit, and leaves from the bottom level's tail when the owner evicts.
// The keys persist in a SQLite file of the cache's own, so a new cache of the same name starts
// with the stored keys at their stored levels.
#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/files.h"
#include "base/ordered_map.h"
#include "halvo/prelude.h"

namespace halvo {

/// One cached entry. The links are not owning: the cache owns every node through its key index.
struct CacheNode {
  CacheNode* prev = nullptr;  ///< toward the head
  CacheNode* next = nullptr;  ///< toward the tail
  int level = 0;
  std::int64_t size = 0;
  std::string key;

  /// Links `node` after this one, which must be a tail. Throws CheckError otherwise.
  void append(CacheNode& node);
  /// Links `node`, which must be in no list, before this one, which must be a head.
  void prepend(CacheNode& node);
  /// Unlinks this node and joins its neighbours; its level, size and key stay.
  void remove();
};

/// One level: a list from head (most recently used) to tail, with its count and total size.
struct CacheLevel {
  CacheLevel* prev = nullptr;  ///< the level one lower; none for level 0
  CacheLevel* next = nullptr;  ///< the level one higher
  CacheNode* head = nullptr;
  CacheNode* tail = nullptr;
  int level = 0;
  std::int64_t size = 0;
  std::int64_t count = 0;

  /// A new node at the tail; the caller takes ownership.
  std::unique_ptr<CacheNode> appendTail(std::string key, std::int64_t size);
  /// A new node at the head; the caller takes ownership.
  std::unique_ptr<CacheNode> prependHead(std::string key, std::int64_t size);
  /// Links a node that is in no list at the head, and gives it this level's number.
  void prependHeadNode(CacheNode& node);
  /// Links a node that is in no list at the tail, and gives it this level's number.
  void appendTailNode(CacheNode& node);
  /// Unlinks a node of this level, so that another level can take it.
  void removeForMove(CacheNode& node);
  /// The tail, unlinked; null when the level is empty.
  CacheNode* removeTail();
  /// While the level is over `targetCapacity`, moves its tail to the head of the level below, or,
  /// for level 0, out of the lists into the result, at most 26 a call, old tail first.
  std::vector<CacheNode*> evict(std::int64_t targetCapacity);
};

class FourSeg {
 public:
  /// Opens or creates "fourseg-<name>.sqlite" in `directory` and reloads its keys. Throws
  /// CheckError for fewer than one level, and SQLite's error for a file it cannot use.
  FourSeg(std::string name, std::int64_t capacity, int levelCount = 4, Path directory = ".");
  FourSeg(const FourSeg&) = delete;
  FourSeg& operator=(const FourSeg&) = delete;
  /// Neither flushes nor evicts.
  ~FourSeg();

  /// Records a hit: a known key climbs one level (it stays at the top once there), a new key
  /// enters at the tail of level 0 and gets its row. Throws CheckError for a negative size.
  void increment(const std::string& key, std::int64_t size);
  /// As increment(), but small data climb further: under 1 MiB four levels, under 2 MiB three,
  /// under 3 MiB two, else one. A new key starts one level below its climb.
  void incrementBoost(const std::string& key, std::int64_t size);

  /// The number of keys held.
  std::int64_t count() const;
  /// True when the total size is over the capacity.
  bool evictCheck() const { return size_ > capacity_; }
  /// Trims every level to its share of the capacity, level 0 first, and returns the keys that
  /// left the cache, at most 26 a call. On a SQLite failure the batch goes back to the tail of
  /// level 0 and the error is raised.
  std::vector<std::string> evict();
  /// Writes every pending hit count, with its key's current level, in one transaction. On a
  /// SQLite failure the transaction is rolled back, the counts are kept and the error raised.
  void flushCounters();

  /// Describes the cache line by line: a banner for a non-empty `msg`, a header, then each level
  /// with its entries from the head.
  void repr(std::string_view msg = "",
            const std::function<void(const std::string&)>& logger = nullptr) const;

  const std::string& name() const { return name_; }
  std::int64_t capacity() const { return capacity_; }
  std::int64_t size() const { return size_; }
  std::int64_t capacityPerLevel() const { return capacityPerLevel_; }
  int highestLevel() const { return highestLevel_; }
  const CacheLevel& level(int index) const { return *levels_.at(static_cast<std::size_t>(index)); }
  /// The node of a key, or null.
  const CacheNode* node(std::string_view key) const;
  /// Hits recorded since the last flush, by key in the order they were first counted.
  const OrderedMap<std::string, std::int64_t>& keyCounter() const { return keyCounter_; }
  const Path& file() const { return file_; }

 private:
  void hit(const std::string& key, std::int64_t size, int climb, int startLevel);
  void putBackAtTail(const std::vector<CacheNode*>& batch);

  std::string name_;
  std::int64_t capacity_;
  int levelCount_;
  std::int64_t size_ = 0;
  std::int64_t capacityPerLevel_ = 0;
  int highestLevel_ = 0;
  std::vector<std::unique_ptr<CacheLevel>> levels_;
  std::unordered_map<std::string, std::unique_ptr<CacheNode>> itemNode_;
  OrderedMap<std::string, std::int64_t> keyCounter_;
  Path file_;
  mutable std::mutex lock_;
  std::unique_ptr<SQLite::Database> state_;
};

}  // namespace halvo
