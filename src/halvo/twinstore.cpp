/*
 * Keeps a cache in memory and in one SQLite table, both in the order in which keys were first
 * stored. The constructor loads the table into a list with an index over it; lookups are then
 * served from memory, while changes go to memory first and then to disk. Values of types that JSON
 * lacks are wrapped in tagged records by tagged and restored by untagged. Separately, lock, locked
 * and unlock let coroutines wait for each other on a key, without touching the stored entries.
 */
#include "halvo/twinstore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <filesystem>

#include "base/calendar.h"
#include "base/error.h"
#include "base/json.h"

namespace halvo {

namespace {

// These keys are part of the stored format: after a change, rows already written would no longer
// be recognised.
constexpr const char* kDateTag = "$date";
constexpr const char* kTimeTag = "$time";
constexpr const char* kDecimalTag = "$decimal";
constexpr const char* kRecordTag = "$record";

// Matches on the '$' alone, not just on the four known tags, so tagged also wraps one-entry
// records with an unknown '$' key.
bool looksTagged(const Record& record) {
  return record.size() == 1 && record.begin()->key.starts_with('$');
}

Value tagged(const Value& value) {
  if (const auto* date = value.getIf<Date>()) return Record{{kDateTag, isoDate(*date)}};
  if (const auto* time = value.getIf<ZonedTime>())
    return Record{{kTimeTag, List{time->iso(), time->zone.name()}}};
  if (const auto* number = value.getIf<Decimal>()) return Record{{kDecimalTag, number->str()}};
  if (const auto* list = value.getIf<List>()) {
    List out;
    out.reserve(list->size());
    for (const auto& item : *list) out.push_back(tagged(item));
    return out;
  }
  if (const auto* record = value.getIf<Record>()) {
    Record out;
    out.reserve(record->size());
    for (const auto& [key, item] : *record) out.append(key, tagged(item));
    // Keeps user data from being taken for a tag: a plain record {"$date": "x"} is stored as
    // {"$record": {"$date": "x"}}.
    if (looksTagged(*record)) return Record{{kRecordTag, std::move(out)}};
    return out;
  }
  return value;
}

Value untagged(const Value& value) {
  if (const auto* list = value.getIf<List>()) {
    List out;
    out.reserve(list->size());
    for (const auto& item : *list) out.push_back(untagged(item));
    return out;
  }
  const auto* record = value.getIf<Record>();
  if (record == nullptr) return value;
  if (looksTagged(*record)) {
    const auto& [tag, inner] = *record->begin();
    if (tag == kDateTag) {
      if (auto date = parseDate(inner.asText())) return *date;
    } else if (tag == kTimeTag) {
      const auto& parts = inner.asList();
      auto time = ZonedTime::parse(parts.at(0).asText(), utcZone());
      if (!time) throw ValueError("a stored time does not read: " + parts.at(0).asText());
      // The ISO text fixes the instant, and the name brings back the zone. A name that is not
      // found leaves the zone that parsing gave.
      if (auto zone = findZone(parts.at(1).asText())) time->zone = *zone;
      return *time;
    } else if (tag == kDecimalTag) {
      return Decimal::fromText(inner.asText());
    } else if (tag == kRecordTag) {
      // Untags the items but does not test the inner record itself for a tag, which is what undoes
      // the wrapping done by tagged.
      Record out;
      for (const auto& [key, item] : inner.asRecord()) out.append(key, untagged(item));
      return out;
    }
  }
  Record out;
  out.reserve(record->size());
  for (const auto& [key, item] : *record) out.append(key, untagged(item));
  return out;
}

// Gives one spelling per directory so that paths can be compared: links are followed where the
// path exists, and a failure falls back to tidying the text. The root keeps its single slash.
Path resolved(const Path& path) {
  std::error_code ignored;
  auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ignored);
  if (ignored) canonical = std::filesystem::absolute(path).lexically_normal();
  // "/tmp/" and "/tmp" name one directory.
  auto text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// Compares whole paths, so /tmp is protected but a cache directory below it can still be removed.
bool isProtectedDirectory(const Path& directory) {
  const Path target = resolved(directory);
  if (target.empty()) return true;
  for (const Path& guarded : {Path("/"), Path("/usr"), Path("/tmp"), homeDirectory()})
    if (target == resolved(guarded)) return true;
  return false;
}

std::string encodeTaggedValue(const Value& value) {
  return toJson(tagged(value), JsonStyle::compact, NonFinite::tokens);
}

Value decodeTaggedValue(std::string_view text) {
  return untagged(parseJson(text, NonFinite::tokens));
}

// The disk layer: one table whose row order is the order in which keys were first stored; an
// upsert keeps a key's row, and so its place.
struct TwinStore::Disk {
  // Declaration order matters: open needs file, and the statements need a connection on which the
  // entries table already exists.
  Path file;
  SQLite::Database db;
  SQLite::Statement upsert;
  SQLite::Statement remove;
  SQLite::Statement read;

