/*
 * Spreads rows over several SQLite files and sends each keyed call to the file picked by a
 * checksum of the key's shard element. The constructor opens the files, builds the statement texts
 * and creates the tables that the other calls rely on. Values become zlib-packed JSON on the way
 * in and are unpacked as rows are read. Keyed reads and writes reuse prepared statements kept per
 * shard, range reads prepare their own, and whole-store work runs on the shards in parallel
 * through doall.
 */
#include "halvo/splitstore.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/json.h"
#include "base/overloaded.h"

namespace halvo {

namespace {

// One pool for one doall call holds at most this many threads.
constexpr std::size_t kMaxWorkers = 32;

std::string describe(const Key& key) {
  std::string text = "(";
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::visit(base::Overloaded{
                           [](std::monostate) -> std::string { return "None"; },
                           [](std::int64_t n) { return std::to_string(n); },
                           [](double d) { return Value(d).str(); },
                           [](const std::string& s) { return Value(s).repr(); },
                           [](const Bytes& b) { return "b" + Value(b.bytes).repr(); },
                       },
                       key[i]);
  }
  return text + ")";
}

// Parameter indexes start at 1, whereas result columns start at 0. The alternative held decides
// the storage class: SQLite never finds a TEXT equal to a BLOB, so a key element written as
// std::string is not found through Bytes.
void bindElement(SQLite::Statement& statement, int index, const KeyElement& element) {
  std::visit(base::Overloaded{
                 [&](std::monostate) { statement.bind(index); },
                 [&](std::int64_t n) { statement.bind(index, n); },
                 [&](double d) { statement.bind(index, d); },
                 [&](const std::string& s) { statement.bind(index, s); },
                 [&](const Bytes& b) {
                   statement.bind(index, b.bytes.data(), static_cast<int>(b.bytes.size()));
                 },
             },
             element);
}

KeyElement readElement(const SQLite::Column& column) {
  switch (column.getType()) {
    case SQLITE_INTEGER:
      return column.getInt64();
    case SQLITE_FLOAT:
      return column.getDouble();
    case SQLITE_TEXT:
      return column.getString();
    case SQLITE_BLOB:
      return Bytes{std::string(static_cast<const char*>(column.getBlob()),
                               static_cast<std::size_t>(column.getBytes()))};
    default:
      return std::monostate{};
  }
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

std::string allSelect(const std::vector<std::string>& conditions) {
  return "SELECT * FROM db WHERE " + joined(conditions, " AND ");
}

// Relies on SELECT * giving the key columns first and then data, so with keylen 3 the packed value
// is column 3. It is decoded here because the column's memory is valid only until the next step.
StoredRow readRow(SQLite::Statement& statement, int keylen) {
  StoredRow row;
  for (int i = 0; i < keylen; ++i) row.key.push_back(readElement(statement.getColumn(i)));
  const auto data = statement.getColumn(keylen);
  row.value = decodeStoredValue(std::string_view(static_cast<const char*>(data.getBlob()),
                                                 static_cast<std::size_t>(data.getBytes())));
  return row;
}

}  // namespace

// The base is initialised before the member, so describe sees the key before it is moved away.
KeyNotFound::KeyNotFound(Key missing)
    : std::out_of_range("no record under the key " + describe(missing)), key(std::move(missing)) {}

std::string encodeStoredValue(const Value& value) {
  const std::string text = toJson(value);
  // compressBound gives the largest size the output can need. compress2 then overwrites length
  // with the size used, and the resize cuts off the rest.
  uLongf length = compressBound(static_cast<uLong>(text.size()));
  std::string packed(length, '\0');
  const int status =
      compress2(reinterpret_cast<Bytef*>(packed.data()), &length,
                reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 1);
  if (status != Z_OK) throw std::runtime_error("zlib could not compress a value");
  packed.resize(length);
  return packed;
}

// Inflates in pieces because the unpacked size is not stored. A text of 40,000 bytes takes three
// passes, adding 16,384, 16,384 and 7,232 bytes.
Value decodeStoredValue(std::string_view stored) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw std::runtime_error("zlib could not start");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
  stream.avail_in = static_cast<uInt>(stored.size());
  std::string text;
  char buffer[16384];
  int status = Z_OK;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    // Truncated or empty input gives Z_BUF_ERROR and damaged input Z_DATA_ERROR. Both must leave
    // the loop here, since Z_STREAM_END would never come.
    if (status != Z_OK && status != Z_STREAM_END) break;
    text.append(buffer, sizeof buffer - stream.avail_out);
  } while (status != Z_STREAM_END);
  inflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("a stored value is not a zlib stream");
  return parseJson(text);
}

