#include "tessaline/console/typeahead.h"

#include <algorithm>

namespace tessaline::console {

namespace {

// A piece is filled up to this before another starts.
constexpr std::size_t kPiece = std::size_t{64} * 1024;

}  // namespace

void TypeAhead::append(std::string_view bytes) {
  if (bytes.empty()) return;
  size_ += bytes.size();
  readEnds_.push_back(taken_ + size_);
  while (!bytes.empty()) {
    if (pieces_.empty() || pieces_.back().size() >= kPiece) {
      pieces_.emplace_back();
      pieces_.back().reserve(kPiece);
    }
    std::string& last = pieces_.back();
    const std::size_t room = std::min(kPiece - last.size(), bytes.size());
    last.append(bytes.substr(0, room));
    bytes.remove_prefix(room);
  }
}

char TypeAhead::take() {
  const char c = pieces_.front()[front_++];
  --size_;
  ++taken_;
  while (!readEnds_.empty() && readEnds_.front() <= taken_) {
    firstReadStart_ = readEnds_.front();
    readEnds_.pop_front();
  }
  if (front_ == pieces_.front().size()) {
    pieces_.pop_front();
    front_ = 0;
  }
  return c;
}

void TypeAhead::clear() {
  pieces_.clear();
  front_ = 0;
  taken_ += size_;
  size_ = 0;
  readEnds_.clear();
  firstReadStart_ = taken_;
}

SignalKey SignalKeys::keyOf(char c) const {
  const int byte = static_cast<unsigned char>(c);
  if (byte == characters_.interrupt) return SignalKey::interrupt;
  if (byte == characters_.quit) return SignalKey::quit;
  if (byte == characters_.suspend) return SignalKey::suspend;
  return SignalKey::none;
}

SignalKeys::Found SignalKeys::scan(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    if (!marked_) {
      if (const SignalKey key = keyOf(c); key != SignalKey::none) return {at, key};
      continue;
    }
    const std::string_view mark = inPaste_ ? kPasteEnd : kPasteStart;
    if (c == mark[matched_]) {
      if (++matched_ == mark.size()) {
        inPaste_ = !inPaste_;
        matched_ = 0;
      }
      continue;
    }
    // Only the mark's first byte can begin it again.
    matched_ = c == mark[0] ? 1 : 0;
    if (inPaste_) continue;
    if (const SignalKey key = keyOf(c); key != SignalKey::none) return {at, key};
  }
  return {bytes.size(), SignalKey::none};
}

void SignalKeys::reset() {
  inPaste_ = false;
  matched_ = 0;
}

}  // namespace tessaline::console
