// alias: short names for command lines. Four come with the console; the trader's own live in
// the alias file and replace a built-in of the same name. Running an alias substitutes the typed
// words for its $1..$9 and $@ and runs the result as a command line.
#include <algorithm>
#include <set>
#include <stdexcept>

#include "base/scope_exit.h"
#include "base/shell.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/cmdtable.h"
#include "tessaline/cmds/utilities/alias_store.h"

namespace tessaline::cmds::utilities {

namespace {

constexpr std::string_view kHelp = R"(Define, list, and execute command aliases.

    Usage:
        alias                           List all aliases
        alias <name>                    Execute an alias
        alias <name> <command...>       Create or update an alias
        alias <name> ""                 Delete a custom alias

    Arguments:
        * name: Alias name. With no name, lists all aliases.
        * command: Command string to store (set mode), empty to delete.

    Template variables (set mode only):
        $1..$9   Positional arguments substituted when the alias is executed
        $@       All arguments joined by spaces

    Returns:
        If no name:
            - aliases: Merged builtin + custom aliases
            - builtin: List of builtin-only alias names
            - custom: List of user-defined alias names
            - action: "list"
        If name only:
            - alias: Executed alias name
            - command: Resolved command string (after template substitution)
            - result: Execution result from the target command
            - action: "execute"
        If name + command:
            - alias: Created/updated alias name
            - command: Stored command string
            - action: "set"
        If name + empty command:
            - alias: Removed alias name
            - action: "delete"

    Notes:
        Custom aliases are persisted to ~/.tessaline/aliases.json.
        A custom alias with the same name as a builtin overrides it.
        Delete a custom alias to restore the builtin.
        A command that begins with another alias's name (and no command's)
        runs that alias, with the words after the name as its arguments:
        alias flat "sell-spx" runs sell-spx.
        Template variables ($1, $2, $@) are only substituted when
        arguments are passed at execution time. Builtin :1/:2* syntax
        is resolved by the target command (fast), not by alias.

    Examples:
        # List all aliases
        alias

        # Create a custom alias
        alias daytrade "buy AAPL 100"

        # Create with template variables
        alias scan-range "range $1 $2"

        # Execute an alias, its $1 and $2 given
        alias scan-range AAPL 5

        # Delete a custom alias (builtin with same name reappears)
        alias daytrade ""
    )";

}  // namespace

// Each place holder is two characters, so "range $1 $2" with AAPL and 5 gives "range AAPL 5". With
// AAPL alone it gives "range AAPL $2", since a number beyond the typed words is copied as it
// stands. "$10" reads as $1 followed by a 0.
std::string substituteArguments(std::string_view text, const Words& args) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // The NUL stands in after the last character, so a text that ends in "$" matches no place
    // holder and keeps it.
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if (text[at] == '$' && next == '@') {
      out += join(args, " ");
      // Steps over the "@"; the loop's own increment steps over the "$".
      ++at;
    } else if (text[at] == '$' && next >= '1' && next <= '9' &&
               static_cast<std::size_t>(next - '0') <= args.size()) {
      // The digit '1' is index 0. The test above has already shown that the digit is no larger
      // than the number of words.
      out += args[static_cast<std::size_t>(next - '1')];
      ++at;
    } else {
      out += text[at];
    }
  }
  return out;
}

