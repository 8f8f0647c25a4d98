/*
 * Checks dealerscope, which turns the open interest of a chain reply and the spot price and
 * volatility of a live quote into gamma exposure by side and strike. A test sets the ticker
 * through quote() and the reply through chain.body, then reads the returned record. Missing inputs
 * come back as an error field in that record, while broken JSON and counts that are no counts are
 * thrown.
 */
#include <gmock/gmock.h>

#include "base/json.h"
#include "base/number.h"
#include "support/log_capture.h"
#include "tessaline/cmds/indicators/exposure_fixture.h"

namespace tessaline::cmds::indicators {
namespace {

using ::testing::HasSubstr;

class DealerScopeTest : public ExposureCommandTest {
 protected:
  Value run(std::string line) { return ExposureCommandTest::run(dealerscope(), std::move(line)); }
  std::string error(std::string line) { return run(std::move(line))["error"].str(); }

  // A date a year ahead, so that the time to expiry is one year whatever today is.
  std::string inAYear() const { return isoDate(addDays(today(localZone()), 365)); }
};

// The time to expiry comes from the expiration_date in the reply, not from the date in the
// command: the line asks for 2026-04-17, yet the 365 days of the reply give 1.0.
TEST_F(DealerScopeTest, SumsEachSideAndFindsTheWalls) {
  auto& aapl = quote("AAPL");
  aapl.last = 100;
  aapl.impliedVolatility = 0.2;
  const auto date = inAYear();
  chain.body = R"({"options": {"option": [
      {"strike": 100, "option_type": "call", "open_interest": 10, "expiration_date": ")" +
               date + R"("},
      {"strike": 90.0, "option_type": "call", "open_interest": 5},
      {"strike": 100, "option_type": "call", "open_interest": 10},
      {"strike": 100, "option_type": "put", "open_interest": 4},
      {"strike": 110, "option_type": "call", "open_interest": 0},
      {"strike": 0, "option_type": "put", "open_interest": 3},
      {"strike": 105, "open_interest": 3}]}})";
  support::LogCapture log;
  const Value result = run("aapl 2026-04-17");

  const double gammaAtTheMoney = 0.01876201735;  // spot 100, strike 100, 20 %, a year, 5 %
  // Two entries of 10 contracts stand at strike 100, so the expected exposure is 2 × 0.018762 × 10
  // × 100 × 100, about 3752.
  const double callAt100 = 2 * gammaAtTheMoney * 10 * 100 * 100;
  EXPECT_EQ(result["symbol"], Value("AAPL"));
  EXPECT_EQ(result["expiration"], Value("20260417"));
  EXPECT_EQ(result["tradier_expiration"], Value("2026-04-17"));
  EXPECT_EQ(result["underlying_price"], Value(100.0));
  EXPECT_EQ(result["time_to_expiry_years"], Value(1.0));
  // Calls count 10 + 5 + 10 + 0. The put at strike 0 and the entry without a type are in neither
  // total, though the logged number of contracts still includes them among its 7.
  EXPECT_EQ(result["total_call_oi"], Value(25));
  EXPECT_EQ(result["total_put_oi"], Value(4));
  EXPECT_EQ(result["gamma_wall_call"], Value(100));
  EXPECT_EQ(result["gamma_wall_put"], Value(100));
  const auto& calls = result["call_dealerscope_by_strike"].asList();
  // The call at 110 has no open interest and so gets no entry. The list keeps the order of the
  // reply, 100 before 90, and is not sorted by strike.
  ASSERT_EQ(calls.size(), 2u);
  // The strike met twice keeps its first place and adds both exposures.
  EXPECT_EQ(calls[0]["strike"], Value(100));
  EXPECT_NEAR(*calls[0]["dealerscope"].number(), callAt100, 1);
  EXPECT_EQ(calls[1]["strike"], Value(90.0));
  EXPECT_EQ(stub.requests().at(0).queryValue("symbol"), "AAPL");
  EXPECT_TRUE(log.has("[dealerscope] Spot: $100.00, IV: 20.00%"));
  EXPECT_TRUE(log.has("T = 1.0000 years, 7 contracts in chain"));
  EXPECT_TRUE(log.has("[dealerscope] Gamma wall - Call: 100, Put: 100"));
  // The fixture sets the service key to this word, so finding it would mean that the key had been
  // logged.
  EXPECT_FALSE(log.has("token"));
}