// Members are destroyed in reverse order, so the statements go before the connection they were
// prepared on; keep db declared above them. Both statements stay null until the shard's first put
// or get.
struct SplitStore::Shard {
  Path file;
  std::unique_ptr<SQLite::Database> db;
  std::unique_ptr<SQLite::Statement> insert;
  std::unique_ptr<SQLite::Statement> exact;
};

SplitStore::SplitStore() : SplitStore(Options{}) {}

SplitStore::SplitStore(Options options) : options_(std::move(options)) {
  require(options_.shards >= 1, "a sharded store needs at least one shard");
  require(options_.keylen >= 1, "a sharded store needs a key of at least one element");
  require(options_.shardidx >= 0 && options_.shardidx < options_.keylen,
          "the shard element must lie within the key");

  std::vector<std::string> columns;
  columns.reserve(static_cast<std::size_t>(options_.keylen));
  for (int i = 0; i < options_.keylen; ++i) columns.push_back("key_" + std::to_string(i));
  const std::string keyDesc = joined(columns, ", ");
  const std::string table =
      "CREATE TABLE IF NOT EXISTS db (" + keyDesc + ", data, PRIMARY KEY(" + keyDesc + "))";

  // The directory number is the position in shards_, which is also what shardForKey returns.
  // Reopening with another shard count or shard element can send a key to a file that does not
  // hold it.
  for (int n = 0; n < options_.shards; ++n) {
    auto shard = std::make_unique<Shard>();
    const Path directory = options_.path / "splitstore" / std::to_string(n);
    std::filesystem::create_directories(directory);
    shard->file = directory / "splitstore.db";
    shards_.push_back(std::move(shard));
  }
  for (auto& shard : shards_) {
    try {
      shard->db = std::make_unique<SQLite::Database>(
          shard->file.string(),
          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX);
    } catch (const SQLite::Exception& failure) {
      throw std::runtime_error(shard->file.string() + ": " + failure.what());
    }
  }

  insertstmt_ =
      "INSERT OR REPLACE INTO db VALUES (" +
      joined(std::vector<std::string>(static_cast<std::size_t>(options_.keylen), "?"), ", ") +
      ", ?)";
  // Index i stands for a prefix of i + 1 columns. At i = 1 the exact text tests key_0 = ? AND
  // key_1 = ?, and the bounded texts swap the second test for a range. The GTLT text takes one
  // parameter more, lower bound first.
  for (int i = 0; i < options_.keylen; ++i) {
    std::vector<std::string> equal;
    for (int j = 0; j <= i; ++j) equal.push_back("key_" + std::to_string(j) + " = ?");
    readstmt_EXACT_[i] = allSelect(equal);
    // A single column has no key_1 to bound, and copy[1] would be out of range.
    if (i == 0) continue;
    auto bounded = [&](std::string condition) {
      auto copy = equal;
      copy[1] = std::move(condition);
      return allSelect(copy);
    };
    readstmt_LT_[i] = bounded("key_1 <= ?");
    readstmt_GT_[i] = bounded("key_1 >= ?");
    readstmt_GTLT_[i] = bounded("key_1 >= ? AND key_1 <= ?");
  }

  for (auto& shard : shards_) {
    try {
      shard->db->exec("PRAGMA journal_mode = WAL");
      shard->db->exec(table);
    } catch (const SQLite::Exception& failure) {
      throw std::runtime_error(shard->file.string() + ": " + failure.what());
    }
  }
}