namespace {

/// The name list and the overrides: a user alias keeps a built-in's place.
AliasMap merged(const AliasMap& custom) {
  // A copy, because the built-ins are one shared constant map and the overrides must not reach it.
  AliasMap all = builtinAliases();
  for (const auto& [name, text] : custom) all.set(name, text);
  return all;
}

// Flattens the categories of the command table into one set, built afresh on each call. The set is
// sorted, so the suggestions drawn from it come in alphabetical order.
std::set<std::string> commandNames() {
  std::set<std::string> names;
  for (const auto& [category, commands] : CMD_TABLE()) {
    for (const auto& [name, cls] : commands) names.insert(name);
  }
  return names;
}

/// The first word and what follows the blanks after it, trailing blanks kept.
std::pair<std::string, std::string> splitCommand(std::string_view text) {
  // "  evict SPXW* -1 0" has start 2, end 7 and rest 8, giving "evict" and "SPXW* -1 0". Text with
  // no word in it gives two empty strings, which callers test through the first one.
  const std::size_t start = text.find_first_not_of(kWhiteSpace);
  if (start == std::string_view::npos) return {};
  // Both searches give npos when nothing follows, as for "evict" alone. Capping them at the size
  // keeps the substr() calls in range and leaves the second part empty.
  const std::size_t end = std::min(text.find_first_of(kWhiteSpace, start), text.size());
  const std::size_t rest = std::min(text.find_first_not_of(kWhiteSpace, end), text.size());
  return {std::string(text.substr(start, end - start)), std::string(text.substr(rest))};
}

// Expects a target that is not in `known`. Only names that begin with the whole target are
// offered, at most three, so a slip in an early letter gets the general hint instead.
std::string unknownTarget(const std::string& target, const std::set<std::string>& known) {
  Words suggestions;
  for (const std::string& name : known) {
    if (name.starts_with(target) && suggestions.size() < 3) suggestions.push_back(name);
  }
  std::string message = "Unknown command: '" + target + "'";
  if (suggestions.empty()) return message + ". Use '?' to list all commands.";
  return message + ". Did you mean: " + join(suggestions, ", ") + "?";
}

// One request to the alias command. run() decides from the number and shape of the words whether
// to list, execute, define or delete, and expand() does the executing. The set of names being run
// lives in `state`, outside this object, so that nested and concurrent runs see one another.
struct IOpAlias final : IOp {
  using IOp::IOp;

  std::string cmd;
  Words args;

  DArgs argmap() override { return {DArg("cmd", cmd).orDefault(""), DArg("*args", args)}; }

  Task<Value> run() override {
    // Read again on each run, so a change made to the file in the meantime counts at once.
    LoadedAliases loaded = loadAliases(aliasesFile());
    AliasMap& custom = loaded.aliases;
    if (cmd.empty()) co_return listing(custom);

    const AliasMap all = merged(custom);
    // Points into `all`, so it holds only while that map is unchanged. expand() takes the text and
    // the map by value and keeps its own copies while it is suspended.
    const std::string* known = all.find(cmd);
    // A name without words can only mean execution, so an unknown one is an error here, while with
    // words it would be a definition.
    if (args.empty()) {
      if (known == nullptr) co_return notFound(all);
      co_return co_await expand(cmd, *known, args, all);
    }
    const std::string commandText = join(args, " ");
    // Empty only for a single empty word, as typed with "". Two empty words would join to one
    // blank and not count as a deletion.
    if (commandText.empty()) co_return remove(loaded);
    // Tells arguments from a command text: a word that holds a blank, such as "range $1 $2", is
    // taken as a command text.
    const bool isExpression =
        std::ranges::none_of(args, [](const std::string& word) { return contains(word, " "); });
    // An existing alias is redefined only by one word that holds a blank. `alias scan-range AAPL
    // 5` has two words and runs scan-range if it exists, while `alias scan-range "range $1"`
    // stores a new text. For an unknown name both forms go on to define().
    if (known != nullptr && (args.size() > 1 || isExpression))
      co_return co_await expand(cmd, *known, args, all);
    co_return define(loaded, commandText);
  }

  // An overridden built-in is named under "custom" only: after the trader defines buy-spx, it
  // leaves "builtin", and "aliases" shows the trader's text for it.
  Record listing(const AliasMap& custom) const {
    List builtin;
    for (const auto& [name, text] : builtinAliases()) {
      if (!custom.contains(name)) builtin.push_back(name);
    }
    List own;
    for (const auto& [name, text] : custom) own.push_back(name);
    return Record{{"aliases", merged(custom)},
                  {"builtin", std::move(builtin)},
                  {"custom", std::move(own)},
                  {"action", "list"}};
  }

  Record notFound(const AliasMap& all) const {
    Words names;
    for (const auto& [name, text] : all) names.push_back(name);
    // Alphabetical here, unlike the listing, which keeps the order of the map.
    std::ranges::sort(names);
    return Record{
        {"error", "Alias '" + cmd + "' not found"}, {"available", names}, {"action", "error"}};
  }

