/*
 * Turns trades into the rows of an orders table, with what each order would bring in or cost, and
 * formats those rows for print. legSummary reads the option part of a combination's leg; orderRow
 * takes those summaries in its context and fills one row with raw values. ordersTable then sorts
 * the rows, adds up the counted ones and only afterwards turns cells into text, since sorting and
 * adding need the numbers. eventLog takes its heading from a finished row, so it has to be called
 * before the rows are moved into ordersTable.
 */
#include "tessaline/cmds/portfolio/order_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/calendar.h"
#include "base/format.h"
#include "base/number.h"
#include "base/text.h"
#include "tessaline/cmds/portfolio/stable_order.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::portfolio {
namespace {

using broker::Kind;

/// A price the order leaves unset counts as 0.
double priceOf(const Decimal& price) {
  // Infinite and NaN values become 0 along with unset ones, so the products and sums made from
  // prices stay free of them.
  const double number = price.toDouble();
  return std::isfinite(number) && host::isset(number) ? number : 0.0;
}

std::string money(double amount) { return groupedText(amount, 2); }

// Unlike priceOf, an unset amount becomes null here, which ends up as a blank cell and not as
// 0.00.
Value moneyIfSet(double amount) { return host::isset(amount) ? Value(money(amount)) : Value(); }

bool isTail(std::string_view word) {
  // The length check comes first, so the fixed positions read below exist: 6 digits, 1 letter and
  // 8 digits make 15.
  if (word.size() != 15) return false;
  const auto digits = [&](std::size_t from, std::size_t count) {
    return allDigits(word.substr(from, count));
  };
  return digits(0, 6) && (word[6] == 'P' || word[6] == 'C') && digits(7, 8);
}

/// The price × quantity × multiplier of the order, and where it goes.
void returnAndCost(const broker::Trade& trade, double multiplier, Record& cells) {
  const broker::Order& order = trade.order;
  const double lmtPrice = priceOf(order.lmtPrice);
  const double auxPrice = priceOf(order.auxPrice);
  const double totalQuantity = order.totalQuantity.toDouble();
  // A nonzero auxPrice takes precedence over the limit price: with aux 150 and limit 149, the
  // order is valued at 150.
  const double price = auxPrice != 0 ? auxPrice : lmtPrice;
  // The sign of the price carries into pq: 2 at 1.50 with multiplier 100 gives 300, and 2 at -0.50
  // gives -100.
  const double pq = price * totalQuantity * multiplier;
  double lreturn = 0;
  double lcost = 0;
  if (order.action == "SELL") {
    // A sale with no price at all (market, midpoint, on the close) is fine, and a combination may
    // be sold for a debit; a plain sale at a negative price is not.
    const bool priced = lmtPrice > 0 || auxPrice > 0 || (lmtPrice == 0 && auxPrice == 0);
    if (!priced && trade.contract.kind() != Kind::bag) {
      throw OrderCheckFailed("How is your order trigger price negative? Order: " + describe(order));
    }
    lreturn = pq;
  } else if (order.action == "BUY") {
    // Buying at a negative limit brings money in, so the sign is turned: a pq of -100 is entered
    // as a return of 100 and the cost stays 0.
    if (lmtPrice < 0) {
      lreturn = -pq;
    } else {
      lcost = pq;
    }
  } else {
    throw OrderCheckFailed("How did you get a non-BUY AND non-SELL order action? Got: " +
                           describe(order));
  }
  cells.set("lreturn", lreturn);
  cells.set("lcost", lcost);
}

/// A combination shows a put or call letter, expiry or strike when every leg has the same one.
void legColumns(const std::vector<ComboLegInfo>& legs, Record& cells) {
  // Without this return, front() below would be undefined for an empty vector.
  if (legs.empty()) return;
  const LegSummary& first = legs.front().summary;
  // Each column is judged by itself: legs with the same expiry but strikes 590 and 600 set the
  // date and leave the strike as it was.
  const auto all = [&](auto field) {
    return std::ranges::all_of(legs,
                               [&](const auto& leg) { return field(leg.summary) == field(first); });
  };
  if (all([](const LegSummary& s) { return s.PC; })) cells.set("PC", first.PC);
  if (all([](const LegSummary& s) { return s.date; })) cells.set("date", first.date);
  if (all([](const LegSummary& s) { return s.strike; })) cells.set("strike", first.strike);
}

/// The other end of a table cell: 0 and empty show blank, other counts as whole numbers.
Value count(const Value& cell) {
  // The blank is an empty text, not null, so the cell is already in its printed form.
  if (!cell.truthy()) return "";
  if (const auto number = cell.number()) return groupedText(*number, 0);
  return cell;
}

// Returns a negative, zero or positive number. Null and NaN count as missing and sort after any
// value, and two missing ones are equal; a plain < on NaN would break the ordering the sort relies
// on.
int compareMissingLast(const Value& a, const Value& b) {
  const auto missing = [](const Value& v) {
    const auto n = v.number();
    return v.isNull() || (n && std::isnan(*n));
  };
  if (missing(a) || missing(b)) return missing(a) == missing(b) ? 0 : missing(a) ? 1 : -1;
  // Numbers are compared as numbers when both sides have one; otherwise both are compared as text.
  if (const auto x = a.number(), y = b.number(); x && y) return *x < *y ? -1 : *y < *x ? 1 : 0;
  const std::string x = a.str(), y = b.str();
  return x < y ? -1 : y < x ? 1 : 0;
}

}  // namespace