// The checks come in a fixed order, and each step below supplies what the one before lacked so
// that the next message can appear: first the usage, then the quote, its price, its volatility and
// at last the reply.
TEST_F(DealerScopeTest, ReturnsEachFailureAsItsRecord) {
  EXPECT_THAT(error("AAPL"), HasSubstr("Usage: dealerscope <SYMBOL> <EXPIRATION>"));
  EXPECT_EQ(error("AAPL 04-17"), "Symbol AAPL not found. Add it first with 'add AAPL'.");
  auto& aapl = quote("AAPL");
  aapl.impliedVolatility = 0.25;
  for (const double last : {0.0, std::nan("")}) {
    aapl.last = last;
    EXPECT_EQ(error("AAPL 04-17"), "No live price for AAPL. Add with 'add AAPL' first.");
  }
  aapl.last = 230;
  aapl.impliedVolatility = std::nan("");
  EXPECT_EQ(error("AAPL 04-17"), "No implied volatility for AAPL. Add with 'add AAPL' first.");
  aapl.impliedVolatility = 0.25;
  // The chain still has the fixture's null body here. The date is repeated in the message as it
  // was typed, while 260417 below appears as 2026-04-17.
  EXPECT_EQ(error("AAPL 4/17"), "Could not fetch OI from Tradier for AAPL 4/17.");
  chain.body = R"({"fault": "no such symbol"})";
  EXPECT_EQ(error("AAPL 260417"), "No options returned from Tradier for AAPL 2026-04-17.");
  chain.body = R"({"options": {"option": [{"strike": 100, "expiration_date": ""}]}})";
  EXPECT_EQ(error("AAPL 260417"), "No expiration_date in Tradier response for AAPL.");
  // The reply is still the one with an empty date, so this message shows that the date in the
  // command is read before the one in the reply is checked.
  EXPECT_THAT(error("AAPL 1-2-3-4"), HasSubstr("Could not read the expiration"));
  chain.body = "[1, 2";
  EXPECT_THROW(run("AAPL 260417"), JsonError);
}

TEST_F(DealerScopeTest, RefusesAnOpenInterestThatIsNoCount) {
  auto& aapl = quote("AAPL");
  aapl.last = 100;
  aapl.impliedVolatility = 0.2;
  // One count too large for a 64-bit integer, one below zero and one with a fraction.
  for (const auto* count : {"1e30", "-5", "2.7"}) {
    SCOPED_TRACE(count);
    chain.body = R"({"options": {"option": [{"strike": 100, "option_type": "call",
        "expiration_date": "2026-04-17", "open_interest": )" +
                 std::string(count) + "}]}}";
    EXPECT_THROW(run("AAPL 260417"), OutsideNumberError);
  }
  // Each 9e18 fits a signed 64-bit integer, whose limit is about 9.22e18, but their sum of 1.8e19
  // does not. The total has to be checked as well as each entry.
  chain.body = R"({"options": {"option": [
      {"strike": 100, "option_type": "put", "expiration_date": "2026-04-17", "open_interest": 9e18},
      {"strike": 105, "option_type": "put", "open_interest": 9e18}]}})";
  EXPECT_THROW(run("AAPL 260417"), OutsideNumberError);
}

TEST_F(DealerScopeTest, SucceedsWithNothingCountedAndAnUnreadableDate) {
  auto& aapl = quote("AAPL");
  aapl.last = 230;
  aapl.impliedVolatility = 0.25;
  chain.body = R"({"options": {"option": [
      {"strike": 100, "option_type": "call", "open_interest": null, "expiration_date": "soon"}]}})";
  const Value result = run("AAPL 260417");
  // An unreadable date does not fail the command: the time is then that of 30 days, as 30 / 365 is
  // 0.0822. The null open interest counts as nothing, which leaves no strike to name as a wall.
  EXPECT_EQ(result["time_to_expiry_years"], Value(0.0822));
  EXPECT_EQ(result["total_call_dealerscope"], Value(0));
  EXPECT_EQ(result["net_dealerscope"], Value(0));
  EXPECT_TRUE(result["gamma_wall_call"].isNull());
  EXPECT_TRUE(result["put_dealerscope_by_strike"].asList().empty());
}

}  // namespace
}  // namespace tessaline::cmds::indicators
