#include "base/text.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Text, MapsCaseOfAnyScriptAndKeepsStrayBytes) {
  struct Case {
    std::string_view text, upper, lower;
  };
  for (const auto& [text, upper, lower] : {
           Case{"Aapl 1.5", "AAPL 1.5", "aapl 1.5"},
           Case{"straße", "STRASSE", "straße"},
           Case{"Émile", "ÉMILE", "émile"},
           Case{"ΟΔΟΣ", "ΟΔΟΣ", "οδος"},
           Case{"a\xff"
                "b\xc3",
                "A\xff"
                "B\xc3",
                "a\xff"
                "b\xc3"},
           Case{"", "", ""},
       }) {
    EXPECT_EQ(toUpper(text), upper) << text;
    EXPECT_EQ(toLower(text), lower) << text;
  }
}

TEST(Text, ComparesIgnoringAsciiCaseOnly) {
  EXPECT_TRUE(equalsIgnoreCase("Spx", "sPX"));
  EXPECT_FALSE(equalsIgnoreCase("spx", "spxw"));
  EXPECT_FALSE(equalsIgnoreCase("é", "É"));
  EXPECT_TRUE(allDigits("0123"));
  EXPECT_FALSE(allDigits(""));
  EXPECT_FALSE(allDigits("12a"));
}

TEST(Text, TrimsSplitsAndReplaces) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim("--x--", "-"), "x");

  EXPECT_EQ(split("a,,b,", ","), (Words{"a", "", "b", ""}));
  EXPECT_EQ(split("", ","), (Words{""}));
  EXPECT_EQ(split("a::b", "::"), (Words{"a", "b"}));
  EXPECT_EQ(split("abc", ""), (Words{"abc"}));
  EXPECT_EQ(splitWords("  buy \t 100\nAAPL  "), (Words{"buy", "100", "AAPL"}));
  EXPECT_EQ(splitWords(" \n "), Words{});

  EXPECT_EQ(replaceAll("a.b.c", ".", "::"), "a::b::c");
  EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(join(Words{"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(join(Words{}, ", "), "");
}

TEST(Text, FindsWholeWordsOnly) {
  EXPECT_TRUE(containsWord("diluted eps (in dollars)", "eps"));
  EXPECT_TRUE(containsWord("eps", "eps"));
  EXPECT_TRUE(containsWord("net income, eps", "eps"));
  EXPECT_FALSE(containsWord("steps taken", "eps"));
  EXPECT_FALSE(containsWord("eps2", "eps"));
  EXPECT_FALSE(containsWord("reps eps1", "eps"));
  EXPECT_FALSE(containsWord("anything", ""));
}

TEST(Text, ReadsOnlyWellFormedUtf8) {
  struct Case {
    std::string_view text;
    bool valid;
  };
  for (const auto& [text, valid] : {
           Case{"", true},
           Case{"abc", true},
           Case{"é€😀", true},
           Case{"\xc0\x80", false},          // overlong NUL
           Case{"\xed\xa0\x80", false},      // surrogate
           Case{"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
           Case{"\xe2\x82", false},          // cut short
           Case{"a\x80", false},
       }) {
    EXPECT_EQ(isUtf8(text), valid) << testing::PrintToString(std::string(text));
  }
  EXPECT_EQ(validUtf8Length("ab\xc3\xa9\xe2\x82"), 4u);
  EXPECT_EQ(validUtf8Length("\xff"), 0u);
  EXPECT_EQ(validUtf8Length("\xc3\xa9"), 2u);
}

// A place counts lines ended by any of the three line ends, and characters within the line.
TEST(Text, PlacesAByteByLineAndColumn) {
  using Place = std::pair<std::size_t, std::size_t>;
  const auto place = [](std::string_view text, std::size_t at) {
    const auto found = placeOf(text, at);
    return Place{found.line, found.column};
  };
  EXPECT_EQ(place("abc", 0), Place(1, 1));
  EXPECT_EQ(place("a\nb\r\nc\rd", 7), Place(4, 1));
  EXPECT_EQ(place("a\r\nb", 1), Place(1, 2));
  EXPECT_EQ(place("x\n\u00e9\u00e9z", 6), Place(2, 3));
  EXPECT_EQ(place("ab", 9), Place(1, 3));
}

// What could drive a terminal or cut a C string is written out; line breaks, tabs and every
// other character, of any script, stay as they are.
TEST(Text, WritesOutControlCharacters) {
  using namespace std::string_literals;
  EXPECT_EQ(escapeControls("a\0b\x1b[31mc\rd\x7f"s), "a\\x00b\\x1b[31mc\\x0dd\\x7f");
  EXPECT_EQ(escapeControls("\u009b2J \u0085|\u00a0\u00e9\n\t\u20ac"),
            "\\u009b2J \\u0085|\u00a0\u00e9\n\t\u20ac");
  // Stray bytes are not characters of any kind and pass as they are.
  EXPECT_EQ(escapeControls("\x9b\xc2"), "\x9b\xc2");
  EXPECT_EQ(escapeControls(escapeControls("\x1b")), "\\x1b");
}

TEST(Text, WalksCodePoints) {
  std::string_view text =
      "é\xff"
      "a";
  EXPECT_EQ(takeCodePoint(text), U'é');
  EXPECT_EQ(takeCodePoint(text), U'\uFFFD');
  EXPECT_EQ(text, "a");

  std::string built;
  for (const char32_t c : {U'$', U'¢', U'€', U'😀'}) appendCodePoint(built, c);
  EXPECT_EQ(built, "$¢€😀");
  std::string bad;
  appendCodePoint(bad, 0xD800);
  appendCodePoint(bad, 0x110000);
  EXPECT_EQ(bad, "\uFFFD\uFFFD");

  EXPECT_EQ(countCodePoints("$¢€😀\xff"), 5u);
  EXPECT_EQ(firstCodePoints("€uro", 2), "€u");
  EXPECT_EQ(firstCodePoints("ab", 5), "ab");
}

TEST(Text, MeasuresTerminalColumns) {
  struct Case {
    std::string_view text;
    std::size_t width;
  };
  for (const auto& [text, width] : {
           Case{"", 0},
           Case{"AAPL", 4},
           Case{"日本株", 6},
           Case{"e\u0301", 1},  // a combining accent takes no column
           Case{"—\u00a0x", 3},
           Case{"a\x1b", 1},
           Case{"a\xff", 2},
       }) {
    EXPECT_EQ(displayWidth(text), width) << text;
  }
  EXPECT_EQ(padLeft("日本", 6), "  日本");
  EXPECT_EQ(padRight("日本", 6), "日本  ");
  EXPECT_EQ(padRight("toolong", 3), "toolong");
  EXPECT_EQ(padLeft("é", 3), "  é");
}

}  // namespace
}  // namespace base