  static SQLite::Database open(const Path& file) {
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode = WAL");
    db.exec("CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    return db;
  }

  explicit Disk(Path at)
      : file(std::move(at)),
        db(open(file)),
        upsert(db,
               "INSERT INTO entries (key, value) VALUES (?, ?) "
               "ON CONFLICT (key) DO UPDATE SET value = excluded.value"),
        remove(db, "DELETE FROM entries WHERE key = ?"),
        read(db, "SELECT value FROM entries WHERE key = ?") {}

  void store(const std::string& key, const Value& value) {
    const std::string text = encodeTaggedValue(value);
    upsert.reset();
    upsert.bind(1, key);
    upsert.bind(2, text);
    upsert.exec();
  }

  /// False when there was no such key.
  bool erase(const std::string& key) {
    remove.reset();
    remove.bind(1, key);
    return remove.exec() > 0;
  }

  std::optional<Value> lookup(const std::string& key) {
    read.reset();
    read.bind(1, key);
    if (!read.executeStep()) return std::nullopt;
    Value value = decodeTaggedValue(read.getColumn(0).getString());
    read.reset();
    return value;
  }
};

TwinStore::TwinStore(std::string cacheName, std::string cachePrefix)
    : cacheName_(std::move(cacheName)) {
  std::ranges::replace(cacheName_, ' ', '-');
  // The prefix replaces "./cache-" and gets no separator: the name "my data" gives
  // ./cache-my-data, and with the prefix "x/" it gives x/my-data.
  directory_ = (cachePrefix.empty() ? std::string("./cache-") : cachePrefix) + cacheName_;
  std::filesystem::create_directories(directory_);
  const Path file = directory_ / "twinstore.sqlite";
  try {
    disk_ = std::make_unique<Disk>(file);
    SQLite::Statement all(disk_->db, "SELECT key, value FROM entries ORDER BY rowid");
    std::list<Entry> loaded;
    while (all.executeStep()) {
      loaded.emplace_back(all.getColumn(0).getString(),
                          decodeTaggedValue(all.getColumn(1).getString()));
    }
    entries_ = std::move(loaded);
  } catch (const SQLite::Exception& failure) {
    throw std::runtime_error(file.string() + ": " + failure.what());
  } catch (const JsonError& failure) {
    throw std::runtime_error(file.string() + ": a stored value is damaged: " + failure.what());
  }
  // The index stores list iterators, which stay valid while other entries come and go. It is built
  // once the list is in its final place.
  for (auto entry = entries_.begin(); entry != entries_.end(); ++entry)
    index_.emplace(entry->first, entry);
}

TwinStore::~TwinStore() = default;

const Value* TwinStore::find(std::string_view who) const {
  const auto found = index_.find(who);
  return found == index_.end() ? nullptr : &found->second->second;
}

const Value& TwinStore::operator[](std::string_view who) const {
  if (const Value* value = find(who)) return *value;
  throw MissingKey(std::string(who));
}

std::optional<Value> TwinStore::get(std::string_view who) const {
  if (const Value* value = find(who)) return *value;
  return std::nullopt;
}

Value TwinStore::get(std::string_view who, Value fallback) const {
  if (const Value* value = find(who)) return *value;
  return fallback;
}

// A known key is updated in place and so keeps its position, matching the upsert on disk.
void TwinStore::remember(const std::string& who, Value what) {
  if (const auto found = index_.find(who); found != index_.end()) {
    found->second->second = std::move(what);
    return;
  }
  const auto entry = entries_.emplace(entries_.end(), who, std::move(what));
  index_.emplace(entry->first, entry);
}

void TwinStore::set(const std::string& who, Value what) {
  // Gets a copy because the disk write still needs the value. If that write throws, memory already
  // holds the new value.
  remember(who, what);
  disk_->store(who, what);
}

void TwinStore::erase(const std::string& who) {
  const auto found = index_.find(who);
  if (found == index_.end()) throw MissingKey(who);
  const auto entry = found->second;
  // The index entry goes first, so that it never refers to a removed list entry. A key missing
  // from memory throws before the disk is touched.
  index_.erase(found);
  entries_.erase(entry);
  if (!disk_->erase(who)) throw MissingKey(who);
}

void TwinStore::clear() {
  index_.clear();
  entries_.clear();
  disk_->db.exec("DELETE FROM entries");
}

// Reads past the memory copy and refreshes it with what the disk holds. A stored null, zero or
// empty value counts as absent and leaves memory unchanged.
std::optional<Value> TwinStore::checkDisk(const std::string& who) {
  auto value = disk_->lookup(who);
  if (!value || !value->truthy()) return std::nullopt;
  remember(who, *value);
  return value;
}

void TwinStore::destroy() {
  // Resolved once, so that the path checked is the very path removed.
  const Path target = resolved(directory_);
  require(!isProtectedDirectory(target), "refusing to remove " + target.string());
  if (!std::filesystem::exists(target)) {
    throw std::filesystem::filesystem_error(
        "cannot remove a missing cache directory", target,
        std::make_error_code(std::errc::no_such_file_or_directory));
  }
  std::filesystem::remove_all(target);
}

// The first caller claims the key and returns at once. A later one waits for unlock and then
// returns without a claim of its own. There is no suspension between the lookup and the emplace,
// so coroutines on one thread cannot both claim.
Task<> TwinStore::lock(std::string key) {
  if (const auto found = events_.find(key); found != events_.end()) {
    // A shared copy keeps the event alive while this coroutine waits, since unlock erases the
    // map's own.
    const auto event = found->second;
    co_await event->wait();
    co_return;
  }
  events_.emplace(std::move(key), std::make_shared<Event>());
}

Task<> TwinStore::locked(std::string key) {
  if (const auto found = events_.find(key); found != events_.end()) {
    const auto event = found->second;
    co_await event->wait();
  }
}

// Does nothing for a key that is not claimed. The event is set before its entry goes, and a later
// lock makes a new one.
void TwinStore::unlock(const std::string& key) {
  const auto found = events_.find(key);
  if (found == events_.end()) return;
  found->second->set();
  events_.erase(found);
}

bool TwinStore::isClaimed(std::string_view key) const { return events_.contains(key); }

}  // namespace halvo
