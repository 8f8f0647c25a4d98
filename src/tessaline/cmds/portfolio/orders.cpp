// orders: the open orders with their fields, fills, and what each brings in or costs, then each
// order's event log.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/portfolio/order_rows.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::portfolio {
namespace {

constexpr std::string_view kHelp = R"(Show all currently active orders with status and fills.

    Usage:
        orders [symbol...]

    Arguments:
        * symbol: Filter to specific symbols (optional). Multiple symbols allowed.

    Returns:
        Active orders displayed in table format. No return value.

    Examples:
        # Show all active orders
        orders

        # Show orders for specific symbol
        orders AAPL)";

using Symbols = std::set<std::string>;

Symbols asSet(const Words& words) { return Symbols(words.begin(), words.end()); }

/// The Inactive orders listed in the details form, by reason: "orders 47-201 (Not sent: the
/// connection was lost)", one text a reason, in the order the reasons first came.
Words inactiveGroups(const std::vector<broker::Trade>& trades) {
  std::vector<std::pair<std::string, std::vector<broker::OrderId>>> groups;
  for (const broker::Trade& trade : trades) {
    const std::string& reason = trade.log.back().message;
    auto group = std::ranges::find(groups, reason, [](const auto& entry) { return entry.first; });
    if (group == groups.end()) group = groups.insert(groups.end(), {reason, {}});
    group->second.push_back(trade.order.orderId);
  }
  Words texts;
  for (const auto& [reason, ids] : groups) {
    texts.push_back(fmt::format("order{} {}{}", ids.size() == 1 ? "" : "s", broker::idRuns(ids),
                                reason.empty() ? "" : " (" + reason + ")"));
  }
  return texts;
}

std::string describe(const broker::Trade& trade) {
  return fmt::format("Trade(contract={}, order={}, status='{}', remaining={}, log entries={})",
                     broker::describe(trade.contract), portfolio::describe(trade.order),
                     trade.orderStatus.status, trade.orderStatus.remaining.str(), trade.log.size());
}

struct IOpOrders final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Symbols symbols;

  DArgs argmap() override {
    return {DArg("*symbols", symbols).convert([rows = symbolsOfRows()](const Words& words) {
      return asSet(rows(words));
    })};
  }

  Task<Value> run() override {
    // The gateway tells a client of its own orders only: other clients' are asked for afresh, so
    // that none cancelled, filled or changed since is shown as it was, and none placed is missed.
    try {
      co_await ib.reqAllOpenOrdersAsync();
    } catch (const broker::BrokerError& failure) {
      log::warning("Other clients' orders are shown as the gateway last listed them: {}",
                   failure.what());
    }
    const auto trades = ib.openTrades();
    const bool showDetails = symbols.erase("show") > 0;
    std::vector<OrderRow> populate;
    std::vector<std::vector<std::string>> logs;
    std::vector<broker::Trade> inactive;
    std::size_t leftOut = 0;
    for (const broker::TradePtr& held : trades) {
      // The trade may change while a leg is qualified; this run lists it as it was.
      const broker::Trade trade = *held;  // NOLINT(performance-unnecessary-copy-initialization)
      const bool notHeld = isInactive(trade);
      if (notHeld && !showDetails) {
        if (symbols.empty() || symbols.contains(trade.contract.symbol)) ++leftOut;
        continue;
      }
      if (showDetails) log::info("{}", describe(trade));
      if (!symbols.empty() && !symbols.contains(trade.contract.symbol)) continue;

      OrderContext context;
      host::parseContractOptionFields(trade.contract, context.optionFields);
      if (trade.contract.kind() == broker::Kind::bag) {
        context.legs = co_await comboLegs(trade.contract);
        context.legsName = state.nameForContract(trade.contract);
      }
      populate.push_back(orderRow(trade, context));
      logs.push_back(eventLog(populate.back(), trade));
      if (notHeld) inactive.push_back(trade);
    }

    if (leftOut > 0) {
      log::info(
          "{} Inactive order{} left out, as the gateway does not hold {}: 'orders show' "
          "lists {}",
          leftOut, leftOut == 1 ? " is" : "s are", leftOut == 1 ? "it" : "them",
          leftOut == 1 ? "it" : "them");
    }
    if (populate.empty()) {
      const std::string only = symbols.empty() ? "" : "[" + join(symbols, ", ") + "] ";
      log::info("{}No open orders exist for client id {}!", only, state.clientId());
      co_return List{};
    }
    const OrdersTable table = ordersTable(std::move(populate));
    for (const auto& lines : logs) {
      for (const auto& line : lines) log::info("{}", line);
    }
    printFrame(table.printed);
    for (const auto& group : inactiveGroups(inactive)) {
      log::info("Inactive, not at the gateway and not in the Total: {}", group);
    }
    co_return table.records;
  }

  /// The legs of a combination, qualifying those the console has not met yet. A leg that does not
  /// qualify counts as a plain leg of multiplier 1.
  Task<std::vector<ComboLegInfo>> comboLegs(broker::Contract combination) {
    std::vector<ComboLegInfo> legs;
    for (const broker::ComboLeg& leg : combination.comboLegs) {
      std::optional<broker::Contract> contract;
      if (const auto known = state.conIdCache().find(leg.conId);
          known != state.conIdCache().end()) {
        contract = known->second;
      } else {
        const auto qualified = co_await state.qualify({broker::Contract::fromConId(leg.conId)});
        if (qualified.size() == 1 && qualified.front().qualified()) contract = qualified.front();
      }
      ComboLegInfo info;
      if (contract) {
        const auto multiplier = parseNumber(contract->multiplier);
        info.multiplier = contract->multiplier.empty() || !multiplier ? 1 : *multiplier;
        info.summary =
            legSummary(contract->localSymbol, contract->kind() == broker::Kind::futuresOption);
      }
      legs.push_back(info);
    }
    co_return legs;
  }
};

}  // namespace

CommandClass orders() {
  return command<IOpOrders>({.names = {"orders"}, .category = "Portfolio", .help = kHelp});
}

}  // namespace tessaline::cmds::portfolio
