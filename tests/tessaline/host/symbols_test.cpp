/*
 * Checks how typed symbol text becomes a broker contract and how a contract becomes text again, as
 * a lookup key, a display name or a name built from spread legs. contractForName is the way in;
 * for a spread it leaves the legs in the contract's symbol, where parseSpread reads them.
 * qualifiedContracts supplies the contracts for the way back, and several tests pick from it by
 * position, so its order matters. The last tests cover helpers for option fields, nearest strikes,
 * symbol expansion and tick fields.
 */
#include "tessaline/host/symbols.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/number.h"
#include "halvo/expand.h"
#include "support/prelude.h"

namespace tessaline::host {
namespace {

using broker::Contract;
using ::testing::ElementsAre;

TEST(ContractForName, ReadsEveryTypedForm) {
  struct Case {
    std::string typed;
    std::string secType;
    std::string symbol;
    std::string exchange;
    std::string expiry;
    double strike = 0;
    std::string right;
    std::string tradingClass;
    std::string localSymbol;
  };
  // Members a row leaves out stay empty or zero and are compared too, so a short row also says
  // which fields must not be filled. The digits after C or P are thousandths of the strike:
  // 00232500 is 232.5, and the nine digits 123456789 give 123456.789. Both SPXW spellings must end
  // as symbol SPX with trading class SPXW.
  const std::vector<Case> cases = {
      {"aapl", "STK", "AAPL", "SMART"},
      {" AAPL ", "STK", "AAPL", "SMART"},
      {"SPX", "IND", "SPX", "CBOE"},
      {"ndx", "IND", "NDX", "NASDAQ"},
      {"VIX", "IND", "VIX", "CBOE"},
      {"I:SPX", "IND", "SPX", "CBOE"},
      {"i:dji", "IND", "DJI", ""},
      {"/ES", "CONTFUT", "ES", "CME"},
      {"/cl", "CONTFUT", "CL", "NYMEX"},
      {"/MES", "CONTFUT", "MES", "CME"},
      {"/ESH5", "FUT", "ES", "CME", "", 0, "", "", "ESH5"},
      {"/ES202503", "FUT", "ES", "CME", "202503"},
      {"AAPL250117C00232500", "OPT", "AAPL", "SMART", "20250117", 232.5, "C"},
      {"aapl250117p00232500", "OPT", "AAPL", "SMART", "20250117", 232.5, "P"},
      {"SPXW250117C05900000", "OPT", "SPX", "SMART", "20250117", 5900, "C", "SPXW"},
      {"SPX250117C05900000-SPXW", "OPT", "SPX", "SMART", "20250117", 5900, "C", "SPXW"},
      {"NVDA250117C123456789", "OPT", "NVDA", "SMART", "20250117", 123456.789, "C"},
      {"/ES250117C05900000", "FOP", "ES", "CME", "20250117", 5900, "C"},
      {"265598", "", "", ""},
      {"NOSUCHTHING", "STK", "NOSUCHTHING", "SMART"},
  };
  for (const Case& each : cases) {
    const Contract contract = contractForName(each.typed);
    EXPECT_EQ(contract.secType, each.secType) << each.typed;
    EXPECT_EQ(contract.symbol, each.symbol) << each.typed;
    EXPECT_EQ(contract.exchange, each.exchange) << each.typed;
    EXPECT_EQ(contract.lastTradeDateOrContractMonth, each.expiry) << each.typed;
    EXPECT_DOUBLE_EQ(contract.strike, each.strike) << each.typed;
    EXPECT_EQ(contract.right, each.right) << each.typed;
    EXPECT_EQ(contract.tradingClass, each.tradingClass) << each.typed;
    EXPECT_EQ(contract.localSymbol, each.localSymbol) << each.typed;
  }
  // Digits alone are a contract id. The table has no column for it and shows just that the other
  // fields stay empty, so the id is checked here.
  EXPECT_EQ(contractForName("265598").conId, 265598);
}

TEST(ContractForName, ReadsSpreadsInBothWordings) {
  for (const char* typed : {"BUY 1 AAPL250117C00230000 SELL 1 AAPL250117C00240000",
                            "bto 1 aapl250117c00230000 sto 1 aapl250117c00240000"}) {
    // Lower case and the bto/sto wording must come out as the same upper-case BUY and SELL legs.
    const Contract spread = contractForName(typed);
    EXPECT_EQ(spread.secType, "BAG") << typed;
    const auto legs = parseSpread(spread.symbol);
    // Stops the test on failure, because the lines below dereference the legs.
    ASSERT_TRUE(legs) << typed;
    ASSERT_EQ(legs->size(), 2u);
    EXPECT_EQ((*legs)[0].action, "BUY");
    EXPECT_EQ((*legs)[1].action, "SELL");
    EXPECT_EQ((*legs)[1].symbol, "AAPL250117C00240000");
  }
  // Refused are a single leg, a ratio that is no number, and an action that neither buys nor
  // sells.
  EXPECT_FALSE(parseSpread("BUY 1 AAPL"));
  EXPECT_FALSE(parseSpread("BUY X AAPL SELL 1 MSFT"));
  EXPECT_FALSE(parseSpread("HOLD 1 AAPL SELL 1 MSFT"));
}

// What the gateway gives back for the typed forms, qualified.
std::vector<Contract> qualifiedContracts() {
  Contract stock = Contract::stock("AAPL");
  stock.conId = 265598;
  Contract index = Contract::index("VIX", "CBOE");
  index.conId = 13455763;
  Contract weekly = Contract::option("SPX", "20250117", 5900, "C", "SMART", "SPXW");
  weekly.conId = 1;
  weekly.localSymbol = "SPXW  250117C05900000";
  // The trading class differs from the symbol and no local symbol is set here, so the key has to
  // carry the class as a suffix, -AAPL1.
  Contract odd = Contract::option("AAPL", "20250117", 232.5, "P", "SMART", "AAPL1");
  odd.conId = 2;
  Contract future = Contract::future("ES", "20250321", "CME");
  future.conId = 3;
  future.localSymbol = "ESH5";
  // Differs from the dated future in its type alone, so both must share the key /ESH5.
  Contract front = future;
  front.secType = "CONTFUT";
  Contract fop = Contract::futuresOption("ES", "20250117", 5900, "P", "CME", "E3A");
  fop.conId = 4;
  Contract spread = Contract::bag("AAPL", {{10, 1, "BUY", "SMART"}, {11, 2, "SELL", "SMART"}});
  // LookupKey pairs these with its keys by position, and other tests use fixed indexes such as 2
  // for the weekly and 7 for the spread. A new contract belongs at the end, with a key added for
  // it there.
  return {stock, index, weekly, odd, future, front, fop, spread};
}

TEST(LookupKey, IsOneUpperCaseWordThatReadsBackToTheSameKey) {
  const std::vector<std::string> keys = {
      "AAPL",  "VIX",   "SPXW250117C05900000",    "AAPL250117P00232500-AAPL1",
      "/ESH5", "/ESH5", "/ES250117P05900000-E3A", "BUY:1:10,SELL:2:11"};
  const auto contracts = qualifiedContracts();
  for (std::size_t at = 0; at < contracts.size(); ++at) {
    const std::string key = lookupKey(contracts[at]);
    EXPECT_EQ(key, keys[at]);
    EXPECT_EQ(key, toUpper(key));
    EXPECT_FALSE(contains(key, " ")) << key;
    // The key must survive the round trip, the contract need not: the CONTFUT at position 5 gives
    // /ESH5, which reads back as a FUT with the same key.
    EXPECT_EQ(lookupKey(contractForName(key)), key);
  }
  // A spread's key names its legs by contract id, so what parseSpread returns as a leg's symbol is
  // the id as text.
  const Contract bag = contractForName("BUY:1:10,SELL:2:11");
  EXPECT_EQ(bag.secType, "BAG");
  EXPECT_EQ(parseSpread(bag.symbol)->at(1).symbol, "11");
}

TEST(NameForContract, BeginsWithWhatWasTyped) {
  const auto contracts = qualifiedContracts();
  EXPECT_EQ(nameForContract(contracts[0]), "AAPL");
  EXPECT_EQ(nameForContract(contracts[1]), "VIX");
  EXPECT_EQ(nameForContract(contracts[2]), "SPXW250117C05900000");
  EXPECT_EQ(nameForContract(contracts[4]), "/ES ESH5");
  EXPECT_EQ(nameForContract(contracts[7]), "AAPL BUY 1 10 SELL 2 11");
}

TEST(LegsName, NamesASpreadByItsLegsInTheirOrder) {
  std::map<broker::ConId, Contract> known;
  const auto add = [&](Contract contract, broker::ConId id) {
    contract.conId = id;
    known[id] = contract;
  };
  add(Contract::option("SPY", "20261230", 590, "C"), 1);
  add(Contract::option("SPY", "20261230", 595, "C"), 2);
  add(Contract::option("SPY", "20270115", 590, "C"), 3);
  add(Contract::option("QQQ", "20261230", 512.5, "P"), 4);
  add(Contract::stock("SPY"), 5);
  add(Contract::futuresOption("ES", "20270101", 5900, "P", "CME", "E1A"), 6);
  add(Contract::futuresOption("ES", "20270101", 5850, "P", "CME", "E1A"), 7);
  // Gives a null pointer for an unknown id, which the last case needs for its leg 99.
  const auto legOf = [&](broker::ConId id) -> const Contract* {
    const auto found = known.find(id);
    return found == known.end() ? nullptr : &found->second;
  };
  // X must turn up in no name, since the name is made from the legs and not from the bag's symbol.
  const auto bag = [](std::vector<broker::ComboLeg> legs) {
    return Contract::bag("X", std::move(legs));
  };
  struct Case {
    Contract spread;
    std::string_view name;
  };
  // What the legs share moves to the front: symbol and expiry in the first case, the symbol alone
  // when expiries differ, the expiry alone when symbols differ. With a stock leg or an unknown one
  // nothing is shared, so the legs are spelled out in full, the unknown one by its id.
  const Case cases[] = {
      {bag({{1, 1, "SELL", "SMART"}, {2, 1, "BUY", "SMART"}}), "SPY 261230 -1 590C +1 595C"},
      {bag({{2, 2, "BUY", "SMART"}, {1, 1, "SELL", "SMART"}}), "SPY 261230 +2 595C -1 590C"},
      {bag({{1, 1, "SELL", "SMART"}, {3, 1, "BUY", "SMART"}}), "SPY -1 261230 590C +1 270115 590C"},
      {bag({{1, 1, "BUY", "SMART"}, {4, 1, "SELL", "SMART"}}), "261230 +1 SPY 590C -1 QQQ 512.5P"},
      {bag({{5, 100, "BUY", "SMART"}, {1, 1, "SELL", "SMART"}}), "+100 SPY -1 SPY 261230 590C"},
      {bag({{6, 1, "BUY", "SMART"}, {7, 1, "SELL", "SMART"}}), "ES 270101 +1 5900P -1 5850P"},
      {bag({{1, 1, "BUY", "SMART"}, {99, 1, "SELL", "SMART"}}), "+1 SPY 261230 590C -1 99"},
  };
  for (const auto& [spread, name] : cases) EXPECT_EQ(legsName(spread, legOf), name);
  EXPECT_EQ(legsName(known[5], legOf), "SPY");  // anything but a spread keeps its name
}

TEST(OptionFields, AreSetForOptionsOnly) {
  Record row;
  parseContractOptionFields(qualifiedContracts()[2], row);
  // The whole record is compared, so a fourth field would fail as well.
  EXPECT_EQ(row, (Record{{"PC", "C"}, {"date", "2025-01-17"}, {"strike", 5900.0}}));
  Record untouched{{"x", 1}};
  parseContractOptionFields(qualifiedContracts()[0], untouched);
  EXPECT_EQ(untouched, (Record{{"x", 1}}));
}

TEST(Helpers, FindNearestClampsAndTiesLow) {
  const std::vector<double> strikes = {90, 95, 100, 105};
  EXPECT_EQ(find_nearest(strikes, 50), 0u);
  EXPECT_EQ(find_nearest(strikes, 500), 3u);
  // 97.5 lies 2.5 from both 95 and 100, and the lower index wins; 98 is nearer to 100.
  EXPECT_EQ(find_nearest(strikes, 97.5), 1u);
  EXPECT_EQ(find_nearest(strikes, 98), 2u);
  EXPECT_EQ(find_nearest(strikes, 100), 2u);
  EXPECT_THROW(find_nearest({}, 1), std::invalid_argument);
  // Zero is a value like any other, while NaN and the largest double count as not set.
  EXPECT_TRUE(isset(0));
  EXPECT_FALSE(isset(kNaN));
  EXPECT_FALSE(isset(std::numeric_limits<double>::max()));
}

TEST(Helpers, ExpandSymbolsLeavesRowsAndGlobsAlone) {
  EXPECT_THAT(expand_symbols({"AAPL{1..3}", ":2", "SPX*", "{SPY,QQQ}"}),
              ElementsAre("AAPL1", "AAPL2", "AAPL3", ":2", "SPX*", "SPY", "QQQ"));
  EXPECT_THROW(expand_symbols({"X{1..100000}"}, 1000), halvo::ExpandError);
  // The limit covers the list as a whole: 600 names fit under 1000, but the two ranges together
  // make 1200.
  EXPECT_THROW(expand_symbols({"A{1..600}", "B{1..600}"}, 1000), halvo::ExpandError);
}

TEST(Helpers, TickFieldsAskNothingExtraForSpreads) {
  EXPECT_EQ(tickFieldsForContract(qualifiedContracts()[7]), "");
  EXPECT_THAT(tickFieldsForContract(qualifiedContracts()[0]), ::testing::HasSubstr("236"));
}

}  // namespace
}  // namespace tessaline::host
