/*
 * Splits command lines into words, quotes text so that it splits back into one word, and matches
 * names against glob patterns. shellSplit() and unquoted() walk a line by the same quoting rules,
 * and the quoting functions rely on them too, so a change to one must be carried to the others.
 * Glob matching first compiles the pattern into tokens and decodes both sides into code points, so
 * that "?" takes a character and not a byte.
 */
#include "base/shell.h"

#include <optional>
#include <vector>

namespace base {

namespace {

// Only these separate words; a form feed is an ordinary character of a word.
constexpr std::string_view kSeparators = " \t\r\n";

bool separates(char c) { return kSeparators.find(c) != std::string_view::npos; }

}  // namespace

// Pieces that touch join into one word: a"b c"'d' gives "ab cd".
Words shellSplit(std::string_view line) {
  Words words;
  std::string word;
  // A quoted piece makes a word even when it is empty, so track that one is under way.
  bool inWord = false;
  std::size_t at = 0;
  // Runs of separators add no empty words, since `inWord` is false after the first one.
  const auto finishWord = [&] {
    if (inWord) words.push_back(std::move(word));
    // A moved-from string has unspecified contents, so it is cleared before the next word.
    word.clear();
    inWord = false;
  };
  while (at < line.size()) {
    const char c = line[at++];
    if (separates(c)) {
      finishWord();
    } else if (c == '\\') {
      if (at == line.size()) throw SplitError("Nothing to escape after the final backslash");
      word.push_back(line[at++]);
      inWord = true;
    } else if (c == '\'') {
      // Nothing is an escape between single quotes, so the next one closes the piece.
      const auto close = line.find('\'', at);
      if (close == std::string_view::npos) throw SplitError("Unclosed single quote");
      word.append(line.substr(at, close - at));
      at = close + 1;
      inWord = true;
    } else if (c == '"') {
      inWord = true;
      while (true) {
        if (at == line.size()) throw SplitError("Unclosed double quote");
        const char inside = line[at++];
        if (inside == '"') break;
        // Between double quotes a backslash escapes just a double quote or another backslash;
        // before any other character it stays in the word.
        if (inside == '\\' && at < line.size() && (line[at] == '"' || line[at] == '\\')) {
          word.push_back(line[at++]);
        } else {
          word.push_back(inside);
        }
      }
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  finishWord();
  return words;
}

// Gives one flag per byte, true where the byte stands outside quotes and is not escaped. Quote
// marks and escaping backslashes are false themselves: a"*"* gives true, false, false, false,
// true. Unlike shellSplit(), it accepts an unclosed quote or a final backslash.
std::vector<bool> unquoted(std::string_view line) {
  std::vector<bool> plain(line.size(), false);
  char quote = 0;
  for (std::size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (quote == '"') {
      if (c == '\\' && at + 1 < line.size() && (line[at + 1] == '"' || line[at + 1] == '\\')) {
        ++at;
      } else if (c == '"') {
        quote = 0;
      }
    } else if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\') {
      ++at;
    } else {
      plain[at] = true;
    }
  }
  return plain;
}

std::string doubleQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string shellQuote(std::string_view text) {
  // Empty text needs quotes, or it would vanish when split. The listed characters are the ones
  // shellSplit() treats specially.
  const bool plain = !text.empty() && text.find_first_of(" \t\r\n'\"\\") == std::string_view::npos;
  return plain ? std::string(text) : doubleQuoted(text);
}

// Looks for the characters alone: "a[b" counts as a glob although its unclosed "[" matches
// literally.
bool isGlob(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

namespace {

// One step of a compiled pattern: a literal character, "?", "*" or a bracket set.
struct GlobToken {
  enum class Kind { literal, any, star, set } kind;
  char32_t literal = 0;
  bool negated = false;
  // Inclusive bounds; a single member is a range with equal ends.
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool accepts(char32_t c) const {
    switch (kind) {
      case Kind::literal:
        return c == literal;
      case Kind::any:
        return true;
      case Kind::set: {
        bool inside = false;
        for (const auto& [low, high] : ranges) inside = inside || (low <= c && c <= high);
        return inside != negated;
      }
      // globMatch() handles a star before it asks accepts(), as a star may take any number of
      // characters.
      case Kind::star:
        break;
    }
    return false;
  }
};

std::vector<char32_t> codePoints(std::string_view text) {
  std::vector<char32_t> points;
  // The byte count is an upper bound for the code points.
  points.reserve(text.size());
  while (!text.empty()) points.push_back(takeCodePoint(text));
  return points;
}

// Reads "[...]" that starts at `at`; nothing when it is not closed, so "[" stays a literal.
std::optional<GlobToken> readSet(const std::vector<char32_t>& pattern, std::size_t& at) {
  std::size_t i = at + 1;
  GlobToken set{GlobToken::Kind::set};
  if (i < pattern.size() && pattern[i] == U'!') {
    set.negated = true;
    ++i;
  }
  // A "]" right after the opening is a member, not the end.
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != U']')) {
    first = false;
    const char32_t low = pattern[i];
    // A "-" makes a range only with a member after it, so "[a-]" holds "a" and "-".
    if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
      set.ranges.emplace_back(low, pattern[i + 2]);
      i += 3;
    } else {
      set.ranges.emplace_back(low, low);
      ++i;
    }
  }
  // `at` is still unchanged here, so the caller can take the "[" literally and read on behind it.
  // "[!]" ends up here, because its "]" counts as a member.
  if (i >= pattern.size()) return std::nullopt;
  at = i + 1;
  return set;
}

std::vector<GlobToken> compileGlob(std::string_view text) {
  const std::vector<char32_t> pattern = codePoints(text);
  std::vector<GlobToken> tokens;
  std::size_t at = 0;
  while (at < pattern.size()) {
    const char32_t c = pattern[at];
    if (c == U'*') {
      // Adjacent stars match the same as one, so they collapse.
      if (tokens.empty() || tokens.back().kind != GlobToken::Kind::star) {
        tokens.push_back({GlobToken::Kind::star});
      }
      ++at;
    } else if (c == U'?') {
      tokens.push_back({GlobToken::Kind::any});
      ++at;
    } else if (c == U'[') {
      if (auto set = readSet(pattern, at)) {
        tokens.push_back(std::move(*set));
      } else {
        tokens.push_back({GlobToken::Kind::literal, c});
        ++at;
      }
    } else {
      tokens.push_back({GlobToken::Kind::literal, c});
      ++at;
    }
  }
  return tokens;
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view name) {
  const std::vector<GlobToken> tokens = compileGlob(pattern);
  const std::vector<char32_t> text = codePoints(name);
  // Every token but "*" takes exactly one character, so going back to the latest "*" is enough:
  // the match takes time in proportion to the product of the lengths at worst, never more.
  std::size_t t = 0;
  std::size_t n = 0;
  std::optional<std::size_t> starToken;
  std::size_t starText = 0;
  while (n < text.size()) {
    if (t < tokens.size() && tokens[t].kind == GlobToken::Kind::star) {
      starToken = t++;
      starText = n;
    } else if (t < tokens.size() && tokens[t].accepts(text[n])) {
      ++t;
      ++n;
    } else if (starToken) {
      // Let the latest star take one more character and retry what follows it. With "a*bc" on
      // "abbc", the star first takes nothing and "c" fails on the second "b"; then it takes the
      // first "b" and the rest matches.
      t = *starToken + 1;
      n = ++starText;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == GlobToken::Kind::star) ++t;
  // The name is used up, so any token left besides trailing stars has nothing to match.
  return t == tokens.size();
}

}  // namespace base
