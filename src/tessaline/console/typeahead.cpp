#include "tessaline/console/typeahead.h"

#include <algorithm>
#include <utility>

#include "base/number.h"

namespace tessaline::console {

namespace {

// A piece is filled up to this before another starts.
constexpr std::size_t kPiece = std::size_t{64} * 1024;

// A row or column of more digits than this is no answer of a terminal.
constexpr std::size_t kMostDigits = 5;
// The start of an answer that waits for the next read: Escape, "[" and a digit.
constexpr std::size_t kShortestHeld = 3;

// What the bytes at the start of `text` are of an answer: one whole (its length and the position
// it gives), the start of one that `text` ends before finishing, or none.
struct Answer {
  enum Kind { none, partial, whole };
  Kind kind = none;
  std::size_t length = 0;
  CursorPosition position;
};

Answer answerAt(std::string_view text) {
  std::size_t at = 0;
  const auto expect = [&](char c) -> Answer::Kind {
    if (at == text.size()) return Answer::partial;
    return text[at++] == c ? Answer::whole : Answer::none;
  };
  // Digits up to `end`, read through the checked conversion; nothing where there are none, too
  // many, or another byte.
  const auto number = [&](char end, int& into) -> Answer::Kind {
    const std::size_t first = at;
    while (at < text.size() && at - first <= kMostDigits && text[at] >= '0' && text[at] <= '9') {
      ++at;
    }
    if (at - first > kMostDigits) return Answer::none;
    if (at == text.size()) return Answer::partial;
    if (at == first || text[at] != end) return Answer::none;
    const auto value =
        base::outsideIntegerOrNothing(text.substr(first, at - first), base::IntegerKind::count);
    if (!value || *value == 0) return Answer::none;
    into = static_cast<int>(*value);
    ++at;
    return Answer::whole;
  };
  Answer answer;
  Answer::Kind kind = expect('\033');
  if (kind == Answer::whole) kind = expect('[');
  if (kind == Answer::whole) kind = number(';', answer.position.row);
  if (kind == Answer::whole) kind = number('R', answer.position.column);
  answer.kind = kind;
  answer.length = kind == Answer::whole ? at : 0;
  return answer;
}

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

std::string CursorReports::filter(std::string_view bytes, std::vector<CursorPosition>& found) {
  std::string text = std::exchange(partial_, {});
  text += bytes;
  std::string left;
  std::size_t from = 0;
  for (std::size_t at = text.find('\033'); awaited_ > 0 && at != std::string::npos;
       at = text.find('\033', at)) {
    const Answer answer = answerAt(std::string_view(text).substr(at));
    if (answer.kind == Answer::none) {
      ++at;
      continue;
    }
    if (answer.kind == Answer::partial) {
      if (text.size() - at < kShortestHeld) break;
      left.append(text, from, at - from);
      partial_ = text.substr(at);
      return left;
    }
    left.append(text, from, at - from);
    found.push_back(answer.position);
    --awaited_;
    at += answer.length;
    from = at;
  }
  left.append(text, from);
  return left;
}

void SignalKeys::reset() {
  inPaste_ = false;
  matched_ = 0;
}

}  // namespace tessaline::console