LegSummary legSummary(std::string_view localSymbol, bool futuresOption) {
  const Words words = splitWords(localSymbol);
  // The tail must be the second blank-separated word, so a local symbol written without a blank
  // gives the empty summary.
  if (futuresOption || words.size() < 2 || !isTail(words[1])) return {};
  const std::string_view tail = words[1];
  // "250117" becomes "20250117". Six digits need not be a date, so a failed parse gives the empty
  // summary too.
  const auto date = parseDate("20" + std::string(tail.substr(0, 6)));
  if (!date) return {};
  // isTail has checked these eight characters as digits, which is why the result is dereferenced
  // directly. "00590000" is 590000 and gives a strike of 590.
  const double strike = static_cast<double>(*parseInteger(tail.substr(7))) / 1000;
  return {std::string(1, tail[6]), isoDate(*date), roundTo(strike, 2)};
}

bool isInactive(const broker::Trade& trade) {
  // Only the last entry decides: a trade that was Inactive earlier and has a later status is not
  // inactive, nor is one with an empty log.
  return !trade.log.empty() && trade.log.back().status == "Inactive";
}

std::string describe(const broker::Order& order) {
  Words fields{fmt::format("orderId={}", order.orderId), fmt::format("clientId={}", order.clientId),
               fmt::format("action='{}'", order.action),
               fmt::format("totalQuantity={}", order.totalQuantity.str()),
               fmt::format("orderType='{}'", order.orderType)};
  // Prices of zero are left out, as are a zero parentId, a false outsideRth and an empty strategy
  // further down, which keeps the text in error messages short.
  if (!order.lmtPrice.isZero()) fields.push_back("lmtPrice=" + order.lmtPrice.str());
  if (!order.auxPrice.isZero()) fields.push_back("auxPrice=" + order.auxPrice.str());
  fields.push_back(fmt::format("tif='{}'", order.tif));
  if (order.parentId != 0) fields.push_back(fmt::format("parentId={}", order.parentId));
  if (order.outsideRth) fields.emplace_back("outsideRth=True");
  if (!order.algoStrategy.empty()) fields.push_back("algoStrategy='" + order.algoStrategy + "'");
  return "Order(" + join(fields, ", ") + ")";
}

OrderRow orderRow(const broker::Trade& trade, const OrderContext& context) {
  const broker::Order& order = trade.order;
  const broker::Contract& contract = trade.contract;
  const Kind kind = contract.kind();
  OrderRow row;
  row.id = order.orderId;
  row.sym = contract.symbol;
  if (kind == Kind::option || kind == Kind::futuresOption) {
    // The padding inside the local symbol goes: "SPY   250117C00590000" becomes
    // "SPY250117C00590000". Other kinds keep an empty occ.
    row.occ = replaceAll(contract.localSymbol, " ", "");
  }
  row.action = order.action;
  row.qty = order.totalQuantity.toDouble();
  row.counted = !isInactive(trade);

  Record& cells = row.cells;
  // Every column starts as null, so a cell that nothing below sets is still present for
  // ordersTable to turn into a blank.
  for (const auto& column : orderColumns()) cells.append(column, Value());
  const double remaining = trade.orderStatus.remaining.toDouble();
  Words params;
  for (const auto& [tag, value] : order.algoParams)
    params.push_back(fmt::format("{}={}", tag, value));
  cells.set("parentId", static_cast<std::int64_t>(trade.orderStatus.parentId));
  cells.set("clientId", static_cast<std::int64_t>(trade.orderStatus.clientId));
  cells.set("action", order.action);
  cells.set("sym", contract.symbol);
  for (const char* field : {"PC", "date", "strike"}) {
    if (const Value* value = context.optionFields.find(field)) cells.set(field, *value);
  }
  cells.set("xchange", contract.exchange);
  cells.set("orderType", order.orderType);
  cells.set("strategy", order.algoStrategy);
  cells.set("params", join(params, ", "));
  if (host::isset(order.volatility)) cells.set("vol", order.volatility);
  cells.set("qty", row.qty);
  cells.set("cashQty", moneyIfSet(order.cashQty));
  // Filled is derived from the remaining quantity: 10 ordered with 4 remaining gives 6.
  cells.set("filled", row.qty - remaining);
  cells.set("rem", remaining);
  cells.set("lmt", money(priceOf(order.lmtPrice)));
  cells.set("aux", money(priceOf(order.auxPrice)));
  cells.set("trail", moneyIfSet(order.trailStopPrice));
  cells.set("tif", order.tif);
  cells.set("4-8", order.outsideRth);
  cells.set("occ", row.occ);

  // A combination is priced with the mean multiplier of its legs, a stock leg counting 1; one
  // without legs, like any other order, with its own.
  double multiplier = 0;
  if (kind == Kind::bag) {
    legColumns(context.legs, cells);
    cells.set("legs", context.legsName);
    for (const auto& leg : context.legs) multiplier += leg.multiplier;
    if (!context.legs.empty()) multiplier /= static_cast<double>(context.legs.size());
  }
  // A zero also gets here from a combination without legs. An empty or unreadable contract
  // multiplier counts as 1. Legs of 100 and 1 skip this, with a mean of 50.5.
  if (multiplier == 0) {
    multiplier = contract.multiplier.empty() ? 1 : parseNumber(contract.multiplier).value_or(1);
  }
  returnAndCost(trade, multiplier, cells);

  // Copied after legColumns has run, so a combination whose legs share an expiry or strike sorts
  // by it.
  row.date = cells["date"];
  row.strike = cells["strike"];
  return row;
}

