// positions: every position of the account with its cost, worth, profit and loss, a suggested
// closing order and its Greeks, then each potential spread among the options.
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/portfolio/position_rows.h"
#include "tessaline/cmds/portfolio/position_table.h"
#include "tessaline/host/closing_prices.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::portfolio {
namespace {

constexpr std::string_view kHelp = R"(Display a datatable of all positions with P&L and Greeks.

    Usage:
        positions [symbol...]

    Arguments:
        * symbol: Filter to specific symbols (optional). Multiple symbols allowed.

    Returns:
        Position data displayed in table format. No return value.

    The Total row's % divides by the average of value and cost taken without its sign,
    so that its sign is the sign of the book's profit, for a book of short positions
    too (whose value and cost are both below zero).

    A Greek that an option's quote has not brought yet is empty (null in the result), never
    0.0, and so is a total that counts it: a script would take the zero as known.

    Examples:
        # Show all positions
        positions

        # Show specific symbols
        positions AAPL MSFT)";

using Symbols = std::set<std::string>;

Symbols upperSet(const Words& words) {
  Symbols symbols;
  for (const auto& word : words) symbols.insert(toUpper(word));
  return symbols;
}

/// Whether the position is one of the symbols asked for, by any of the names it goes by.
bool wanted(const Symbols& symbols, const broker::Contract& contract) {
  if (symbols.empty()) return true;
  const std::string names[] = {contract.symbol, contract.localSymbol,
                               replaceAll(contract.localSymbol, " ", ""), contract.tradingClass};
  return std::ranges::any_of(names,
                             [&](const std::string& name) { return symbols.contains(name); });
}

std::string title(const Symbols& symbols) {
  std::string desc = "All Positions";
  if (!symbols.empty()) desc += " for " + join(symbols, ", ");
  return desc;
}

struct IOpPositions final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Symbols symbols;

  DArgs argmap() override {
    return {DArg("*symbols", symbols).convert([rows = symbolsOfRows()](const Words& words) {
      return upperSet(rows(words));
    })};
  }

  Task<Value> run() override {
    const std::vector<broker::PortfolioItem> items = ib.portfolio();
    // Every item, also those the filter drops: a spread is closed with all its legs.
    std::vector<const broker::PortfolioItem*> everyItem;
    std::vector<PositionRow> populate;
    for (const broker::PortfolioItem& item : items) {
      everyItem.push_back(&item);
      const auto qualified = co_await state.qualify({item.contract});
      if (qualified.size() != 1) {
        throw std::runtime_error("qualifying " + broker::describe(item.contract) + " gave " +
                                 std::to_string(qualified.size()) + " contracts");
      }
      if (!wanted(symbols, item.contract)) continue;
      populate.push_back(positionRow(sourceOf(item, qualified.front())));
    }

    sortPositions(populate);
    const auto allPositions = totalFrame(populate);
    if (!allPositions) {
      log::info("No current positions found!");
      co_return List{};
    }
    printFrame(*allPositions, title(symbols));
    reportSpreads(populate, everyItem);
    co_return allPositions->records();
  }

  /// Everything a row is made of: the suggested close, the live daily figure and option model.
  PositionSource sourceOf(const broker::PortfolioItem& item, const broker::Contract& qualified) {
    PositionSource source{.item = item, .digits = state.decimals(qualified)};
    source.close =
        host::orderPriceForContract(state, item.contract, item.position, item.marketPrice);
    source.dailyPnL = dailyPnL(item.contract);
    const std::string& type = item.contract.secType;
    if (type == "OPT" || type == "FOP") source.model = optionModel(qualified);
    return source;
  }

  /// The day's figure of the live record, subscribing the first time; NaN while unset.
  std::optional<double> dailyPnL(const broker::Contract& contract) {
    if (const auto* record = state.pnlSingle.find(contract.conId); record && *record) {
      return (*record)->dailyPnL;
    }
    log::warning("Subscribing to live PNL updates for: {}",
                 contract.localSymbol.empty() ? contract.symbol : contract.localSymbol);
    state.pnlSingle.set(contract.conId, ib.reqPnLSingle(state.accountId(), "", contract.conId));
    return std::nullopt;
  }

  /// The model values of the option's live quote, which is added when it is not live yet.
  std::optional<broker::OptionComputation> optionModel(const broker::Contract& qualified) {
    const std::string key = host::lookupKey(qualified);
    if (!state.quoteState.contains(key)) state.addQuoteFromContract(qualified);
    const host::QuotePtr quote = state.quoteState.find(key);
    if (!quote || !quote->ticker) return std::nullopt;
    return quote->ticker->modelGreeks;
  }

  void reportSpreads(const std::vector<PositionRow>& rows,
                     const std::vector<const broker::PortfolioItem*>& everyItem) {
    for (const SpreadKey& spread : findSpreads(rows)) {
      const SpreadLegs legs = spreadRows(rows, spread);
      printFrame(*totalFrame(legs.rows, true, legs.labels),
                 "[" + spread.sym + "] Potential Spread Identified");
      // A spread is closed with every option of its symbol the account holds, of any expiry and
      // whether or not the filter listed it.
      std::vector<broker::PortfolioItem> matching;
      for (const broker::PortfolioItem* item : everyItem) {
        const auto& contract = item->contract;
        if ((contract.secType == "OPT" || contract.secType == "FOP") &&
            contract.symbol == spread.sym) {
          matching.push_back(*item);
        }
      }
      log::info("Potential Closing Side: {}", host::orderPriceForSpread(state, matching, 0).str());
    }
  }
};

}  // namespace

CommandClass positions() {
  return command<IOpPositions>({.names = {"positions"}, .category = "Portfolio", .help = kHelp});
}

}  // namespace tessaline::cmds::portfolio
