// What can be traded, as the gateway names it. Contracts are plain values: copy one to work on it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "base/value.h"
#include "broker/prelude.h"

namespace broker {

/// The broker's contract id. Zero means the contract has not been looked up.
using ConId = std::int64_t;

/// The family of a contract, read from its `secType`.
enum class Kind { stock, index, future, option, futuresOption, warrant, bag, forex, crypto, other };

/// One side of a combination: `ratio` units of `conId`, bought or sold.
struct ComboLeg {
  ConId conId = 0;
  int ratio = 1;
  std::string action = "BUY";
  std::string exchange = "SMART";

  bool operator==(const ComboLeg&) const = default;
};

struct Contract {
  ConId conId = 0;
  std::string symbol;
  /// "STK", "IND", "FUT", "CONTFUT", "OPT", "FOP", "WAR", "BAG", "CASH", "CRYPTO".
  std::string secType;
  /// "20250117" for a day, "202503" for a month.
  std::string lastTradeDateOrContractMonth;
  double strike = 0;
  /// "C" or "P" for options, else empty.
  std::string right;
  /// Text, as the gateway sends it: "100", "50", or empty.
  std::string multiplier;
  std::string exchange;
  std::string primaryExchange;
  std::string currency;
  std::string localSymbol;
  std::string tradingClass;
  std::vector<ComboLeg> comboLegs;

  Kind kind() const;
  /// Whether the gateway has resolved it to one contract.
  bool qualified() const { return conId != 0; }

  /// The multiplier as a number: 1 when it is empty or unreadable.
  double multiplierValue() const;

  bool operator==(const Contract&) const = default;

  // The usual ways to ask for a contract before it is qualified.
  static Contract stock(std::string symbol, std::string exchange = "SMART",
                        std::string currency = "USD");
  static Contract index(std::string symbol, std::string exchange = "",
                        std::string currency = "USD");
  static Contract future(std::string symbol, std::string contractMonth, std::string exchange,
                         std::string currency = "USD");
  /// The front month, as the gateway rolls it; for bars and quotes only, never for orders.
  static Contract continuousFuture(std::string symbol, std::string exchange,
                                   std::string currency = "USD");
  static Contract option(std::string symbol, std::string expiration, double strike,
                         std::string right, std::string exchange = "SMART",
                         std::string tradingClass = "", std::string currency = "USD");
  static Contract futuresOption(std::string symbol, std::string expiration, double strike,
                                std::string right, std::string exchange,
                                std::string tradingClass = "", std::string currency = "USD");
  static Contract bag(std::string symbol, std::vector<ComboLeg> legs,
                      std::string exchange = "SMART", std::string currency = "USD");
  /// Only the id: qualifying fills in the rest.
  static Contract fromConId(ConId conId);
};

/// "Option(conId=..., symbol='AAPL', ...)": the kind's name and the fields that are set.
std::string describe(const Contract& contract);
/// Every field by name, in field order.
Record toRecord(const Contract& contract);

/// One trading session of a contract.
struct TradingSession {
  ZonedTime start;
  ZonedTime end;
};

/// What the gateway knows about a contract beyond its identity.
struct ContractDetails {
  Contract contract;
  std::string marketName;
  double minTick = 0;
  std::string orderTypes;
  /// Comma-separated exchange codes.
  std::string validExchanges;
  /// Comma-separated market rule ids, one for each of `validExchanges`.
  std::string marketRuleIds;
  std::string longName;
  std::string contractMonth;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string timeZoneId;
  /// "20250115:0930-20250115:1600;20250116:CLOSED;...", in `timeZoneId`.
  std::string tradingHours;
  std::string liquidHours;
  std::string underSymbol;
  std::string underSecType;
  ConId underConId = 0;
  std::string realExpirationDate;
  std::string lastTradeTime;
  std::string stockType;

  /// The sessions of `tradingHours`; closed days are left out. Throws std::invalid_argument for
  /// an unknown zone or a malformed text.
  std::vector<TradingSession> tradingSessions() const;
  std::vector<TradingSession> liquidSessions() const;

  /// The market rule of the first exchange, which sets the price increment orders keep to.
  /// Nothing when there is none, or when it is no id the gateway's int can name.
  std::optional<int> firstMarketRule() const;
};

/// From `lowEdge` up to the next rule's edge, prices move in steps of `increment`.
struct PriceIncrement {
  double lowEdge = 0;
  double increment = 0;
};

/// The step at `price` of a contract whose minimum tick is `minTick`, under its market `rule`:
/// the increment of the last band whose low edge the price's size reaches.
double incrementAt(double minTick, std::span<const PriceIncrement> rule, double price);

/// The expirations and strikes that one exchange lists for an underlying.
struct OptionChain {
  std::string exchange;
  ConId underlyingConId = 0;
  std::string tradingClass;
  std::string multiplier;
  std::vector<std::string> expirations;
  std::vector<double> strikes;
};

}  // namespace broker
