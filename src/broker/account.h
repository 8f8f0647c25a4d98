// The account as the gateway reports it: values, positions, profit and loss; and price bars.
#pragma once

#include <string>
#include <variant>

#include "base/calendar.h"
#include "base/number.h"
#include "broker/contract.h"
#include "broker/prelude.h"

namespace broker {

/// One named figure of the account: "NetLiquidation", "BuyingPower", "TotalCashValue", ...
struct AccountValue {
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
  std::string modelCode;
};

struct Position {
  std::string account;
  Contract contract;
  double position = 0;
  double avgCost = 0;
};

/// A position with its market value, as the account stream gives it.
struct PortfolioItem {
  Contract contract;
  double position = 0;
  double marketPrice = kNaN;
  double marketValue = kNaN;
  double averageCost = kNaN;
  double unrealizedPNL = kNaN;
  double realizedPNL = kNaN;
  std::string account;
};

/// The account's profit and loss today.
struct PnL {
  std::string account;
  std::string modelCode;
  double dailyPnL = kNaN;
  double unrealizedPnL = kNaN;
  double realizedPnL = kNaN;
};

/// The same for one position.
struct PnLSingle {
  std::string account;
  std::string modelCode;
  ConId conId = 0;
  double dailyPnL = kNaN;
  double unrealizedPnL = kNaN;
  double realizedPnL = kNaN;
  double position = 0;
  double value = kNaN;
};

/// A day for bars of a day or longer, else the moment the bar opened.
using BarTime = std::variant<Date, ZonedTime>;

struct BarData {
  BarTime date;
  double open = kNaN;
  double high = kNaN;
  double low = kNaN;
  double close = kNaN;
  double volume = kNaN;
  /// The volume-weighted average price.
  double average = kNaN;
  int barCount = 0;
};

}  // namespace broker
