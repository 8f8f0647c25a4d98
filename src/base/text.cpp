/*
 * Works on UTF-8 text through one strict decoder, decode(), which moves at least one byte forward
 * whatever it meets, so the loops built on it end on malformed input too. Case mapping,
 * validation, counting, cutting and column widths rest on it, while searching, splitting, trimming
 * and replacing compare plain bytes. The functions that return a string_view point into the
 * caller's text, which must outlive the result. No state is kept between calls.
 */
#include "base/text.h"

#include <fmt/format.h>
#include <unicase.h>
#include <uniwidth.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace base {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// When `valid` is false, `length` is 1 and `codePoint` is U+FFFD, so a caller may step by `length`
// without looking at `valid`.
struct Decoded {
  char32_t codePoint;
  std::size_t length;
  bool valid;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. A byte that starts no
// well-formed sequence is one character on its own.
Decoded decode(std::string_view text) {
  // The text must not be empty: the lead byte is read without a check.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t codePoint = 0;
  // The smallest code point that needs this many bytes. E0 80 80 decodes to 0, which is below
  // 0x800, and is refused as overlong.
  char32_t lowest = 0;
  // C0 and C1 could start only overlong forms, and a lead above F4 only values past U+10FFFF, so
  // neither has a branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    lowest = 0x10000;
  } else {
    return {kReplacement, 1, false};
  }
  if (text.size() < length) return {kReplacement, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {kReplacement, 1, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  if (codePoint < lowest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return {kReplacement, 1, false};
  }
  return {codePoint, length, true};
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

using CaseMapping = std::uint8_t* (*)(const std::uint8_t*, std::size_t, const char*, uninorm_t,
                                      std::uint8_t*, std::size_t*);

// Maps the well-formed stretches through libunistring and copies stray bytes as they are.
std::string mapCase(std::string_view text, CaseMapping mapping, char (*asciiMapping)(char)) {
  // Plain ASCII needs no library call, and its length stays the same.
  if (isAscii(text)) {
    std::string mapped(text);
    std::transform(mapped.begin(), mapped.end(), mapped.begin(), asciiMapping);
    return mapped;
  }
  std::string mapped;
  mapped.reserve(text.size());
  // A stretch is mapped as a whole, not character by character, since a mapping can depend on the
  // neighbouring letters and can turn one character into two, as ß into SS. The library allocates
  // the result with malloc(), hence std::free.
  const auto mapStretch = [&](std::string_view stretch) {
    if (stretch.empty()) return;
    std::size_t length = 0;
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> result(
        mapping(reinterpret_cast<const std::uint8_t*>(stretch.data()), stretch.size(), "", nullptr,
                nullptr, &length),
        &std::free);
    if (!result) throw std::bad_alloc();
    mapped.append(reinterpret_cast<const char*>(result.get()), length);
  };
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const Decoded decoded = decode(text.substr(at));
    if (decoded.valid) {
      at += decoded.length;
      continue;
    }
    mapStretch(text.substr(start, at - start));
    mapped.push_back(text[at]);
    // The next stretch starts after the stray byte, which has already been copied.
    start = ++at;
  }
  mapStretch(text.substr(start));
  return mapped;
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string toUpper(std::string_view text) { return mapCase(text, &u8_toupper, &asciiUpper); }

std::string toLower(std::string_view text) { return mapCase(text, &u8_tolower, &asciiLower); }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

std::string_view trim(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  // Nothing but `characters`: the result is the empty view at the end of the text, still a view
  // into it.
  if (first == std::string_view::npos) return text.substr(text.size());
  const auto last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` is found at every position and would never move `start` on, so the loop below
  // would not end.
  if (from.empty()) return std::string(text);
  std::string replaced;
  replaced.reserve(text.size());
  std::size_t start = 0;
  for (auto found = text.find(from); found != std::string_view::npos;
       found = text.find(from, start)) {
    replaced.append(text.substr(start, found - start)).append(to);
    // The search goes on behind the match in the source, so inserted text is never searched:
    // replacing "a" by "aa" in "aa" gives "aaaa".
    start = found + from.size();
  }
  replaced.append(text.substr(start));
  return replaced;
}

std::size_t controlLengthAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if ((byte(at) < 0x20 && byte(at) != '\n' && byte(at) != '\t') || byte(at) == 0x7f) return 1;
  // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the second byte equals the code point.
  if (byte(at) == 0xc2 && at + 1 < text.size() && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9f)
    return 2;
  return 0;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto length = controlLengthAt(text, at);
    const auto last = static_cast<unsigned char>(text[at + (length == 2 ? 1 : 0)]);
    if (length == 0) {
      out += text[at];
    } else {
      out += length == 1 ? fmt::format("\\x{:02x}", last) : fmt::format("\\u{:04x}", last);
      // The loop's own ++at steps over the last byte of the character.
      at += length - 1;
    }
  }
  return out;
}

Words split(std::string_view text, std::string_view separator) {
  // As in replaceAll(), an empty separator would keep the loop from advancing; the text comes back
  // as one piece.
  if (separator.empty()) return {std::string(text)};
  Words pieces;
  std::size_t start = 0;
  for (auto found = text.find(separator); found != std::string_view::npos;
       found = text.find(separator, start)) {
    pieces.emplace_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

Words splitWords(std::string_view text) {
  Words words;
  std::size_t at = 0;
  while (true) {
    const auto start = text.find_first_not_of(kWhiteSpace, at);
    if (start == std::string_view::npos) break;
    // find_first_of() gives npos when the last word runs to the end; min() turns that into the
    // text's size, from which the next search finds nothing.
    const auto end = std::min(text.find_first_of(kWhiteSpace, start), text.size());
    words.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

bool isUtf8(std::string_view text) { return validUtf8Length(text) == text.size(); }

std::size_t validUtf8Length(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const Decoded decoded = decode(text.substr(at));
    if (!decoded.valid) break;
    at += decoded.length;
  }
  return at;
}

TextPlace placeOf(std::string_view text, std::size_t offset) {
  // An offset past the end means the end, which is where a message about a missing closing mark
  // would point.
  offset = std::min(offset, text.size());
  TextPlace place{1, 1};
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    const bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (text[i] == '\n' || (text[i] == '\r' && !crlf)) {
      ++place.line;
      lineStart = i + 1;
    }
  }
  // An offset inside a character cuts it, and each byte before the cut then counts as a character
  // of its own.
  place.column = countCodePoints(text.substr(lineStart, offset - lineStart)) + 1;
  return place;
}

char32_t takeCodePoint(std::string_view& text) {
  const Decoded decoded = decode(text);
  text.remove_prefix(decoded.length);
  return decoded.codePoint;
}

void appendCodePoint(std::string& text, char32_t codePoint) {
  // Surrogates and values past U+10FFFF have no well-formed encoding, so what is appended is
  // always valid UTF-8.
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    codePoint = kReplacement;
  }
  const auto put = [&](char32_t bits) { text.push_back(static_cast<char>(bits)); };
  if (codePoint < 0x80) {
    put(codePoint);
  } else if (codePoint < 0x800) {
    // The high bits go into the lead byte and six into each one after it: U+00E9 becomes C3 A9.
    put(0xC0 | (codePoint >> 6));
    put(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    put(0xE0 | (codePoint >> 12));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  } else {
    put(0xF0 | (codePoint >> 18));
    put(0x80 | ((codePoint >> 12) & 0x3F));
    put(0x80 | ((codePoint >> 6) & 0x3F));
    put(0x80 | (codePoint & 0x3F));
  }
}

std::size_t countCodePoints(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decode(text).length);
    ++count;
  }
  return count;
}

std::string_view firstCodePoints(std::string_view text, std::size_t count) {
  std::size_t length = 0;
  // Whole characters are added up, so the cut never falls inside one; a text with fewer than
  // `count` comes back entire.
  for (; count > 0 && length < text.size(); --count) length += decode(text.substr(length)).length;
  return text.substr(0, length);
}

std::string shownText(std::string_view text) {
  constexpr std::size_t kLongest = 40;
  const auto kept = firstCodePoints(text, kLongest);
  // Comparing byte sizes shows whether anything was cut: exactly 40 characters stay as they are,
  // 41 become 40 and the dots.
  return kept.size() < text.size() ? std::string(kept) + "..." : std::string(kept);
}

std::size_t displayWidth(std::string_view text) {
  std::size_t width = 0;
  while (!text.empty()) {
    const Decoded decoded = decode(text);
    text.remove_prefix(decoded.length);
    if (!decoded.valid) {
      ++width;
      continue;
    }
    // Control characters take no column of their own.
    const int columns = uc_width(decoded.codePoint, "UTF-8");
    // uc_width() gives -1 for a control character, which must not reach the unsigned sum. A wide
    // character, such as a Chinese one, adds 2.
    if (columns > 0) width += static_cast<std::size_t>(columns);
  }
  return width;
}

std::string padLeft(std::string_view text, std::size_t width) {
  const std::size_t taken = displayWidth(text);
  // A text that is already wide enough is not cut, and the test keeps the unsigned subtraction
  // from wrapping. "日本" takes 4 columns, so a width of 5 adds one blank.
  std::string padded(taken < width ? width - taken : 0, ' ');
  padded.append(text);
  return padded;
}

std::string padRight(std::string_view text, std::size_t width) {
  const std::size_t taken = displayWidth(text);
  std::string padded(text);
  padded.append(taken < width ? width - taken : 0, ' ');
  return padded;
}

bool containsWord(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  const auto isWordCharacter = [](char c) { return isLetter(c) || isDigit(c); };
  // Moves on by one byte, not by the word's length, so that overlapping places are tried: in
  // "xa-a-a" the word "a-a" fails at 1, after the x, but stands at 3.
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const auto end = at + word.size();
    const bool before = at == 0 || !isWordCharacter(text[at - 1]);
    const bool after = end == text.size() || !isWordCharacter(text[end]);
    if (before && after) return true;
  }
  return false;
}

std::pair<std::size_t, std::size_t> countBytes(std::string_view text, char first, char second) {
  // Each lane counts to at most 255 before the lanes are added up.
  using Lanes = std::uint8_t __attribute__((vector_size(16)));
  constexpr std::size_t kWidth = sizeof(Lanes);
  std::pair<std::size_t, std::size_t> counts;
  const char* at = text.data();
  const char* const end = at + text.size();
  // Adding a single value to a vector adds it to each lane, so all sixteen hold the byte sought.
  const Lanes firsts = Lanes{} + static_cast<std::uint8_t>(first);
  const Lanes seconds = Lanes{} + static_cast<std::uint8_t>(second);
  while (static_cast<std::size_t>(end - at) >= kWidth) {
    Lanes ofFirst{};
    Lanes ofSecond{};
    // A lane grows by at most one a round, and a 256th could wrap it to 0. For 5000 bytes the
    // outer loop runs 255 rounds, then 57, and leaves 8 bytes to the last loop.
    const auto rounds = std::min<std::size_t>(static_cast<std::size_t>(end - at) / kWidth, 255);
    for (std::size_t round = 0; round < rounds; ++round, at += kWidth) {
      Lanes bytes;
      // The text may start at any address; memcpy() reads it without needing alignment.
      std::memcpy(&bytes, at, kWidth);
      // A match compares as all ones: minus one.
      ofFirst -= reinterpret_cast<Lanes>(bytes == firsts);
      ofSecond -= reinterpret_cast<Lanes>(bytes == seconds);
    }
    for (std::size_t lane = 0; lane < kWidth; ++lane) {
      counts.first += ofFirst[lane];
      counts.second += ofSecond[lane];
    }
  }
  // The fewer than sixteen bytes that are left are counted one by one.
  for (; at < end; ++at) {
    counts.first += *at == first;
    counts.second += *at == second;
  }
  return counts;
}

}  // namespace base
