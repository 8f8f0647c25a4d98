// set: lists, reads, changes and deletes the console variables. Every change goes through the
// state's update, and every value reported is read back from `localvars`.
#include <fmt/format.h>

#include "base/log.h"
#include "base/shell.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::utilities {

namespace {

constexpr std::string_view kHelp =
    R"(Read or write a global environment setting for the current session.

    Usage:
        set [key] [value]

    Arguments:
        * key: Setting name; empty lists all settings
        * value: New value for the key; an empty string deletes the key. A value of several
          words is typed in quotes: only the first unquoted word is kept, with a warning

    Returns:
        No arguments: settings, action "list"
        Key only: key, current value, action "get"
        Key and empty value: key, value before deletion, action "delete"
        Key and value: key, new value, previous value if any, action "set"

    Examples:
        # List all settings
        set

        # Get a specific setting
        set BP3

        # Set a setting
        set MYKEY myvalue

        # A value of several words
        set sec_identity "Jane Doe jane@example.com"

        # Delete a setting (replaces the former unset command); a variable that the
        # environment also gives, such as sec_identity, then takes the environment's value
        set MYKEY ""

    Notes:
        Known keys: exchange, last, hide, hidemissing, bigerror, dte, roundto.
        Running set with no arguments shows all current values.
    )";

/// Only the first value word is the value: the rest would be lost without a word, so the trader is
/// told which words were dropped and how to keep them.
void warnDropped(const std::string& key, const Words& words) {
  // Needs at least one word, or begin() + 1 would run past the end; run calls this for two or
  // more. With `set sec_identity Jane Doe`, "Jane" is kept, "Doe" is reported as dropped, and the
  // suggested command carries "Jane Doe" in double quotes as one word.
  const Words dropped(words.begin() + 1, words.end());
  log::warning(
      "set {}: kept {} as the value and dropped {}; to keep every word, type the value in "
      "quotes: set {} {}",
      shellQuote(key), shellQuote(words.front()), shellQuote(join(dropped, " ")), shellQuote(key),
      doubleQuoted(join(words, " ")));
}

// Null stands for a variable that is not there, which keeps it apart from one that holds an empty
// text.
Value lookup(const OrderedMap<std::string, std::string>& vars, const std::string& key) {
  if (const std::string* found = vars.find(key)) return *found;
  return nullptr;
}

struct IOpSetEnvironment final : IOp {
  using IOp::IOp;

  std::string key;
  Words val;

  DArgs argmap() override {
    return {DArg("key", key).orDefault(""), DArg("*val", val).orDefault({}, "''")};
  }

  Task<Value> run() override {
    // Both must be empty for a listing: a key alone is a read, handled further down.
    if (key.empty() && val.empty()) {
      state.updateGlobalStateVariable("", std::nullopt);
      // The update call above comes first, so the listing shows the variables as they stand after
      // it. They are copied out because the sort needs a sequence it can reorder, and the record
      // is then filled by name.
      std::vector<std::pair<std::string, std::string>> entries(state.localvars.begin(),
                                                               state.localvars.end());
      std::ranges::sort(entries, {}, &std::pair<std::string, std::string>::first);
      Record settings;
      for (auto& [name, value] : entries) settings.set(name, value);
      co_return Record{{"settings", std::move(settings)}, {"action", "list"}};
    }

    // Three cases travel in this one optional: no value word means read, an empty word means
    // delete, any other text means set. `set MYKEY` gives nullopt, while `set MYKEY ""` gives a
    // value that is present but empty, so the two must not be merged.
    const std::optional<std::string> value =
        val.empty() ? std::nullopt : std::optional<std::string>(val.front());
    if (val.size() > 1) warnDropped(key, val);
    // Read before the update, which may change or remove the entry; afterwards the old value could
    // no longer be reported. It is null when the key was not set.
    const Value previous = lookup(state.localvars, key);
    state.updateGlobalStateVariable(key, value);
    if (!value) {
      // Looked up again after the update call instead of reusing `previous`, so the answer
      // reflects anything that call changed.
      co_return Record{{"key", key}, {"value", lookup(state.localvars, key)}, {"action", "get"}};
    }
    // Reached with a value present, so the dereference holds; the test for a missing value has to
    // stay above it.
    if (value->empty()) {
      co_return Record{{"key", key}, {"previous_value", previous}, {"action", "delete"}};
    }
    co_return Record{
        {"key", key}, {"value", *value}, {"previous_value", previous}, {"action", "set"}};
  }
};

}  // namespace

CommandClass set() {
  return command<IOpSetEnvironment>({.names = {"set"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::utilities
