#include "tessaline/host/cache.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"

namespace tessaline::host {

namespace {

// Each kind is stored as JSON; a set of texts as a sorted list, told apart by its tag.
constexpr std::string_view kValueKind = "value";
constexpr std::string_view kSetKind = "set";

// The shape of the file, in SQLite's user_version. Files from before it was kept hold 0.
constexpr int kSchemaVersion = 1;
constexpr std::array<std::string_view, 5> kColumns = {"section", "name", "kind", "value",
                                                      "expires"};
constexpr const char* kCreateTable =
    "CREATE TABLE cache (section TEXT NOT NULL, name TEXT NOT NULL, kind TEXT NOT NULL, "
    "value TEXT NOT NULL, expires REAL, PRIMARY KEY (section, name))";

// SQLite's files beside the cache, which go wherever it goes.
constexpr std::array<std::string_view, 3> kCompanions = {"-wal", "-shm", "-journal"};

int primaryCode(const SQLite::Exception& failure) { return failure.getErrorCode() & 0xff; }

// SQLite's own words for a file that cannot be written where it lives.
bool unwritable(const SQLite::Exception& failure) {
  switch (primaryCode(failure)) {
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_IOERR:
      return true;
    default:
      return false;
  }
}

// Another process holds the file.
bool locked(const SQLite::Exception& failure) {
  return primaryCode(failure) == SQLITE_BUSY || primaryCode(failure) == SQLITE_LOCKED;
}

// What is at the file's name is no cache of ours, whatever it holds.
bool notACache(const SQLite::Exception& failure) {
  return primaryCode(failure) == SQLITE_NOTADB || primaryCode(failure) == SQLITE_CORRUPT;
}

Path withSuffix(const Path& file, std::string_view suffix) {
  return Path(file).concat(std::string(suffix));
}

// Refuses a name that is not a regular file, a symbolic link above all: a cache is written
// only where it lives, never into a file a link points at.
void refuseUnlessRegular(const Path& file) {
  struct stat status{};
  if (::lstat(file.c_str(), &status) != 0) {
    if (errno == ENOENT) return;
    throwErrno(fmt::format("Cannot use the cache {}", file.string()));
  }
  if (S_ISREG(status.st_mode)) return;
  throw std::runtime_error(
      fmt::format("Cannot use the cache {}: it is {}", file.string(),
                  S_ISLNK(status.st_mode) ? "a symbolic link" : "not a regular file"));
}

void createOwnerOnly(const Path& file) {
  // Neither the cache nor a file SQLite keeps beside it is followed or waited on (a named
  // pipe); a file that is there already keeps its mode.
  refuseUnlessRegular(file);
  for (const std::string_view companion : kCompanions) {
    refuseUnlessRegular(withSuffix(file, companion));
  }
  const int descriptor =
      ::open(file.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0 && errno == EEXIST) return;
  if (descriptor < 0) throwErrno(fmt::format("Cannot create the cache {}", file.string()));
  ::fchmod(descriptor, 0600);
  ::close(descriptor);
}

// SQLite makes its -wal and -shm with the mode of the file they serve; ours are for the owner
// only, whatever the cache was made with. They are open in SQLite by now, which holds its locks
// on them, and closing any other descriptor of a file this process opened for reading or writing
// gives up all the process's locks on it: another console would then take the shared memory for
// its own and cut it short under this one. A descriptor that only names the file (`O_PATH`) holds
// and gives up nothing; the mode is changed through its name in /proc, and not at all without it.
void restrictCompanions(const Path& file) {
  for (const std::string_view companion : {"-wal", "-shm"}) {
    const Path path = withSuffix(file, companion);
    const int descriptor = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) continue;
    struct stat status{};
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_uid == ::geteuid() && (status.st_mode & 077) != 0) {
      ::chmod(fmt::format("/proc/self/fd/{}", descriptor).c_str(), 0600);
    }
    ::close(descriptor);
  }
}

