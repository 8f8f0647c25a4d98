// qualify: has the broker complete contracts ahead of use, so that the contract cache holds them.
#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/contract_value.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::utilities {

namespace {

constexpr std::string_view kHelp = R"(Qualify contracts in the cache for future usage.

    Usage:
        qualify <symbol> [symbol ...]

    Arguments:
        * symbol: One or more symbols to qualify

    Returns:
        List of qualified contracts

    Examples:
        # Qualify a single symbol
        qualify AAPL

        # Qualify multiple symbols
        qualify AAPL MSFT NVDA

        # Qualify futures contracts
        qualify /ES /NQ
    )";

/// Expanded, then in plain character order ("/ES" before "AAPL"); duplicates stay.
Words expandedSorted(const Words& typed) {
  // The sort runs on the expanded texts, so names that come out of one typed word are ordered
  // along with all the others. This order carries through run: the log lines and the contracts
  // follow it, not the order typed.
  Words symbols = host::expand_symbols(typed);
  std::ranges::sort(symbols);
  return symbols;
}

std::string described(const std::vector<broker::Contract>& contracts) {
  Words names;
  for (const broker::Contract& contract : contracts) names.push_back(broker::describe(contract));
  // Two contracts described as A and B give "[A, B]"; the brackets stay when there are none, so an
  // empty outcome still shows in the log.
  return "[" + join(names, ", ") + "]";
}

struct IOpQualify final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Words symbols;

  DArgs argmap() override {
    // symbolsOfRows() is called once, when the argument list is built, and the converter keeps
    // what it returned. The typed words pass through that first, and its output is what gets
    // expanded and sorted.
    return {DArg("*symbols", symbols).convert([rows = symbolsOfRows()](const Words& words) {
      return expandedSorted(rows(words));
    })};
  }

  Task<Value> run() override {
    log::info("Qualifying for names: {}", Value(List(symbols.begin(), symbols.end())));
    std::vector<broker::Contract> contracts;
    for (const std::string& symbol : symbols) contracts.push_back(state.contractForName(symbol));
    // This has to come before the qualify call, which moves the contracts away and leaves the
    // vector unfit for reading.
    log::debug("Qualifying: {}", described(contracts));
    const std::vector<broker::Contract> qualified = co_await state.qualify(std::move(contracts));
    log::info("Result: {}", described(qualified));
    // Built from what the broker gave back, not from the symbols, so the result pairs no entry
    // with the word it came from.
    List result;
    for (const broker::Contract& contract : qualified) {
      result.push_back(host::contractValue(contract));
    }
    co_return result;
  }
};

}  // namespace

CommandClass qualify() {
  return command<IOpQualify>({.names = {"qualify"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::utilities
