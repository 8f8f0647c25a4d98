// buy: enters one order written in the order language. Other commands, rules and schedules run
// it by text; it asks nothing, and it raises, never returns, when nothing was sent.
#include "base/shell.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/orders.h"

namespace tessaline::cmds::orders {

namespace {

constexpr std::string_view kHelp = R"(Enter one order: buy, or sell with a negative quantity.

    Usage:
        buy <symbol> <quantity> [algo] [@ price] [ticklow=X tickhigh=Y] [preview]

    Arguments:
        * symbol: a symbol, a quote key, a row :N, or a spread in quotes
        * quantity: how many; negative sells that many. Options and futures take whole numbers.
        * algo: LMT (the default, at the middle of the quote), MKT, PRTMKT (protected market),
          MID or MIDPRICE (the broker's midpoint), AF (adaptive limit, urgent)
        * @ price: the limit, or the cap of a midpoint order; a spread's may be zero or below,
          a credit
        * preview: check everything and send nothing

    Returns:
        The order as sent: its id, symbol, side, quantity, type, limit and status. A failure
        sends nothing and is reported as an error.

    Examples:
        buy AAPL 100
        buy AAPL -100 MIDPRICE
        buy AAPL 100 LMT @ 150.00
        buy /ES 1 PRTMKT preview
        # A credit spread by its row: on an empty table, "straddle AAPL v c 5 0" puts one in
        # row 1; by its legs it is "sto 1 OPTION bto 1 OPTION" in quotes
        buy :1 1 LMT @ -1.55 preview)";

// The words arrive already split, so `run` has to turn them back into one line of text for the
// order parser; `host::enterOrder` then does the checking and sending on the parsed result.
struct IOpOrderBuy final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Words words;

  DArgs argmap() override { return {DArg("*words", words)}; }

  Task<Value> run() override {
    // Each word is quoted again before the join, because joining with bare blanks would lose the
    // word boundaries. A spread typed in quotes, "sto 1 A bto 1 B", is one word here; joined
    // unquoted with a quantity of 1 it would reach the parser as seven words instead of two.
    Words quoted;
    for (const auto& word : words) quoted.push_back(shellQuote(word));
    // Parsing finishes before `enterOrder` is called, so text the parser throws on ends the
    // command with no order entered.
    co_return co_await host::enterOrder(state, state.requestlang.parse(join(quoted, " ")));
  }
};

}  // namespace

CommandClass buy() {
  return command<IOpOrderBuy>({.names = {"buy"}, .category = "Order Management", .help = kHelp});
}

}  // namespace tessaline::cmds::orders
