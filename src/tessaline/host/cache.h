// The console's cache: values kept between runs under a pair of texts, such as ("chains", "SPX")
// or ("quotes", "client-7"). It is one SQLite file that several consoles share at once, and a
// write is whole or absent whatever happens to the process.
//
// Values are stored as JSON tagged with their kind, so a set of texts comes back as a set.
// Contracts go in as records (contractValue() in contract_value.h) and ExpiryStrikes as records
// of lists (contracts.h).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/files.h"
#include "base/value.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

using CacheKey = std::pair<std::string, std::string>;
using TextSet = std::set<std::string>;

/// The cache cannot be written where it lives: the disk is full, or the home is read-only or
/// not the owner's to write. The console goes on without it, from the gateway.
struct CacheUnwritable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Whether a failure of the file system says the place cannot be written (a read-only mount, a
/// full disk or quota, a folder that is not ours), rather than that something is wrong.
bool unwritablePlace(const std::system_error& failure);

class Cache {
 public:
  /// Opens the file, creating it and its table when missing; a new file, and SQLite's -wal and
  /// -shm beside it, are for the owner only whatever the umask. A symbolic link at the name is
  /// never followed: that, or anything else that is not a regular file (a named pipe, a folder),
  /// is left as it is and refused with std::runtime_error naming it. A file that is no
  /// database, holds no table of this cache's shape or was written by another version of it is
  /// renamed beside itself (one warning names both) and a new one is made. Throws
  /// CacheUnwritable when the cache can neither be written where it lives nor read as it stands.
  /// A cache that can be read but not written (a read-only home, a full disk) is read into
  /// memory, where what is stored goes for this run only; so is a cache that another process
  /// keeps locked for longer than kBusyWaitMilliseconds, at start or at any later read or write.
  /// Each of these says so in one warning.
  explicit Cache(const Path& file);
  /// A cache that lives in memory only, for tests and for a console without a home directory.
  Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;
  ~Cache();

  /// The longest a read or write waits for another process's lock on the file.
  static constexpr int kBusyWaitMilliseconds = 400;

  /// Lets go of the file, so that SQLite can fold its -wal in and remove it and the -shm when no
  /// other console has them open. What is stored afterwards is kept in memory only.
  void close();

  /// The stored value, or `fallback` when there is none or it has expired. A stored set of texts
  /// reads as a list in ascending order; getSet() gives it as a set.
  Value get(const CacheKey& key, Value fallback = nullptr) const;
  /// Nothing when absent or expired; a stored list reads as a set too.
  std::optional<TextSet> getSet(const CacheKey& key) const;
  bool contains(const CacheKey& key) const;

  /// Stores, replacing what was there. `expire` is in seconds from now, fractions allowed; without
  /// it the entry stays until replaced or removed.
  void set(const CacheKey& key, const Value& value, std::optional<double> expire = std::nullopt);
  void setSet(const CacheKey& key, const TextSet& texts,
              std::optional<double> expire = std::nullopt);
  /// Stores several entries in one write, which costs about what one entry does.
  void setMany(const std::vector<std::pair<CacheKey, Value>>& entries,
               std::optional<double> expire = std::nullopt);
  /// As setMany(), for what is kept only to save asking the gateway again: when the cache cannot
  /// be written (a full disk, a read-only home) nothing is stored, one warning in the cache's
  /// life says so, and false is given. Other failures throw as setMany()'s do.
  bool setManyIfWritable(const std::vector<std::pair<CacheKey, Value>>& entries,
                         std::optional<double> expire = std::nullopt);

  /// An absent key is no error.
  void remove(const CacheKey& key);

  /// Every key that holds a live entry, in ascending order; with `prefix`, only the keys whose
  /// first text is `prefix`.
  std::vector<CacheKey> keys(std::optional<std::string> prefix = std::nullopt) const;

 private:
  struct Impl;
  // Runs `operation` on the file, and on memory from then on when the file stays locked.
  template <typename Operation>
  auto guarded(Operation operation) const;
  void keepInMemory() const;
  static std::variant<std::unique_ptr<Impl>, std::string> openFile(const Path& file);
  static std::unique_ptr<Impl> readAsItStands(const Path& file);

  // Mutable: a read that finds the file locked moves the cache to memory.
  mutable std::unique_ptr<Impl> impl_;
  /// The file while the cache lives in it; empty in memory.
  mutable Path file_;
  bool warnedUnwritable_ = false;
};

}  // namespace tessaline::host