// The name SQLite is given: the folder without links, so that SQLite's own refusal of a link
// applies to the file itself and not to a home reached through one.
std::string openingName(const Path& file) {
  std::error_code failure;
  const Path folder = std::filesystem::canonical(
      file.parent_path().empty() ? Path(".") : file.parent_path(), failure);
  return failure ? file.string() : (folder / file.filename()).string();
}

// Why the file holds no cache of this version; nothing when it does or is empty.
std::optional<std::string> shapeFault(SQLite::Database& db) {
  const int version = db.execAndGet("PRAGMA user_version").getInt();
  if (version != 0 && version != kSchemaVersion) {
    return fmt::format("it was written by another version (schema {})", version);
  }
  std::vector<std::string> columns;
  SQLite::Statement info(db, "PRAGMA table_info(cache)");
  while (info.executeStep()) columns.push_back(info.getColumn(1).getString());
  if (columns.empty()) {
    const int tables = db.execAndGet("SELECT count(*) FROM sqlite_schema").getInt();
    if (tables == 0) return std::nullopt;
    return std::string("it holds no cache table");
  }
  if (!std::ranges::equal(columns, kColumns)) {
    return fmt::format("its table has the columns {}, not those of this cache",
                       fmt::join(columns, ", "));
  }
  return std::nullopt;
}

}  // namespace

struct Cache::Impl {
  // An empty cache in memory.
  Impl() : db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX) {
    db.exec(kCreateTable);
  }

  Impl(const std::string& name, int flags) : db(name, flags, kBusyWaitMilliseconds) {}

  // The stored kind and JSON of a live entry.
  std::optional<std::pair<std::string, std::string>> read(const CacheKey& key) {
    SQLite::Statement query(db,
                            "SELECT kind, value FROM cache WHERE section = ? AND name = ? "
                            "AND (expires IS NULL OR expires > ?)");
    query.bind(1, key.first);
    query.bind(2, key.second);
    query.bind(3, toEpochSeconds(now()));
    if (!query.executeStep()) return std::nullopt;
    return std::pair{query.getColumn(0).getString(), query.getColumn(1).getString()};
  }

  void write(const CacheKey& key, std::string_view kind, const std::string& json,
             std::optional<double> expire) {
    SQLite::Statement statement(db, "INSERT OR REPLACE INTO cache VALUES (?, ?, ?, ?, ?)");
    statement.bind(1, key.first);
    statement.bind(2, key.second);
    statement.bind(3, std::string(kind));
    statement.bind(4, json);
    if (expire) {
      statement.bind(5, toEpochSeconds(now()) + *expire);
    } else {
      statement.bind(5);
    }
    statement.exec();
  }

  // A copy in memory of what can be read now, without waiting; empty when nothing can.
  std::unique_ptr<Impl> copyToMemory() {
    auto memory = std::make_unique<Impl>();
    ::sqlite3_busy_timeout(db.getHandle(), 0);
    try {
      SQLite::Backup(memory->db, db).executeStep();
    } catch (const SQLite::Exception&) {
      memory = std::make_unique<Impl>();
    }
    return memory;
  }

  SQLite::Database db;
};

// Opens the file as a cache; when it holds something else, gives the reason instead.
std::variant<std::unique_ptr<Cache::Impl>, std::string> Cache::openFile(const Path& file) {
  auto impl =
      std::make_unique<Impl>(openingName(file), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE |
                                                    SQLite::OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW);
  try {
    // The first read of the file, before anything is written to it: one that is no database
    // fails here, and one that is set aside stays as it was.
    if (auto fault = shapeFault(impl->db)) return std::move(*fault);
    // Write-ahead logging lets several consoles read while one writes, and a write that a
    // killed process leaves half done is rolled back on the next open.
    impl->db.exec("PRAGMA journal_mode=WAL");
    impl->db.exec("PRAGMA synchronous=NORMAL");
    if (!impl->db.tableExists("cache")) {
      SQLite::Transaction transaction(impl->db);
      impl->db.exec(kCreateTable);
      impl->db.exec(fmt::format("PRAGMA user_version={}", kSchemaVersion));
      transaction.commit();
    }
  } catch (const SQLite::Exception& failure) {
    if (notACache(failure)) return std::string("it is not a database");
    throw;
  }
  restrictCompanions(file);
  return impl;
}

