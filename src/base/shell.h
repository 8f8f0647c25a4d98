// The shell-like forms of a typed line: words, quoting and glob patterns.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace base {

struct SplitError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

/// Splits at white space outside quotes. Single quotes are literal; inside double quotes a
/// backslash escapes only `"` and itself; outside it escapes anything. Nothing is expanded.
/// Throws SplitError for an unclosed quote or a final backslash.
Words shellSplit(std::string_view line);

/// For each character of `line`, whether shellSplit() reads it as itself outside quotes: false
/// for a quote mark and what it encloses, and for a backslash outside quotes and what it
/// escapes. Never throws: an unclosed quote runs to the end.
std::vector<bool> unquoted(std::string_view line);

/// The text in double quotes, escaped so that shellSplit() gives it back as one word.
std::string doubleQuoted(std::string_view text);

/// The text as it is when that reads back as one word, else doubleQuoted().
std::string shellQuote(std::string_view text);

/// Whether the text holds `*`, `?` or `[`.
bool isGlob(std::string_view text);

/// Matches the whole name against `*`, `?`, `[a-z]` and `[!a-z]`. Case counts; a backslash and an
/// unclosed `[` are ordinary characters.
bool globMatch(std::string_view pattern, std::string_view name);

}  // namespace base
