// paper: records a simulated trade at a given price or the live middle, and logs the profit
// report of its instrument. Nothing reaches the broker.
#include <cmath>
#include <stdexcept>

#include "base/log.h"
#include "base/number.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/orders.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::utilities {

namespace {

constexpr std::string_view kHelp = R"(Run a paper trading simulation for buying/selling instruments.

    Usage:
        paper <symbol> <qty> [price]

    Arguments:
        * symbol: Symbol to simulate trading for
        * qty: Quantity to trade (positive = buy, negative = sell)
        * price: Optional price (uses live quote midpoint if not provided)

    Returns:
        None; the profit report of the symbol goes to the console log. Its realized and
        unrealized figures are money, in dollars: price times quantity times the contract's
        multiplier (100 for most options, that of the legs for a spread)

    Examples:
        # Paper trade 100 shares at live price
        paper AAPL 100

        # Paper trade with specific price
        paper AAPL 100 150.00

        # Paper sell
        paper AAPL -50
    )";

double finiteNumber(const std::string& word) {
  const std::optional<double> number = parseNumber(word);
  if (!number || !std::isfinite(*number)) throw std::invalid_argument("Not a finite number");
  return *number;
}

/// The first word, when there is one; the rest are ignored.
std::optional<double> optionalPrice(const Words& words) {
  if (words.empty()) return std::nullopt;
  return finiteNumber(words.front());
}

/// The middle of a two-sided quote, as an order would be priced: a far option bid at 0.00 has a
/// middle, and a credit spread's is below zero.
std::optional<double> middle(const broker::Contract& contract,
                             const std::optional<host::BidAsk>& quote) {
  if (!quote || !host::twoSided(contract, *quote)) return std::nullopt;
  return (quote->bid + quote->ask) / 2;
}

bool isRowReference(std::string_view text) {
  return text.size() > 1 && text.front() == ':' && allDigits(text.substr(1));
}

struct IOpPaper final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string symbol;
  double qty = 0;
  std::optional<double> price;

  DArgs argmap() override {
    return {DArg("symbol", symbol).desc("Symbol to trade"),
            DArg("qty", qty).convert(finiteNumber).desc("Quantity to trade"),
            DArg("*price", price)
                .convert(optionalPrice)
                .desc("Price to trade (optional; will be looked up live if not provided)")};
  }

  Task<Value> run() override {
    const host::QuoteRef resolved = co_await state.positionalQuoteRepopulate(symbol);
    std::optional<double> live;
    if (resolved.contract) {
      live = middle(*resolved.contract,
                    state.currentQuote(host::lookupKey(*resolved.contract), false));
    }
    // A row moves when rows above it go, so a row's trades belong to the instrument it holds.
    const std::string key =
        isRowReference(symbol) && resolved.contract ? host::lookupKey(*resolved.contract) : symbol;
    host::PaperLog& book = state.paperLog[key];
    if (qty != 0) book.log(qty, price && *price != 0 ? price : live);
    log::info(
        "[{}] Profit Report: {}", symbol,
        pretty(book.report(live, resolved.contract ? state.multiplier(*resolved.contract) : 1.0)));
    co_return nullptr;
  }
};

}  // namespace

CommandClass paper() {
  return command<IOpPaper>({.names = {"paper"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::utilities
