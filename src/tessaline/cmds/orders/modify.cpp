// modify: changes the limit, stop or quantity of one of this client's open orders, named by id
// with the new values typed after it, or picked from a list and asked for.
#include <fmt/format.h>

#include <charconv>

#include "base/log.h"
#include "base/number.h"
#include "halvo/numeric.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/orders/modify_tokens.h"
#include "tessaline/host/orders.h"
#include "tessaline/host/orders_lang.h"

namespace tessaline::cmds::orders {

namespace {

constexpr std::string_view kHelp = R"(Modify an existing order's price, quantity, or stop level.

    Usage:
        modify [order_id] [@ price] [- stop] [quantity]

    Arguments:
        * order_id: Order ID to modify (required for non-interactive mode)
        * @ price: new limit price (optional); a spread's may be below zero, a credit
        * - stop: new stop price (optional)
        * quantity: new quantity (optional)

    Returns:
        {"order_id", "new_order_id", "status": "modified"} once the change is sent (or, with
        no values, the order's details); asked interactively, {"status": "completed"}. A change
        that is refused or fails gives an error record and sends nothing.

    Examples:
        # Pick the order and answer the questions
        modify
        # Change the limit price
        modify 123 @ 155.00
        # Change the limit price and the quantity
        modify 123 @ 155.00 200
        # Change the stop price
        modify 123 - 150.00
        # Change the stop price and the quantity
        modify 123 - 150.00 200
        # Change the limit and the stop price
        modify 123 @ 155.00 - 150.00
        # Change all three
        modify 123 @ 155.00 - 150.00 200
        # A bare number is the quantity
        modify 123 200)";

// Figures go through plain() rather than a double, so the log shows the decimals the order holds.
std::string orderText(const broker::Order& order) {
  return fmt::format(
      "Order(orderId={}, action='{}', totalQuantity={}, orderType='{}', "
      "lmtPrice={}, auxPrice={}, tif='{}')",
      order.orderId, order.action, order.totalQuantity.plain(), order.orderType,
      order.lmtPrice.plain(), order.auxPrice.plain(), order.tif);
}

std::string tradeText(const broker::Trade& trade) {
  return fmt::format("Trade(contract={}, order={}, status='{}')", broker::describe(trade.contract),
                     orderText(trade.order), trade.orderStatus.status);
}

// Pads with spaces up to `width` and never cuts: "BUY" at width 4 becomes "BUY ", while a longer
// text comes back whole and pushes the later columns right.
std::string padRight(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Changes one open order by either of two routes, both starting from the typed tokens. With an id
// the values come from those tokens, without one from questions; each route then has
// host::safeModify build the changed order and hands only that result to ib.placeOrder. Once a
// route is inside its try block, a failure becomes an error record instead of leaving the command.
struct IOpOrderModify final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  // Zero in these four means "not given": a zero id leads to the questions, and a zero figure
  // leaves that part of the order unchanged.
  broker::OrderId order_id = 0;
  double price = 0;
  double stop = 0;
  double quantity = 0;
  /// As typed, for the exact decimals.
  std::string priceText, stopText, quantityText;
  Words tokens;

  DArgs argmap() override { return {DArg("*tokens", tokens)}; }

  // Overwrites every parsed field, so nothing from an earlier parse is left behind. It runs
  // outside both try blocks, so what the parser throws leaves run() itself.
  void parse_tokens() {
    const ModifyTokens parsed = parseModifyTokens(tokens);
    order_id = parsed.orderId;
    price = parsed.price;
    stop = parsed.stop;
    quantity = parsed.quantity;
    priceText = parsed.priceText;
    stopText = parsed.stopText;
    quantityText = parsed.quantityText;
  }

  // Parsing has to come first, because order_id decides the route. On the interactive route the
  // typed price, stop and quantity are not used.
  Task<Value> run() override {
    parse_tokens();
    if (order_id > 0) co_return co_await _run_direct();
    co_return co_await runInteractive();
  }

  // One line of the pick list. The status after "status:" is that of the last log entry, and stays
  // blank while the log is empty, where back() would be undefined.
  std::string label(const broker::Trade& trade) const {
    const broker::Order& order = trade.order;
    return fmt::format("{} {} -> {} {} {} lmt:${} aux:${} status:{} events:{}",
                       padRight(order.action, 4), padRight(order.totalQuantity.plain(), 6),
                       state.nameForContract(trade.contract), order.orderType, order.tif,
                       padRight(halvo::fmtPrice(order.lmtPrice.toDouble()), 7),
                       padRight(halvo::fmtPrice(order.auxPrice.toDouble()), 7),
                       trade.log.empty() ? "" : trade.log.back().status, trade.log.size());
  }

  Task<Value> runInteractive() {
    // The answer is an index into this very list, so it must be kept across the wait for the user
    // and not read again, as open orders may change meanwhile.
    const auto trades = host::pickableTrades(ib.openTrades(), state.clientId());
    if (trades.empty()) {
      log::info("No open orders of this client to modify");
      co_return Record{{"error", "Cancelled"}};
    }
    std::vector<std::pair<std::string, Value>> choices;
    choices.reserve(trades.size());
    for (std::size_t at = 0; at < trades.size(); ++at) {
      // The value is the position, so two orders with identical labels can still be told apart.
      choices.emplace_back(label(*trades[at]), static_cast<std::int64_t>(at));
    }
    // These question texts are also the keys used to look up the answers below; change both
    // together.
    std::vector<host::Question> questions{host::Q("Current Order", std::move(choices)),
                                          host::Q("New Limit Price"), host::Q("New Stop Price"),
                                          host::Q("New Quantity")};
    // Declared outside the try so that the handler can name the order. It stays null until a valid
    // choice is made, and the handler logs only when it is set.
    broker::TradePtr chosen;
    try {
      const host::Answers answers = co_await state.qask(std::move(questions));
      if (!answers || answers->empty()) {
        log::info("User canceled modification request");
        co_return Record{{"error", "Cancelled"}};
      }
      const auto at = answers->at("Current Order").asInteger();
      // Checked before the cast to size_t, where a negative number would turn into a huge index.
      if (at < 0 || at >= static_cast<std::int64_t>(trades.size())) {
        throw std::out_of_range("No such order among the choices");
      }
      chosen = trades[static_cast<std::size_t>(at)];
      const std::string limitText = answers->at("New Limit Price").asText();
      // This local and quantityText below hide the members of the same name, which hold the typed
      // tokens.
      const std::string stopText = answers->at("New Stop Price").asText();
      const std::string quantityText = answers->at("New Quantity").asText();
      if (limitText.empty() && stopText.empty() && quantityText.empty()) {
        co_return Record{{"error", "No update values provided"}};
      }
      // The typed text is the number: 155.1 stays 155.1. It reads as an order line's figures.
      const auto exact = [](const std::string& text) -> std::optional<Decimal> {
        // An empty answer means no change to that figure. Zero or a negative number is not dropped
        // here, unlike on the direct route.
        if (text.empty()) return std::nullopt;
        const auto number = host::parseOrderNumber(trim(text));
        if (!number)
          throw std::invalid_argument("could not convert text to a number: '" + text + "'");
        return number;
      };
      // Braces evaluate left to right, so the first unreadable figure is the one reported, and it
      // throws before anything is sent.
      const host::OrderChanges changes{exact(limitText), exact(stopText), exact(quantityText)};
      // A copy, since `chosen` is pointed at another trade once the order is placed.
      const broker::Contract contract = chosen->contract;
      const auto changed = co_await host::safeModify(state, contract, chosen->order, changes);
      if (!changed) throw std::runtime_error("The change was refused");
      log::info("Submitting order update: {} :: {}", broker::describe(contract),
                orderText(*changed));
      chosen = ib.placeOrder(contract, *changed);
      log::info("Updated: {}", tradeText(*chosen));
      co_return Record{{"status", "completed"}};
    } catch (const std::exception& failure) {
      // Cancellation differs from other failures only in the log; both fall through to the same
      // error record.
      if (isCancellation(failure)) {
        if (chosen) log::warning("[{}] Canceled update!", host::tradeSymbol(*chosen));
      } else if (chosen) {
        log::error("[{}] Failed to update? {}", host::tradeSymbol(*chosen), failure.what());
      }
    }
    co_return Record{{"error", "Order modification failed"}};
  }

  Task<Value> _run_direct() {
    broker::TradePtr found;
    try {
      // Ids are per client: this client's order comes first, another's only to be refused.
      for (const auto& trade : ib.openTrades()) {
        if (trade->order.orderId != order_id) continue;
        if (trade->orderStatus.clientId == state.clientId()) {
          found = trade;
          break;
        }
        // Keeps the first match of another client but goes on looking. With id 7 held by client 2
        // and then by client 1, client 1 first notes the other's order, then replaces it with its
        // own and stops.
        if (!found) found = trade;
      }
      if (!found) {
        log::error("Order [{}] not found!", order_id);
        co_return Record{{"error", fmt::format("Order {} not found", order_id)}};
      }
      const broker::Contract contract = found->contract;
      // A typed 155.1 is the decimal 155.1, not the double nearest to it, and a typed
      // 9223372036854775808 is that number, not the shortest text of its double. Zero and below
      // ask for nothing, but for a spread's limit, where below zero is a credit.
      const bool combination = contract.kind() == broker::Kind::bag;
      // Turns a typed figure into a change, or into nothing when none is asked for. A figure of
      // -1.25 passes as a spread's limit, but counts as not given for a stop or a quantity. Text
      // that does not parse as a finite decimal falls back to the double's shortest form.
      const auto wanted = [](double typed, const std::string& text,
                             bool credit = false) -> std::optional<Decimal> {
        // Written as !(typed > 0) so that NaN, which fails every comparison, also counts as not
        // given.
        if (!(typed > 0) && !(credit && typed < 0)) return std::nullopt;
        // Infinity does count as given: it goes on as a NaN decimal for safeModify to judge,
        // instead of being silently ignored.
        if (!std::isfinite(typed)) return Decimal::nan();
        const Decimal shortest = Decimal::shortest(typed);
        const auto exact = Decimal::parse(text);
        return exact && exact->isFinite() && *exact != shortest ? *exact : shortest;
      };
      const host::OrderChanges changes{wanted(price, priceText, combination),
                                       wanted(stop, stopText), wanted(quantity, quantityText)};
      // Nothing to change turns the command into a lookup that sends nothing. A limit or stop
      // price of zero is shown as an empty value.
      if (!changes.lmtPrice && !changes.stop && !changes.totalQuantity) {
        const broker::Order& order = found->order;
        co_return Record{
            {"order_id", order.orderId},
            {"symbol", state.nameForContract(contract)},
            {"action", order.action},
            {"quantity", order.totalQuantity.toDouble()},
            {"price", order.lmtPrice.isZero() ? Value() : Value(order.lmtPrice.toDouble())},
            {"stop", order.auxPrice.isZero() ? Value() : Value(order.auxPrice.toDouble())},
            {"order_type", order.orderType},
            {"status", found->orderStatus.status}};
      }
      const auto changed = co_await host::safeModify(state, contract, found->order, changes);
      if (!changed) {
        log::error("Failed to modify order [{}]", order_id);
        co_return Record{{"success", false},
                         {"error", fmt::format("Failed to modify order {}", order_id)}};
      }
      log::info("Submitting order update: {} :: {}", broker::describe(contract),
                orderText(*changed));
      // The returned trade supplies new_order_id, while order_id repeats the id that was typed.
      const broker::TradePtr sent = ib.placeOrder(contract, *changed);
      log::info("Updated: {}", tradeText(*sent));
      co_return Record{
          {"order_id", order_id}, {"new_order_id", sent->order.orderId}, {"status", "modified"}};
    } catch (const std::exception& failure) {
      // `found` is still null if the search itself threw, and then there is no symbol to log.
      if (found) log::error("[{}] Failed to update? {}", host::tradeSymbol(*found), failure.what());
    }
    co_return Record{{"error", "Direct modification failed"}};
  }
};

}  // namespace

CommandClass modify() {
  return command<IOpOrderModify>(
      {.names = {"modify"}, .category = "Order Management", .help = kHelp});
}

}  // namespace tessaline::cmds::orders
