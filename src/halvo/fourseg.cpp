/*
 * Tracks keys and sizes in linked lists, one per level, and mirrors them in a SQLite table. The
 * key index owns the nodes while the lists hold bare pointers, so a node must leave its list
 * before the index drops it. A new key gets its row at once; later hits change memory alone and
 * wait in keyCounter_ until flushCounters() writes them with the key's level. Eviction pushes
 * overflow down a level at a time, and only level 0 gives up keys, whose rows are deleted before
 * the index forgets them.
 */
#include "halvo/fourseg.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <iostream>

#include "base/error.h"
#include "base/number.h"

namespace halvo {

namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS lru (key TEXT PRIMARY KEY, size INT, level INT, count INT)";
// Rows arrive with the smallest count first and the constructor puts each at the head, so within a
// level the most counted key ends up nearest the head and is the last to be trimmed.
constexpr const char* kReload = "SELECT key, size, level FROM lru ORDER BY level, count";
constexpr const char* kDelete = "DELETE FROM lru WHERE key = ?";
// OR IGNORE leaves an existing row of the same key as it is, with its stored level and count.
constexpr const char* kInsert = "INSERT OR IGNORE INTO lru VALUES (?, ?, 0, 0)";
constexpr const char* kInsertAt = "INSERT OR IGNORE INTO lru VALUES (?, ?, ?, 0)";
// The new count is computed inside SQLite, so a flush never reads a row back.
constexpr const char* kUpdate =
    "WITH incr(x) AS\n"
    "                            (SELECT count + ? FROM lru WHERE key=?)\n"
    "                            UPDATE lru SET \n"
    "                                count = (SELECT x FROM incr),\n"
    "                                level = ?\n"
    "                            WHERE key=?";

// Trimming takes at most this many entries out of the cache in one call.
constexpr std::size_t kEvictBatch = 26;

// The bounds are exclusive: 1048575 bytes give 4, and exactly 1048576 give 3.
int levelBoost(std::int64_t size) {
  constexpr std::int64_t kMiB = 1048576;
  if (size < kMiB) return 4;
  if (size < 2 * kMiB) return 3;
  if (size < 3 * kMiB) return 2;
  return 1;
}

// C++ division truncates toward zero, so a negative inexact quotient needs one less: -7 / 2 is -3
// with remainder -1, and the result is -4.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
  const std::int64_t quotient = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? quotient - 1 : quotient;
}

}  // namespace

// Joins the two nodes and nothing else; the head, tail, size and count of the level are for
// CacheLevel to update.
void CacheNode::append(CacheNode& node) {
  require(next == nullptr, "append to a node that has a next");
  next = &node;
  node.prev = this;
}

void CacheNode::prepend(CacheNode& node) {
  require(prev == nullptr, "prepend to a node that has a prev");
  require(node.prev == nullptr, "prepend of a node that has a prev");
  require(node.next == nullptr, "prepend of a node that has a next");
  prev = &node;
  node.next = this;
}

// The neighbours are joined before the links are cleared, since the links are the way to reach
// them. The cleared links let the node pass the checks of prepend() later.
void CacheNode::remove() {
  if (prev != nullptr) prev->next = next;
  if (next != nullptr) next->prev = prev;
  prev = nullptr;
  next = nullptr;
}

// The list keeps a bare pointer to the new node, so the caller must store the result for as long
// as the node is linked; hit() puts it in the key index.
std::unique_ptr<CacheNode> CacheLevel::appendTail(std::string key, std::int64_t entrySize) {
  auto node = std::make_unique<CacheNode>(
      CacheNode{.level = level, .size = entrySize, .key = std::move(key)});
  size += entrySize;
  count += 1;
  if (tail != nullptr) tail->append(*node);
  if (head == nullptr) head = node.get();
  tail = node.get();
  return node;
}

std::unique_ptr<CacheNode> CacheLevel::prependHead(std::string key, std::int64_t entrySize) {
  auto node = std::make_unique<CacheNode>(
      CacheNode{.level = level, .size = entrySize, .key = std::move(key)});
  prependHeadNode(*node);
  return node;
}

void CacheLevel::prependHeadNode(CacheNode& node) {
  size += node.size;
  count += 1;
  // hit() finds a node's list through this number, so it must change with every move.
  node.level = level;
  if (head != nullptr) head->prepend(node);
  if (tail == nullptr) tail = &node;
  head = &node;
}

void CacheLevel::appendTailNode(CacheNode& node) {
  size += node.size;
  count += 1;
  node.level = level;
  if (tail != nullptr) tail->append(node);
  if (head == nullptr) head = &node;
  tail = &node;
}

// Head and tail step aside first, because remove() clears the links they are read from. For a sole
// node both become null. The node keeps its old level number, from which hit() works out the
// target.
void CacheLevel::removeForMove(CacheNode& node) {
  if (&node == head) head = head->next;
  if (&node == tail) tail = tail->prev;
  size -= node.size;
  count -= 1;
  node.remove();
}

