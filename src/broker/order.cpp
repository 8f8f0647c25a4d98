/*
 * Answers questions about an order from its type, prices and status: which prices it carries, how
 * it reads in one line, whether it is done and whether it waits on its parent. The uses...
 * functions look at the type alone, the carries... functions add the prices actually set, and
 * orderSummary() builds on those. Types and statuses are compared as exact text, and one that is
 * not listed gets the plain negative answer.
 */
#include "broker/order.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/text.h"

namespace broker {

// Whatever isBuy() does not claim counts as negative, so that buys and sells can be summed to a
// net.
Decimal Order::signedQuantity() const { return isBuy() ? totalQuantity : -totalQuantity; }

bool usesLimitPrice(std::string_view orderType) {
  static constexpr std::array kTypes{std::string_view("LMT"),      std::string_view("STP LMT"),
                                     std::string_view("LIT"),      std::string_view("LOC"),
                                     std::string_view("LOO"),      std::string_view("TRAIL LIMIT"),
                                     std::string_view("MIDPRICE"), std::string_view("REL")};
  for (const auto type : kTypes) {
    if (orderType == type) return true;
  }
  return false;
}

bool usesAuxPrice(std::string_view orderType) {
  static constexpr std::array kTypes{std::string_view("STP"),   std::string_view("STP LMT"),
                                     std::string_view("LIT"),   std::string_view("MIT"),
                                     std::string_view("TRAIL"), std::string_view("TRAIL LIMIT"),
                                     std::string_view("REL")};
  for (const auto type : kTypes) {
    if (orderType == type) return true;
  }
  return false;
}

bool carriesLimitPrice(const Order& order) {
  if (!order.lmtPrice.isZero()) return true;
  // These two types may go without a limit, so a zero means none was given. For LMT a zero is
  // still a price and is carried.
  const bool optionalCap = order.orderType == "MIDPRICE" || order.orderType == "REL";
  return usesLimitPrice(order.orderType) && !optionalCap;
}

// Has no exception for a zero offset, unlike the limit's optional cap: a TRAIL at zero still
// answers true, so orderSummary() makes that test itself.
bool carriesAuxPrice(const Order& order) {
  return !order.auxPrice.isZero() || usesAuxPrice(order.orderType);
}

bool auxIsOffset(std::string_view orderType) {
  return orderType == "REL" || orderType == "TRAIL" || orderType == "TRAIL LIMIT";
}

namespace {

// What the aux price of an order of this type is, in the words of its summary.
std::string_view auxWord(std::string_view orderType) {
  if (orderType == "STP" || orderType == "STP LMT") return "stop";
  if (orderType == "LIT" || orderType == "MIT") return "trigger";
  // "aux" is left for a type that does not use the price but has one set, such as LMT.
  return auxIsOffset(orderType) ? "offset" : "aux";
}

}  // namespace

std::string orderSummary(const Order& order) {
  // The limit comes before the stop: a STP LMT reads "BUY 10 STP LMT 101 stop 100".
  std::string text =
      fmt::format("{} {} {}", order.action, order.totalQuantity.plain(), order.orderType);
  if (carriesLimitPrice(order)) text += " " + order.lmtPrice.plain();
  // A stop is as much the order's terms as its limit: "SELL 100 STP stop 95.00". An offset of
  // zero is none: such an order trails or pegs by a percentage instead.
  if (carriesAuxPrice(order) && !(order.auxPrice.isZero() && auxIsOffset(order.orderType))) {
    text += fmt::format(" {} {}", auxWord(order.orderType), order.auxPrice.plain());
  }
  return text;
}

std::string idRuns(std::vector<OrderId> ids) {
  // Runs are found by comparing neighbours, which needs sorted ids; the list is taken by value, so
  // the caller's order is untouched. 7, 3, 5, 4 becomes "3-5, 7".
  std::ranges::sort(ids);
  std::vector<std::string> runs;
  for (std::size_t at = 0; at < ids.size();) {
    std::size_t last = at;
    while (last + 1 < ids.size() && ids[last + 1] <= ids[last] + 1) ++last;
    runs.push_back(last == at ? fmt::format("{}", ids[at])
                              : fmt::format("{}-{}", ids[at], ids[last]));
    at = last + 1;
  }
  return join(runs, ", ");
}

bool isDoneStatus(std::string_view status) {
  return status == "Filled" || status == "Cancelled" || status == "ApiCancelled" ||
         status == "Inactive";
}

Decimal Trade::filled() const { return orderStatus.filled; }

Decimal Trade::remaining() const { return orderStatus.remaining; }

bool waitsOnParent(const Trade& trade, const std::vector<TradePtr>& trades) {
  const OrderId parentId = trade.order.parentId;
  if (parentId == 0) return false;
  for (const auto& parent : trades) {
    // Both must match, because an order id is only unique within its client.
    if (parent->order.orderId != parentId || parent->order.clientId != trade.order.clientId) {
      continue;
    }
    // Any fill of the parent is enough: with 1 of 100 filled the child no longer counts as
    // waiting.
    return parent->orderStatus.status != "Filled" && parent->orderStatus.filled.isZero();
  }
  // A parent not listed has filled and gone, or is not known: the child may well be working.
  return false;
}

}  // namespace broker
