/*
 * Writes small YAML files into a temporary directory, loads them with loadScenario and, where the
 * contents are sound, builds a Market on the result and asks it for quotes, chains, positions and
 * orders. The same fixed day goes to the loader and to the market, because relative expirations in
 * the file count from it. Broken files must end in an exception that names the file and what is
 * wrong in it. Other tests compare the loader's keys with the documentation page, or take the
 * built-in scenario to check historical bars and a sale.
 */
#include "broker/sim/scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "base/files.h"
#include "base/text.h"
#include "broker/sim/market.h"
#include "support/sandbox.h"

namespace broker::sim {
namespace {

// A Wednesday: with it, "+0" in a file means 20250115, and the XYZ chain begins on the Friday,
// 20250117.
Date day() { return *makeDate(2025, 1, 15); }

TEST(Scenario, AFileDescribesItsOwnMarket) {
  support::TempDir dir;
  const auto file = dir.write("market.yaml", R"(
account: DU7
seed: 0
cash: 5000
instruments:
  - {symbol: XYZ, secType: STK, primaryExchange: NYSE, price: 50, close: 48, minTick: 0.01, depthRows: 0}
chains:
  - {symbol: XYZ, strikeStep: 2.5, strikesEachSide: 2, expirations: 2, greeks: false}
positions:
  - {symbol: XYZ, secType: STK, position: -20, avgCost: 55}
openOrders:
  - {symbol: XYZ, secType: STK, action: SELL, totalQuantity: 5, lmtPrice: 60, clientId: 4, orderId: 11}
  - {symbol: XYZ, secType: STK, action: BUY, totalQuantity: 5, orderType: STP, auxPrice: 65, clientId: 4, orderId: 12, parentId: 11}
rejections:
  - {symbol: XYZ, code: 201, message: "Order rejected - reason:closed"}
accountValues: {BuyingPower: "123.45"}
)");
  const Market market(loadScenario(file, day()), day());
  EXPECT_EQ(market.account(), "DU7");
  const auto stock = market.match(Contract::stock("XYZ"));
  ASSERT_EQ(stock.size(), 1u);
  // One minTick of 0.01 below the file's price of 50; seed 0 keeps it there.
  EXPECT_EQ(market.quote(*stock.front()).bid, 49.99);

  const auto chains = market.chains("XYZ", 0);
  ASSERT_EQ(chains.size(), 1u);
  EXPECT_EQ(chains.front().expirations, (std::vector<std::string>{"20250117", "20250124"}));
  // Two steps of 2.5 on each side of the price: from 50 - 5 = 45 up to 50 + 5 = 55, five strikes
  // with the middle one.
  EXPECT_EQ(chains.front().strikes, (std::vector<double>{45, 47.5, 50, 52.5, 55}));
  const auto call = market.match(Contract::option("XYZ", "20250117", 50, "C"));
  ASSERT_EQ(call.size(), 1u);
  EXPECT_FALSE(market.quote(*call.front()).greeks.has_value());

  ASSERT_EQ(market.positions().size(), 1u);
  EXPECT_EQ(market.positions().front().position, -20);
  // Short 20 from yesterday's close of 48 to today's 50.
  EXPECT_DOUBLE_EQ(market.pnlSingle(stock.front()->spec.contract.conId).dailyPnL, -40);
  // Both orders of client 4 still wait: the sale asks 60 while the price is 50, and the stop at 65
  // is its child.
  const auto orders = market.liveOrders(4);
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[1].order.parentId, 11);

