// Turns one typed pattern into the texts it stands for: a numeric range "5..10", and brace groups
// "a{1..2}b{x,y}" whose alternatives combine. Bad input throws ExpandError; nothing is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/text.h"
#include "halvo/prelude.h"

namespace halvo {

struct ExpandError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

/// The texts of one part: the integers of a range, from the first end to the second, both
/// included, as decimal texts; or the part itself. They are made one at a time as they are read,
/// so a long range costs nothing until then. Holds no reference to the part.
class NumericExpansion {
 public:
  class iterator {
   public:
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    std::string operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    friend NumericExpansion;
    explicit iterator(const NumericExpansion* parts) : parts_(parts), current_(parts->first_) {}

    const NumericExpansion* parts_ = nullptr;
    std::int64_t current_ = 0;
    bool done_ = false;
  };

  /// The part itself, as its only text.
  explicit NumericExpansion(std::string literal) : literal_(std::move(literal)) {}
  /// The integers from `first` to `last`, counting down when `first` is greater.
  NumericExpansion(std::int64_t first, std::int64_t last)
      : isRange_(true), first_(first), last_(last) {}

  iterator begin() const { return iterator(this); }
  std::default_sentinel_t end() const { return {}; }
  /// How many texts there are; a range beyond 64 bits saturates.
  std::uint64_t size() const;

 private:
  std::string literal_;
  bool isRange_ = false;
  std::int64_t first_ = 0;
  std::int64_t last_ = 0;
};

/// What one part stands for: the range "A..B", or the part itself when it holds no "..". Each end
/// may have white space around it, a sign, and "_" between digits. Throws ExpandError unless
/// there are exactly two integers of 64 bits around one "..".
NumericExpansion expand_string_numeric(std::string_view part);

/// The most texts that a brace expansion gives before it refuses: typed patterns stay small.
inline constexpr std::size_t kExpansionLimit = 100'000;

/// Every text that `s` stands for. A group "{...}" that holds no other brace is split at ",",
/// and each item is expanded as a range; literal text, nested and unbalanced braces stay as they
/// are. Combinations vary the last group fastest. Throws ExpandError for a bad range, or when the
/// expansion would exceed `limit` texts.
Words expand_string_curly_braces(std::string_view s, std::size_t limit = kExpansionLimit);

}  // namespace halvo
