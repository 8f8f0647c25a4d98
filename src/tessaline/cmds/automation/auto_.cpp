// auto: rule templates, previewed, started as named instances, stopped and reported on.
#include <array>
#include <stdexcept>

#include "base/async.h"
#include "base/log.h"
#include "base/text.h"
#include "tessaline/cmds/automation/actions.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/automation.h"

namespace tessaline::cmds::automation {

namespace {

constexpr std::string_view kHelp = R"(Create/enable or stop named predicate DSL configurations.

    Usage:
        auto <action> <template> <name> [properties...]

    Arguments:
        * action: Action to perform (start, stop, preview, report, report-all)
        * template: Template name (builtin:name or file:name)
        * name: Instance name for this configuration
        * properties: Key-value pairs for template variables

    Returns:
        None (manages predicate templates)

    Examples:
        # Start a predicate
        auto start builtin:algo_flipper.dsl spy-flipper watch_symbol=SPY

        # Stop a predicate
        auto stop builtin:algo_flipper.dsl spy-flipper

        # Preview a template
        auto preview builtin:algo_flipper.dsl spy-flipper
    )";

constexpr std::array<std::string_view, 5> kActions = {"start", "stop", "preview", "report-all",
                                                      "report"};

// The match is exact and lower-case, so a typed "START" passes only through the conversion by
// lowered.
bool knownAction(const std::string& action) {
  return std::ranges::find(kActions, action) != kActions.end();
}

/// "builtin:name" or "file:path", the kind in any case.
bool templateWord(const std::string& word) {
  // Only the text before the first colon is judged. "file:a:b" passes here and is refused later by
  // loadTemplate, which wants exactly two parts.
  const auto colon = word.find(':');
  if (colon == std::string::npos) return false;
  const auto kind = toLower(std::string_view(word).substr(0, colon));
  return kind == "builtin" || kind == "file";
}

/// key=value words, each split at its first "="; a key typed twice keeps its place and takes
/// the last value. A word without "=" refuses the line.
std::optional<host::Properties> readProperties(const Words& words) {
  host::Properties out;
  for (const auto& word : words) {
    // The word is trimmed as a whole, so spaces around the "=" stay in the key or the value.
    // "note=a=b" gives the key "note" and the value "a=b".
    const auto trimmed = trim(word);
    const auto equals = trimmed.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    out.set(std::string(trimmed.substr(0, equals)), std::string(trimmed.substr(equals + 1)));
  }
  return out;
}

std::string lowered(const std::string& word) { return toLower(word); }

// One run handles one action. Preview and start load the template first; stop and the two reports
// work from the typed names alone and read no template. The template word goes to the template
// store as typed, so a start and its later stop should spell it alike, letter case included.
struct IOpPredicateAutoRunner final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string action;
  std::string templateName;
  std::string name;
  // Changed in place by parseProperties, so what run passes on after loadTemplate holds symbols
  // and no longer the typed row references.
  host::Properties properties;

  DArgs argmap() override {
    return {
        DArg("action", action)
            .convert(lowered)
            .verify(knownAction)
            .desc("Command for predicate runner. one of: start, stop, preview, report, report-all"),
        DArg("templateName", templateName)
            .verify(templateWord)
            .desc("Name of template to pull for applying replacements and creating predicates. "
                  "Note: template format is kind:name where kind is `builtin` or `file`"),
        DArg("name", name)
            .desc("Name for template+parameters combination (scoped to `templateName` for all "
                  "operations)"),
        DArg("*properties", properties)
            .convert(readProperties)
            .desc("key-value parameters used in template"),
    };
  }

  /// Puts the symbols of rows in place of ":N" in the values.
  host::Properties& parseProperties() {
    const auto& automation = host::automationOf(state);
    // Keys are left alone, and a value without a colon cannot hold a row reference, so it skips
    // the scan.
    for (auto& [key, value] : properties) {
      if (value.find(':') != std::string::npos)
        value = automation.scanStringReplacePositionsWithSymbols(value);
    }
    return properties;
  }

