// Everyday work on UTF-8 text. Bytes that are not UTF-8 pass through and count as one character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

using Words = std::vector<std::string>;

std::string toUpper(std::string_view text);
std::string toLower(std::string_view text);
/// Folds ASCII letters only.
bool equalsIgnoreCase(std::string_view a, std::string_view b);

inline constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isSpace(char c) { return kWhiteSpace.find(c) != std::string_view::npos; }

/// How many times each of two bytes occurs in the text, counted in one pass sixteen bytes at a
/// time: cheap beside any parse of the text.
std::pair<std::size_t, std::size_t> countBytes(std::string_view text, char first, char second);
/// At least one digit and nothing else.
bool allDigits(std::string_view text);

/// The word that agrees with a count: `one` for 1, else `many` ("1 row", "0 rows", "2 are").
constexpr std::string_view plural(long long count, std::string_view one, std::string_view many) {
  return count == 1 ? one : many;
}

inline bool contains(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

/// Whether `word` stands in `text` with no ASCII letter or digit right before or after it.
bool containsWord(std::string_view text, std::string_view word);

/// A view into `text` without the leading and trailing `characters`.
std::string_view trim(std::string_view text, std::string_view characters = kWhiteSpace);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
/// Each control character but line break and tab written out, for text shown in a message: one of
/// ASCII as \x1b (so NUL as \x00, DEL as \x7f), one of U+0080 to U+009F as \u009b. A raw one
/// would reach the terminal as a command to it, and much of the way to the screen reads a message
/// as a C string, which ends at the first raw NUL.
std::string escapeControls(std::string_view text);
/// The bytes of the control character that escapeControls() would write out at `at`: 1 for one
/// of ASCII, 2 for one past it, 0 for none.
std::size_t controlLengthAt(std::string_view text, std::size_t at);

/// Cuts at every separator and keeps empty pieces, so there is always at least one.
Words split(std::string_view text, std::string_view separator);
/// Cuts at runs of white space; no piece is empty.
Words splitWords(std::string_view text);

template <class Texts>
std::string join(const Texts& texts, std::string_view separator) {
  std::string joined;
  std::string_view gap;
  for (const auto& text : texts) {
    joined.append(gap).append(text);
    gap = separator;
  }
  return joined;
}

bool isUtf8(std::string_view text);
/// How many bytes at the start of `text` are valid UTF-8: all of them for valid text, else the
/// offset of the first byte that starts no well-formed character.
std::size_t validUtf8Length(std::string_view text);
/// Removes the first character from a non-empty `text`; a stray byte reads as U+FFFD.
char32_t takeCodePoint(std::string_view& text);
void appendCodePoint(std::string& text, char32_t codePoint);
std::size_t countCodePoints(std::string_view text);
/// A view of at most the first `count` characters.
std::string_view firstCodePoints(std::string_view text, std::size_t count);

/// Where a byte of a text lies, both counted from 1, for a message that points at it. Each of
/// "\n", "\r\n" and a lone "\r" ends a line; the column counts characters, not bytes.
struct TextPlace {
  std::size_t line;
  std::size_t column;
};
TextPlace placeOf(std::string_view text, std::size_t offset);

/// Outside text as a message shows it: at most 40 characters, and "..." after a cut, so that a
/// hostile reply stays short.
std::string shownText(std::string_view text);

/// The terminal columns that the text takes.
std::size_t displayWidth(std::string_view text);
/// Fills with blanks up to a display width: padLeft() puts them before the text, padRight() after.
std::string padLeft(std::string_view text, std::size_t width);
std::string padRight(std::string_view text, std::size_t width);

}  // namespace base
