// A map that iterates in insertion order.
#pragma once

#include <initializer_list>
#include <list>
#include <map>
#include <stdexcept>
#include <utility>

namespace base {

/// Assigning to a present key keeps its place. References and iterators stay valid until their
/// own entry is erased.
template <class Key, class Mapped>
class OrderedMap {
 public:
  using key_type = Key;
  using mapped_type = Mapped;
  using value_type = std::pair<const Key, Mapped>;
  using iterator = std::list<value_type>::iterator;
  using const_iterator = std::list<value_type>::const_iterator;

  OrderedMap() = default;
  // When a key is repeated, the last value wins but stays at the place of the first.
  OrderedMap(std::initializer_list<value_type> entries) { assignAll(entries); }
  // The index holds iterators into its own list, so a copy has to be rebuilt entry by entry;
  // copied iterators would point into `other`.
  OrderedMap(const OrderedMap& other) { assignAll(other); }
  OrderedMap(OrderedMap&&) noexcept = default;
  // Taking `other` by value makes the copy or move before anything here changes. Swapping lists
  // keeps their iterators valid, so the swapped index still fits its entries.
  OrderedMap& operator=(OrderedMap other) noexcept {
    entries_.swap(other.entries_);
    index_.swap(other.index_);
    return *this;
  }
  ~OrderedMap() = default;

  /// The value under `key`, or null.
  template <class Like>
  Mapped* find(const Like& key) {
    // The transparent std::less<> lets a key be looked up by any type comparable with it, without
    // building a Key.
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }
  template <class Like>
  const Mapped* find(const Like& key) const {
    const auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }
  template <class Like>
  bool contains(const Like& key) const {
    return index_.contains(key);
  }
  template <class Like>
  const Mapped& at(const Like& key) const {
    if (const Mapped* found = find(key)) return *found;
    throw std::out_of_range("no such key");
  }

  /// The value under `key`, appended as a default one when missing.
  Mapped& operator[](const Key& key) {
    if (Mapped* found = find(key)) return *found;
    return set(key, Mapped{});
  }

  Mapped& set(const Key& key, Mapped value) {
    if (Mapped* found = find(key)) return *found = std::move(value);
    // The list entry comes first because the index needs its iterator.
    const auto entry = entries_.emplace(entries_.end(), key, std::move(value));
    index_.emplace(key, entry);
    return entry->second;
  }

  /// False when there was no such key.
  template <class Like>
  bool erase(const Like& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return false;
    // Copied out because erasing from the index invalidates `found`. `key` is not read after the
    // lookup, so it may refer to the key inside the entry being erased.
    const auto entry = found->second;
    index_.erase(found);
    entries_.erase(entry);
    return true;
  }

  void clear() {
    index_.clear();
    entries_.clear();
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Order counts: the same entries inserted in another order compare unequal.
  bool operator==(const OrderedMap& other) const { return entries_ == other.entries_; }

 private:
  void assignAll(const auto& entries) {
    for (const auto& [key, value] : entries) set(key, value);
  }

  // Owns the entries in insertion order. It is a list because the index relies on iterators that
  // survive insertions and the erasure of other entries.
  std::list<value_type> entries_;
  // Has one iterator per list entry under the same key; any change to one container must be
  // matched in the other.
  std::map<Key, iterator, std::less<>> index_;
};

}  // namespace base
