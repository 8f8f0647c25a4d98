/*
 * Prices the closing of a holding without changing any state. Both order functions take their
 * price from closingMark() and read NaN from it as no price: for a single contract that gives an
 * empty list, for a spread it leaves the leg out of both the list and the net.
 */
#include "tessaline/host/closing_prices.h"

#include <cmath>

#include "tessaline/host/state.h"
#include "tessaline/host/symbols.h"

namespace tessaline::host {

double closingMark(const State& state, const broker::Contract& contract, double lastMark) {
  broker::TickerPtr ticker;
  if (const QuotePtr quote = state.quoteState.find(lookupKey(contract))) ticker = quote->ticker;
  // Reached both when there is no quote and when the quote carries no ticker.
  if (!ticker) ticker = state.ib.ticker(contract);
  double mark = kNaN;
  if (ticker) {
    mark = ticker->midpoint();
    if (!hasPrice(mark)) mark = ticker->marketPrice();
  }
  if (!hasPrice(mark)) mark = lastMark;
  if (!hasPrice(mark)) return kNaN;
  return roundTo(mark, state.decimals(contract));
}

ClosingPrice orderPriceForContract(const State& state, const broker::Contract& contract,
                                   double position, double lastMark) {
  const double mark = closingMark(state, contract, lastMark);
  // The empty list is spelled out because a default ClosingPrice would hold the number 0.0, which
  // reads as a price.
  if (!hasPrice(mark) || position == 0 || !std::isfinite(position)) {
    return std::vector<SizedPrice>{};
  }
  if (position > 0) return -mark;
  return std::vector<SizedPrice>{{-position, mark}};
}

Value orderPriceForSpread(const State& state, const std::vector<broker::PortfolioItem>& legs,
                          Value equality) {
  List shown;
  double net = 0;
  for (const broker::PortfolioItem& held : legs) {
    if (held.position == 0) continue;
    const double mark = closingMark(state, held.contract, held.marketPrice);
    if (!hasPrice(mark)) continue;
    // Closing sells what is long and buys back what is short.
    const double amount = roundTo(mark * held.position * state.multiplier(held.contract), 2);
    net += amount;
    shown.emplace_back(Record{{"leg", nameForContract(held.contract)},
                              {"position", held.position},
                              {"price", mark},
                              {"amount", amount}});
  }
  return Record{
      {"legs", std::move(shown)}, {"net", roundTo(net, 2)}, {"equality", std::move(equality)}};
}

}  // namespace tessaline::host
