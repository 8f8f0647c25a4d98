// optput: puts the contracts of open orders on the live quote table.
#include "base/log.h"
#include "base/number.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::market_data {

namespace {

constexpr std::string_view kHelp = R"(Add symbols from active orders to the live quotes view.

    Usage:
        optput [order_id...]

    Arguments:
        * order_id: Specific order IDs to add quotes for (optional)

    Returns:
        Quotes added to live display. No return value.

    Examples:
        # Add all order symbols
        optput

        # Add specific order
        optput 123 456)";

// Picks the orders first, then makes sure their contracts are known, and only then adds the
// quotes. Order ids are matched against active orders alone.
struct IOpQuotesAddFromOrderId final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  // Empty means every active order.
  std::vector<std::int64_t> orderIds;

  DArgs argmap() override {
    return {DArg("*orderIds", orderIds).convert([](const Words& words) {
      std::vector<std::int64_t> ids;
      for (const std::string& word : words) {
        const auto id = parseInteger(word);
        // A word that isn't a number rejects the whole command, whereas a number that matches no
        // order is only logged in run() and the others still go on.
        if (!id) throw std::invalid_argument("Not an order id: " + word);
        ids.push_back(*id);
      }
      return ids;
    })};
  }

  Task<Value> run() override {
    // An Inactive order is not at the gateway, so it is no order to quote.
    std::vector<broker::TradePtr> trades = ib.openTrades();
    // Done before the ids are looked up, so the id of an inactive order is reported as not found.
    std::erase_if(trades, [](const broker::TradePtr& trade) { return !trade->isActive(); });
    std::vector<broker::TradePtr> selected;
    if (orderIds.empty()) {
      selected = trades;
    } else {
      // Keeps the order in which the ids were given; an id given twice selects its trade twice.
      for (const std::int64_t id : orderIds) {
        const auto found = std::ranges::find_if(
            trades, [id](const broker::TradePtr& trade) { return trade->order.orderId == id; });
        if (found == trades.end()) {
          log::error("No order found for id {}", id);
        } else {
          selected.push_back(*found);
        }
      }
    }
    // With nothing selected the table is unchanged, so the wlfreeze below is left out too.
    if (selected.empty()) co_return nullptr;

    for (const broker::TradePtr& trade : selected) {
      const broker::Contract contract = trade->contract;
      // A spread is checked leg by leg, because each leg has a contract id of its own. Ids already
      // in the cache aren't asked for again.
      if (!contract.comboLegs.empty()) {
        for (const broker::ComboLeg& leg : contract.comboLegs) {
          if (!state.conIdCache().contains(leg.conId)) {
            co_await state.qualify({broker::Contract::fromConId(leg.conId)});
          }
        }
      } else if (!state.conIdCache().contains(contract.conId)) {
        co_await state.qualify({broker::Contract::fromConId(contract.conId)});
      }
      // Takes the order's own contract; what qualify() returned above isn't used.
      state.addQuoteFromContract(contract);
    }
    // Run once, after the last quote is in.
    co_await runoplive("wlfreeze");
    co_return nullptr;
  }
};

}  // namespace

CommandClass optput() {
  return command<IOpQuotesAddFromOrderId>(
      {.names = {"optput"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::market_data
