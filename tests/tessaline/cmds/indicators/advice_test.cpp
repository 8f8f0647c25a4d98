/*
 * Runs the advice command against the simulated gateway and checks the lines it logs. A stub
 * runner answers the command's request for a straddle with straddleResult, and the quotes which
 * that result leads to are put into the shared state beforehand. A test therefore quotes its legs,
 * adds the spread over them, quotes the futures and VIX, and then runs the command. A second run
 * in the same test still finds those quotes.
 */
#include <gmock/gmock.h>

#include "support/log_capture.h"
#include "tessaline/cmds/indicators/exposure_fixture.h"

namespace tessaline::cmds::indicators {
namespace {

class AdviceTest : public ExposureCommandTest {
 protected:
  AdviceTest() {
    // Anything but straddle gets a null answer. straddleResult is read when the command asks for
    // it, so a test can change it between two runs.
    state.runner = [this](std::string cmd, std::string) -> Task<Value> {
      if (cmd != "straddle") co_return nullptr;
      co_return straddleResult;
    };
  }

  // A live quote whose meters have seen one tick.
  broker::Ticker& ticked(const broker::Contract& contract, double bid, double last, double vwap) {
    auto& ticker = quote(contract);
    ticker.bid = bid;
    ticker.last = last;
    ticker.vwap = vwap;
    // observe() comes after the prices are set, so that the tick it records already has them.
    state.quoteState.find(host::lookupKey(contract))->observe(now());
    return ticker;
  }

  // The spread that straddle added, under its display name, with legs of these ids.
  void spread(std::vector<broker::ConId> legs) {
    std::vector<broker::ComboLeg> comboLegs;
    for (const auto id : legs) comboLegs.push_back({.conId = id});
    auto bag = broker::Contract::bag("SPX", comboLegs);
    quote(bag);
    // This name must equal the one in the added list below: it is the link from the result of
    // straddle to the bag and its leg ids.
    state.quoteState.find(host::lookupKey(bag))->name = "SPX straddle";
    straddleResult = Record{{"added", List{"SPX straddle"}}, {"failed", List{}}};
  }

  broker::Contract leg(broker::ConId id, const char* right) {
    auto contract = broker::Contract::option("SPXW", "20250115", 5900, right);
    contract.conId = id;
    return contract;
  }

  void futuresAndVix() {
    ticked(host::contractForName("VIX"), 15, 16.5, 15);
    for (const auto* symbol : {"/RTY", "/ES", "/NQ"}) {
      const auto contract = loop.run(state.qualify({host::contractForName(symbol)})).at(0);
      ticked(contract, 100, 100, 100);
    }
  }

  Value straddleResult;
};

TEST_F(AdviceTest, LogsTheLegsAndVixAgainstTheirVwapsAndScoresTheFutures) {
  // Legs are measured by their bid: 101 against a VWAP of 100 gives 1.00 %, and 99 gives -1.00 %.
  // VIX is measured by its last price: (16.5 - 15) / 15 is 10.00 %, where its bid of 15 would give
  // 0.
  ticked(leg(11, "C"), 101, 100, 100);
  ticked(leg(12, "P"), 99, 100, 100);
  spread({11, 12});
  futuresAndVix();
  support::LogCapture log;
  EXPECT_TRUE(run(advice(), "SPX SPY").isNull());
  EXPECT_TRUE(log.has("INFO SPX Call VWAP: 1.00 %"));
  EXPECT_TRUE(log.has("INFO SPX Put VWAP: -1.00 %"));
  EXPECT_TRUE(log.has("INFO VIX vwap: 10.00 %"));
  EXPECT_TRUE(log.has("Result: {'RTYH5': {'vwap': 0.0,"));
  EXPECT_TRUE(log.has("'ESH5'"));
  EXPECT_TRUE(log.has("'NQH5'"));
}

TEST_F(AdviceTest, GoesOnWithoutLegsOrWithAZeroVwap) {
  futuresAndVix();
  support::LogCapture log;
  straddleResult = false;
  run(advice(), "");
  EXPECT_TRUE(log.has("WARNING SPX Strikes VWAP not populated yet... try again soon."));
  EXPECT_TRUE(log.has("Result: "));

  // Without this the warning of the first run would satisfy the check below.
  log.clear();
  ticked(leg(11, "C"), 101, 0, 0);  // only a price of zero seen: a VWAP of zero
  spread({11});
  run(advice(), "");
  EXPECT_TRUE(log.has("WARNING SPX Strikes VWAP not populated yet"));
  EXPECT_FALSE(log.has("SPX Call VWAP"));
  EXPECT_TRUE(log.has("INFO VIX vwap"));
}

TEST_F(AdviceTest, WarnsWhileALegHasNoVwapOrBid) {
  futuresAndVix();
  ticked(leg(11, "C"), 101, 100, 100);
  quote(leg(12, "P")).bid = 99;  // no tick seen yet: no VWAP at all
  spread({11, 12});
  support::LogCapture log;
  run(advice(), "");
  EXPECT_TRUE(log.has("WARNING SPX Strikes VWAP not populated yet... try again soon."));
  // The call has both its VWAP and its bid, yet its line is held back because the put has no VWAP.
  EXPECT_FALSE(log.has("SPX Call VWAP"));
  EXPECT_TRUE(log.has("INFO VIX vwap"));

  log.clear();
  ticked(leg(12, "P"), kNaN, 100, 100);  // traded, but nobody bids
  run(advice(), "");
  EXPECT_TRUE(log.has("WARNING SPX Strikes VWAP not populated yet"));
  EXPECT_FALSE(log.has("SPX Put VWAP"));
}

TEST_F(AdviceTest, FailsWithoutVix) { EXPECT_THROW(run(advice(), ""), std::runtime_error); }

}  // namespace
}  // namespace tessaline::cmds::indicators
