// A key-value cache in two layers: a map in memory that answers every read, and a SQLite file in
// the cache's directory that receives every write, so that the whole cache comes back into
// memory when the program starts again. Reads never touch the disk; a write returns once it is
// on disk. Besides the map operations it offers a refresh of one key from disk, removal of the
// whole directory, and cooperative per-key claims for the tasks of one loop.
//
// Keys are texts and values are Values; dates, times and decimals come back as what they were.
// One thread, the loop's, uses a store.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/files.h"
#include "base/sync.h"
#include "base/task.h"
#include "base/value.h"
#include "halvo/prelude.h"

namespace halvo {

/// A lookup or delete of a key that the memory layer does not hold.
struct MissingKey : std::out_of_range {
  explicit MissingKey(std::string missing)
      : std::out_of_range("no entry under '" + missing + "'"), key(std::move(missing)) {}
  std::string key;
};

/// Whether a directory, once resolved, is one that destroy() never removes: "/", "/usr", "/tmp"
/// or the home directory.
bool isProtectedDirectory(const Path& directory);

/// A value as the disk layer keeps it: JSON whose dates, times and decimals carry tags.
std::string encodeTaggedValue(const Value& value);
Value decodeTaggedValue(std::string_view text);

class TwinStore {
 public:
  using Entry = std::pair<const std::string, Value>;

  /// Blanks in the name become "-". The directory is `cachePrefix` (or "./cache-" when it is
  /// empty) followed directly by the name; it is made with its parents. Every stored entry is
  /// read into memory before this returns. A file that is not a cache gives an error naming it
  /// and is left as it is.
  explicit TwinStore(std::string cacheName, std::string cachePrefix = "");
  TwinStore(const TwinStore&) = delete;
  TwinStore& operator=(const TwinStore&) = delete;
  ~TwinStore();

  const std::string& cacheName() const { return cacheName_; }
  const Path& directory() const { return directory_; }

  /// The value under `who`; throws MissingKey.
  const Value& operator[](std::string_view who) const;
  /// The value under `who`, or null.
  const Value* find(std::string_view who) const;
  std::optional<Value> get(std::string_view who) const;
  Value get(std::string_view who, Value fallback) const;
  bool contains(std::string_view who) const { return find(who) != nullptr; }

  /// Memory first, then disk. A key stored again keeps its place in the order.
  void set(const std::string& who, Value what);
  /// Memory first, then disk; throws MissingKey, before touching the disk, for a key not held.
  void erase(const std::string& who);
  /// Empties memory, then disk; the directory stays.
  void clear();

  /// The keys, values and entries in the order they entered memory; do not change the store
  /// while walking.
  auto keys() const {
    return std::views::transform(entries_,
                                 [](const Entry& e) -> const std::string& { return e.first; });
  }
  auto iterkeys() const { return keys(); }
  auto values() const {
    return std::views::transform(entries_, [](const Entry& e) -> const Value& { return e.second; });
  }
  const std::list<Entry>& items() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

  /// Reads `who` from disk. An empty or zero value there counts as none and leaves memory
  /// alone; any other value is put into memory (not written back) and returned.
  std::optional<Value> checkDisk(const std::string& who);

  /// Removes the directory with all it holds; memory keeps answering. Throws CheckError, and
  /// removes nothing, when the directory is, once resolved, "/", "/usr", "/tmp" or the home
  /// directory.
  void destroy();

  /// Claims `key`, or, when another task holds it, waits for its release and returns without
  /// the claim.
  Task<> lock(std::string key);
  /// Waits while `key` is claimed; never claims.
  Task<> locked(std::string key);
  /// Releases every waiter on `key`; does nothing for a free key.
  void unlock(const std::string& key);
  bool isClaimed(std::string_view key) const;

 private:
  struct Disk;
  void remember(const std::string& who, Value what);

  std::string cacheName_;
  Path directory_;
  std::list<Entry> entries_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
  std::unique_ptr<Disk> disk_;
  std::map<std::string, std::shared_ptr<Event>, std::less<>> events_;
};

}  // namespace halvo
