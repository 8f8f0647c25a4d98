#include "base/shell.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ShellSplit, FollowsShellQuoting) {
  struct Case {
    std::string_view line;
    Words words;
  };
  for (const auto& [line, words] : {
           Case{"", {}},
           Case{" \t\r\n ", {}},
           Case{"a 'b c' d", {"a", "b c", "d"}},
           Case{R"(a "b c" d)", {"a", "b c", "d"}},
           Case{"say '' x", {"say", "", "x"}},
           Case{R"("")", {""}},
           Case{R"(a\ b)", {"a b"}},
           Case{"a#b # c", {"a#b", "#", "c"}},
           Case{"ab'cd ef'gh", {"abcd efgh"}},
           Case{R"(ab"cd ef"gh)", {"abcd efgh"}},
           Case{R"('a\b')", {R"(a\b)"}},
           Case{R"("a\"b\\c\d")", {R"(a"b\c\d)"}},
           Case{R"(\'x\" \\)", {R"('x")", R"(\)"}},
           Case{"*?$~ AAPL*", {"*?$~", "AAPL*"}},
           Case{"a\fb", {"a\fb"}},
           Case{R"(add "bto 1 AAPL sto 2 MSFT")", {"add", "bto 1 AAPL sto 2 MSFT"}},
       }) {
    EXPECT_EQ(shellSplit(line), words) << line;
  }
}

TEST(ShellSplit, RefusesUnclosedQuotesAndFinalBackslash) {
  struct Case {
    std::string_view line, complaint;
  };
  for (const auto& [line, complaint] : {
           Case{"'abc", "Unclosed single quote"},
           Case{R"(a "b c)", "Unclosed double quote"},
           Case{R"("a\")", "Unclosed double quote"},
           Case{R"(abc\)", "final backslash"},
       }) {
    try {
      shellSplit(line);
      ADD_FAILURE() << "no error for " << line;
    } catch (const SplitError& failure) {
      EXPECT_TRUE(contains(failure.what(), complaint)) << failure.what();
    }
  }
}

// Marks under each character: "x" where it stands as itself outside quotes.
TEST(ShellSplit, TellsWhatStandsOutsideQuotes) {
  struct Case {
    std::string_view line, marks;
  };
  for (const auto& [line, marks] : {
           Case{R"(a;"b;\";c";d)", "xx........xx"},
           Case{R"('a\';b)", "....xx"},
           Case{R"(a\;b\)", "x..x."},
           Case{R"(x "open)", "xx....."},
       }) {
    std::string got;
    for (const bool plain : unquoted(line)) got += plain ? 'x' : '.';
    EXPECT_EQ(got, marks) << line;
  }
}

TEST(ShellQuote, ReadsBackAsOneWord) {
  EXPECT_EQ(shellQuote("AAPL"), "AAPL");
  EXPECT_EQ(shellQuote("a b"), R"("a b")");
  EXPECT_EQ(shellQuote(""), R"("")");
  EXPECT_EQ(doubleQuoted(R"(say "hi" \o/)"), R"("say \"hi\" \\o/")");
  for (const std::string_view text : {"", "plain", "two words", "it's", R"(a"b)", R"(back\slash)",
                                      R"(\)", "tab\tnew\nline", "'", R"(\"')"}) {
    EXPECT_EQ(shellSplit(shellQuote(text)), Words{std::string(text)}) << text;
    EXPECT_EQ(shellSplit(doubleQuoted(text)), Words{std::string(text)}) << text;
  }
}

TEST(Glob, MatchesWholeNamesCaseSensitively) {
  struct Case {
    std::string_view pattern, name;
    bool matches;
  };
  for (const auto& [pattern, name, matches] : {
           Case{"AAPL*", "AAPL250117C00232500", true},
           Case{"AAPL*", "aapl", false},
           Case{"*", "", true},
           Case{"?", "", false},
           Case{"SP?", "SPX", true},
           Case{"SP?", "SPXW", false},
           Case{"*W", "SPXW", true},
           Case{"*X*W", "SPXW", true},
           Case{"[A-C]*", "BRK", true},
           Case{"[A-C]*", "DIS", false},
           Case{"[!A-C]*", "DIS", true},
           Case{"[!A-C]*", "BRK", false},
           Case{"[]]", "]", true},
           Case{"[!]]", "a", true},
           Case{"[a-]", "-", true},
           Case{"[AB", "[AB", true},  // unclosed: an ordinary character
           Case{"[AB", "A", false},
           Case{R"(a\*)", R"(a\b)", true},  // a backslash escapes nothing
           Case{R"(a\*)", "a*", false},
           Case{"?€", "x€", true},  // one character, not one byte
           Case{"/ES*", "/ESZ5", true},
           Case{"a*a*a*a*a*a*a*b",
                std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), false},
       }) {
    EXPECT_EQ(globMatch(pattern, name), matches) << pattern << " ~ " << name;
  }
  EXPECT_TRUE(isGlob("spx*"));
  EXPECT_TRUE(isGlob("[ab]"));
  EXPECT_TRUE(isGlob("a?"));
  EXPECT_FALSE(isGlob("AAPL"));
}

}  // namespace
}  // namespace base
