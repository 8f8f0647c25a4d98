/*
 * Builds contracts, prints them, and turns the texts the gateway sends about them into values:
 * session hours, market rule ids and price bands. The factories check nothing and, fromConId()
 * apart, leave `conId` zero, so their result is not yet qualified. Printing goes from describe()
 * through toRecord() to legsValue(); both session methods run through parseSessions(). Bad session
 * text throws, while a bad multiplier or rule id falls back to a default or to nothing. No state
 * is kept between calls.
 */
#include "broker/contract.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/number.h"
#include "base/text.h"

namespace broker {

// The match is exact, so an empty `secType`, as fromConId() leaves it, gives `other`. FUT and
// CONTFUT share one kind: code that must tell them apart, as before an order, has to read
// `secType` itself.
Kind Contract::kind() const {
  if (secType == "STK") return Kind::stock;
  if (secType == "IND") return Kind::index;
  if (secType == "FUT" || secType == "CONTFUT") return Kind::future;
  if (secType == "OPT") return Kind::option;
  if (secType == "FOP") return Kind::futuresOption;
  if (secType == "WAR") return Kind::warrant;
  if (secType == "BAG") return Kind::bag;
  if (secType == "CASH") return Kind::forex;
  if (secType == "CRYPTO") return Kind::crypto;
  return Kind::other;
}

// Zero and negative numbers count as 1 too, so a value scaled by the result neither vanishes nor
// changes sign: "100" gives 100, "0" and "-5" give 1.
double Contract::multiplierValue() const {
  const auto number = parseNumber(multiplier);
  return number && *number > 0 ? *number : 1.0;
}

Contract Contract::stock(std::string symbol, std::string exchange, std::string currency) {
  Contract c;
  c.secType = "STK";
  c.symbol = std::move(symbol);
  c.exchange = std::move(exchange);
  c.currency = std::move(currency);
  return c;
}

Contract Contract::index(std::string symbol, std::string exchange, std::string currency) {
  Contract c;
  c.secType = "IND";
  c.symbol = std::move(symbol);
  c.exchange = std::move(exchange);
  c.currency = std::move(currency);
  return c;
}

Contract Contract::future(std::string symbol, std::string contractMonth, std::string exchange,
                          std::string currency) {
  Contract c;
  c.secType = "FUT";
  c.symbol = std::move(symbol);
  c.lastTradeDateOrContractMonth = std::move(contractMonth);
  c.exchange = std::move(exchange);
  c.currency = std::move(currency);
  return c;
}

Contract Contract::continuousFuture(std::string symbol, std::string exchange,
                                    std::string currency) {
  // The month stays empty, since a continuous future names none; the type that future() set is
  // then replaced.
  Contract c = future(std::move(symbol), "", std::move(exchange), std::move(currency));
  c.secType = "CONTFUT";
  return c;
}

Contract Contract::option(std::string symbol, std::string expiration, double strike,
                          std::string right, std::string exchange, std::string tradingClass,
                          std::string currency) {
  Contract c;
  c.secType = "OPT";
  c.symbol = std::move(symbol);
  c.lastTradeDateOrContractMonth = std::move(expiration);
  c.strike = strike;
  c.right = std::move(right);
  c.exchange = std::move(exchange);
  c.tradingClass = std::move(tradingClass);
  c.currency = std::move(currency);
  return c;
}

Contract Contract::futuresOption(std::string symbol, std::string expiration, double strike,
                                 std::string right, std::string exchange, std::string tradingClass,
                                 std::string currency) {
  // Shares option()'s filling of the fields, so a field added there reaches futures options as
  // well. Only the type differs, and it must be set after the call, which writes OPT.
  Contract c = option(std::move(symbol), std::move(expiration), strike, std::move(right),
                      std::move(exchange), std::move(tradingClass), std::move(currency));
  c.secType = "FOP";
  return c;
}

Contract Contract::bag(std::string symbol, std::vector<ComboLeg> legs, std::string exchange,
                       std::string currency) {
  Contract c;
  c.secType = "BAG";
  c.symbol = std::move(symbol);
  c.comboLegs = std::move(legs);
  c.exchange = std::move(exchange);
  c.currency = std::move(currency);
  return c;
}

// With no `secType` the kind is `other`, so describe() names such a contract plainly "Contract".
Contract Contract::fromConId(ConId conId) {
  Contract c;
  c.conId = conId;
  return c;
}

namespace {

std::string_view kindName(Kind kind) {
  // There is no default branch, so a compiler that checks switches over enums can warn when a new
  // Kind has no name here.
  switch (kind) {
    case Kind::stock:
      return "Stock";
    case Kind::index:
      return "Index";
    case Kind::future:
      return "Future";
    case Kind::option:
      return "Option";
    case Kind::futuresOption:
      return "FuturesOption";
    case Kind::warrant:
      return "Warrant";
    case Kind::bag:
      return "Bag";
    case Kind::forex:
      return "Forex";
    case Kind::crypto:
      return "Crypto";
    case Kind::other:
      break;
  }
  return "Contract";
}

List legsValue(const std::vector<ComboLeg>& legs) {
  List list;
  for (const auto& leg : legs) {
    list.push_back(Record{{"conId", leg.conId},
                          {"ratio", leg.ratio},
                          {"action", leg.action},
                          {"exchange", leg.exchange}});
  }
  return list;
}

}  // namespace

// The order of the fields is the order in which describe() prints them, and describe() finds
// "secType" by this key: rename it in both places.
Record toRecord(const Contract& c) {
  return Record{{"secType", c.secType},
                {"conId", c.conId},
                {"symbol", c.symbol},
                {"lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth},
                {"strike", c.strike},
                {"right", c.right},
                {"multiplier", c.multiplier},
                {"exchange", c.exchange},
                {"primaryExchange", c.primaryExchange},
                {"currency", c.currency},
                {"localSymbol", c.localSymbol},
                {"tradingClass", c.tradingClass},
                {"comboLegs", legsValue(c.comboLegs)}};
}

std::string describe(const Contract& contract) {
  std::vector<std::string> shown;
  for (const auto& field : toRecord(contract)) {
    // The kind's name already tells the type, so it is left out. For an unknown type it stays, as
    // it is then the only sign of what the contract is.
    if (field.key == "secType" && contract.kind() != Kind::other) continue;
    if (!field.value.truthy()) continue;
    shown.push_back(fmt::format("{}={}", field.key, field.value.repr()));
  }
  return fmt::format("{}({})", kindName(contract.kind()), join(shown, ", "));
}

namespace {

// "0930" to a span since midnight.
Duration clockTime(std::string_view text) {
  // The length and digits are checked first because the lines below index four characters and
  // subtract '0' from each. "0930" gives 0 * 10 + 9 hours and 3 * 10 + 0 minutes.
  if (text.size() != 4 || !allDigits(text)) {
    throw std::invalid_argument(fmt::format("Bad session time '{}'", text));
  }
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[2] - '0') * 10 + (text[3] - '0');
  return std::chrono::hours(hours) + std::chrono::minutes(minutes);
}

// Turns a failed parse into an exception, so that callers can use the date without a check.
Date sessionDate(std::string_view text) {
  const auto date = parseDate(text);
  if (!date) throw std::invalid_argument(fmt::format("Bad session date '{}'", text));
  return *date;
}

// One malformed piece throws and loses the whole list; no partial result comes back.
// "20250115:0930-20250115:1600;20250116:CLOSED" gives one session: the first day splits into its
// date and "0930-20250115:1600", the second is skipped.
std::vector<TradingSession> parseSessions(const std::string& hours, const std::string& zoneName) {
  std::vector<TradingSession> sessions;
  // Comes before the zone look-up, so a contract with neither hours nor a zone gives an empty list
  // instead of throwing.
  if (hours.empty()) return sessions;
  const auto zone = findZone(zoneName);
  if (!zone) throw std::invalid_argument(fmt::format("Unknown time zone '{}'", zoneName));
  for (const auto& day : split(hours, ";")) {
    // An empty piece has no colon and would otherwise throw below.
    if (day.empty()) continue;
    // Only the first colon parts the date from the hours; later ones belong to the ends of the
    // ranges.
    const auto colon = day.find(':');
    if (colon == std::string::npos) throw std::invalid_argument("Bad trading hours '" + day + "'");
    const Date date = sessionDate(std::string_view(day).substr(0, colon));
    const std::string_view rest = std::string_view(day).substr(colon + 1);
    // The date has been read by now, so a malformed one throws even on a closed day.
    if (rest == "CLOSED") continue;
    for (const auto& range : split(rest, ",")) {
      const auto dash = range.find('-');
      if (dash == std::string::npos) {
        throw std::invalid_argument("Bad trading hours '" + range + "'");
      }
      // Each end is "0930" or "20250115:0930".
      const auto end = [&](std::string_view text) {
        // An end without a date takes the day's; one with its own date may fall on another day. In
        // "20250114:1800-20250115:1700" the session opens on the 14th and closes on the 15th.
        const auto at = text.find(':');
        if (at == std::string_view::npos) return ZonedTime::at(date, clockTime(text), *zone);
        return ZonedTime::at(sessionDate(text.substr(0, at)), clockTime(text.substr(at + 1)),
                             *zone);
      };
      // Sessions keep the order of the text; nothing here sorts them.
      sessions.push_back({end(std::string_view(range).substr(0, dash)),
                          end(std::string_view(range).substr(dash + 1))});
    }
  }
  return sessions;
}

}  // namespace

std::vector<TradingSession> ContractDetails::tradingSessions() const {
  return parseSessions(tradingHours, timeZoneId);
}

std::vector<TradingSession> ContractDetails::liquidSessions() const {
  return parseSessions(liquidHours, timeZoneId);
}

// The last matching band wins, so `rule` must be in rising order of `lowEdge`. With bands 0 by
// 0.01 and 3 by 0.05, a price of 2.50 steps by 0.01, while 3.00 and -3.20 step by 0.05. An empty
// rule leaves `minTick`.
double incrementAt(double minTick, std::span<const PriceIncrement> rule, double price) {
  double tick = minTick;
  for (const auto& step : rule) {
    // A band without a positive increment is passed over, and the step found so far stands.
    if (std::abs(price) >= step.lowEdge && step.increment > 0) tick = step.increment;
  }
  return tick;
}

std::optional<int> ContractDetails::firstMarketRule() const {
  const auto rules = split(marketRuleIds, ",");
  if (rules.empty()) return std::nullopt;
  const auto id = parseInteger(rules.front());
  // The range is checked before the cast narrows the number: "2147483648" gives nothing rather
  // than some other rule's id.
  if (!id || *id < 0 || *id > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*id);
}

}  // namespace broker