// The file read as it stands, for a home where SQLite cannot make the -wal and -shm it reads
// through (a read-only mount, a full disk): a cache that was let go of cleanly holds everything
// in the file itself. Throws when it cannot be read so, or is no cache.
std::unique_ptr<Cache::Impl> Cache::readAsItStands(const Path& file) {
  std::string uri = "file:";
  for (const char c : openingName(file)) {
    if (c == '%' || c == '?' || c == '#') {
      uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      uri += c;
    }
  }
  Impl stored(uri + "?immutable=1", SQLite::OPEN_READONLY | SQLite::OPEN_URI |
                                        SQLite::OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW);
  if (const auto fault = shapeFault(stored.db)) {
    throw std::runtime_error(fmt::format("Cannot use the cache {}: {}", file.string(), *fault));
  }
  if (!stored.db.tableExists("cache")) return std::make_unique<Impl>();
  return stored.copyToMemory();
}

namespace {

// Renames the file, and SQLite's files that go with it, to a free name beside it.
Path setAside(const Path& file) {
  const auto stamp = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  Path aside = withSuffix(file, fmt::format(".unusable-{:%Y%m%d-%H%M%S}", stamp));
  struct stat status{};
  if (::lstat(aside.c_str(), &status) == 0) aside.concat("-" + toHex(randomBytes(3)));
  if (::rename(file.c_str(), aside.c_str()) != 0) {
    throwErrno(fmt::format("Cannot set the cache {} aside", file.string()));
  }
  // A log left beside the name would be read into the new file as if it were its own.
  for (const std::string_view companion : kCompanions) {
    const Path from = withSuffix(file, companion);
    if (::rename(from.c_str(), withSuffix(aside, companion).c_str()) != 0 && errno != ENOENT) {
      ::unlink(from.c_str());
    }
  }
  return aside;
}

}  // namespace

bool unwritablePlace(const std::system_error& failure) {
  const int error = failure.code().value();
  const auto& category = failure.code().category();
  return (category == std::generic_category() || category == std::system_category()) &&
         (error == EROFS || error == ENOSPC || error == EDQUOT || error == EACCES ||
          error == EPERM);
}

Cache::Cache(const Path& file) : file_(file) {
  try {
    createOwnerOnly(file);
    auto opened = openFile(file);
    if (auto* fault = std::get_if<std::string>(&opened)) {
      const std::string reason = std::move(*fault);
      const Path aside = setAside(file);
      log::warning("The cache {} could not be used: {}; it is kept as {} and a new one is made",
                   file.string(), reason, aside.string());
      createOwnerOnly(file);
      opened = openFile(file);
      if (auto* again = std::get_if<std::string>(&opened)) {
        throw std::runtime_error(fmt::format("Cannot use the cache {}: {}", file.string(), *again));
      }
    }
    impl_ = std::move(std::get<std::unique_ptr<Impl>>(opened));
    if (::sqlite3_db_readonly(impl_->db.getHandle(), "main") == 1) {
      // A home that is read-only: what is stored is read as it was and kept for this run.
      impl_ = impl_->copyToMemory();
      file_.clear();
      log::warning("The cache {} cannot be written; what is stored goes for this run only",
                   file.string());
    }
  } catch (const SQLite::Exception& failure) {
    if (locked(failure)) {
      keepInMemory();
      return;
    }
    const std::string text =
        fmt::format("Cannot open the cache {}: {}", file.string(), failure.what());
    if (!unwritable(failure)) throw std::runtime_error(text);
    try {
      impl_ = readAsItStands(file);
    } catch (const std::exception&) {
      throw CacheUnwritable(text);
    }
    file_.clear();
    log::warning("The cache {} cannot be written ({}); what is stored goes for this run only",
                 file.string(), failure.what());
  } catch (const std::system_error& failure) {
    if (unwritablePlace(failure)) throw CacheUnwritable(failure.what());
    throw;
  }
}