CacheNode* CacheLevel::removeTail() {
  if (tail == nullptr) return nullptr;
  CacheNode* taken = tail;
  size -= taken->size;
  count -= 1;
  if (taken->prev != nullptr) {
    tail = taken->prev;
  } else {
    tail = nullptr;
    head = nullptr;
  }
  taken->remove();
  return taken;
}

// With sizes 6, 5, 4 from head to tail and a target of 10, the total of 15 drops to 11 and then 6,
// so the 4 and the 5 are taken. The returned nodes are in no list but still belong to the key
// index.
std::vector<CacheNode*> CacheLevel::evict(std::int64_t targetCapacity) {
  std::vector<CacheNode*> removed;
  while (size > targetCapacity) {
    CacheNode* taken = removeTail();
    if (taken == nullptr) break;  // only negative sizes can leave an empty level over its target
    if (prev != nullptr) {
      // Demoted nodes skip the batch limit and the result, so a level above 0 always returns an
      // empty vector.
      prev->prependHeadNode(*taken);
      continue;
    }
    removed.push_back(taken);
    if (removed.size() >= kEvictBatch) break;
  }
  return removed;
}

FourSeg::FourSeg(std::string name, std::int64_t capacity, int levelCount, Path directory)
    : name_(std::move(name)), capacity_(capacity), levelCount_(levelCount) {
  require(levelCount_ >= 1, "a cache needs at least one level");
  require(capacity_ >= 0, "a cache's capacity cannot be negative");
  for (int i = 0; i < levelCount_; ++i) {
    levels_.push_back(std::make_unique<CacheLevel>());
    levels_.back()->level = i;
  }
  highestLevel_ = levelCount_ - 1;
  file_ = directory / ("fourseg-" + name_ + ".sqlite");
  try {
    state_ = std::make_unique<SQLite::Database>(
        file_.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX);
    state_->exec(kCreate);
  } catch (const SQLite::Exception& failure) {
    throw std::runtime_error(file_.string() + ": " + failure.what());
  }
  // The remainder is left unused: a capacity of 10 over 4 levels gives each a share of 2.
  capacityPerLevel_ = floorDivide(capacity_, levelCount_);
  for (int i = 1; i < levelCount_; ++i) {
    levels_[static_cast<std::size_t>(i)]->prev = levels_[static_cast<std::size_t>(i - 1)].get();
    levels_[static_cast<std::size_t>(i - 1)]->next = levels_[static_cast<std::size_t>(i)].get();
  }

  SQLite::Statement rows(*state_, kReload);
  while (rows.executeStep()) {
    const auto keyColumn = rows.getColumn(0);
    if (keyColumn.isNull()) continue;  // a row without a key names nothing to track
    std::string key = keyColumn.getString();
    const auto sizeColumn = rows.getColumn(1);
    const auto levelColumn = rows.getColumn(2);
    // SQLite column types are not binding, so an INT column can still hold text or null.
    if (!(sizeColumn.isInteger() || sizeColumn.isFloat()) ||
        !(levelColumn.isInteger() || levelColumn.isFloat())) {
      throw std::runtime_error("fourseg-" + name_ + ": the row of '" + key +
                               "' holds no number for its size or level");
    }
    const auto entrySize = static_cast<std::int64_t>(sizeColumn.getDouble());
    const auto stored = static_cast<std::int64_t>(levelColumn.getDouble());
    // A file may hold levels this cache lacks: a stored level of 5 lands on 3 when there are four
    // levels.
    const int at = static_cast<int>(std::clamp<std::int64_t>(stored, 0, highestLevel_));
    auto node = levels_[static_cast<std::size_t>(at)]->prependHead(key, entrySize);
    size_ += entrySize;
    itemNode_.insert_or_assign(std::move(key), std::move(node));
  }
}

FourSeg::~FourSeg() = default;

std::int64_t FourSeg::count() const {
  std::int64_t total = 0;
  for (const auto& level : levels_) total += level->count;
  return total;
}

const CacheNode* FourSeg::node(std::string_view key) const {
  const auto found = itemNode_.find(std::string(key));
  return found == itemNode_.end() ? nullptr : found->second.get();
}

// A start level of -1 selects the insert that fixes the level at 0.
void FourSeg::increment(const std::string& key, std::int64_t entrySize) {
  hit(key, entrySize, 1, -1);
}

// With four levels, a new entry of 1.5 MiB has boost 3 and starts at level 2; a known one at level
// 1 would climb to 3, the highest.
void FourSeg::incrementBoost(const std::string& key, std::int64_t entrySize) {
  const int boost = levelBoost(entrySize);
  hit(key, entrySize, boost, std::min(boost - 1, highestLevel_));
}

