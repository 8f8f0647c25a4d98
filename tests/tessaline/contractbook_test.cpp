/*
 * Pins the built-in futures tables: the symbol catalogue, reached through FUTS_EXCHANGE and
 * futureSymbol, and the tick details, reached through FUTS_TICK_DETAIL and futureDetail. The two
 * are looked up separately and their keys differ in places. The positions and totals asserted here
 * follow from the table contents, so adding, removing or moving a row shifts them. The last test
 * also builds small tables of its own to exercise the merge that turns trading classes into extra
 * keys.
 */
#include "tessaline/contractbook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace tessaline {
namespace {

std::vector<std::string> keysOf(const auto& table) {
  std::vector<std::string> keys;
  for (const auto& [key, row] : table) keys.push_back(key);
  return keys;
}

TEST(FuturesCatalogue, SymbolsComeInRowOrderThenGeneratedThenTradingClasses) {
  const auto keys = keysOf(FUTS_EXCHANGE());
  // 359 rows, 11 generated symbols and 152 trading classes make 522. The indexes below are the
  // first and last of each group.
  ASSERT_EQ(keys.size(), 522u);
  EXPECT_EQ(keys[0], "10Y");
  EXPECT_EQ(keys[358], "MXUS");
  EXPECT_EQ(keys[359], "ECBTC");
  EXPECT_EQ(keys[369], "ECHG");
  EXPECT_EQ(keys[370], "AW");
  EXPECT_EQ(keys[521], "MUN");

  // The root symbols, before the trading classes.
  std::size_t withOptions = 0, inDollars = 0, roots = 0;
  for (const auto& [key, row] : FUTS_EXCHANGE()) {
    // The post-increment lets indexes 0 to 369 through and stops at 370, which is AW. Trading
    // classes lead back to rows already seen, so going on would count those rows twice.
    if (roots++ == 370) break;
    withOptions += row->hasOptions;
    inDollars += row->currency == "USD";
  }
  EXPECT_EQ(withOptions, 126u);
  EXPECT_EQ(inDollars, 257u) << "246 rows and the 11 generated";
}

TEST(FuturesCatalogue, ATradingClassLeadsToTheRowOfItsRootSymbol) {
  ASSERT_NE(futureSymbol("AW"), nullptr);
  // This compares pointers: both keys must reach the same row object, not two equal copies.
  EXPECT_EQ(futureSymbol("AW"), futureSymbol("AIGCI"));
  EXPECT_EQ(futureSymbol("AW")->symbol, "AIGCI");
  EXPECT_EQ(futureSymbol("6E"), futureSymbol("EUR"));
  EXPECT_EQ(futureSymbol("6R"), futureSymbol("RUR *"));
  EXPECT_EQ(futureSymbol("FBK2"), futureSymbol("KS200.EU"));
  EXPECT_EQ(futureSymbol("VX"), futureSymbol("VIX"));

  const FutureSymbol es{"ES", "CME", "E-MINI S&P 500", "ES", "USD", true};
  EXPECT_EQ(*futureSymbol("ES"), es);
  FutureSymbol other = es;
  other.hasOptions = false;
  EXPECT_NE(*futureSymbol("ES"), other);

  const FutureSymbol week{"VIX",  "CFE", "CBOE VOLATILITY INDEX EXPIRATION WEEK 1",
                          "VX01", "USD", false};
  EXPECT_EQ(*futureSymbol("VX01"), week);
  EXPECT_EQ(futureSymbol("VX52")->name, "CBOE VOLATILITY INDEX EXPIRATION WEEK 52");
  const FutureSymbol generated{"ECNQ", "CME", "ECNQ", "ECNQ", "USD", false};
  EXPECT_EQ(*futureSymbol("ECNQ"), generated);
  EXPECT_EQ(futureSymbol("CNH")->currency, "CNH");
  EXPECT_EQ(futureSymbol("KC")->name, "COFFEE \"C\"");
  EXPECT_EQ(futureSymbol("MHG")->exchange, "COMEX");
  EXPECT_EQ(describe(*futureSymbol("GC")),
            "FutureSymbol(symbol='GC', exchange='COMEX', name='GOLD', tradingClass='GC', "
            "currency='USD', hasOptions=True)");
}

TEST(FuturesCatalogue, KeysMatchExactly) {
  // Case and spaces count: "RUR *" is a key, "RUR*" is not. The generated VX weeks end at 52.
  for (const char* missing : {"es", "RUR", "RUR*", "ES ", "VX53", "CC-M"}) {
    EXPECT_EQ(futureSymbol(missing), nullptr) << missing;
  }
  for (const char* missing : {"6a", "AUD", "CL", "GC", "CC", "DX"}) {
    EXPECT_EQ(futureDetail(missing), nullptr) << missing;
  }
}

TEST(FuturesCatalogue, TickDetailsDeriveTheirDecimalsAndValuePerTick) {
  const auto keys = keysOf(FUTS_TICK_DETAIL());
  ASSERT_EQ(keys.size(), 150u);
  EXPECT_EQ(keys.front(), "6A");
  EXPECT_EQ(keys.back(), "SB-M-S");

  const auto* aussie = futureDetail("6A");
  ASSERT_NE(aussie, nullptr);
  EXPECT_EQ(aussie->name, "Aussie Dollar");
  EXPECT_EQ(aussie->size, "100000 AUD");
  EXPECT_EQ(aussie->months, "FGHJKMNQUVXZ");
  EXPECT_EQ(aussie->tick, Decimal::fromText("0.00005"));
  EXPECT_EQ(aussie->tick.str(), "0.00005");

  struct Case {
    const char* symbol;
    const char* tick;
    int decimals;
    const char* value;
  };
  // The tick keeps its own text form, so 5E-7 stays in exponent form yet has 7 decimals, and a
  // whole tick such as 5 has none. The value carries its currency sign and no trailing zeros.
  const Case cases[] = {
      {"6J", "5E-7", 7, "$6.25"},
      {"KRW", "1E-7", 7, "$12.5"},
      {"ZT", "0.00390625", 8, "$78.125"},
      {"PJY", "0.01", 2, "¥1250"},
      {"RP", "0.00005", 5, "£6.25"},
      {"RF", "0.0001", 4, "CHF12.5"},
      {"CONF", "0.01", 2, "€100"},
      {"LBR", "0.5", 1, "$13750"},
      {"BIT", "5", 0, "$0.05"},
      {"MET", "0.5", 1, "$0.5"},
      {"ZQ", "0.0025", 4, "$10.4175"},
      {"DX-M", "0.005", 3, "$5"},
      {"CLT", "1", 0, "$10"},
      {"FNG", "0.2", 1, "$1"},
  };
  for (const auto& c : cases) {
    const auto* row = futureDetail(c.symbol);
    ASSERT_NE(row, nullptr) << c.symbol;
    EXPECT_EQ(row->tick.str(), c.tick) << c.symbol;
    EXPECT_EQ(row->decimals, c.decimals) << c.symbol;
    EXPECT_EQ(row->valuePerTick, c.value) << c.symbol;
  }
  EXPECT_EQ(futureDetail("BIT")->exchange, "Coinbase Derivatives");
  // The symbol catalogue gives COMEX for this same key, so the exchange of one table cannot stand
  // in for that of the other.
  EXPECT_EQ(futureDetail("MHG")->exchange, "NYMEX");
}

TEST(FuturesCatalogue, TheTradingClassMergeRefusesAClash) {
  // The class of this row, GC, is also the symbol of the next one, and that is the clash. A class
  // equal to its own row's symbol, as in ES, is none.
  const FutureSymbol gold{"GOLD", "COMEX", "GOLD", "GC", "USD", true};
  const FutureSymbol gc{"GC", "COMEX", "GOLD", "GC", "USD", true};
  FutureSymbolTable table;
  // The table holds addresses, so the rows must outlive it.
  table.set("GOLD", &gold);
  table.set("GC", &gc);
  try {
    addTradingClassToTopLevel(table);
    ADD_FAILURE() << "no clash found";
  } catch (const CatalogueClash& clash) {
    EXPECT_STREQ(clash.what(), "Trading Class and Futures Symbols have conflicting names: GC");
  }

  // Two rows of one class give one key, for the later row.
  const FutureSymbol first{"A1", "X", "A", "AC", "USD", false};
  const FutureSymbol second{"A2", "X", "A", "AC", "USD", false};
  FutureSymbolTable shared;
  shared.set("A1", &first);
  shared.set("A2", &second);
  const auto classes = addTradingClassToTopLevel(shared);
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes.at("AC"), &second);

  // Once merged, every class is a key, so asking again names them all.
  try {
    addTradingClassToTopLevel(FUTS_EXCHANGE());
    ADD_FAILURE() << "no clash found";
  } catch (const CatalogueClash& clash) {
    const std::string message = clash.what();
    // 152 names joined by commas hold 151 commas, one name for each trading class in the
    // catalogue.
    EXPECT_EQ(std::count(message.begin(), message.end(), ','), 151);
  }
}

}  // namespace
}  // namespace tessaline
