/*
 * Keeps the rows in insertion order, and beside them a map from alias text to row key. Lookups by
 * text go through find(), which at(), alias-aware erase() and contains() build on. A miss is a
 * null pointer everywhere except in at(), which throws.
 */
#include "tessaline/host/quotes.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/text.h"

namespace tessaline::host {

// A key wins over an alias with the same text. Failing both, the upper-cased text is tried once:
// "/es" becomes "/ES", which equals its own upper case, so the recursion ends there.
QuotePtr QuoteTable::find(std::string_view keyOrAlias) const {
  if (const QuotePtr* found = rows_.find(keyOrAlias)) return *found;
  const auto alias = aliases_.find(keyOrAlias);
  if (alias == aliases_.end()) {
    const std::string upper = toUpper(keyOrAlias);
    if (upper == keyOrAlias) return nullptr;
    return find(upper);
  }
  const QuotePtr* found = rows_.find(alias->second);
  return found ? *found : nullptr;
}

QuotePtr QuoteTable::at(std::string_view keyOrAlias) const {
  if (QuotePtr found = find(keyOrAlias)) return found;
  throw std::out_of_range(fmt::format("No live quote for {}", keyOrAlias));
}

void QuoteTable::insert(QuotePtr entry) {
  const std::string key = entry->symbol;
  rows_.set(key, std::move(entry));
}

// Stored in upper case because that is the form find() falls back to.
void QuoteTable::alias(std::string text, const std::string& key) {
  text = toUpper(text);
  if (text != key) aliases_.insert_or_assign(std::move(text), key);
}

// The aliases go with the row, so that no text is left pointing at a key that is gone.
bool QuoteTable::erase(std::string_view keyOrAlias) {
  const QuotePtr entry = find(keyOrAlias);
  if (!entry) return false;
  const std::string key = entry->symbol;
  std::erase_if(aliases_, [&](const auto& alias) { return alias.second == key; });
  return rows_.erase(key);
}

QuotePtr QuoteTable::row(std::size_t row) const {
  if (row >= rows_.size()) return nullptr;
  auto at = rows_.begin();
  std::advance(at, static_cast<std::ptrdiff_t>(row));
  return at->second;
}

std::vector<std::pair<std::string, QuotePtr>> QuoteTable::positional() const {
  std::vector<std::pair<std::string, QuotePtr>> rows;
  rows.reserve(rows_.size());
  for (const auto& [key, entry] : rows_) rows.emplace_back(key, entry);
  return rows;
}

std::vector<std::string> QuoteTable::keys() const {
  std::vector<std::string> keys;
  keys.reserve(rows_.size());
  for (const auto& [key, entry] : rows_) keys.push_back(key);
  return keys;
}

}  // namespace tessaline::host
