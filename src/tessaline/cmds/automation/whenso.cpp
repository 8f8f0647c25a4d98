// whenso: one rule from the prompt, armed to fire once.
#include <stdexcept>

#include "base/log.h"
#include "base/text.h"
#include "tessaline/cmds/automation/actions.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/automation.h"

namespace tessaline::cmds::automation {

namespace {

constexpr std::string_view kHelp =
    R"(Create an whenso predicate that triggers a command on condition.

    Usage:
        whenso <predicate_expression>

    Arguments:
        * predicate_expression: Predicate in format 'if SYMBOL CONDITION: COMMAND'

    A row reference in the condition (:3) stands for the quote in that row when the
    rule is set, and the rule shows its symbol; a row that holds no quote, or a
    spread, is refused. Row references in the command are read when it runs.

    Returns:
        None (creates running predicate that auto-executes)

    Examples:
        # Trigger buy on price condition
        whenso AAPL last > 300: buy AAPL 100 AF

        # Trigger on EMA crossover
        whenso SPY ema 120 < ema 300: buy SPY 50 MID
    )";

/// The words as one rule: single blanks between them, none around.
std::string ruleText(const Words& words) { return std::string(trim(join(words, " "))); }

/// Shorter rules cannot hold a symbol, a comparison and a command.
bool longEnough(const std::string& rule) { return countCodePoints(rule) > 10; }

struct IOpPredicateCreate final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string predicate;

  DArgs argmap() override {
    return {DArg("*predicate", predicate).convert(ruleText).verify(longEnough)};
  }

  Task<Value> run() override {
    auto& automation = host::automationOf(state);
    log::info("[{}] Configuring predicate...", predicate);
    // A row is read as the quote it holds now: rows move as others are removed.
    predicate = automation.resolveConditionRows(predicate);
    const auto id = automation.whensoRuntime.parse(predicate);
    const auto record = automation.whensoRuntime.lookup(id);
    log::info("[{}] Parsed: {}", id, pretty(record ? Value(*record) : Value()));
    if (!record) throw std::runtime_error(formatted("Predicate {} vanished as it was made", id));
    warnUnknownCommands(*record);
    co_await automation.predicateSetup(record);
    automation.whensoRuntime.activate(id, /*once=*/true);
    co_return nullptr;
  }
};

}  // namespace

CommandClass whenso() {
  return command<IOpPredicateCreate>(
      {.names = {"whenso"}, .category = "Predicate Management", .help = kHelp});
}

}  // namespace tessaline::cmds::automation
