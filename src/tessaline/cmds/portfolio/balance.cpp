// balance: the account summary, whole or the values whose names begin with the words given.
#include "tessaline/cmds/portfolio/balance.h"

#include <string>

#include "base/log.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::portfolio {

Record selectSummary(const Record& summary, const Words& fields) {
  Words prefixes;
  // The prefixes are lowered once up front, and each name is lowered below for the comparison
  // alone; the selection keeps the name's own spelling.
  for (const auto& field : fields) prefixes.push_back(toLower(field));
  Record selection;
  for (const auto& [name, value] : summary) {
    const std::string lower = toLower(name);
    // One match is enough, so an entry is appended once even when both "avail" and "available" fit
    // it. With no prefixes any_of is false and the selection is empty.
    if (std::ranges::any_of(prefixes, [&](const auto& p) { return lower.starts_with(p); })) {
      selection.append(name, value);
    }
  }
  return selection;
}

namespace {

constexpr std::string_view kHelp =
    R"(Display account balance summary with available funds and buying power.

    Usage:
        balance [field...]

    Arguments:
        * field: Specific balance fields to display (optional). Partial match supported.

    Returns:
        Logs the summary values, or those whose names begin with a field given, in any letter
        case. Returns the whole summary either way.

    Examples:
        # Show full balance
        balance

        # Show specific field
        balance AvailableFunds

        # Show multiple fields
        balance AvailableFunds BuyingPower)";

struct IOpBalance final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Words fields;

  DArgs argmap() override { return {DArg("*fields", fields)}; }

  Task<Value> run() override {
    const Record& summary = state.summary;
    // No fields means the whole summary. That case has to be told apart here, because
    // selectSummary would return nothing for an empty list. The filter shapes the logged text; the
    // returned record stays complete.
    log::info("{}", pretty(fields.empty() ? summary : selectSummary(summary, fields)));
    co_return summary;
  }
};

}  // namespace

CommandClass balance() {
  return command<IOpBalance>({.names = {"balance"}, .category = "Portfolio", .help = kHelp});
}

}  // namespace tessaline::cmds::portfolio