const Words& orderColumns() {
  // Built once and shared by the rows, the frame and the Total, so all of them have the same
  // columns. A new column also needs its format settled in ordersTable if plain text will not do.
  static const Words columns{"parentId", "clientId", "action",  "sym",       "PC",
                             "date",     "strike",   "xchange", "orderType", "strategy",
                             "params",   "vol",      "qty",     "cashQty",   "filled",
                             "rem",      "lmt",      "aux",     "trail",     "tif",
                             "4-8",      "lreturn",  "lcost",   "occ",       "legs"};
  return columns;
}

OrdersTable ordersTable(std::vector<OrderRow> rows) {
  // Each key is consulted only when the ones before it tie. Rows equal in all five keep the order
  // they came in.
  stableSortBy(rows, [](const OrderRow& a, const OrderRow& b) {
    if (const int c = compareMissingLast(a.date, b.date)) return c < 0;
    if (a.sym != b.sym) return a.sym < b.sym;
    if (const int c = compareMissingLast(a.strike, b.strike)) return c < 0;
    if (a.qty != b.qty) return a.qty < b.qty;
    return a.action < b.action;
  });

  double lreturn = 0;
  double lcost = 0;
  for (const auto& row : rows) {
    // Uncounted rows are still listed; they are just kept out of the two sums.
    if (!row.counted) continue;
    lreturn += row.cells["lreturn"].number().value_or(0);
    lcost += row.cells["lcost"].number().value_or(0);
  }
  // Takes its record by value and returns the formatted copy. The sums above must be complete by
  // now, because money amounts turn into grouped text here.
  const auto finish = [](Record cells) {
    for (auto& [key, value] : cells) {
      if (key == "lreturn" || key == "lcost") {
        value = value.isNull() ? Value("") : Value(money(value.number().value_or(0)));
      } else if (key == "qty" || key == "filled" || key == "rem" || key == "clientId" ||
                 key == "parentId") {
        value = count(value);
      } else if (key == "4-8") {
        value = value.truthy() ? Value(true) : Value("");
      } else if (value.isNull()) {
        value = "";
      }
    }
    return cells;
  };

  OrdersTable table{Frame(orderColumns()), {}};
  const auto add = [&](Value label, Record cells) {
    Record record;
    record.append("id", label);
    // The record is filled before the label and cells are moved into the frame, since both outputs
    // need them.
    for (const auto& [key, value] : cells) record.append(key, value);
    table.records.emplace_back(std::move(record));
    table.printed.addRowSafe(std::move(label), std::move(cells));
  };
  for (auto& row : rows) add(row.id, finish(std::move(row.cells)));
  // The Total starts with null in every column and goes through the same formatting, so the
  // columns other than its two sums print blank.
  Record total;
  for (const auto& column : orderColumns()) total.append(column, Value());
  total.set("lreturn", lreturn);
  total.set("lcost", lcost);
  add("Total", finish(std::move(total)));
  return table;
}

std::vector<std::string> eventLog(const OrderRow& row, const broker::Trade& trade) {
  const std::string head = fmt::format("[{} :: {} :: {}]", row.id, row.sym, row.occ);
  std::vector<std::string> lines{head + " EVENT LOG"};
  for (const auto& entry : trade.log) {
    // Entry times are shown in the eastern time zone, with a blank between date and time.
    const std::string time = ZonedTime{entry.time, easternZone()}.iso(' ');
    lines.push_back(
        fmt::format("{} {}: {} \u2014\u00a0{}", head, time, entry.status, entry.message));
  }
  return lines;
}

}  // namespace tessaline::cmds::portfolio
