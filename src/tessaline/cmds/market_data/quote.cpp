// quote: one look at the market values of some symbols, without putting them on the live table.
#include <fmt/format.h>

#include <algorithm>

#include "base/async.h"
#include "base/frame.h"
#include "base/log.h"
#include "base/number.h"
#include "base/scope_exit.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::market_data {

namespace {

constexpr std::string_view kHelp = R"(Quote: Run a temporary quote request and print results.

    Usage:
        quote <symbol...>

    Arguments:
        * symbol: One or more symbols to quote

    Returns:
        The quotes are printed to the console, and returned as a record of the requested
        "symbols", their "count" and the "quotes" rows.

    Examples:
        # Quick quote
        quote AAPL

        # Multiple symbols
        quote AAPL MSFT NVDA)";

constexpr int ATTEMPT_LIMIT = 10;
constexpr auto kAttemptPause = std::chrono::milliseconds(1330);

/// Volatility and shortability come last; a value that is missing or zero is not there yet. Each
/// kind is waited for only what it gets: a stock all four, an option the volatility of its model
/// (no history of its own, nothing to short), a future or an index its two volatilities, and a
/// spread its bid and ask alone.
bool slowValuesArrived(const broker::Ticker& ticker) {
  const auto there = [](double value) { return hasPrice(value) && value != 0; };
  switch (ticker.contract.kind()) {
    case broker::Kind::bag:
      return hasPrice(ticker.bid) && hasPrice(ticker.ask);
    case broker::Kind::stock:
      return there(ticker.impliedVolatility) && there(ticker.histVolatility) &&
             there(ticker.shortable) && there(ticker.shortableShares);
    case broker::Kind::option:
    case broker::Kind::futuresOption:
      return there(ticker.impliedVolatility);
    default:
      return there(ticker.impliedVolatility) && there(ticker.histVolatility);
  }
}

std::string shownName(const broker::Contract& contract) {
  std::string name = replaceAll(contract.localSymbol, " ", "");
  return name.empty() ? contract.symbol : name;
}

struct IOpQuote final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Words symbols;

  DArgs argmap() override { return {DArg("*symbols", symbols).convert(symbolsOfRows())}; }

  Task<Value> run() override {
    if (symbols.empty()) {
      log::error("No symbols requested?");
      co_return errorRecord("No symbols requested");
    }
    std::vector<broker::Contract> wanted;
    for (const std::string& symbol : symbols) wanted.push_back(state.contractForName(symbol));
    const std::vector<broker::Contract> contracts = co_await state.qualify(wanted);
    // A spread has no id of its own: it is known once each of its legs is.
    const auto known = [](const broker::Contract& c) {
      if (c.kind() != broker::Kind::bag) return c.qualified();
      return !c.comboLegs.empty() &&
             std::ranges::all_of(c.comboLegs, [](const auto& leg) { return leg.conId != 0; });
    };
    if (!std::ranges::all_of(contracts, known)) {
      log::error("Not all contracts reported successful lookup!");
      List described;
      for (const auto& contract : contracts) described.push_back(describe(contract));
      log::error("{}", Value(described).repr());
      co_return errorRecord("Contract lookup failed");
    }

    Words names;
    // A spread by its legs, as the toolbar names it.
    const auto nameOf = [this](const broker::Contract& contract) {
      return contract.kind() == broker::Kind::bag ? state.shortName(contract) : shownName(contract);
    };
    for (const auto& contract : contracts) names.push_back(nameOf(contract));
    log::info("Requesting tickers for {}", join(names, ", "));

    // Subscriptions are counted by the client, so letting go of ours leaves a live row's alone.
    std::vector<broker::TickerPtr> tickers;
    const ScopeExit release([this, &contracts] {
      for (const auto& contract : contracts) ib.cancelMktData(contract);
    });
    tickers.reserve(contracts.size());
    for (const auto& contract : contracts) {
      tickers.push_back(ib.reqMktData(contract, host::tickFieldsForContract(contract)));
    }

    bool complete = false;
    for (int attempt = 0; attempt < ATTEMPT_LIMIT; ++attempt) {
      complete = std::ranges::all_of(tickers, [](const auto& t) { return slowValuesArrived(*t); });
      if (complete) break;
      log::warning("Waiting for data to arrive... (attempt {} of {})", attempt, ATTEMPT_LIMIT);
      co_await sleep(kAttemptPause);
    }
    if (!complete) log::error("All data didn't arrive. Reporting partial results.");

    Frame table;
    for (std::size_t at = 0; at < tickers.size(); ++at) {
      Record row{{"symbol", contracts[at].kind() == broker::Kind::bag ? nameOf(contracts[at])
                                                                      : contracts[at].symbol},
                 {"secType", contracts[at].secType},
                 {"conId", contracts[at].conId}};
      row.update(broker::quoteFields(*tickers[at]));
      table.addRow(std::move(row));
    }
    printFrame(table);
    List quotes = table.records();
    const auto count = static_cast<std::int64_t>(quotes.size());
    co_return Record{{"symbols", symbols}, {"count", count}, {"quotes", std::move(quotes)}};
  }
};

}  // namespace

CommandClass quote() {
  return command<IOpQuote>({.names = {"quote"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::market_data