SplitStore::~SplitStore() = default;

Path SplitStore::shardFile(int shard) const {
  return shards_.at(static_cast<std::size_t>(shard))->file;
}

// Takes the Adler-32 of the element modulo the shard count. The single byte "a" gives 98 * 65536 +
// 98 = 6422626, which is shard 2 of 16; an empty element gives 1, so shard 1. A partial key will
// do if it reaches the shard element.
int SplitStore::shardForKey(const Key& key) const {
  const auto at = static_cast<std::size_t>(options_.shardidx);
  if (at >= key.size()) throw ValueError("the key " + describe(key) + " has no shard element");
  const Bytes* element = std::get_if<Bytes>(&key[at]);
  if (element == nullptr)
    throw ValueError("the shard element of " + describe(key) + " is not a byte string");
  const uLong sum =
      adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(element->bytes.data()),
              static_cast<uInt>(element->bytes.size()));
  return static_cast<int>(sum % static_cast<uLong>(options_.shards));
}

SplitStore::Shard& SplitStore::shardOf(const Key& key) {
  return *shards_[static_cast<std::size_t>(shardForKey(key))];
}

Value SplitStore::get(const Key& key) {
  Shard& shard = shardOf(key);
  require(static_cast<int>(key.size()) == options_.keylen,
          "a keyed read needs every element of the key");
  // Prepared on first use, so that a table of another shape fails the read, not the opening.
  if (!shard.exact) {
    shard.exact =
        std::make_unique<SQLite::Statement>(*shard.db, readstmt_EXACT_.at(options_.keylen - 1));
  }
  SQLite::Statement& read = *shard.exact;
  // The statement is shared between calls, and SQLite refuses to bind while it is mid-step, as it
  // would be after a decode that threw.
  read.reset();
  read.clearBindings();
  for (std::size_t i = 0; i < key.size(); ++i) bindElement(read, static_cast<int>(i + 1), key[i]);
  if (!read.executeStep()) {
    read.reset();
    throw KeyNotFound(key);
  }
  const auto data = read.getColumn(options_.keylen);
  // Decoding comes before the reset because the reset invalidates the column's memory.
  Value value = decodeStoredValue(std::string_view(static_cast<const char*>(data.getBlob()),
                                                   static_cast<std::size_t>(data.getBytes())));
  read.reset();
  return value;
}

void SplitStore::put(const Key& key, const Value& value) {
  Shard& shard = shardOf(key);
  require(static_cast<int>(key.size()) == options_.keylen,
          "a write needs every element of the key");
  // Packed before the statement is touched, so a value that cannot be encoded leaves the row as it
  // was.
  const std::string packed = encodeStoredValue(value);
  if (!shard.insert) shard.insert = std::make_unique<SQLite::Statement>(*shard.db, insertstmt_);
  SQLite::Statement& insert = *shard.insert;
  insert.reset();
  for (std::size_t i = 0; i < key.size(); ++i) bindElement(insert, static_cast<int>(i + 1), key[i]);
  insert.bind(options_.keylen + 1, packed.data(), static_cast<int>(packed.size()));
  insert.exec();
  insert.reset();
}

SplitStore::Rows SplitStore::rangeGT(const Key& partialKey) {
  require(partialKey.size() >= 2, "a range read needs two elements of the key");
  // Entry 1 covers key_0 and key_1, so elements of partialKey past the second are not bound. They
  // still matter when shardidx is 2 or more, as shardOf throws if the key stops short of it.
  const auto text = readstmt_GT_.find(1);
  require(text != readstmt_GT_.end(), "a one-column key has no range reads");
  Shard& shard = shardOf(partialKey);
  // A statement of its own lets several walks overlap. It runs on the shard's connection, so the
  // walk must end before the store does.
  auto statement = std::make_unique<SQLite::Statement>(*shard.db, text->second);
  bindElement(*statement, 1, partialKey[0]);
  bindElement(*statement, 2, partialKey[1]);
  return Rows(std::move(statement), options_.keylen);
}

