// whenso: one rule from the prompt, armed to fire once.
#include <optional>
#include <stdexcept>

#include "base/log.h"
#include "base/shell.h"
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

    A row reference (:3), in the condition or in the command, stands for the quote in
    that row when the rule is set, and the rule shows its symbol; a row that holds no
    quote, or a spread, is refused. The command keeps its quotes: a ";" inside them is
    part of its text, not the start of another command.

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

/// Where the condition of a typed rule ends: the first ":" outside quotes that a blank or the
/// end follows.
std::optional<std::size_t> conditionEnd(std::string_view typed) {
  const auto plain = unquoted(typed);
  for (std::size_t at = 0; at < typed.size(); ++at) {
    if (plain[at] && typed[at] == ':' && (at + 1 == typed.size() || isSpace(typed[at + 1])))
      return at;
  }
  return std::nullopt;
}

/// The text with each run of blanks outside quotes made one blank; quotes and escapes stay.
std::string singleBlanks(std::string_view text) {
  const auto plain = unquoted(text);
  std::string out;
  bool gap = false;  // the character before was a blank outside quotes
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool blank = plain[at] && isSpace(text[at]);
    if (!blank) {
      out += text[at];
    } else if (!gap && !out.empty()) {
      out += ' ';
    }
    gap = blank;
  }
  return out;
}

/// The rule as typed: the condition in the words that the binding made of it, the command lines
/// as typed with their quotes, since each runs as a typed line does (`say "a; b"` is one line
/// that says "a; b"). A rule typed whole inside quotes is the words the binding made of it.
std::string typedRule(std::string_view typed, const std::string& bound) {
  const auto end = conditionEnd(typed);
  if (!end) return bound;
  const auto actions = singleBlanks(trim(typed.substr(*end + 1)));
  std::string rule(trim(join(shellSplit(typed.substr(0, *end)), " ")));
  rule += ':';
  if (!actions.empty()) rule += " " + actions;
  return rule;
}

struct IOpPredicateCreate final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string predicate;

  DArgs argmap() override {
    return {DArg("*predicate", predicate).convert(ruleText).verify(longEnough)};
  }

  Task<Value> run() override {
    auto& automation = host::automationOf(state);
    predicate = typedRule(oargs, predicate);
    log::info("[{}] Configuring predicate...", predicate);
    predicate = automation.resolveRows(predicate);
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
