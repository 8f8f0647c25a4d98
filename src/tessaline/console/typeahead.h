// The bytes read from the terminal and not yet taken by the line editor, in pieces, so that
// taking from the front costs the same however much of a long paste waits behind it; and the
// signal keys found in them as they are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tessaline/prelude.h"

namespace tessaline::console {

/// The marks a terminal puts around a bracketed paste.
inline constexpr std::string_view kPasteStart = "\033[200~";
inline constexpr std::string_view kPasteEnd = "\033[201~";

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

/// The keys a terminal would turn into signals (its own VINTR, VQUIT and VSUSP characters), read
/// from the byte stream itself while the terminal's signals are off, so that where each came in
/// the stream is exact. Inside a bracketed paste they are bytes of the paste, as any control
/// byte there is; elsewhere each is the key.
enum class SignalKey { none, interrupt, quit, suspend };

class SignalKeys {
 public:
  /// The characters of the three keys; -1 for a key the terminal has turned off.
  struct Characters {
    int interrupt = -1;
    int quit = -1;
    int suspend = -1;
  };
  void setCharacters(Characters characters) { characters_ = characters; }
  /// Whether the terminal marks its pastes: without, a start mark is no paste.
  void setPasteMarks(bool marked) { marked_ = marked; }

  /// Where in `bytes`, which follow those scanned before, the first key outside a paste
  /// stands, following the paste marks up to it; bytes.size() and none when none does. What
  /// follows the key is not scanned.
  struct Found {
    std::size_t at = 0;
    SignalKey key = SignalKey::none;
  };
  Found scan(std::string_view bytes);

  /// Whether `bytes` are one signal key and nothing else.
  bool isKey(std::string_view bytes) const {
    return bytes.size() == 1 && keyOf(bytes[0]) != SignalKey::none;
  }
  /// A paste is open: its start mark has been scanned and its end mark not.
  bool inPaste() const { return inPaste_; }
  /// The paste open is taken as ended (its end mark lost), or what was scanned is dropped: the
  /// bytes that follow start outside any paste.
  void reset();

 private:
  SignalKey keyOf(char c) const;

  Characters characters_;
  bool marked_ = true;
  bool inPaste_ = false;
  // How much of the mark looked for (the start outside a paste, the end inside) has come.
  std::size_t matched_ = 0;
};

/// Where the terminal says its cursor stands, counted from 1: its answer to "\033[6n".
struct CursorPosition {
  int row = 0;
  int column = 0;
  bool operator==(const CursorPosition&) const = default;
};

/// The terminal's answers to where its cursor stands ("\033[ROW;COLUMNR"), taken out of what is
/// read while some are awaited, wherever they come: between keys, inside a paste. Bytes that
/// begin an answer, its first digit included, at the end of one read wait for the next; a lone
/// Escape or "\033[" there is a key, which must not wait.
class CursorReports {
 public:
  /// One more answer is awaited.
  void await() { ++awaited_; }
  bool awaited() const { return awaited_ > 0; }
  /// Takes the answers awaited out of `bytes`, which follow those given before, into `found`,
  /// and gives what is left, in order.
  std::string filter(std::string_view bytes, std::vector<CursorPosition>& found);

 private:
  std::size_t awaited_ = 0;
  std::string partial_;
};

}  // namespace tessaline::console
