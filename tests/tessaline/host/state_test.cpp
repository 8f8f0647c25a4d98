// The console state against the simulated gateway, with its prices frozen.
#include "tessaline/host/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"
#include "support/log_capture.h"
#include "support/loop.h"

namespace tessaline::host {
namespace {

using broker::Contract;
using ::testing::ElementsAre;

broker::sim::Scenario frozenScenario() {
  auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
  scenario.seed = 0;
  return scenario;
}

class StateTest : public ::testing::Test {
 protected:
  StateTest() {
    state.connectOptions.port = gateway.port();
    state.connectOptions.origin = broker::Origin::simulated;
    // Two thousand requests go out at once, and the last is answered after all the others: a
    // sanitizer build answers them many times slower than the one traders run.
    state.connectOptions.timeout = std::chrono::seconds(support::sanitizedBuild() ? 30 : 5);
    loop.run(client.connect(state.connectOptions));
  }

  // The gateway answers in order: once this returns, what it sent before has arrived.
  void sync() { loop.run(client.reqContractDetailsAsync(Contract::stock("AAPL"))); }

  std::vector<std::optional<Contract>> add(Words texts) {
    return loop.run(state.addQuotes(std::move(texts)));
  }

  // Two strikes of AAPL's first listed expiration, as OCC symbols.
  std::pair<std::string, std::string> aaplCalls() {
    const auto months = std::vector<std::string>{"202501", "202502"};
    const ExpiryStrikes chain =
        loop.run(state.fetchContractExpirations(contractForName("AAPL"), months));
    EXPECT_FALSE(chain.empty());
    const auto& [expiry, strikes] = *chain.begin();
    const auto occ = [&](double strike) {
      return lookupKey(Contract::option("AAPL", expiry, strike, "C"));
    };
    return {occ(strikes.at(strikes.size() / 2)), occ(strikes.at(strikes.size() / 2 + 1))};
  }

  support::TestLoop loop{support::RealTime{}};
  broker::sim::Gateway gateway{loop.executor(), frozenScenario()};
  broker::Client client{loop.executor()};
  Cache cache;
  State state{loop.executor(), client, cache};
};

TEST_F(StateTest, AddsQuotesForEveryTypedFormInOrder) {
  support::LogCapture log(log::Level::warning);
  const auto [low, high] = aaplCalls();
  const std::string spread = "BUY 1 " + low + " SELL 1 " + high;
  const auto added = add({"aapl", "/ES", "SPX", "NOSUCH", spread, "AAPL"});
  ASSERT_EQ(added.size(), 6u);
  EXPECT_EQ(added[0]->symbol, "AAPL");
  EXPECT_EQ(added[1]->secType, "FUT");
  EXPECT_EQ(added[2]->secType, "IND");
  EXPECT_FALSE(added[3]);
  EXPECT_EQ(added[4]->secType, "BAG");
  ASSERT_EQ(added[4]->comboLegs.size(), 2u);
  EXPECT_EQ(added[4]->comboLegs[1].action, "SELL");
  EXPECT_EQ(added[5]->conId, added[0]->conId);
  EXPECT_TRUE(log.has("[NOSUCH] Not found"));
  // A unit of a spread of options is worth what a unit of its legs is.
  EXPECT_EQ(state.multiplier(*added[4]), 100.0);
  EXPECT_EQ(state.multiplier(*added[0]), 1.0);

  const auto rows = state.quotesPositional();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].first, "AAPL");
  EXPECT_TRUE(rows[1].first.starts_with("/ES"));
  EXPECT_EQ(state.quoteState.find("/ES"), rows[1].second);
  EXPECT_EQ(rows[2].first, "SPX");
  EXPECT_EQ(rows[3].second->name, "AAPL BUY 1 " + low + " SELL 1 " + high);

  // The same contract is one row, however it is typed.
  EXPECT_FALSE(state.addQuoteFromContract(*added[0]));
  EXPECT_TRUE(state.quoteExists(*added[2]));
}

