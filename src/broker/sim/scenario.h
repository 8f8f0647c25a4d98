// What the simulated gateway knows: its instruments, prices, account and resting orders. Read
// from YAML, or the built-in one that needs no file and works on any date.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "base/files.h"
#include "broker/contract.h"
#include "broker/prelude.h"

namespace broker::sim {

struct Instrument {
  Contract contract;
  double price = 0;
  /// Yesterday's close; zero takes one a little below the price, so that the day has a change.
  double close = 0;
  double minTick = 0.01;
  /// The half-width of the quote around the price.
  double halfSpread = 0.01;
  std::string longName;
  std::string timeZoneId = "US/Eastern";
  std::string tradingHours;
  std::string liquidHours;
  std::string validExchanges = "SMART";
  std::string marketRuleIds = "26";
  double impliedVolatility = 0.25;
  double histVolatility = 0.22;
  /// Greeks are given for options unless the scenario leaves them out.
  bool greeks = true;
  /// Depth rows on each side; zero keeps an empty book.
  int depthRows = 5;
};

/// Strikes listed for an underlying, around its price, on the nearest expirations.
struct ChainSpec {
  std::string symbol;
  std::string tradingClass;
  std::string exchange = "SMART";
  std::string multiplier = "100";
  std::string secType = "OPT";
  double minTick = 0.01;
  /// The price rule of the options: 26 pennies, 110 pennies under 3 then nickels, ...
  std::string marketRuleIds = "26";
  bool greeks = true;
  double strikeStep = 5;
  int strikesEachSide = 10;
  /// How many expirations are listed, from today on.
  int expirations = 4;
  /// "daily" (every weekday), "weekly" (Fridays) or "monthly" (third Fridays).
  std::string cycle = "weekly";
};

/// An option's expiration may be written "+N": the N-th listed one, counted from 0.
struct ScenarioPosition {
  Contract contract;  ///< Matched to a listing by its symbol, type and terms.
  double position = 0;
  double avgCost = 0;
  /// The contract's close of yesterday, when the position should not take the one the market
  /// gives it (an option's is priced from its underlying's close, a day further from expiry).
  double close = 0;
};

struct ScenarioOrder {
  Contract contract;
  std::string action = "BUY";
  double totalQuantity = 1;
  std::string orderType = "LMT";
  double lmtPrice = 0;
  double auxPrice = 0;
  std::string tif = "DAY";
  int clientId = 0;
  std::int64_t orderId = 0;
  std::int64_t parentId = 0;
  std::string status = "Submitted";
};

struct Rejection {
  std::string symbol;
  int code = 201;
  std::string message = "Order rejected";
};

struct Scenario {
  std::string account = "DU0000001";
  Date today{};
  /// A seeded random walk; zero seed keeps prices frozen.
  std::uint64_t seed = 1;
  Duration tickInterval = std::chrono::milliseconds(250);
  double cash = 100000;
  std::vector<Instrument> instruments;
  std::vector<ChainSpec> chains;
  std::vector<ScenarioPosition> positions;
  std::vector<ScenarioOrder> openOrders;
  std::vector<Rejection> rejections;
  std::map<std::string, std::string> accountValues;
};

/// AAPL, MSFT, NVDA, SPY, QQQ, SPX (with SPXW), NDX, VIX and the futures /ES, /NQ, /RTY, /MES,
/// /MNQ with their option chains; long 100 AAPL, one SPY call vertical and one resting AAPL limit.
Scenario builtinScenario(Date today);

/// The keys of a scenario file, by where they stand: `section` is "" for the top of the file,
/// "contract" for the keys that name a contract, else the list whose entries take `keys`, and
/// those of a contract too when `contract` is set. The loader refuses any other key.
struct ScenarioKeys {
  std::string section;
  bool contract = false;
  std::vector<std::string> keys;
};
std::vector<ScenarioKeys> scenarioKeys();

/// Reads a scenario file; what it leaves out comes from the built-in one. Throws
/// std::runtime_error naming the file and the problem, also when the market it describes cannot
/// be built (a position in no listed contract, one contract id given twice, ...).
Scenario loadScenario(const Path& file, Date today);

}  // namespace broker::sim