  // Loads the template under the full typed word and resolves the properties on the way. It must
  // come before preview_template or activate in run, which look the template up by that same word.
  void loadTemplate(host::WhensoTemplates& templates) {
    // Lower-casing lets "BUILTIN:Algo.dsl" find the kind "builtin" and the name "algo.dsl". The
    // file branch goes back to templateName for its path, as this copy has lost the case.
    const auto parts = split(toLower(templateName), ":");
    if (parts.size() != 2)
      throw std::invalid_argument(formatted("Template word '{}' must be kind:name", templateName));
    parseProperties();
    if (parts[0] == "builtin") {
      templates.from_builtin(parts[1], templateName);
    } else if (parts[0] == "file") {
      // The path as typed: on most file systems case tells files apart.
      templates.from_file(std::string_view(templateName).substr(templateName.find(':') + 1),
                          templateName);
    } else {
      throw std::invalid_argument(
          "templateName arg must have namespace builtin: or file: - given " + templateName);
    }
  }

  Task<Value> run() override {
    auto& automation = host::automationOf(state);
    auto& templates = automation.whensoTemplates;
    if (action == "preview") {
      loadTemplate(templates);
      // Without the text's last line end, which would leave a blank line in the log.
      auto preview = templates.preview_template(templateName, properties);
      while (preview.ends_with('\n')) preview.pop_back();
      log::info("[{}] {}", templateName, preview);
    } else if (action == "start") {
      // The order for a start is load, activate the instance, check and set up its records, then
      // activate the start ids. Setup gets all the ids of the instance, not just those that start
      // first.
      loadTemplate(templates);
      const auto started = templates.activate(templateName, name, properties, /*enable=*/true);
      std::vector<std::shared_ptr<const Record>> records;
      for (const auto id : started.allIds) {
        auto record = automation.whensoRuntime.lookup(id);
        // An id that the runtime does not know is passed over, so the records handed to setup are
        // never null.
        if (!record) continue;
        // Only records of kind "predicate" have their action lines checked; records of other kinds
        // still go to setup.
        if ((*record)["kind"] == Value("predicate")) warnUnknownCommands(*record);
        records.push_back(std::move(record));
      }
      // Setup is awaited to its end before the loop below activates a start id, so no rule is
      // started here ahead of its setup. If setup throws, the loop is not reached, though
      // templates.activate has already run.
      co_await automation.predicateSetup(std::move(records));
      for (const auto id : started.startIds) {
        log::info("Starting whenso predicate id: {}", id);
        host::automationOf(state).whensoRuntime.activate(id);
      }
    } else if (action == "stop") {
      // Names one instance by template and name together; the properties typed on the line play no
      // part.
      templates.deactivate(templateName, name);
    } else if (action == "report-all") {
      log::info("{}", pretty(Value(templates.get_system_health_report())));
    } else if (action == "report") {
      // Report writes two log entries for the same instance, the summary first and then its
      // events.
      log::info("[{} :: {}] :: {}", templateName, name,
                pretty(Value(templates.get_performance_summary(templateName, name))));
      log::info("[{} :: {}] :: {}", templateName, name,
                pretty(Value(templates.get_performance_events(templateName, name))));
    } else {
      // Reached only if kActions gains a word that has no branch here, as the argument check
      // admits no other action.
      log::error("[{} :: {}] :: Unknown command?", templateName, name);
    }
    co_return nullptr;
  }
};

}  // namespace

// The trailing underscore is needed because auto is a C++ keyword; the command itself is still
// typed "auto".
CommandClass auto_() {
  return command<IOpPredicateAutoRunner>(
      {.names = {"auto"}, .category = "Predicate Management", .help = kHelp});
}

}  // namespace tessaline::cmds::automation
