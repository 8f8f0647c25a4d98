// cancel: withdraws this client's working orders by id, symbol pattern or quote row, or those
// ticked in a picker.
#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "base/number.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/orders/cancel_select.h"
#include "tessaline/host/orders.h"

namespace tessaline::cmds::orders {

namespace {

constexpr std::string_view kHelp = R"(Cancel waiting orders via order IDs or interactive prompt.

    Usage:
        cancel [order_id... | glob_pattern... | safe]
        cancel :N  (cancel order by quote row number)

    Arguments:
        * order_id: an order id of this console's client
        * glob_pattern: orders whose symbol matches, such as AAPL* (case counts)
        * safe: Only cancel parent orders, not attached child orders; alone, every parent order
        * :N: the orders of the symbol in quote row N

    Returns:
        {"action": "cancel", "orders": N} once the cancel requests are sent, or an error when no
        order matched, the orders named are not at the gateway, or the picker was abandoned.

    Examples:
        # One order by id
        cancel 123
        # All orders of a symbol
        cancel AAPL*
        # All parent orders
        cancel safe
        # Pick from a list
        cancel)";

std::string orderText(const broker::Order& order) {
  return fmt::format(
      "Order(orderId={}, clientId={}, action='{}', totalQuantity={}, "
      "orderType='{}', lmtPrice={}, auxPrice={}, parentId={})",
      order.orderId, order.clientId, order.action, order.totalQuantity.plain(), order.orderType,
      order.lmtPrice.plain(), order.auxPrice.plain(), order.parentId);
}

/// The text a row's orders match: its contract's local symbol, which is what a trade carries.
/// The quote key differs for futures ("/ESH5" against "ESH5").
std::optional<std::string> rowSymbol(const host::QuoteRef& ref) {
  // An unresolved row gives no text, and `selectToCancel` then skips that word instead of matching
  // with an empty pattern.
  if (!ref) return std::nullopt;
  if (!ref.contract->localSymbol.empty()) return ref.contract->localSymbol;
  // The key stands in only when the contract has no local symbol; with neither, the row counts as
  // unresolved.
  if (ref.key.empty()) return std::nullopt;
  return ref.key;
}

// Fills one list of orders, either from the picker or from the typed words, then takes both
// through the same steps: drop what no cancel can reach, report an empty result, send the rest.
struct IOpOrderCancel final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  // Empty means that the picker is shown. Otherwise ids and text words, each kept once: "12 012
  // AAPL*" becomes the id 12 and the text AAPL*.
  std::vector<CancelWord> orderids;

  DArgs argmap() override {
    // The converter takes the whole word list at once, since repeats can only be dropped by
    // comparing words with each other.
    return {DArg("*orderids", orderids)
                .convert([](const Words& words) { return classifyCancelWords(words); })
                .errmsg("Order IDs can be order id integers or glob strings for symbols to "
                        "cancel.")};
  }

  std::string label(const broker::Trade& trade) const {
    const int places = state.decimals(trade.contract);
    // Quantity times limit times contract multiplier: 2 contracts at 1.50 with a multiplier of 100
    // show 300. It is worked out in floating point, which is enough for a label; no order is built
    // from it.
    const double value = trade.order.totalQuantity.toDouble() * trade.order.lmtPrice.toDouble() *
                         state.multiplier(trade.contract);
    return fmt::format("[{}] {} {} {:>5} ({} * ${:.2f}) == ${} status:{} events:{}",
                       trade.order.orderId, trade.order.action,
                       state.nameForContract(trade.contract), trade.order.orderType,
                       trade.order.totalQuantity.plain(), trade.order.lmtPrice.toDouble(),
                       groupedText(value, places > 0 ? places : 4),
                       trade.log.empty() ? "" : trade.log.back().status, trade.log.size());
  }

