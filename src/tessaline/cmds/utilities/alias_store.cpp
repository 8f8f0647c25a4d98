/*
 * Reads the alias file into an ordered map and writes such a map back. Loading and looking up a
 * name both go through parsedFile(), which throws, and each turns a failure into an answer without
 * aliases. A load also marks what it had to leave out, and callers pass that mark to saveAliases()
 * as `keepOld`, so that a rewrite does not destroy it. No file content is kept between calls; only
 * the built-ins stay in memory.
 */
#include "tessaline/cmds/utilities/alias_store.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "base/value.h"
#include "tessaline/trader_files.h"

namespace tessaline::cmds::utilities {

namespace {

// Only what JSON requires is escaped, so that names and texts in any script stay readable.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

/// The parsed file; throws for a file that cannot be read or parsed.
Value parsedFile(const Path& file) {
  const std::string text = readFile(file, kLargestTraderFile);
  // Tested before parsing, so that names and texts taken from the file are valid UTF-8 and can be
  // written back unescaped.
  if (!isUtf8(text)) throw JsonError("not UTF-8 text");
  return parseJson(text);
}

}  // namespace

const AliasMap& builtinAliases() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const AliasMap builtins{{"buy-spx", "fast spx c :1 0 :2*"},
                                 {"sell-spx", "evict SPXW* -1 0"},
                                 {"evict", "evict * -1 0"},
                                 {"clear-quotes", "wldrop blahblah SPXW*"}};
  return builtins;
}

bool is_alias(std::string_view name) {
  // The built-ins come first, which spares reading the file for their names.
  return builtinAliases().contains(name) || fileNamesAlias(aliasesFile(), name);
}

Path aliasesFile() { return homeDirectory() / ".tessaline" / "aliases.json"; }

LoadedAliases loadAliases(const Path& file) {
  LoadedAliases loaded;
  std::error_code missing;
  // With the error code, a failing check does not throw and counts as a missing file, which is not
  // lossy.
  if (!std::filesystem::exists(file, missing)) return loaded;
  Value parsed;
  try {
    parsed = parsedFile(file);
  } catch (const std::exception& error) {
    log::warning("Failed to load aliases.json: {}", error.what());
    // The map is empty but the file is not, so the next save must set the old file aside.
    loaded.lossy = true;
    return loaded;
  }
  const Record* members = parsed.getIf<Record>();
  if (members == nullptr) {
    loaded.lossy = true;
    return loaded;
  }
  for (const auto& [name, value] : *members) {
    if (const std::string* text = value.getIf<std::string>()) {
      loaded.aliases.set(name, *text);
    } else {
      // Only this member is dropped; the text members around it still load.
      loaded.lossy = true;
    }
  }
  return loaded;
}

std::string formatAliases(const AliasMap& aliases) {
  if (aliases.empty()) return "{}";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [name, text] : aliases) {
    // The comma goes before each member but the first, since JSON allows none after the last.
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    appendQuoted(out, name);
    out += ": ";
    appendQuoted(out, text);
  }
  out += "\n}";
  return out;
}

void saveAliases(const Path& file, const AliasMap& aliases, bool keepOld) {
  // The aliases are the trader's own: both files are readable by their owner only, whatever the
  // folder lets others see.
  createPrivateDirectories(file.parent_path());
  // Must come before the write, which would otherwise replace the only copy. The rename takes the
  // place of an earlier backup.
  if (keepOld && std::filesystem::exists(file)) {
    Path backup = file;
    backup += ".bak";
    std::filesystem::rename(file, backup);
    // A renamed file keeps its old permissions, so they are set explicitly.
    std::filesystem::permissions(
        backup, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  writeFileAtomically(file, formatAliases(aliases), Access::ownerOnly);
}

bool fileNamesAlias(const Path& file, std::string_view name) {
  try {
    std::error_code missing;
    if (!std::filesystem::exists(file, missing)) return false;
    const Value parsed = parsedFile(file);
    const Record* members = parsed.getIf<Record>();
    return members != nullptr && members->contains(name);
  } catch (const std::exception&) {
    // Any failure reads as "no such alias", without the warning that loadAliases() logs.
    return false;
  }
}

}  // namespace tessaline::cmds::utilities