void Cache::keepInMemory() const {
  // Started on a file locked from before, there is nothing open to copy from.
  impl_ = impl_ ? impl_->copyToMemory() : std::make_unique<Impl>();
  log::warning("The cache {} is locked by another process; what is stored goes for this run only",
               file_.string());
  file_.clear();
}

template <typename Operation>
auto Cache::guarded(Operation operation) const {
  try {
    return operation(*impl_);
  } catch (const SQLite::Exception& failure) {
    if (!locked(failure) || file_.empty()) throw;
  }
  keepInMemory();
  return operation(*impl_);
}

void Cache::close() {
  if (file_.empty()) return;
  impl_ = std::make_unique<Impl>();
  file_.clear();
}

Cache::Cache() : impl_(std::make_unique<Impl>()) {}

Cache::~Cache() = default;

Value Cache::get(const CacheKey& key, Value fallback) const {
  const auto stored = guarded([&](Impl& impl) { return impl.read(key); });
  if (!stored) return fallback;
  return parseJson(stored->second, NonFinite::tokens);
}

std::optional<TextSet> Cache::getSet(const CacheKey& key) const {
  const auto stored = guarded([&](Impl& impl) { return impl.read(key); });
  if (!stored) return std::nullopt;
  const Value value = parseJson(stored->second, NonFinite::tokens);
  if (!value.is<List>()) return std::nullopt;
  TextSet texts;
  for (const Value& item : value.asList()) {
    if (const auto text = item.text()) texts.insert(*text);
  }
  return texts;
}

bool Cache::contains(const CacheKey& key) const {
  return guarded([&](Impl& impl) { return impl.read(key).has_value(); });
}

void Cache::set(const CacheKey& key, const Value& value, std::optional<double> expire) {
  const std::string json = toJson(value, JsonStyle::compact, NonFinite::tokens);
  guarded([&](Impl& impl) { impl.write(key, kValueKind, json, expire); });
}

void Cache::setMany(const std::vector<std::pair<CacheKey, Value>>& entries,
                    std::optional<double> expire) {
  guarded([&](Impl& impl) {
    SQLite::Transaction transaction(impl.db);
    for (const auto& [key, value] : entries) {
      impl.write(key, kValueKind, toJson(value, JsonStyle::compact, NonFinite::tokens), expire);
    }
    transaction.commit();
  });
}

bool Cache::setManyIfWritable(const std::vector<std::pair<CacheKey, Value>>& entries,
                              std::optional<double> expire) {
  try {
    setMany(entries, expire);
    return true;
  } catch (const SQLite::Exception& failure) {
    if (!unwritable(failure)) throw;
    if (!std::exchange(warnedUnwritable_, true)) {
      log::warning("The cache cannot be written: {}; going on from the gateway", failure.what());
    }
    return false;
  }
}

void Cache::setSet(const CacheKey& key, const TextSet& texts, std::optional<double> expire) {
  const std::string json = toJson(Value(texts), JsonStyle::compact);
  guarded([&](Impl& impl) { impl.write(key, kSetKind, json, expire); });
}

void Cache::remove(const CacheKey& key) {
  guarded([&](Impl& impl) {
    SQLite::Statement statement(impl.db, "DELETE FROM cache WHERE section = ? AND name = ?");
    statement.bind(1, key.first);
    statement.bind(2, key.second);
    statement.exec();
  });
}

std::vector<CacheKey> Cache::keys(std::optional<std::string> prefix) const {
  return guarded([&](Impl& impl) {
    SQLite::Statement query(impl.db,
                            "SELECT section, name FROM cache WHERE (expires IS NULL OR expires > ?)"
                            " AND (? IS NULL OR section = ?) ORDER BY section, name");
    query.bind(1, toEpochSeconds(now()));
    if (prefix) {
      query.bind(2, *prefix);
      query.bind(3, *prefix);
    } else {
      query.bind(2);
      query.bind(3);
    }
    std::vector<CacheKey> keys;
    while (query.executeStep()) {
      keys.emplace_back(query.getColumn(0).getString(), query.getColumn(1).getString());
    }
    return keys;
  });
}

}  // namespace tessaline::host