TEST_F(StateTest, ResolvesRowsSymbolsAndIds) {
  const auto added = add({"AAPL", "MSFT"});
  const QuoteRef row = state.quoteResolve(":1");
  EXPECT_EQ(row.key, "MSFT");
  EXPECT_EQ(row.contract->conId, added[1]->conId);
  EXPECT_FALSE(state.quoteResolve(":2"));
  EXPECT_TRUE(state.quoteResolve(":2").key.empty());
  EXPECT_THROW(state.quoteResolve(":x"), std::invalid_argument);

  const QuoteRef byId = loop.run(state.positionalQuoteRepopulate(std::to_string(added[0]->conId)));
  EXPECT_EQ(byId.key, "AAPL");
  EXPECT_EQ(state.quoteState.size(), 2u);
  const QuoteRef fresh = loop.run(state.positionalQuoteRepopulate("nvda"));
  EXPECT_EQ(fresh.key, "NVDA");
  EXPECT_EQ(state.quoteState.size(), 3u);
  EXPECT_FALSE(loop.run(state.positionalQuoteRepopulate("NOSUCH")));
  EXPECT_EQ(loop.run(state.positionalQuoteRepopulate(":0")).key, "AAPL");
}

TEST_F(StateTest, QualifiesInOrderAndRemembersAcrossConsoles) {
  EXPECT_TRUE(loop.run(state.qualify({})).empty());
  const auto found = loop.run(
      state.qualify({contractForName("MSFT"), contractForName("NOSUCH"), contractForName("VIX")}));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].symbol, "MSFT");
  EXPECT_NE(found[0].conId, 0);
  EXPECT_EQ(found[1].conId, 0);
  EXPECT_EQ(found[1].symbol, "NOSUCH");
  EXPECT_EQ(found[2].secType, "IND");

  const auto byId = loop.run(state.qualify({Contract::fromConId(found[0].conId)}));
  EXPECT_EQ(byId.at(0), found[0]);
  EXPECT_EQ(state.conIdCache().at(found[2].conId), found[2]);

  // Another console on the same cache and gateway knows them without asking.
  Contracts later(client, cache);
  later.load();
  EXPECT_EQ(*later.byConId(found[0].conId), found[0]);
}

TEST_F(StateTest, QualifiesThousandsAtOnceInTheirOrder) {
  support::LogCapture quiet(log::Level::error);
  std::vector<Contract> many;
  const Words symbols = {"AAPL", "NOSUCH", "MSFT", "SPY"};
  for (int n = 0; n < 2000; ++n) many.push_back(contractForName(symbols[n % symbols.size()]));
  const auto found = loop.run(state.qualify(many));
  ASSERT_EQ(found.size(), many.size());
  for (std::size_t at = 0; at < found.size(); ++at) {
    EXPECT_EQ(found[at].symbol, symbols[at % symbols.size()]);
    EXPECT_EQ(found[at].conId == 0, at % symbols.size() == 1) << at;
  }
  // Asked again, the known ones come from memory.
  EXPECT_EQ(loop.run(state.qualify(many)), found);
}

TEST_F(StateTest, FetchesExpirationsWithTradingClassesMerged) {
  // The months of the next 40 trading days of the simulated market's day.
  Words wanted;
  for (const Date day : tradingDays(*makeDate(2025, 1, 15), 40)) {
    const std::string month = formatDate(day, "%Y%m");
    if (wanted.empty() || wanted.back() != month) wanted.push_back(month);
  }
  EXPECT_THAT(wanted, ElementsAre("202501", "202502", "202503"));
  const ExpiryStrikes chain =
      loop.run(state.fetchContractExpirations(contractForName("SPX"), wanted));
  // Daily SPXW expirations and the monthly SPX one, in one list.
  EXPECT_GE(chain.size(), 5u);
  std::string previous;
  for (const auto& [expiry, strikes] : chain) {
    EXPECT_GT(expiry, previous);
    previous = expiry;
    EXPECT_TRUE(std::ranges::is_sorted(strikes)) << expiry;
    EXPECT_EQ(std::ranges::adjacent_find(strikes), strikes.end()) << expiry;
  }
  const ExpiryStrikes none = loop.run(state.fetchContractExpirations(contractForName("SPX"), {}));
  EXPECT_TRUE(none.empty());
}

TEST_F(StateTest, CancelsTheQuotesOfRemovedRows) {
  const auto added = add({"AAPL", "MSFT"});
  EXPECT_TRUE(client.ticker(*added[0]));
  state.quoteState.erase("AAPL");
  state.complyITickersSharedState();
  EXPECT_FALSE(client.ticker(*added[0]));
  EXPECT_TRUE(client.ticker(*added[1]));
  EXPECT_FALSE(state.currentQuote("AAPL"));
  EXPECT_TRUE(state.currentQuote("MSFT", false));
}

