// add: puts symbols on the live quote table and saves the table as this client's snapshot.
#include <set>

#include "tessaline/cmds/base.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::market_data {

namespace {

constexpr std::string_view kHelp = R"(Add live quotes to the display for real-time monitoring.

    Usage:
        add <symbol...>

    Arguments:
        * symbol: One or more symbols to add (supports wildcards and spread syntax)

    Returns:
        Quotes are added to the live display. Returns a record of the "added" display names
        and the "failed" symbols.

    Examples:
        # Add single quote
        add AAPL

        # Add multiple quotes
        add AAPL MSFT NVDA

        # Add an option by its OCC symbol, YYMMDD replaced by an expiration "chain SPY" lists
        add SPYYYMMDDC00590000

        # Add a spread by its legs, YYMMDD as above
        add "bto 1 AAPLYYMMDDC00230000 sto 2 AAPLYYMMDDC00235000")";

struct IOpQuotesAdd final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Words symbols;

  DArgs argmap() override {
    // Wildcards are expanded while the arguments are read, so run() works on the final list and
    // can match contracts to symbols by position.
    return {DArg("*symbols", symbols).convert([](const Words& words) {
      return host::expand_symbols(words);
    })};
  }

  Task<Value> run() override {
    const auto contracts = co_await state.addQuotes(symbols);
    List added;
    // A set, so a symbol that fails twice is reported once; the upper-casing below also folds
    // "abc" and "ABC" into one entry.
    std::set<std::string> failed;
    for (std::size_t at = 0; at < symbols.size(); ++at) {
      // The contract at an index belongs to the symbol at that index. An empty slot, or a list
      // shorter than the symbols, counts as a failure.
      if (at < contracts.size() && contracts[at]) {
        added.push_back(state.nameForContract(*contracts[at]));
      } else {
        failed.insert(toUpper(symbols[at]));
      }
    }
    // Runs after the quotes are on the table, so the snapshot includes them; an empty contract
    // list leaves the saved snapshot alone.
    if (!contracts.empty()) co_await runoplive("wlfreeze");
    co_return Record{{"added", std::move(added)}, {"failed", failed}};
  }
};

}  // namespace

CommandClass add() {
  return command<IOpQuotesAdd>({.names = {"add"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::market_data
