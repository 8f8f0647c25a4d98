/*
 * Checks three commands that read the open interest of a chain: deltascope and gammascope weigh it
 * by the Greeks of quoted options, and pinstrike looks for the strike with the smallest payout.
 * For the first two a test quotes the underlying, sets the chain with openInterest() and quotes
 * options with greeks(). For pinstrike the chain alone is enough. The last test covers error
 * replies and the pause the service asks for, which outlasts a single run.
 */
#include <gmock/gmock.h>

#include "support/log_capture.h"
#include "tessaline/cmds/indicators/exposure_fixture.h"

namespace tessaline::cmds::indicators {
namespace {

using ::testing::HasSubstr;

class GreekScopeTest : public ExposureCommandTest {
 protected:
  void openInterest(std::string entries) {
    chain.body = R"({"options": {"option": [)" + entries + "]}}";
  }
  void greeks(const std::string& key, double delta, double gamma) {
    // The key is an option symbol such as SPY260417C00100000: root, date and side, then the strike
    // in thousandths over eight digits. It has to match the key the command forms from the chain,
    // or the Greeks count as missing.
    auto& ticker = quote(key);
    ticker.modelGreeks = broker::OptionComputation{.delta = delta, .gamma = gamma};
  }
  std::vector<double> strikesOf(const Value& list) {
    std::vector<double> strikes;
    // Keeps the order of the list, so that tests can check it too. The dereference requires a
    // numeric strike in each entry.
    for (const auto& entry : list.items()) strikes.push_back(*entry["strike"].number());
    return strikes;
  }
};

TEST_F(GreekScopeTest, DeltaWeighsEachSideAtTheSpot) {
  quote("SPY").last = 100;
  openInterest(R"({"strike": 100, "option_type": "call", "open_interest": 10},
                  {"strike": 100, "option_type": "put", "open_interest": 20},
                  {"strike": 32.3, "option_type": "call", "open_interest": 1})");
  greeks("SPY260417C00100000", 0.5, 0.02);
  greeks("SPY260417P00100000", -0.4, 0.005);
  // 32.3 × 1000 is 32299.999...: the key rounds rather than cuts.
  greeks("SPY260417C00032300", 0.123456789, 0.0123456789);
  // The chain has no put at 32.3, so this quote adds nothing to the put total.
  greeks("SPY260417P00032300", -0.01, 0.001);
  support::LogCapture log;
  const Value result = run(deltascope(), "spy 260417");

  EXPECT_EQ(result["symbol"], Value("SPY"));
  // Exposure is delta × open interest × 100 × spot. The calls give 0.5 × 10 × 100 × 100 = 50000
  // and 0.123456789 × 1 × 100 × 100 = 1234.57, together 51235 when rounded. The put gives -0.4 ×
  // 20 × 100 × 100 = -80000.
  EXPECT_EQ(result["deltascope_by_call"], Value(51235.0));
  EXPECT_EQ(result["deltascope_by_put"], Value(-80000.0));
  EXPECT_EQ(result["num_strikes"], Value(2));
  const auto& entries = result["deltascope_per_strike"];
  EXPECT_THAT(strikesOf(entries), ::testing::ElementsAre(100, 32.3));
  // This is 50000 - 80000: the delta of a put is already negative, so the two sides are simply
  // added.
  EXPECT_EQ(entries[0]["deltascope"], Value(-30000.0));
  EXPECT_EQ(entries[1]["call_delta"], Value(0.1235));
  EXPECT_TRUE(log.has("[deltascope] Spot price: $100.0"));
  EXPECT_TRUE(log.has("[deltascope] Strikes: 2, Call OI: 11, Put OI: 20"));
  EXPECT_TRUE(log.has("[deltascope] Total DELTASCOPE: -28,765 (Call: 51,235, Put: -80,000)"));
}

TEST_F(GreekScopeTest, GammaSubtractsThePutPartButReportsItsSumAsItIs) {
  // Only a bid is set, and it serves as the spot price.
  quote("SPY").bid = 100;
  openInterest(R"({"strike": 100, "option_type": "call", "open_interest": 10},
                  {"strike": 100, "option_type": "put", "open_interest": 20})");
  greeks("SPY260417C00100000", 0.5, 0.02);
  greeks("SPY260417P00100000", -0.4, 0.005);
  const Value result = run(gammascope(), "SPY 260417");
  // The call gives 0.02 × 10 × 100 × 100 = 2000 and the put 0.005 × 20 × 100 × 100 = 1000. Gamma
  // is positive on both sides, so the net has to subtract: 2000 - 1000.
  EXPECT_EQ(result["gammascope"], Value(1000.0));
  EXPECT_EQ(result["gammascope_by_call"], Value(2000.0));
  EXPECT_EQ(result["gammascope_by_put"], Value(1000.0));
  EXPECT_EQ(result["gammascope_per_strike"][0]["put_gamma"], Value(0.005));
}

TEST_F(GreekScopeTest, ListsTheMissingGreeksUnlessAskedToEstimate) {
  quote("SPY").last = 300;
  openInterest(R"({"strike": 290, "option_type": "call", "open_interest": 1},
                  {"strike": 300, "option_type": "call", "open_interest": 1},
                  {"strike": 310, "option_type": "put", "open_interest": 1})");
  // This call has a delta but no usable gamma, so deltascope takes it as quoted and gammascope
  // finds it missing. The error below names only sides that have open interest, which is why the
  // puts at 290 and 300 are not in it though they have no Greeks either.
  greeks("SPY260417C00310000", 0.62, kNaN);
  EXPECT_EQ(run(deltascope(), "SPY 260417")["error"],
            Value("Missing IBKR Greeks data for 3 contracts. Use 'money' parameter for "
                  "estimation. Full list: [(290.0, 'call'), (300.0, 'call'), (310.0, 'put')]"));
  // Any other word after the expiration does not turn the estimate on.
  EXPECT_THAT(run(deltascope(), "SPY 260417 cash")["error"].str(), HasSubstr("Missing IBKR"));

  // The word is found behind another one and with a capital letter, and Moneyness is taken for
  // money.
  const Value estimated = run(deltascope(), "SPY 260417 cash Moneyness");
  const auto& entries = estimated["deltascope_per_strike"];
  ASSERT_EQ(entries.items().size(), 3u);
  // The columns are strike, call delta and put delta. At 310 the quoted 0.62 stays, since an
  // estimate only fills in what is missing.
  const double expected[][3] = {{290, 0.3, -0.5}, {300, 0.5, -0.5}, {310, 0.62, -0.3}};
  for (const auto& row : expected) {
    for (const auto& entry : entries.items()) {
      if (entry["strike"] != Value(row[0])) continue;
      EXPECT_EQ(entry["call_delta"], Value(row[1]));
      EXPECT_EQ(entry["put_delta"], Value(row[2]));
    }
  }
  // A NaN gamma is missing, and the estimate is a hundredth on both sides.
  const Value gamma = run(gammascope(), "SPY 260417 money");
  for (const auto& entry : gamma["gammascope_per_strike"].items()) {
    EXPECT_EQ(entry["call_gamma"], Value(0.01));
    EXPECT_EQ(entry["put_gamma"], Value(0.01));
  }
}

TEST_F(GreekScopeTest, FailsWithoutASpotPriceBeforeAskingForTheOpenInterestOrWithoutData) {
  openInterest(R"({"strike": 100, "option_type": "call", "open_interest": 1})");
  EXPECT_EQ(run(gammascope(), "SPY 260417")["error"],
            Value("No live price for SPY. Add with 'add SPY' first."));
  quote("SPY").last = kNaN;
  EXPECT_EQ(run(deltascope(), "SPY 260417")["error"],
            Value("No live price for SPY. Add with 'add SPY' first."));
  // The spot price is checked first, so neither of the two failures has cost a request.
  EXPECT_TRUE(stub.requests().empty());

  quote("SPY").last = 600;
  chain.body = "null";
  EXPECT_EQ(run(deltascope(), "SPY 4/17")["error"],
            Value("Could not fetch OI data for SPY 4/17 from Tradier"));
  // Without an expiration setup() itself refuses, so there is no record to read. pinstrike returns
  // a usage error in the same case.
  EXPECT_EQ(run(deltascope(), "SPY"), Value("refused"));
  EXPECT_THAT(run(deltascope(), "SPY 2026-4-17")["error"].str(),
              HasSubstr("Could not read the expiration"));
}

class PinStrikeTest : public ExposureCommandTest {};

TEST_F(PinStrikeTest, FindsTheStrikeOfLeastPayout) {
  quote("NVDA").last = 101.25;
  chain.body = R"({"options": {"option": [
      {"strike": 95, "option_type": "call", "open_interest": 10},
      {"strike": 100, "option_type": "call", "open_interest": 20},
      {"strike": 105, "option_type": "call", "open_interest": 5},
      {"strike": 95, "option_type": "put", "open_interest": 15},
      {"strike": 100, "option_type": "put", "open_interest": 10},
      {"strike": 110, "option_type": "put", "open_interest": 8}]}})";
  support::LogCapture log;
  // The word after the expiration is ignored.
  const Value result = run(pinstrike(), "nvda 260417 extra");
  EXPECT_EQ(result["symbol"], Value("NVDA"));
  EXPECT_EQ(result["underlying_price"], Value(101.25));
  // If the price settles at 100, the 95 calls pay 10 × 5 and the 110 puts 8 × 10, and 130 × 100
  // shares make 13000. The same sum gives 17000 at 95, 24000 at 105 and 37500 at 110, which is the
  // order of the list checked below.
  EXPECT_EQ(result["pin_strike_strike"], Value(100.0));
  EXPECT_EQ(result["min_buyer_loss"], Value(13000.0));
  EXPECT_EQ(result["total_call_oi"], Value(35));
  EXPECT_EQ(result["total_put_oi"], Value(33));
  // The strikes are 95, 100, 105 and 110: one with both calls and puts counts once.
  EXPECT_EQ(result["num_strikes"], Value(4));
  std::vector<double> strikes;
  for (const auto& entry : result["top_strikes_by_loss"].items()) {
    strikes.push_back(*entry["strike"].number());
  }
  EXPECT_THAT(strikes, ::testing::ElementsAre(100, 95, 105, 110));
  EXPECT_TRUE(log.has("[pinstrike] Underlying price: $101.25"));
  EXPECT_TRUE(log.has("[pinstrike] Strikes: 4 total, Call OI: 35, Put OI: 33"));
  EXPECT_TRUE(log.has("[pinstrike] Pin strike strike: $100.00 with min loss: $13,000"));
}