struct RecordingAlert final : LevelAlert {
  void onPrice(double last) override { prices.push_back(last); }
  std::string str() const override { return "recording"; }
  std::vector<double> prices;
};

TEST_F(StateTest, FeedsLastPricesToEveryLevelAlert) {
  add({"AAPL", "MSFT"});
  sync();
  const QuotePtr entry = state.quoteState.at("AAPL");
  auto enabled = std::make_shared<RecordingAlert>();
  auto disabled = std::make_shared<RecordingAlert>();
  disabled->enabled = false;
  entry->levels[60] = enabled;
  entry->levels[86400] = disabled;
  // The frozen market has sent its one quote: hand the client's next batch on by hand.
  client.pendingTickersEvent.emit({state.quoteState.at("MSFT")->ticker});
  EXPECT_TRUE(enabled->prices.empty());
  client.pendingTickersEvent.emit({entry->ticker});
  EXPECT_THAT(enabled->prices, ElementsAre(232.50));
  // A switched-off alert still follows the price, so that it knows where it stands when it is
  // switched on again.
  EXPECT_THAT(disabled->prices, ElementsAre(232.50));
}

TEST_F(StateTest, KeepsTheAccountFiguresTheToolbarShows) {
  sync();
  EXPECT_TRUE(state.accountStatus.contains("NetLiquidation"));
  ASSERT_TRUE(state.accountStatus.contains("BuyingPower4"));
  EXPECT_DOUBLE_EQ(*state.accountStatus.find("BuyingPower2"),
                   *state.accountStatus.find("BuyingPower4") / 2);
  EXPECT_FALSE(state.summary.empty());
  EXPECT_EQ(state.dim(), 0);
}

TEST_F(StateTest, TellsEachFillOfThisClientsOrdersOnce) {
  support::LogCapture log(log::Level::info);
  const auto aapl = add({"AAPL"}).at(0);
  ASSERT_TRUE(aapl);
  broker::Order order;
  order.action = "BUY";
  order.totalQuantity = Decimal(3);
  order.orderType = "MKT";
  const auto trade = client.placeOrder(*aapl, order);
  sync();
  const auto told = [&] {
    return std::ranges::count_if(log.lines(), [](const std::string& line) {
      return line.find("bought") != std::string::npos;
    });
  };
  EXPECT_TRUE(log.has(fmt::format("[AAPL] Order {} bought 3 at ", trade->order.orderId)));
  EXPECT_TRUE(log.has(": filled"));
  EXPECT_EQ(told(), 1);

  // Another client's fill is not this console's to tell.
  broker::Client other{loop.executor()};
  broker::ConnectOptions otherOptions = state.connectOptions;
  otherOptions.clientId = 2;
  loop.run(other.connect(otherOptions));
  other.placeOrder(*loop.run(other.qualifyContractsAsync({Contract::stock("AAPL")})).begin(),
                   order);
  loop.run(other.reqContractDetailsAsync(Contract::stock("AAPL")));
  sync();
  EXPECT_EQ(told(), 1);

  // A later console of the same client finds the fill in the gateway's list, and says nothing.
  client.disconnect();
  broker::Client later{loop.executor()};
  Cache laterCache;
  State laterState{loop.executor(), later, laterCache};
  laterState.connectOptions = state.connectOptions;
  loop.run(later.connect(laterState.connectOptions));
  loop.run(later.reqContractDetailsAsync(Contract::stock("AAPL")));
  EXPECT_FALSE(later.fills().empty());
  EXPECT_EQ(told(), 1);
}

TEST(StateSettings, ChangeOnlyWhenGivenAValue) {
  support::TestLoop loop;
  broker::Client client(loop.executor());
  Cache cache;
  State state(loop.executor(), client, cache);
  state.updateGlobalStateVariable("dte", "2");
  state.updateGlobalStateVariable("dte", std::nullopt);
  EXPECT_EQ(*state.localvars.find("dte"), "2");
  state.updateGlobalStateVariable("dte", "");
  EXPECT_FALSE(state.localvars.contains("dte"));

  support::LogCapture log;
  state.updateToolbarStyle("light");
  state.updateToolbarStyle(std::nullopt);
  state.updateToolbarStyle("neon");
  EXPECT_EQ(state.toolbarStyle, "light");
  EXPECT_TRUE(log.has("Unknown toolbar style 'neon'"));
  EXPECT_THROW(loop.run(state.runoplive("add")), std::logic_error);
}

}  // namespace
}  // namespace tessaline::host
