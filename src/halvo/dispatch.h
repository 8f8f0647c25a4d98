// Runs a command by its name, or by any prefix that no other command shares, and prints help.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/ordered_map.h"
#include "halvo/darg.h"
#include "halvo/op.h"

namespace halvo {

/// A kind of operation that works on a `State`.
template <class State>
struct OpClass {
  std::string_view name;
  std::string_view help;
  /// Null reserves a command name without an implementation.
  std::unique_ptr<Op> (*create)(State&) = nullptr;
};

/// The names of a command table and their prefixes, indexed once. Commands are numbered in table
/// order.
class CommandNames {
 public:
  /// A command outside any group has no `group`; a group without commands has no `name`.
  struct Entry {
    std::optional<std::string> group;
    std::optional<std::string> name;
    bool implemented = true;
  };
  struct Match {
    std::size_t entry;
    std::string_view wholecmd;  ///< The name to show in messages.
  };

  explicit CommandNames(std::vector<Entry> entries);

  /// A full name first, then a prefix that stands for one command.
  std::optional<Match> resolve(std::string_view word) const;
  /// The names that begin with a non-empty `prefix`, in table order.
  const Words& completions(std::string_view prefix) const;
  /// Every name, sorted.
  const Words& cmds() const { return cmds_; }

  /// Answers a word that names no command: its completions, or else every command.
  void printChoices(std::string_view word, bool byGroup) const;

 private:
  void printGroups() const;

  std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> fullOps_;
  std::map<std::string, std::size_t, std::less<>> totalOps_;
  std::map<std::string, Words, std::less<>> cmdcompletion_;
  Words cmds_;
};

/// Why a line did not run: the message that was logged.
struct Refusal {
  std::string message;
};
/// What a run gives: the operation's result (null for help), or why it did not run.
using Outcome = std::variant<Value, Refusal>;

/// What `cmd?` prints for a command, one log line an element: its usage, its help text when there
/// is one, then what each argument says of itself (description, default, error text).
Words helpLines(std::string_view wholecmd, std::string_view help, const DArgs& arguments);

namespace detail {
struct Invocation {
  std::string word;
  std::string wholecmd;
  std::string oargs;
  std::string_view help;
  bool gethelp = false;
};
/// Prints the help, or binds and runs; a null `op` is refused as not implemented.
Task<Outcome> invoke(std::unique_ptr<Op> op, Invocation invocation);
/// Logs and lists the commands that a word which names none might have meant.
Refusal unknown(const CommandNames& names, std::string_view word);
}  // namespace detail

/// Read-only once built, so any number of runs may be in flight.
template <class State>
class Dispatch {
 public:
  using Group = OrderedMap<std::string, OpClass<State>>;
  /// Command names and group names, to their class or their commands.
  using Table = OrderedMap<std::string, std::variant<OpClass<State>, Group>>;

  explicit Dispatch(const Table& opcodes) : names_(minimizeOperationsTable(opcodes)) {}

  const CommandNames& names() const { return names_; }

  /// Gives the operation's result, or why it did not run: `cmd` named no command, or its
  /// arguments were refused. `cmd` ending in "?" asks for help, which gives null, and so does a
  /// "?" after a word that names no command, which lists what it might have meant. What the
  /// operation throws reaches the caller. The dispatcher and `state` must outlive the task.
  Task<Outcome> attempt(std::string cmd, std::string oargs, State& state) const {
    const bool gethelp = cmd.ends_with('?');
    if (gethelp) cmd.pop_back();

    const auto match = names_.resolve(cmd);
    if (!match) {
      if (!gethelp) co_return detail::unknown(names_, cmd);
      names_.printChoices(cmd, gethelp);
      co_return Value();
    }
    const OpClass<State>& found = classes_[match->entry];
    co_return co_await detail::invoke(
        found.create ? found.create(state) : nullptr,
        {std::move(cmd), std::string(match->wholecmd), std::move(oargs), found.help, gethelp});
  }

  /// As attempt(), with null for a line that did not run.
  Task<Value> runop(std::string cmd, std::string oargs, State& state) const {
    Outcome outcome = co_await attempt(std::move(cmd), std::move(oargs), state);
    if (Value* value = std::get_if<Value>(&outcome)) co_return std::move(*value);
    co_return nullptr;
  }

 private:
  CommandNames minimizeOperationsTable(const Table& opcodes) {
    std::vector<CommandNames::Entry> entries;
    const auto add = [&](auto group, auto name, const OpClass<State>& opClass) {
      entries.push_back({group, name, opClass.create != nullptr});
      classes_.push_back(opClass);
    };
    for (const auto& [key, entry] : opcodes) {
      if (const auto* group = std::get_if<Group>(&entry)) {
        if (group->empty()) add(key, std::nullopt, {});
        for (const auto& [name, opClass] : *group) add(key, name, opClass);
      } else {
        add(std::nullopt, key, std::get<OpClass<State>>(entry));
      }
    }
    return CommandNames(std::move(entries));
  }

  std::vector<OpClass<State>> classes_;  // Before names_, whose construction fills it.
  CommandNames names_;
};

}  // namespace halvo