  Task<Value> run() override {
    std::vector<broker::Order> selected;
    if (orderids.empty()) {
      std::vector<std::pair<std::string, Value>> choices;
      std::vector<broker::Order> offered;
      for (const auto& trade : host::pickableTrades(ib.openTrades(), state.clientId())) {
        // The value behind each label is the order's index in `offered`, so the two lists must
        // grow together and in the same order.
        choices.emplace_back(label(*trade), static_cast<std::int64_t>(offered.size()));
        offered.push_back(trade->order);
      }
      // With nothing to offer there is nothing to ask; the not-found record says so.
      const host::Answers answers =
          offered.empty() ? host::Answers(Record{})
                          : co_await state.qask({host::CB("Orders to Cancel", std::move(choices))});
      // No answers, or an empty record although orders were offered, means the picker was
      // abandoned. The empty record made above for an empty offer passes through and ends in the
      // not-found error.
      if (!answers || (answers->empty() && !offered.empty())) {
        log::info("Cancel canceled by user cancelling");
        co_return Record{{"error", "Cancel canceled by user"}};
      }
      // The lookup text must equal the prompt's title above, or the ticks would not be found.
      if (const Value* ticked = answers->find("Orders to Cancel")) {
        for (const auto& pick : ticked->items()) {
          const auto at = pick.asInteger();
          // The range is checked while the index is still signed; a negative one cast first would
          // turn into a huge unsigned number.
          if (at >= 0 && at < static_cast<std::int64_t>(offered.size())) {
            selected.push_back(offered[static_cast<std::size_t>(at)]);
          }
        }
      }
    } else {
      selected = selectToCancel(ib.openTrades(), orderids, state.clientId(),
                                [this](std::string_view row) -> std::optional<std::string> {
                                  // Rows are looked up through this callback so that the selection
                                  // itself needs no access to the console's state.
                                  return rowSymbol(state.quoteResolve(row));
                                });
    }

    // An order named by its id may be one no cancel can reach: never sent, refused, or no
    // longer at the gateway. It is told, and not counted as a request sent.
    std::vector<broker::OrderId> unreachable;
    // Read again here because time may have passed in the picker, and the copies in `selected` do
    // not carry the trade's status.
    const auto trades = ib.openTrades();
    std::erase_if(selected, [&](const broker::Order& order) {
      const auto held = std::ranges::find_if(trades, [&](const broker::TradePtr& trade) {
        // The client is compared as well as the id, so a finished trade of another client with the
        // same number does not stop this cancel.
        return trade->order.orderId == order.orderId &&
               trade->orderStatus.clientId == state.clientId() && trade->isDone();
      });
      if (held == trades.end()) return false;
      log::warning("[{}] Order {} ({}) is {}: no cancel can reach it, none is sent",
                   host::tradeSymbol(**held), order.orderId, broker::orderSummary(order),
                   (*held)->orderStatus.status);
      // Two words can select the same order, so its id is noted once for the error text, though
      // each copy is erased.
      if (std::ranges::find(unreachable, order.orderId) == unreachable.end()) {
        unreachable.push_back(order.orderId);
      }
      return true;
    });
    // This error is returned only when nothing is left to cancel. If other orders remain, the
    // unreachable ones appear in the log alone and the command goes on.
    if (selected.empty() && !unreachable.empty()) {
      const bool one = unreachable.size() == 1;
      co_return Record{
          {"error", fmt::format("{} {} {} not at the gateway", one ? "Order" : "Orders",
                                broker::idRuns(unreachable), one ? "is" : "are")}};
    }
    // Also reached when the picker had nothing to offer or was confirmed with nothing ticked;
    // `orderids` is empty then and the text reads "Order set() not found".
    if (selected.empty()) {
      const std::string words = wordSetText(orderids);
      log::error("Order {} not found!", words);
      co_return Record{{"error", "Order " + words + " not found"}};
    }
    for (std::size_t at = 0; at < selected.size(); ++at) {
      log::info("[{} of {}] Matched order to cancel: {}", at + 1, selected.size(),
                orderText(selected[at]));
      ib.cancelOrder(selected[at]);
    }
    // The count is of requests sent: an order selected by both its id and a pattern counts twice.
    co_return Record{{"action", "cancel"}, {"orders", static_cast<std::int64_t>(selected.size())}};
  }
};

}  // namespace

CommandClass cancel() {
  return command<IOpOrderCancel>(
      {.names = {"cancel"}, .category = "Order Management", .help = kHelp});
}

}  // namespace tessaline::cmds::orders