// A known key is relinked in memory and keeps the size it entered with. A new key gets a row with
// count 0, and its first sighting is not added to keyCounter_.
void FourSeg::hit(const std::string& key, std::int64_t entrySize, int climb, int startLevel) {
  require(entrySize >= 0, "a cache entry's size cannot be negative");
  if (const auto found = itemNode_.find(key); found != itemNode_.end()) {
    CacheNode& known = *found->second;
    levels_[static_cast<std::size_t>(known.level)]->removeForMove(known);
    // At the top level the target equals the current level, so the hit just moves the node to the
    // head.
    const int target = std::min(known.level + climb, highestLevel_);
    levels_[static_cast<std::size_t>(target)]->prependHeadNode(known);
    keyCounter_[key] += 1;
    return;
  }
  size_ += entrySize;
  const int at = std::max(startLevel, 0);
  itemNode_.emplace(key, levels_[static_cast<std::size_t>(at)]->appendTail(key, entrySize));
  const std::lock_guard guard(lock_);
  SQLite::Statement insert(*state_, startLevel < 0 ? kInsert : kInsertAt);
  insert.bind(1, key);
  insert.bind(2, entrySize);
  if (startLevel >= 0) insert.bind(3, startLevel);
  insert.exec();
}

void FourSeg::putBackAtTail(const std::vector<CacheNode*>& batch) {
  // The batch was taken tail first, so the last one taken goes back first.
  for (auto node = batch.rbegin(); node != batch.rend(); ++node) levels_[0]->appendTailNode(**node);
}

// Level 0 is trimmed before the levels above push their overflow down, so it can be over its share
// again afterwards and the owner may need further calls. The lists shrink first, then the rows go,
// and the index and total size change after the commit, which keeps the nodes alive for
// putBackAtTail() if SQLite fails.
std::vector<std::string> FourSeg::evict() {
  std::vector<std::string> removedKeys;
  const std::lock_guard guard(lock_);
  for (auto& level : levels_) {
    const auto batch = level->evict(capacityPerLevel_);
    if (batch.empty()) continue;
    try {
      SQLite::Transaction transaction(*state_);
      SQLite::Statement erase(*state_, kDelete);
      for (const CacheNode* node : batch) {
        erase.bind(1, node->key);
        erase.exec();
        // A statement that has run must be reset before it can be bound and run again.
        erase.reset();
      }
      transaction.commit();
    } catch (...) {
      putBackAtTail(batch);  // the transaction rolled back as it went out of scope
      throw;
    }
    for (const CacheNode* node : batch) {
      removedKeys.push_back(node->key);
      size_ -= node->size;
      itemNode_.erase(removedKeys.back());  // the node, and its own key, go with it
    }
    if (removedKeys.size() >= kEvictBatch) break;
  }
  return removedKeys;
}

// Hits are added up per key but the level is read now: three hits that took a key from level 0 to
// 3 become one update with count + 3 and level 3.
void FourSeg::flushCounters() {
  {
    const std::lock_guard guard(lock_);
    SQLite::Transaction transaction(*state_);
    SQLite::Statement update(*state_, kUpdate);
    for (const auto& [key, pending] : keyCounter_) {
      const auto found = itemNode_.find(key);
      if (found == itemNode_.end()) continue;  // evicted since its hits were counted
      update.bind(1, pending);
      update.bind(2, key);
      update.bind(3, found->second->level);
      update.bind(4, key);
      update.exec();
      update.reset();
    }
    transaction.commit();
  }
  // Reached only after the commit, so a failed flush can be repeated without losing or doubling
  // hits.
  keyCounter_.clear();
}

void FourSeg::repr(std::string_view msg,
                   const std::function<void(const std::string&)>& logger) const {
  const auto emit = [&](const std::string& line) {
    if (logger) {
      logger(line);
    } else {
      std::cout << line << '\n';
    }
  };
  const auto grouped = [](std::int64_t number) { return groupDigits(std::to_string(number)); };
  if (!msg.empty()) emit("============== " + std::string(msg) + " ==============");
  emit("LRU " + name_ + " capacity " + grouped(capacity_) + "; size " + grouped(size_) +
       "; count " + grouped(count()));
  for (std::size_t i = 0; i < levels_.size(); ++i) {
    const CacheLevel& level = *levels_[i];
    const std::string tag = "[" + std::to_string(i) + "] ";
    emit(tag + "size " + std::to_string(level.size) + " count " + std::to_string(level.count));
    // The tag is the list's position and the first number the node's own level; the two agree as
    // long as nodes move through CacheLevel's methods.
    for (const CacheNode* node = level.head; node != nullptr; node = node->next)
      emit(tag + std::to_string(node->level) + " " + std::to_string(node->size) + " " + node->key);
  }
}

}  // namespace halvo