  Record define(LoadedAliases& loaded, const std::string& commandText) const {
    const std::set<std::string> commands = commandNames();
    // Refused because expand() looks for a command before an alias, so an alias that shares a
    // command's name could not be reached from another alias.
    if (commands.contains(cmd)) {
      return Record{{"error", "'" + cmd + "' is a built-in command"}, {"action", "error"}};
    }
    const std::string target = splitCommand(commandText).first;
    if (!target.empty()) {
      // Aliases count as targets too, so one may begin with another. The name being defined is not
      // added, so a new alias cannot begin with itself. Longer cycles are not looked for here;
      // expand() stops them when they run.
      std::set<std::string> known = commands;
      for (const auto& [name, text] : builtinAliases()) known.insert(name);
      for (const auto& [name, text] : loaded.aliases) known.insert(name);
      if (!known.contains(target)) {
        return Record{{"error", unknownTarget(target, known)}, {"action", "error"}};
      }
    }
    loaded.aliases.set(cmd, commandText);
    // The whole map is written back. A lossy load makes the save keep the old file as a backup,
    // since the map lacks what could not be read.
    saveAliases(aliasesFile(), loaded.aliases, loaded.lossy);
    return Record{{"alias", cmd}, {"command", commandText}, {"action", "set"}};
  }

  Record remove(LoadedAliases& loaded) const {
    const bool wasCustom = loaded.aliases.erase(cmd);
    saveAliases(aliasesFile(), loaded.aliases, loaded.lossy);
    if (wasCustom) return Record{{"alias", cmd}, {"action", "delete"}};
    // No override existed, so the built-in was in force already and the answer is a "noop", not a
    // deletion.
    if (builtinAliases().contains(cmd)) {
      return Record{{"alias", cmd}, {"note", "builtin alias restored"}, {"action", "noop"}};
    }
    return Record{{"alias", cmd}, {"note", "Alias '" + cmd + "' not found"}, {"action", "noop"}};
  }

  /// Runs alias `name`, whose text is `commandText`, with `words` put in its place holders. A
  /// text that begins with another alias's name, and no command's, runs that alias with the words
  /// after it, as `alias <name> <words>` would.
  Task<Value> expand(std::string name, std::string commandText, Words words, AliasMap all) {
    // Skipped without words because substitution would turn "$@" into nothing; this way the text
    // reaches the target with its place holders intact.
    if (!words.empty()) commandText = substituteArguments(commandText, words);
    // Any second expansion of a name while it runs is refused: the one that closes a cycle, and
    // equally a run of the same alias from another task.
    if (state.aliasesResolving.contains(name)) {
      co_return Record{{"error", "Circular alias: " + name}, {"action", "error"}};
    }
    // Inserted only after the test, and the release is set up only after the insertion. A refused
    // run therefore returns without erasing the name that the run already in progress still holds.
    state.aliasesResolving.insert(name);
    // Frees the name on each way out, exceptions and a destroyed coroutine included; otherwise the
    // alias would be refused from then on. The lambda holds its own copy of the name.
    const ScopeExit release(
        [resolving = &state.aliasesResolving, name] { resolving->erase(name); });

    Value result;
    std::string failure;
    try {
      auto [target, rest] = splitCommand(commandText);
      // Thrown so that the handler below catches it and a blank text is answered in the same form
      // as a failing command.
      if (target.empty()) throw std::invalid_argument("The alias holds no command");
      // A command wins over an alias of the same name. `inner` points into this coroutine's own
      // copy of the map and so stays valid across the await.
      const std::string* inner = commandNames().contains(target) ? nullptr : all.find(target);
      if (inner != nullptr) {
        // What follows the name is split into words that fill the inner alias's place holders,
        // whereas a command gets it below as one unsplit string.
        result = co_await expand(target, *inner, shellSplit(rest), all);
      } else {
        result = co_await runoplive(std::move(target), std::move(rest));
      }
    } catch (const std::exception& error) {
      // A cancellation has to travel on to the caller; caught here, it would become an ordinary
      // error answer and the task would carry on.
      rethrowIfCancelled(error);
      failure = error.what();
      // An empty `failure` means success below, so an exception without a message needs some text
      // to be noticed.
      if (failure.empty()) failure = "failed";
    }
    if (!failure.empty()) {
      co_return Record{{"alias", name},
                       {"command", commandText},
                       {"error", "Target command failed: " + failure},
                       {"action", "error"}};
    }
    Record payload{
        {"alias", name}, {"command", commandText}, {"result", result}, {"action", "execute"}};
    // Lifts an error out of the nested answer. If a runs b and b runs a, the second a answers
    // "Circular alias: a"; b copies that error beside its own result and the first a copies it
    // from b, so the outermost record shows it.
    if (const Record* answer = result.getIf<Record>()) {
      if (const Value* error = answer->find("error")) payload.set("error", *error);
    }
    co_return payload;
  }
};

}  // namespace

CommandClass alias() {
  return command<IOpAlias>({.names = {"alias"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::utilities