TEST_F(PinStrikeTest, AsksForAFutureWithoutItsSlashAndNeedsNoPrice) {
  const Value result = run(pinstrike(), "/ES 260417");
  EXPECT_EQ(result["error"], Value("Could not fetch OI data for ES 2026-04-17 from Tradier"));
  EXPECT_EQ(stub.requests().at(0).queryValue("symbol"), "ES");
  EXPECT_THAT(run(pinstrike(), "NVDA")["error"].str(), HasSubstr("Usage: pinstrike"));

  // A single contract stands here as an object instead of a list, and must be read all the same.
  // At its own strike a put pays nothing, hence the loss of 0.
  chain.body = R"({"options": {"option": {"strike": 50, "option_type": "put",
                                          "open_interest": 3}}})";
  const Value single = run(pinstrike(), "NVDA 260417");
  EXPECT_TRUE(single["underlying_price"].isNull());
  EXPECT_EQ(single["pin_strike_strike"], Value(50.0));
  EXPECT_EQ(single["min_buyer_loss"], Value(0.0));
}

TEST_F(PinStrikeTest, ATradierErrorIsAFailureAndTheWaitItAsksForHoldsForTheNextRun) {
  // Only a TradierError is caught. Another exception fails the test, and a run that succeeds gives
  // a text that none of the checks accept.
  const auto failureOf = [this](const std::string& line) {
    try {
      run(pinstrike(), line);
    } catch (const tradier::TradierError& error) {
      return std::string(error.what());
    }
    return std::string("no failure");
  };
  const std::string good = R"({"options": {"option": [
      {"strike": 95, "option_type": "call", "open_interest": 5}]}})";
  // The body would be readable, so the status alone has to cause the failure.
  chain = {.status = 500, .body = good};
  EXPECT_EQ(failureOf("SPY 2027-01-15"),
            "Tradier answered HTTP 500 for the chain of SPY 2027-01-15 at "
            "/v1/markets/options/chains");

  chain = {.status = 429, .body = good, .headers = {{"Retry-After", "120"}}};
  EXPECT_THAT(failureOf("SPY 2027-01-15"), HasSubstr("it asks to wait 2 minutes"));
  const auto sent = stub.requests().size();
  // The service would now answer well and the symbol is another one, but the pause of 120 seconds
  // still holds. The command fails before it sends anything, as the unchanged number of requests
  // shows.
  chain = {.body = good};
  EXPECT_THAT(failureOf("NVDA 260417"),
              HasSubstr("Tradier rate limit reached (HTTP 429): it asked for a pause; ask again"));
  EXPECT_EQ(stub.requests().size(), sent);
}

}  // namespace
}  // namespace tessaline::cmds::indicators
