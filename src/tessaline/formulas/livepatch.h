// The trader's own formulas: Lua files in a directory, each run in an environment of its own,
// whose public functions are registered beside the presets as STEM.NAME. A formula function gets
// the bars as an array of tables {timestamp, open, high, low, close}, oldest first, and returns
// a number, nil or a table; the result becomes a record with "value" first. Whatever a file's
// Lua code does, it is stopped within bounds of instructions, time and memory, and a result that
// cannot be sent (one that holds itself, is nested deep or is huge) is an error, never a crash.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "tessaline/formulas/registry.h"

namespace tessaline::formulas {

struct LuaRuntime;

class FormulaLivePatcher {
 public:
  /// Without a directory: ~/.tessaline/formulas. A given one is taken literally, "~" included.
  explicit FormulaLivePatcher(std::optional<Path> formulasDir = std::nullopt);
  ~FormulaLivePatcher();
  FormulaLivePatcher(const FormulaLivePatcher&) = delete;
  FormulaLivePatcher& operator=(const FormulaLivePatcher&) = delete;

  static Path defaultDirectory();

  /// Creates the directory, runs every "*.lua" file in it whose name does not begin with "_", in
  /// name order, and registers each public callable of each file. A file that cannot be read
  /// (one over 4 MiB included), fails to load or raises is passed over and spoils no other. Gives
  /// the number of formulas registered.
  int scanAndRegister(FormulaRegistry& registry);
  /// Removes every formula that is not a preset; gives how many went.
  static int unregisterNonPreset(FormulaRegistry& registry);
  /// Removes the custom formulas, forgets the files run so far and scans the default directory
  /// anew, whatever directory this loader was made with.
  int reloadCustomFormulas(FormulaRegistry& registry);
  /// The registered names that are not presets, in registration order.
  static std::vector<std::string> listCustomFormulas(const FormulaRegistry& registry);

  /// The module names ("tessaline_custom_" + stem) of the files that ran to their end.
  const std::set<std::string>& loadedModules() const { return loadedModules_; }
  /// The files that the last scan passed over, by name, with what kept each from running.
  const std::vector<std::pair<std::string, std::string>>& skippedFiles() const {
    return skippedFiles_;
  }

  Path formulasDir;

 private:
  std::shared_ptr<LuaRuntime> runtime_;
  std::set<std::string> loadedModules_;
  std::vector<std::pair<std::string, std::string>> skippedFiles_;
};

}  // namespace tessaline::formulas
