/*
 * Turns a typed pattern into texts by cutting it into literal stretches and brace groups, reading
 * a group's comma-separated items as ranges or plain text, and joining the choices from left to
 * right. A group's sizes are summed against the limit before its texts are made, so a huge range
 * is refused without being walked. Iterators point back at their NumericExpansion, which must
 * outlive them.
 */
#include "halvo/expand.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/number.h"

namespace halvo {

std::string NumericExpansion::iterator::operator*() const {
  return parts_->isRange_ ? std::to_string(current_) : parts_->literal_;
}

NumericExpansion::iterator& NumericExpansion::iterator::operator++() {
  // Stepping stops at the last end itself, so a range up to the largest integer cannot overflow.
  if (!parts_->isRange_ || current_ == parts_->last_) {
    done_ = true;
  } else {
    current_ += parts_->first_ > parts_->last_ ? -1 : 1;
  }
  return *this;
}

std::uint64_t NumericExpansion::size() const {
  if (!isRange_) return 1;
  const auto low = static_cast<std::uint64_t>(std::min(first_, last_));
  const auto high = static_cast<std::uint64_t>(std::max(first_, last_));
  // For -2..3, low wraps to 2^64 - 2 and high is 3, so the difference wraps back to 5 and the size
  // is 6.
  const std::uint64_t span = high - low;  // Modular arithmetic gives the true distance.
  // The full 64-bit range has a span of 2^64 - 1; adding 1 would wrap its size to 0.
  return span == std::numeric_limits<std::uint64_t>::max() ? span : span + 1;
}

NumericExpansion expand_string_numeric(std::string_view part) {
  if (!contains(part, "..")) return NumericExpansion(std::string(part));
  const Words ends = split(part, "..");
  const auto first = ends.size() == 2 ? parseInteger(ends[0]) : std::nullopt;
  const auto last = ends.size() == 2 ? parseInteger(ends[1]) : std::nullopt;
  if (!first || !last) {
    throw ExpandError(fmt::format("Not a range of two whole numbers: '{}'", part));
  }
  return NumericExpansion(*first, *last);
}

namespace {

// The segments of a pattern, literal text and the insides of brace groups in turn, beginning and
// ending with literal text. A group is a "{" and the next "}" with no brace between.
struct Segments {
  Words literals;
  Words groups;
};

// For "a{1..2}b{x,y}" the literals are "a", "b" and an empty one, always one more than the groups,
// so the caller can read literals[index + 1] after any group.
Segments splitGroups(std::string_view s) {
  Segments segments;
  std::size_t literalStart = 0;
  std::size_t search = 0;
  while (true) {
    const std::size_t open = s.find('{', search);
    if (open == std::string_view::npos) break;
    const std::size_t next = s.find_first_of("{}", open + 1);
    if (next == std::string_view::npos) break;
    // In "{a{b}c" the search moves on to offset 2 while literalStart stays 0, giving the literal
    // "{a", the group "b" and the literal "c".
    if (s[next] == '{') {
      search = next;  // This "{" is literal; the group may start at the next one.
      continue;
    }
    segments.literals.emplace_back(s.substr(literalStart, open - literalStart));
    segments.groups.emplace_back(s.substr(open + 1, next - open - 1));
    literalStart = search = next + 1;
  }
  segments.literals.emplace_back(s.substr(literalStart));
  return segments;
}

[[noreturn]] void refuseBeyond(std::size_t limit) {
  throw ExpandError(fmt::format("The pattern stands for more than {} texts", limit));
}

Words alternatives(std::string_view group, std::size_t limit) {
  std::vector<NumericExpansion> items;
  std::uint64_t count = 0;
  for (const std::string& item : split(group, ",")) {
    items.push_back(expand_string_numeric(item));
    const std::uint64_t size = items.back().size();
    // count never passes limit, so this subtraction cannot wrap, whereas count + size could when a
    // range's size is saturated.
    if (size > limit - count) refuseBeyond(limit);
    count += size;
  }
  Words texts;
  texts.reserve(count);
  for (const NumericExpansion& item : items) {
    for (std::string text : item) texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace

Words expand_string_curly_braces(std::string_view s, std::size_t limit) {
  const Segments segments = splitGroups(s);
  std::vector<Words> choices;
  std::size_t total = 1;
  for (const std::string& group : segments.groups) {
    choices.push_back(alternatives(group, limit));
    // Dividing keeps the product from overflowing: with a limit of 100, a total of 4 and 30 new
    // choices, 100 / 30 is 3, so the group is refused.
    if (total > limit / choices.back().size()) refuseBeyond(limit);
    total *= choices.back().size();
  }

  Words texts{segments.literals.front()};
  for (std::size_t index = 0; index < choices.size(); ++index) {
    Words longer;
    longer.reserve(texts.size() * choices[index].size());
    // Earlier texts drive the outer loop, which makes the last group vary fastest: "a1b", "a2b"
    // become "a1bx", "a1by", "a2bx", "a2by".
    for (const std::string& start : texts) {
      for (const std::string& choice : choices[index]) {
        longer.push_back(start + choice + segments.literals[index + 1]);
      }
    }
    texts = std::move(longer);
  }
  return texts;
}

}  // namespace halvo
