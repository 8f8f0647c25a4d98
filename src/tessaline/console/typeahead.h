// The bytes read from the terminal and not yet taken by the line editor, in pieces, so that
// taking from the front costs the same however much of a long paste waits behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "tessaline/prelude.h"

namespace tessaline::console {

class TypeAhead {
 public:
  bool empty() const { return size_ == 0; }
  /// The bytes waiting.
  std::size_t size() const { return size_; }

  /// Adds `bytes` after those waiting: what one read of the terminal gave.
  void append(std::string_view bytes);
  /// Takes the first byte; there must be one.
  char take();
  void clear();

  /// Where each read whose bytes still wait ended, counted from the first byte ever appended,
  /// as is taken(): which bytes came together, as a paste does, and which one by one, as keys.
  const std::deque<std::uint64_t>& readEnds() const { return readEnds_; }
  /// Where the first of those reads began: at or before taken().
  std::uint64_t firstReadStart() const { return firstReadStart_; }
  std::uint64_t taken() const { return taken_; }

  /// Calls `visit` on each piece of what waits, in order.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (std::size_t at = 0; at < pieces_.size(); ++at) {
      std::string_view piece(pieces_[at]);
      if (at == 0) piece.remove_prefix(front_);
      visit(piece);
    }
  }

 private:
  std::deque<std::string> pieces_;
  // Taken of the first piece.
  std::size_t front_ = 0;
  std::size_t size_ = 0;
  std::uint64_t taken_ = 0;
  std::deque<std::uint64_t> readEnds_;
  std::uint64_t firstReadStart_ = 0;
};

}  // namespace tessaline::console