std::optional<std::vector<StoredRow>> SplitStore::rangeGTLT(const Key& partialKey,
                                                            const KeyElement& maxLT) {
  require(partialKey.size() >= 2, "a range read needs two elements of the key");
  const auto text = readstmt_GTLT_.find(1);
  require(text != readstmt_GTLT_.end(), "a one-column key has no range reads");
  Shard& shard = shardOf(partialKey);
  // Lives only for this call, so matching rows are read and decoded into the vector first. A maxLT
  // below the lower bound matches no row and gives nullopt.
  SQLite::Statement statement(*shard.db, text->second);
  bindElement(statement, 1, partialKey[0]);
  bindElement(statement, 2, partialKey[1]);
  bindElement(statement, 3, maxLT);
  std::vector<StoredRow> rows;
  while (statement.executeStep()) rows.push_back(readRow(statement, options_.keylen));
  if (rows.empty()) return std::nullopt;
  return rows;
}

// Workers draw shard indexes from next until none is left: with 40 shards, 32 workers start and
// the remaining 8 shards go to those that finish first. The mutex covers next, results and
// firstFailure. Statements run outside it, and no index is drawn twice, so no two workers share a
// connection.
std::vector<std::optional<std::vector<KeyElement>>> SplitStore::doall(const std::string& stmt) {
  using Result = std::optional<std::vector<KeyElement>>;
  std::mutex guard;
  std::vector<Result> results;
  std::exception_ptr firstFailure;
  std::size_t next = 0;

  const auto work = [&] {
    while (true) {
      std::size_t index;
      {
        const std::lock_guard held(guard);
        if (next == shards_.size()) return;
        index = next++;
      }
      Result result;
      std::exception_ptr failure;
      try {
        SQLite::Statement statement(*shards_[index]->db, stmt);
        // Takes just the first row. A plain DELETE returns no row but is complete after this one
        // step, so its result stays empty.
        if (statement.executeStep()) {
          std::vector<KeyElement> row;
          row.reserve(static_cast<std::size_t>(statement.getColumnCount()));
          for (int i = 0; i < statement.getColumnCount(); ++i)
            row.push_back(readElement(statement.getColumn(i)));
          result = std::move(row);
        }
      } catch (...) {
        // Kept rather than thrown, because an exception leaving a thread's function ends the
        // program.
        failure = std::current_exception();
      }
      const std::lock_guard held(guard);
      if (failure && !firstFailure) firstFailure = failure;
      if (!failure) results.push_back(std::move(result));
    }
  };
  std::vector<std::jthread> pool;
  const std::size_t workers = std::min(kMaxWorkers, shards_.size());
  pool.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) pool.emplace_back(work);
  pool.clear();  // joins: every shard has run its statement
  // Needs no lock once the threads are joined. Results of shards that succeeded are dropped when
  // this throws.
  if (firstFailure) std::rethrow_exception(firstFailure);
  return results;
}

std::int64_t SplitStore::size() {
  std::int64_t total = 0;
  for (const auto& row : doall("SELECT COUNT(*) FROM db")) {
    if (row && !row->empty())
      if (const auto* count = std::get_if<std::int64_t>(&row->front())) total += *count;
  }
  return total;
}

void SplitStore::clear() { doall("DELETE FROM db"); }

SplitStore::Rows::Rows(std::unique_ptr<SQLite::Statement> statement, int keylen)
    : statement_(std::move(statement)), keylen_(keylen) {}
SplitStore::Rows::Rows(Rows&&) noexcept = default;
SplitStore::Rows::~Rows() = default;

// The iterator fetches a row as it is built, so a second begin carries on from the current place
// instead of starting over. It points at this object, which must stay put while it is used.
SplitStore::Rows::iterator SplitStore::Rows::begin() { return iterator(this); }

std::optional<StoredRow> SplitStore::Rows::next() {
  if (!statement_) return std::nullopt;
  if (!statement_->executeStep()) {
    // With the finished statement dropped, later calls stop at the null check and keep returning
    // nothing.
    statement_.reset();
    return std::nullopt;
  }
  return readRow(*statement_, keylen_);
}

}  // namespace halvo
