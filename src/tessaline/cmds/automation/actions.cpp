/*
 * Checks a rule's action lines against the command table by their first word and logs a warning
 * for each that matches nothing; the rule itself is left unchanged.
 */
#include "tessaline/cmds/automation/actions.h"

#include "base/log.h"
#include "base/text.h"
#include "tessaline/cmds/cmdtable.h"

namespace tessaline::cmds::automation {

namespace {

bool knownCommand(std::string_view word) {
  for (const auto& [category, names] : CMD_TABLE()) {
    for (const auto& [name, cls] : names) {
      // A prefix is enough and letter case counts: "pla" matches "plan-show", "Pla" does not.
      if (name.starts_with(word)) return true;
    }
  }
  return false;
}

}  // namespace

void warnUnknownCommands(const Record& rule) {
  for (const auto& line : rule["actions"].items()) {
    const auto words = splitWords(line.asText());
    if (words.empty() || knownCommand(words.front())) continue;
    log::warning("[{}] Rule '{}' runs '{}', but no command begins with '{}'", rule["id"].str(),
                 rule["rule"].str(), line.str(), words.front());
  }
}

}  // namespace tessaline::cmds::automation
