// rulepack: load a file of rules, set up every rule it makes, then arm its start names.
#include <memory>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "quentra/whenso_dsl.h"
#include "tessaline/cmds/automation/actions.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/automation.h"
#include "tessaline/host/automation_yaml.h"
#include "tessaline/trader_files.h"

namespace tessaline::cmds::automation {

namespace {

constexpr std::string_view kHelp = R"(Manage predicate groups or load predicate configuration files.

    Usage:
        rulepack :load <filename>
        rulepack <name> <predicate>

    Arguments:
        * name: Group name or :load to load from file
        * predicate: Predicate content for named group

    Returns:
        None (creates or loads predicates)

    Examples:
        # Load predicates from file
        rulepack :load predicates.yaml

        # Create named group
        rulepack mygroup buy SPY 100 AF
    )";

/// The path with repeated separators merged and "." parts and a trailing separator dropped;
/// ".." stays, as folding it could name another file through a link. Empty is ".".
std::string normalPath(std::string_view path) {
  // Remembered first, because the loop drops the empty part before a leading slash. "/a//b/./c/"
  // becomes "/a/b/c", and "/" alone stays "/".
  const bool rooted = path.starts_with('/');
  Words kept;
  for (const auto& part : split(path, "/")) {
    if (!part.empty() && part != ".") kept.push_back(part);
  }
  const auto joined = join(kept, "/");
  if (rooted) return "/" + joined;
  return joined.empty() ? "." : joined;
}

/// ".yaml" for "rules.yaml"; nothing for ".yaml", "rules." and "rules".
std::optional<std::string> ending(std::string_view path) {
  const auto slash = path.rfind('/');
  // Only the last part of the path is searched, so the dot in "rules.d/main" is not taken for an
  // ending. With several dots the last one counts: "a.b.yml" gives ".yml". Letter case is kept.
  const auto name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return std::string(name.substr(dot));
}

/// Every line end as "\n".
std::string unixLines(std::string text) {
  // The pairs must go first; replacing "\r" first would turn each "\r\n" into two line ends and
  // shift the line count.
  return replaceAll(replaceAll(text, "\r\n", "\n"), "\r", "\n");
}

std::string joinWords(const Words& words) { return join(words, " "); }

// For ":load" the steps depend on their order: the ending picks the loader, the loader creates the
// rules without starting them, setup runs on the records, and only then are the start ids
// activated.
struct IOpPredicateGroup final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string name;
  // All the words after the name, joined by single spaces. A file name with a single space in it
  // therefore survives being typed as two words, while a run of spaces between words does not.
  std::string predicate;

  DArgs argmap() override {
    return {DArg("name", name)
                .desc("Name of this predicate for attaching to other places (can "
                      "also be a special override command)"),
            DArg("*predicate", predicate)
                .convert(joinWords)
                .desc("Content of predicate and command to execute upon completion")};
  }

  Task<Value> run() override {
    if (name != ":load") {
      log::info("[{}] -> {}", name, predicate);
      co_return nullptr;
    }
    const auto path = normalPath(predicate);
    log::info("Loading predicate config file: {}", path);
    const auto kind = ending(path);
    // A path without an ending compares unequal to all three texts, so it falls into the refusal
    // below. The match is exact: ".YAML" is refused too.
    const bool yaml = kind == ".yaml" || kind == ".yml";
    if (!yaml && kind != ".whenso") {
      log::error(
          "[{}] Filename must end in .yaml, .yml, or .whenso depending on flow control "
          "syntax.",
          path);
      co_return nullptr;
    }
    auto& automation = host::automationOf(state);
    // Rows in the rules are read now, as for a rule typed with whenso.
    auto flows = automation.flows();
    // The file is read whole, with kLargestRuleFile passed as its limit, and its line ends are
    // made uniform before either loader or the log sees the text.
    const auto text = unixLines(readTextFile(path, kLargestRuleFile));
    log::info("[{}] Generate predicates from:\n{}", path, text);
    const auto loaded = yaml ? host::WhensoConfigLoader(flows).load(text, false)
                             : quentra::WhensoDSLLoader(flows).load(text, false);
    std::vector<std::shared_ptr<const Record>> records;
    records.reserve(loaded.allIds.size());
    for (const auto id : loaded.allIds) {
      auto record = automation.whensoRuntime.lookup(id);
      // The lookup may find nothing, so the record is tested before its kind is read. Warnings do
      // not stop the load.
      if (record && (*record)["kind"] == Value("predicate")) warnUnknownCommands(*record);
      records.push_back(std::move(record));
    }
    // Awaited before the activation below, so the start ids are not armed here until setup has
    // finished. An exception from setup leaves the rules created but not activated by this
    // command.
    co_await automation.predicateSetup(std::move(records));
    if (yaml) {
      // The loader that read the text was a temporary and is gone. A new one over the same flows
      // takes its place, and the start ids kept in loaded carry over what it needs to arm.
      host::WhensoConfigLoader(flows).activate(loaded.startIds);
    } else {
      quentra::WhensoDSLLoader(flows).activate(loaded.startIds);
    }
    log::info("[{}] Created {} {}!", path, loaded.created,
              plural(static_cast<long long>(loaded.created), "predicate", "predicates"));
    co_return nullptr;
  }
};

}  // namespace

CommandClass rulepack() {
  return command<IOpPredicateGroup>(
      {.names = {"rulepack"}, .category = "Predicate Management", .help = kHelp});
}

}  // namespace tessaline::cmds::automation
