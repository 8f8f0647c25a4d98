// rulewipe: disarm every rule, or forget them all.
#include "base/log.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/automation.h"

namespace tessaline::cmds::automation {

namespace {

constexpr std::string_view kHelp = R"(Delete all predicates or clear active predicates.

    Usage:
        rulewipe [everything]

    Arguments:
        * everything: If 'everything', delete ALL cached predicates

    Returns:
        None (clears predicates from runtime)

    Examples:
        # Clear only active predicates
        rulewipe

        # Clear everything
        rulewipe everything
    )";

struct IOpPredicateClearAll final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  // Any word at all asks for everything: the word is a switch, not a yes or no.
  std::string everything;

  // When the word is left out the field becomes the empty string, and that is the value run()
  // tests for. A changed default has to stay empty, or a bare `rulewipe` would delete every rule.
  DArgs argmap() override {
    return {DArg("everything", everything)
                .orDefault(std::string(), "False")
                .desc("By default, only clear active predicates. If 'everything' is True, clear "
                      "ALL cached predicates for all symbols")};
  }

  Task<Value> run() override {
    // Bound by reference, so that the clearing reaches the host's own runtime and not a copy.
    auto& runtime = host::automationOf(state).whensoRuntime;
    // Only emptiness is tested, never the text: `rulewipe no` takes the clear() path just as
    // `rulewipe everything` does, and a bare `rulewipe` goes to clearActive().
    if (!everything.empty()) {
      log::info("Deleting ALL Predicates");
      runtime.clear();
    } else {
      log::info("Stopping all predicates, but they still exist to be re-activated");
      runtime.clearActive();
    }
    co_return nullptr;
  }
};

}  // namespace

CommandClass rulewipe() {
  return command<IOpPredicateClearAll>(
      {.names = {"rulewipe"}, .category = "Predicate Management", .help = kHelp});
}

}  // namespace tessaline::cmds::automation
