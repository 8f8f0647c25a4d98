#include "tessaline/host/cache.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/SQLiteCpp.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"

namespace tessaline::host {

namespace {

// Each kind is stored as JSON; a set of texts as a sorted list, told apart by its tag.
constexpr std::string_view kValueKind = "value";
constexpr std::string_view kSetKind = "set";

constexpr int kBusyMilliseconds = 10'000;

// SQLite's own words for a file that cannot be written where it lives.
bool unwritable(const SQLite::Exception& failure) {
  switch (failure.getErrorCode() & 0xff) {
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

void createOwnerOnly(const Path& file) {
  // SQLite gives its journal files the mode of the database, so this covers them too. A file
  // that is there already keeps its mode; one that is not a regular file would be waited on
  // (a named pipe) or is no database, and is refused.
  struct stat status{};
  if (::stat(file.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) {
      throw std::runtime_error(
          fmt::format("Cannot use the cache {}: it is not a regular file", file.string()));
    }
    return;
  }
  const int descriptor =
      ::open(file.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0 && errno == EEXIST) return;
  if (descriptor < 0) throwErrno(fmt::format("Cannot create the cache {}", file.string()));
  ::fchmod(descriptor, 0600);
  ::close(descriptor);
}

}  // namespace

struct Cache::Impl {
  explicit Impl(const std::string& name)
      : db(name, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX,
           kBusyMilliseconds) {
    // Write-ahead logging lets several consoles read while one writes, and a write that a
    // killed process leaves half done is rolled back on the next open.
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=NORMAL");
    db.exec(
        "CREATE TABLE IF NOT EXISTS cache (section TEXT NOT NULL, name TEXT NOT NULL, "
        "kind TEXT NOT NULL, value TEXT NOT NULL, expires REAL, PRIMARY KEY (section, name))");
  }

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

  SQLite::Database db;
};

bool unwritablePlace(const std::system_error& failure) {
  const int error = failure.code().value();
  const auto& category = failure.code().category();
  return (category == std::generic_category() || category == std::system_category()) &&
         (error == EROFS || error == ENOSPC || error == EDQUOT || error == EACCES ||
          error == EPERM);
}

Cache::Cache(const Path& file) {
  try {
    createOwnerOnly(file);
    impl_ = std::make_unique<Impl>(file.string());
    if (::sqlite3_db_readonly(impl_->db.getHandle(), "main") == 1) {
      // A home that is read-only: what is stored is read as it was and kept for this run.
      auto memory = std::make_unique<Impl>(":memory:");
      SQLite::Backup(memory->db, impl_->db).executeStep();
      impl_ = std::move(memory);
      log::warning("The cache {} cannot be written; what is stored goes for this run only",
                   file.string());
    }
  } catch (const SQLite::Exception& failure) {
    const std::string text =
        fmt::format("Cannot open the cache {}: {}", file.string(), failure.what());
    if (unwritable(failure)) throw CacheUnwritable(text);
    throw std::runtime_error(text);
  } catch (const std::system_error& failure) {
    if (unwritablePlace(failure)) throw CacheUnwritable(failure.what());
    throw;
  }
}

Cache::Cache() : impl_(std::make_unique<Impl>(":memory:")) {}

Cache::~Cache() = default;

Value Cache::get(const CacheKey& key, Value fallback) const {
  const auto stored = impl_->read(key);
  if (!stored) return fallback;
  return parseJson(stored->second, NonFinite::tokens);
}

std::optional<TextSet> Cache::getSet(const CacheKey& key) const {
  const auto stored = impl_->read(key);
  if (!stored) return std::nullopt;
  const Value value = parseJson(stored->second, NonFinite::tokens);
  if (!value.is<List>()) return std::nullopt;
  TextSet texts;
  for (const Value& item : value.asList()) {
    if (const auto text = item.text()) texts.insert(*text);
  }
  return texts;
}

bool Cache::contains(const CacheKey& key) const { return impl_->read(key).has_value(); }

void Cache::set(const CacheKey& key, const Value& value, std::optional<double> expire) {
  impl_->write(key, kValueKind, toJson(value, JsonStyle::compact, NonFinite::tokens), expire);
}

void Cache::setMany(const std::vector<std::pair<CacheKey, Value>>& entries,
                    std::optional<double> expire) {
  SQLite::Transaction transaction(impl_->db);
  for (const auto& [key, value] : entries) {
    impl_->write(key, kValueKind, toJson(value, JsonStyle::compact, NonFinite::tokens), expire);
  }
  transaction.commit();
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
  impl_->write(key, kSetKind, toJson(Value(texts), JsonStyle::compact), expire);
}

void Cache::remove(const CacheKey& key) {
  SQLite::Statement statement(impl_->db, "DELETE FROM cache WHERE section = ? AND name = ?");
  statement.bind(1, key.first);
  statement.bind(2, key.second);
  statement.exec();
}

std::vector<CacheKey> Cache::keys(std::optional<std::string> prefix) const {
  SQLite::Statement query(impl_->db,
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
}

}  // namespace tessaline::host
