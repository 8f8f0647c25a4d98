// The trader's own aliases, kept in ~/.tessaline/aliases.json as one JSON object of name to
// command text, in the order they are listed.
#pragma once

#include <string>
#include <string_view>

#include "base/files.h"
#include "base/ordered_map.h"
#include "base/text.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::utilities {

using AliasMap = OrderedMap<std::string, std::string>;

/// What a load found. `lossy` when the file holds something that a save would not write back:
/// it could not be read, was no JSON object, or had members that are not text.
struct LoadedAliases {
  AliasMap aliases;
  bool lossy = false;
};

/// ~/.tessaline/aliases.json under the home directory of now.
Path aliasesFile();

/// Missing: no aliases. Unreadable or malformed (text that is not UTF-8 included): no aliases,
/// logged as a warning.
LoadedAliases loadAliases(const Path& file);

/// Makes the directory and replaces the file whole, so that a crash leaves the old file or the
/// new one. When `keepOld`, the old file is first moved to aliases.json.bak, so that what a
/// load could not use is never lost.
void saveAliases(const Path& file, const AliasMap& aliases, bool keepOld);

/// "{}" when empty, else one member a line, indented by two; no line break at the end.
std::string formatAliases(const AliasMap& aliases);

/// Whether the file, read now, names `name` among the members of its object, whatever their
/// values; false for any file it cannot use.
bool fileNamesAlias(const Path& file, std::string_view name);

/// Whether `name` is a built-in alias, or a member of the alias file as it is now: for the
/// console's dispatcher.
bool is_alias(std::string_view name);

/// Replaces $1..$9 by the typed words, when there are that many, and $@ by all of them joined
/// by blanks. One pass: what is inserted is not scanned again, and words are not quoted.
std::string substituteArguments(std::string_view text, const Words& args);

/// The aliases that come with the console, in their listing order.
const AliasMap& builtinAliases();

}  // namespace tessaline::cmds::utilities
