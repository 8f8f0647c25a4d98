#include "halvo/dispatch.h"

#include <algorithm>
#include <set>

#include "base/log.h"

namespace halvo {

CommandNames::CommandNames(std::vector<Entry> entries) : entries_(std::move(entries)) {
  std::set<std::string, std::less<>> topLevel;
  std::map<std::string, std::size_t, std::less<>> counts;
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    const Entry& entry = entries_[index];
    topLevel.insert(entry.group ? *entry.group : entry.name.value_or(""));
    if (!entry.name) continue;
    const std::string& name = *entry.name;
    fullOps_.insert_or_assign(name, index);  // A name given twice keeps its last entry.
    for (std::size_t length = 1; length <= name.size(); ++length) {
      const std::string prefix = name.substr(0, length);
      ++counts[prefix];
      cmdcompletion_[prefix].push_back(name);
    }
    cmds_.push_back(name);
  }

  // A prefix stands for a command when no other name begins with it; a prefix that is itself a
  // top-level name goes to the first command that begins with it, so that "fin" beside
  // "financial" still reaches a command.
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    if (!entries_[index].name) continue;
    const std::string& name = *entries_[index].name;
    for (std::size_t length = 1; length <= name.size(); ++length) {
      const std::string_view prefix = std::string_view(name).substr(0, length);
      if (counts.find(prefix)->second == 1) {
        totalOps_.insert_or_assign(std::string(prefix), index);
      } else if (topLevel.contains(prefix)) {
        totalOps_.try_emplace(std::string(prefix), index);
      }
    }
  }
  std::ranges::sort(cmds_);
}

std::optional<CommandNames::Match> CommandNames::resolve(std::string_view word) const {
  const auto full = fullOps_.find(word);
  const auto prefix = totalOps_.find(word);
  std::size_t entry;
  if (full != fullOps_.end() && entries_[full->second].implemented) {
    entry = full->second;
  } else if (prefix != totalOps_.end()) {
    entry = prefix->second;
  } else {
    return std::nullopt;
  }
  if (full != fullOps_.end()) return Match{entry, full->first};
  return Match{entry, cmdcompletion_.find(word)->second.front()};
}

const Words& CommandNames::completions(std::string_view prefix) const {
  static const Words kNone;
  const auto found = cmdcompletion_.find(prefix);
  return found == cmdcompletion_.end() ? kNone : found->second;
}

void CommandNames::printChoices(std::string_view word, bool byGroup) const {
  if (const Words& choices = completions(word); !choices.empty()) {
    log::print("Completion choices: " + join(choices, ", "));
    return;
  }
  log::print("All commands: " + join(cmds_, ", "));
  if (byGroup) printGroups();
}

void CommandNames::printGroups() const {
  const auto printBlock = [](std::string_view heading, const auto& names) {
    log::print(std::string(heading) + ":\n\t- " + join(names, "\n\t- "));
  };
  Words others;
  // Entries of one group stand together, in table order.
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (!entry->group) {
      others.push_back(*entry->name);
      ++entry;
      continue;
    }
    const std::string& group = *entry->group;
    std::set<std::string> names;
    for (; entry != entries_.end() && entry->group == group; ++entry) {
      if (entry->name) names.insert(*entry->name);
    }
    printBlock(group, names);
  }
  if (!others.empty()) {
    std::ranges::sort(others);
    printBlock("Other", others);
  }
}

namespace detail {
namespace {

std::string shownName(const Argument& argument) {
  return argument.isRest() ? "*" + std::string(argument.usename()) : argument.name;
}

std::string label(std::string_view wholecmd, const DArgs& arguments) {
  Words names;
  for (const Argument& argument : arguments) names.push_back(shownName(argument));
  if (names.empty()) return formatted("[{}]", wholecmd);
  return formatted("[{} :: {}]", wholecmd, join(names, " "));
}

std::string usageItem(const Argument& argument) {
  if (argument.isRest()) return formatted("[*{}]", argument.usename());
  if (argument.defaultText)
    return formatted("[{} default=\"{}\"]", argument.name, *argument.defaultText);
  return formatted("<{}>", argument.name);
}

void printHelp(const Invocation& invocation, const DArgs& arguments, bool full) {
  const Words lines = helpLines(invocation.wholecmd, full ? invocation.help : "", arguments);
  for (std::size_t at = 0; at < (full ? lines.size() : 1); ++at) log::info("{}", lines[at]);
}

}  // namespace

Task<Outcome> invoke(std::unique_ptr<Op> op, Invocation invocation) {
  if (!op) {
    const std::string shown = invocation.word == invocation.wholecmd
                                  ? invocation.wholecmd
                                  : invocation.word + " :: " + invocation.wholecmd;
    const std::string where = invocation.oargs.empty()
                                  ? formatted("[{}]", shown)
                                  : formatted("[{} :: {}]", shown, invocation.oargs);
    Refusal refused{formatted("{} Operation exists but has no implementation!", where)};
    log::error("{}", refused.message);
    co_return refused;
  }

  op->oargs = invocation.oargs;
  const DArgs arguments = op->argmap();
  if (invocation.gethelp) {
    printHelp(invocation, arguments, true);
    co_return Value();
  }
  op->checkAvailable();
  if (auto refused = op->bind()) {
    log::error("{} Argument validation failed: {}", label(invocation.wholecmd, arguments),
               invocation.oargs);
    printHelp(invocation, arguments, false);
    co_return Refusal{std::move(*refused)};
  }
  co_return co_await op->run();
}

Refusal unknown(const CommandNames& names, std::string_view word) {
  Refusal refused{names.completions(word).empty() ? formatted("Unknown command: '{}'", word)
                                                  : formatted("Ambiguous command: '{}'", word)};
  log::error("{}", refused.message);
  names.printChoices(word, false);
  return refused;
}

}  // namespace detail

Words helpLines(std::string_view wholecmd, std::string_view help, const DArgs& arguments) {
  const std::string heading = detail::label(wholecmd, arguments);
  Words usage;
  for (const Argument& argument : arguments) usage.push_back(detail::usageItem(argument));
  Words lines{formatted("{} Command: {} {}", heading, wholecmd, join(usage, " "))};
  if (const std::string_view description = trim(help); !description.empty()) {
    lines.push_back(formatted("{} {}", heading, description));
  }
  const bool explained = std::ranges::any_of(arguments, [](const Argument& argument) {
    return !argument.desc.empty() || !argument.errmsg.empty();
  });
  if (!explained) return lines;
  lines.push_back(formatted("[{}] Arguments:", wholecmd));
  for (const Argument& argument : arguments) {
    const std::string name = formatted("[{} :: {}]", wholecmd, detail::shownName(argument));
    if (!argument.desc.empty()) lines.push_back(formatted("{}: {}", name, argument.desc));
    if (argument.defaultText) {
      lines.push_back(formatted("{} Default value: {}", name, *argument.defaultText));
    }
    if (!argument.errmsg.empty()) lines.push_back(formatted("{} Error: {}", name, argument.errmsg));
  }
  return lines;
}

}  // namespace halvo