  const auto values = market.accountValues();
  const auto power = std::ranges::find(values, "BuyingPower", &AccountValue::tag);
  ASSERT_NE(power, values.end());
  EXPECT_EQ(power->value, "123.45");
}

TEST(Scenario, APositionWithoutACostWasBoughtAtTodaysPrice) {
  support::TempDir dir;
  const auto file = dir.write("market.yaml", R"(
seed: 0
positions:
  - {symbol: MSFT, position: 10}
  - {symbol: SPY, secType: OPT, expiration: "+0", strike: 590, right: C, position: 2}
)");
  const Market market(loadScenario(file, day()), day());
  const auto call = market.match(Contract::option("SPY", "20250115", 590, "C", "SMART", "SPY"));
  ASSERT_EQ(call.size(), 1u);
  const double mark = market.quote(*call.front()).last;
  ASSERT_GT(mark, 0);
  std::map<std::string, double> costs;
  // One position of each security type is held, so the type is enough as a key; a second stock in
  // the file would overwrite the first here.
  for (const auto& held : market.positions()) costs[held.contract.secType] = held.avgCost;
  // The file lists no instruments, so MSFT is the built-in one and this is its built-in price.
  EXPECT_EQ(costs["STK"], 420);
  // An option's cost is kept per contract of 100 shares, while its quote is per share: a mark of
  // 2.50 would give a cost of 250.
  EXPECT_DOUBLE_EQ(costs["OPT"], mark * 100);
}

// Each case is a whole file with a fault in it, and the part of the message that has to name the
// fault. What a case leaves out comes from the built-in market, so texts such as the 210 contracts
// of SPY or its expirations +0 to +4 change with the built-in chains.
TEST(Scenario, ABrokenFileIsNamedInTheError) {
  support::TempDir dir;
  const struct {
    const char* content;
    const char* says;
  } cases[] = {
      {"instruments:\n  - {symbol: XYZ, price: -1}\n", "a positive price"},
      {"seed: 0\ntickMilliseconds: 0\n", "tickMilliseconds must be positive"},
      {"positions:\n  - {symbol: AAPL, position: 1, close: -3}\n", "close cannot be negative"},
      // A misspelt key would leave the built-in value in its place without a word.
      {"positons: []\n", "no such key at the top of the file: positons"},
      {"instruments:\n  - {symbol: XYZ, prise: 5}\n", "no such key in instruments: prise"},
      {"openOrders:\n  - {symbol: AAPL, parent: 3}\n", "no such key in openOrders: parent"},
      {"chains:\n  - {symbol: AAPL, cycle: Weekly}\n", "daily, weekly or monthly, not Weekly"},
      {"positions:\n  - AAPL\n", "an entry of positions is not a mapping of keys"},
      // A list given as one value would otherwise read as an empty one.
      {"instruments: 5\n", "instruments is not a list of entries"},
      {"openOrders: {symbol: AAPL}\n", "openOrders is not a list of entries"},
      {"accountValues: [1, 2]\n", "accountValues is not a mapping of tags to their text"},
      {"openOrders:\n  - {symbol: AAPL, clientId: 1, orderId: 5, parentId: 4}\n",
       "names as its parent 4"},
      // A value of the wrong kind names its key and what the key takes.
      {"cash: lots\n", "cash takes a number, not 'lots'"},
      {"seed: -1\n", "seed takes a whole number from 0 up, not '-1'"},
      {"tickMilliseconds: [1]\n", "tickMilliseconds takes a whole number, not a list"},
      {"instruments:\n  - {symbol: XYZ, price: 5, depthRows: 2.5}\n",
       "depthRows in instruments takes a whole number, not '2.5'"},
      {"chains:\n  - {symbol: AAPL, greeks: maybe}\n",
       "greeks in chains takes true or false, not 'maybe'"},
      {"positions:\n  - {symbol: [AAPL], position: 1}\n",
       "symbol in positions takes text, not a list"},
      {"accountValues: {BuyingPower: [1]}\n",
       "BuyingPower in accountValues takes text, not a list"},
      // A type the console never asks for would list a contract no command can find.
      {"instruments:\n  - {symbol: XYZ, secType: STOCK, price: 5}\n",
       "secType in instruments takes STK, IND or FUT, not 'STOCK'"},
      {"instruments:\n  - {symbol: XYZ, secType: OPT, price: 5}\n",
       "secType in instruments takes STK, IND or FUT, not 'OPT'"},
      {"positions:\n  - {symbol: AAPL, secType: stk, position: 1}\n",
       "secType in positions takes STK, IND, FUT, OPT or FOP, not 'stk'"},
      {"chains:\n  - {symbol: AAPL, secType: FUT}\n", "secType in chains takes OPT or FOP"},
      {"openOrders:\n  - {symbol: AAPL, action: buy}\n",
       "action in openOrders takes BUY or SELL, not 'buy'"},
      {"positions:\n  - {symbol: SPY, secType: OPT, expiration: '+0', strike: 590, right: X, "
       "position: 1}\n",
       "right in positions takes C, P, CALL or PUT, not 'X'"},
      // Two entries for one holding: the second would replace the first without a word.
      {"positions:\n  - {symbol: AAPL, position: 1}\n  - {symbol: AAPL, position: 2}\n",
       "two positions in one contract: Stock(conId=900001, symbol='AAPL'"},
      // A contract that more than one listing answers to is told apart from one that none does.
      {"positions:\n  - {symbol: SPY, secType: OPT, position: 1}\n",
       "Scenario position names 210 contracts, not one: Option(symbol='SPY')"},
      {"openOrders:\n  - {symbol: SPX, secType: OPT, expiration: '20250117', strike: 5900, right: "
       "C}\n",
       "matches 'SPX   250117C05900000', 'SPXW  250117C05900000'; give the keys"},
      {"positions:\n  - {symbol: SPY, secType: OPT, expiration: '+9', strike: 590, right: C, "
       "position: 1}\n",
       "+9 is none of its symbol's listed ones, which are 5 expirations, +0 to +4"},
      {"positions:\n  - {symbol: NOPE, position: 1}\n",
       "Scenario position in an unknown contract: Stock(symbol='NOPE'"},
  };
  for (const auto& [content, says] : cases) {
    const auto file = dir.write("bad.yaml", content);
    try {
      loadScenario(file, day());
      // Reached only when loading did not throw. ADD_FAILURE records the failure and goes on, so
      // the remaining cases still run.
      ADD_FAILURE() << "loaded " << content;
    } catch (const std::runtime_error& failure) {
      EXPECT_NE(std::string(failure.what()).find("bad.yaml: "), std::string::npos);
      EXPECT_NE(std::string(failure.what()).find(says), std::string::npos) << failure.what();
    }
  }
}

TEST(Scenario, WhatAFileLeavesOutIsTheBuiltInMarkets) {
  support::TempDir dir;
  const Scenario builtin = builtinScenario(day());
  // Two keys are given: cash takes the file's value, and positions, given as an empty list, is
  // emptied. The other lists must be as long as in a built-in scenario of the same day.
  const Scenario account = loadScenario(dir.write("a.yaml", "cash: 1\npositions: []\n"), day());
  EXPECT_EQ(account.cash, 1);
  EXPECT_TRUE(account.positions.empty());
  EXPECT_EQ(account.instruments.size(), builtin.instruments.size());
  EXPECT_EQ(account.chains.size(), builtin.chains.size());
  EXPECT_EQ(account.openOrders.size(), builtin.openOrders.size());
  // A list key with no value is an empty list.
  EXPECT_TRUE(loadScenario(dir.write("n.yaml", "openOrders:\n"), day()).openOrders.empty());
  // The built-in chains, positions and orders are of the built-in instruments: they go with them.
  const Scenario own =
      loadScenario(dir.write("b.yaml", "instruments:\n  - {symbol: XYZ, price: 5}\n"), day());
  EXPECT_EQ(own.instruments.size(), 1u);
  EXPECT_TRUE(own.chains.empty() && own.positions.empty() && own.openOrders.empty());
}

// The page that describes the file names every key the loader reads, and no other, and its example
// loads.
TEST(Scenario, ThePageNamesEveryKeyTheLoaderReads) {
  const std::string page = readFile(support::sourcePath("docs/scenario.md"));
  std::map<std::string, std::set<std::string>> named;  // by section, as the loader names them
  std::map<std::string, std::string> sectionText;
  // Rows ahead of the first heading go under a name of their own, away from the empty name that
  // stands for the top of the file.
  std::string section = "?";
  for (const auto& line : split(page, "\n")) {
    if (line.starts_with("## ")) {
      const std::string heading = line.substr(3);
      // Two headings are plain words and are mapped by hand; the others are taken as the section's
      // own name, without the backticks around it.
      section = heading == "The top of the file" ? ""
                : heading == "A contract"        ? "contract"
                                                 : std::string(trim(heading, "`"));
      continue;
    }
    sectionText[section] += line + "\n";
    // A table row of keys: "| `key` | default | what it is |".
    if (line.starts_with("| `")) {
      // The key begins at 3, past the bar, the space and the backtick. For a row that begins with
      // cash in backticks, end is 7 and substr(3, 4) gives cash.
      const auto end = line.find('`', 3);
      named[section].insert(line.substr(3, end - 3));
    }
  }
  for (const auto& [name, contract, keys] : scenarioKeys()) {
    // Sets are compared, so a key missing on the page fails just like one the loader does not
    // read. For a section the page lacks, operator[] gives an empty set, which fails too if the
    // loader has keys there.
    EXPECT_EQ(named[name], std::set<std::string>(keys.begin(), keys.end())) << "## " << name;
    // The sentence must stand in a section exactly when the loader marks its entries as contracts:
    // missing and superfluous both fail.
    EXPECT_EQ(contains(sectionText[name], "Each entry is a contract"), contract) << name;
  }
  const auto start = page.find("```yaml\n");
  ASSERT_NE(start, std::string::npos);
  // 8 is the length of the opening fence: three backticks, yaml and the line break.
  const auto body = start + 8;
  const std::string example = page.substr(body, page.find("```", body) - body);
  support::TempDir dir;
  const Market market(loadScenario(dir.write("page.yaml", example), day()), day());
  // These counts are those of the page's example, so they have to follow when the example is
  // changed.
  EXPECT_EQ(market.positions().size(), 2u);
  EXPECT_EQ(market.liveOrders(1).size(), 2u);
}

TEST(Scenario, BarsComeInEverySizeTheGatewayOffers) {
  Scenario scenario = builtinScenario(day());
  const Market market(scenario, day());
  // match returns a temporary list, so this reference relies on the market keeping the listing
  // itself.
  const Listing& aapl = *market.match(Contract::stock("AAPL")).front();
  const char* intraday[] = {"1 secs",  "5 secs", "10 secs", "15 secs", "30 secs", "1 min",
                            "2 mins",  "3 mins", "5 mins",  "10 mins", "15 mins", "20 mins",
                            "30 mins", "1 hour", "2 hours", "3 hours", "4 hours", "8 hours"};
  for (const char* size : intraday) {
    const auto bars = market.bars(aapl, "2 D", size);
    ASSERT_FALSE(bars.empty()) << size;
    // An intraday bar carries a moment, a daily or longer one a plain date. The strict comparison
    // that follows also asks for at least two bars, oldest first, even for 8 hours over 2 days.
    EXPECT_TRUE(std::holds_alternative<ZonedTime>(bars.front().date)) << size;
    EXPECT_LT(std::get<ZonedTime>(bars.front().date), std::get<ZonedTime>(bars.back().date))
        << size;
  }
  for (const char* size : {"1 day", "1 week", "1 month"}) {
    const auto bars = market.bars(aapl, "1 Y", size);
    ASSERT_GT(bars.size(), 1u) << size;
    EXPECT_TRUE(std::holds_alternative<Date>(bars.back().date)) << size;
    for (const auto& bar : bars) {
      EXPECT_LE(bar.low, std::min(bar.open, bar.close)) << size;
      EXPECT_GE(bar.high, std::max(bar.open, bar.close)) << size;
    }
  }
  EXPECT_THROW(market.bars(aapl, "1 D", "7 parsecs"), std::invalid_argument);
}

TEST(Scenario, FillsMovePositionsCashAndProfit) {
  Scenario scenario = builtinScenario(day());
  scenario.seed = 0;
  Market market(scenario, day());
  const Contract aapl = market.match(Contract::stock("AAPL")).front()->spec.contract;
  Order sell;
  sell.action = "SELL";
  sell.totalQuantity = Decimal(40);
  sell.orderType = "MKT";
  sell.orderId = 1;
  const auto placed = market.place(1, aapl, sell);
  ASSERT_EQ(placed.fills.size(), 1u);
  EXPECT_EQ(placed.fills.front().execution.price, 232.49);
  const auto single = market.pnlSingle(aapl.conId);
  // The built-in position is 100 shares at a cost of 210, so 60 are left after the 40 sold at the
  // bid, and the profit before commission is 40 * 22.49 = 899.60.
  EXPECT_EQ(single.position, 60);
  EXPECT_DOUBLE_EQ(single.realizedPnL,
                   40 * (232.49 - 210) - placed.fills.front().commission.commission);
  // The hand-made resting order is no client's to cancel.
  EXPECT_TRUE(market.cancel(1, 0).empty());
}

}  // namespace
}  // namespace broker::sim
