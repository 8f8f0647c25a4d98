// buy, modify, cancel, evict, fast and scale typed at the console on the simulated gateway. Each
// test reads what reached the gateway, not only what the command returned.
#include "tessaline/host/orders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "../market_data/console_fixture.h"
#include "broker/sim/gateway.h"

namespace tessaline::cmds::testing {
namespace {

/// Other consoles' orders on AAPL: one under the first id this client gives out, one not.
constexpr broker::OrderId kSharedId = 1;
constexpr broker::OrderId kOtherId = 9000;

class OrderCommands : public ConsoleTest {
 protected:
  OrderCommands()
      : ConsoleTest([](broker::sim::Scenario& scenario) {
          for (const broker::OrderId id : {kSharedId, kOtherId}) {
            broker::sim::ScenarioOrder order;
            order.contract = broker::Contract::stock("AAPL");
            order.lmtPrice = 190.00;
            order.clientId = 7;
            order.orderId = id;
            scenario.openOrders.push_back(order);
          }
        }) {}

  std::vector<Record> places() { return requests("place"); }
  std::vector<Record> cancels() { return requests("cancel"); }

  broker::OrderId place(const std::string& line) {
    return run("buy " + line)["orderId"].asInteger();
  }

  /// Answers every question with `answers`, and remembers what was asked.
  void answerWith(Record answers) {
    state().asker = [this, answers](std::vector<host::Question> questions) -> Task<host::Answers> {
      asked = std::move(questions);
      co_return answers;
    };
  }
  std::vector<host::Question> asked;
};

TEST_F(OrderCommands, BuySendsOneOrderOnTheTickAndAPreviewSendsNothing) {
  const Value sent = run("buy AAPL 10 LMT @ 230.004");
  auto placed = places();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].at("orderId"), sent["orderId"]);
  EXPECT_EQ(placed[0].at("symbol"), Value("AAPL"));
  EXPECT_EQ(placed[0].at("action"), Value("BUY"));
  EXPECT_EQ(placed[0].at("totalQuantity").number(), 10);
  EXPECT_EQ(placed[0].at("orderType"), Value("LMT"));
  EXPECT_EQ(placed[0].at("lmtPrice").number(), 230.00);

  // No price typed: the middle of the live quote; a sale sends its magnitude.
  run("buy AAPL 5");
  run("buy aapl -3 mkt");
  run("buy AAPL 2 PRTMKT");
  placed = places();
  ASSERT_EQ(placed.size(), 4u);
  EXPECT_EQ(placed[3].at("orderType"), Value("MKT PRT"));
  EXPECT_EQ(placed[1].at("lmtPrice").number(), 232.50);
  EXPECT_EQ(placed[2].at("action"), Value("SELL"));
  EXPECT_EQ(placed[2].at("totalQuantity").number(), 3);
  EXPECT_EQ(placed[2].at("orderType"), Value("MKT"));

  const Value preview = run("buy AAPL 10 AF preview");
  EXPECT_EQ(preview["preview"], Value(true));
  EXPECT_EQ(preview["algoStrategy"], Value("Adaptive"));
  // Nothing goes out for a preview, a mistyped preview, or a figure that is no quantity.
  for (const char* line : {"buy AAPL 10 previwe", "buy AAPL 0", "buy AAPL nan", "buy AAPL inf",
                           "buy AAPL -0.0 MKT", "buy AAPL 1e9 MKT", "buy NOSUCH 1 MKT",
                           "buy AAPL250117C00230000 1.5 MKT", "buy AAPL 10 @ 0"}) {
    SCOPED_TRACE(line);
    EXPECT_ANY_THROW(run(line));
  }
  EXPECT_EQ(places().size(), 4u);
}

TEST_F(OrderCommands, ASpreadStepsByItsLegsCoarsestIncrementAtItsOwnPrice) {
  // SPX options step by 0.05 below 3 and by 0.10 above; AAPL's by the cent.
  const std::string spx = "\"bto 1 SPXW250117C05900000 sto 1 SPXW250117C05925000\"";
  const std::string mixed = "\"bto 1 AAPL250117C00230000 sto 1 SPXW250117C05900000\"";
  struct Case {
    std::string line;
    std::string_view type;
    double sent;
  };
  const Case cases[] = {
      // Read at 1.07, not at the legs' own prices far above 3.
      {"buy " + spx + " 1 LMT @ 1.07", "LMT", 1.05},
      {"buy " + spx + " 1 LMT @ 3.47", "LMT", 3.40},
      {"buy " + spx + " -1 LMT @ 3.41", "LMT", 3.50},
      // The coarser leg rules: a nickel, not a cent.
      {"buy " + mixed + " 1 @ 1.03", "LMT", 1.00},
      {"buy " + mixed + " 1 MID @ 1.03", "MIDPRICE", 1.00},
      {"buy " + mixed + " -1 AF @ 1.03", "LMT", 1.05},
  };
  for (const auto& [line, type, sent] : cases) {
    SCOPED_TRACE(line);
    run(line);
    const auto placed = places();
    ASSERT_FALSE(placed.empty());
    EXPECT_EQ(placed.back().at("secType"), Value("BAG"));
    EXPECT_EQ(placed.back().at("orderType"), Value(type));
    EXPECT_EQ(placed.back().at("lmtPrice").number(), sent);
  }
  const std::size_t sent = places().size();
  ASSERT_EQ(sent, std::size(cases));

  // A preview checks the same price and sends nothing; a row of the spread orders it too.
  EXPECT_EQ(run("buy " + mixed + " 1 LMT @ 1.03 preview")["lmtPrice"], Value(Decimal(1)));
  EXPECT_EQ(places().size(), sent);
  const auto rows = keys();  // the first spread ordered is the first row
  const auto row =
      std::ranges::find_if(rows, [](const std::string& key) { return key.starts_with("BUY:"); }) -
      rows.begin();
  ASSERT_LT(row, static_cast<std::ptrdiff_t>(rows.size()));
  run(fmt::format("buy :{} 1 LMT @ 1.07", row));
  ASSERT_EQ(places().size(), sent + 1);
  EXPECT_EQ(places().back().at("lmtPrice").number(), 1.05);
}

TEST_F(OrderCommands, ModifyChangesOnlyThisClientsWorkingOrder) {
  const auto id = place("AAPL 10 LMT @ 230.00");
  ASSERT_EQ(id, kSharedId);  // ids are per client: this one's own order is the one changed
  EXPECT_EQ(run(fmt::format("modify {} @ 231.1 - 0 20", id)),
            Value(Record{{"order_id", id}, {"new_order_id", id}, {"status", "modified"}}));
  auto placed = places();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1].at("orderId").asInteger(), id);
  EXPECT_EQ(placed[1].at("lmtPrice").number(), 231.1);
  EXPECT_EQ(placed[1].at("totalQuantity").number(), 20);

  // No values: the order's details, and nothing sent.
  const Value details = run(fmt::format("modify {}", id));
  EXPECT_EQ(details["price"], Value(231.1));
  EXPECT_EQ(details["quantity"], Value(20.0));

  // Hostile figures and another client's order are refused; nothing more is sent.
  const auto refused = [](broker::OrderId which) {
    return Value(
        Record{{"success", false}, {"error", fmt::format("Failed to modify order {}", which)}});
  };
  EXPECT_ANY_THROW(run(fmt::format("modify {} @ inf", id)));  // no figure of an order line
  EXPECT_ANY_THROW(run(fmt::format("modify {} 1.5e400", id)));
  EXPECT_EQ(run(fmt::format("modify {} @ 199", kOtherId)), refused(kOtherId));
  EXPECT_EQ(run("modify 999999"), Value(Record{{"error", "Order 999999 not found"}}));
  EXPECT_EQ(places().size(), 2u);
  EXPECT_ANY_THROW(run("modify 12.5"));

  // An order that filled meanwhile is not sent again.
  const auto filled = place("AAPL 1 MKT");
  settle(std::chrono::seconds(1));
  const Value late = run(fmt::format("modify {} 5", filled));
  EXPECT_TRUE(late.fields().contains("error"));
  EXPECT_EQ(places().size(), 3u);
}

TEST_F(OrderCommands, ModifyAsksWhenNoIdIsTyped) {
  // Nothing to pick asks nothing; without a terminal the questions count as abandoned.
  EXPECT_EQ(run("modify"), Value(Record{{"error", "Cancelled"}}));
  EXPECT_EQ(run("cancel"), Value(Record{{"error", "Order set() not found"}}));
  const auto id = place("AAPL 10 LMT @ 230.00");
  EXPECT_EQ(run("modify"), Value(Record{{"error", "Cancelled"}}));
  EXPECT_TRUE(log.has("No terminal to ask on"));
  answerWith(Record{{"Current Order", 0},
                    {"New Limit Price", "229.5"},
                    {"New Stop Price", ""},
                    {"New Quantity", ""}});
  EXPECT_EQ(run("modify"), Value(Record{{"status", "completed"}}));
  ASSERT_EQ(asked.size(), 4u);
  ASSERT_EQ(asked[0].choices.size(), 1u);  // the hand-placed order is not offered
  EXPECT_TRUE(asked[0].choices[0].first.starts_with("BUY  10     -> AAPL LMT DAY lmt:$230.00"));
  auto placed = places();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1].at("orderId").asInteger(), id);
  EXPECT_EQ(placed[1].at("lmtPrice").number(), 229.5);

  answerWith(Record{
      {"Current Order", 0}, {"New Limit Price", ""}, {"New Stop Price", ""}, {"New Quantity", ""}});
  EXPECT_EQ(run("modify"), Value(Record{{"error", "No update values provided"}}));
  answerWith(Record{{"Current Order", 0},
                    {"New Limit Price", "cheap"},
                    {"New Stop Price", ""},
                    {"New Quantity", "-5"}});
  EXPECT_EQ(run("modify"), Value(Record{{"error", "Order modification failed"}}));
  EXPECT_EQ(places().size(), 2u);
}

TEST_F(OrderCommands, CancelWithdrawsOnlyThisClientsOrders) {
  const auto first = place("AAPL 10 LMT @ 230.00");
  const auto second = place("AAPL 5 LMT @ 229.00");
  place("MSFT 1 LMT @ 400.00");
  ASSERT_EQ(first, kSharedId);
  EXPECT_EQ(run(fmt::format("cancel {}", kOtherId))["error"],
            Value(fmt::format("Order {{{}}} not found", kOtherId)));
  EXPECT_EQ(run("cancel aapl*")["error"], Value("Order {'aapl*'} not found"));
  EXPECT_TRUE(cancels().empty());

  EXPECT_EQ(run(fmt::format("cancel AAPL {}", first)),
            Value(Record{{"action", "cancel"}, {"orders", 3}}));
  auto sent = cancels();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].at("orderId").asInteger(), first);
  EXPECT_EQ(sent[1].at("orderId").asInteger(), second);
  EXPECT_EQ(sent[2].at("orderId").asInteger(), first);  // named twice, sent twice

  // The picker: abandoned, then one ticked.
  EXPECT_EQ(run("cancel"), Value(Record{{"error", "Cancel canceled by user"}}));
  answerWith(Record{{"Orders to Cancel", List{0}}});
  EXPECT_EQ(run("cancel")["orders"], Value(1));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].several);
  EXPECT_EQ(cancels().size(), 4u);

  // A row names its contract by the local symbol, which for a future has no leading "/".
  run("add /ES");
  const auto future = place("/ES 1 LMT @ 5900.00");
  const auto rows = keys();
  const auto row = std::ranges::find(rows, std::string("/ESH5")) - rows.begin();
  ASSERT_LT(row, static_cast<std::ptrdiff_t>(rows.size()));
  EXPECT_EQ(run(fmt::format("cancel :{}", row))["orders"], Value(1));
  ASSERT_EQ(cancels().size(), 5u);
  EXPECT_EQ(cancels().back().at("orderId").asInteger(), future);
}

TEST_F(OrderCommands, EvictClosesNoMoreThanIsHeld) {
  settle(std::chrono::seconds(1));
  EXPECT_EQ(run("evict NOPE"), Value(Record{{"error", "No positions found for symbol: NOPE"}}));
  EXPECT_TRUE(places().empty());

  // More than is held closes what is held, and no more.
  EXPECT_EQ(run("evict AAPL 500"), Value());
  // No quote has arrived for it: its mid is told missing, not as a figure.
  EXPECT_TRUE(log.has("[AAPL] [('AAPL', 100.0, None)] Submitting through"));
  EXPECT_NE(std::ranges::find(calls, std::string("buy AAPL -100.0 MIDPRICE")), calls.end());
  auto placed = places();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].at("action"), Value("SELL"));
  EXPECT_EQ(placed[0].at("totalQuantity").number(), 100);
  EXPECT_EQ(placed[0].at("orderType"), Value("MIDPRICE"));

  // The vertical: the long leg sold, the short one bought back, each by its own key.
  run("evict SPY* -1 0");
  placed = places();
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[1].at("action"), Value("SELL"));
  EXPECT_EQ(placed[2].at("action"), Value("BUY"));
  for (std::size_t at = 1; at < 3; ++at) {
    EXPECT_EQ(placed[at].at("secType"), Value("OPT"));
    EXPECT_EQ(placed[at].at("totalQuantity").number(), 1);
    EXPECT_EQ(placed[at].at("orderType"), Value("LMT"));  // AF: an adaptive limit
  }
  // While those orders work, closing again would reverse the legs: nothing more is sent, each
  // leg says why once, and the answer says why, not that there is nothing held.
  log.clear();
  EXPECT_EQ(run("evict SPY* -1 0"),
            Value(Record{{"error", "Working orders already close every position of SPY*"}}));
  EXPECT_EQ(places().size(), 3u);
  EXPECT_EQ(std::ranges::count_if(log.lines(),
                                  [](const std::string& line) {
                                    return line.starts_with("WARNING [SPY") &&
                                           line.ends_with("; left alone");
                                  }),
            2);
  EXPECT_FALSE(log.has("No contracts found"));
  // Refused while binding, so the command does not run.
  EXPECT_EQ(run("evict AAPL nan"), Value());
  EXPECT_TRUE(log.has("Failed validation of argument 'qty' (position 1) (nan)"));
  EXPECT_EQ(run("evict AAPL 0"), Value());
  EXPECT_EQ(run("evict AAPL -2"), Value());
  EXPECT_EQ(places().size(), 3u);
}

TEST_F(OrderCommands, FastPreviewsThenBuysAcrossStrikes) {
  const Value preview = run("fast AAPL c 2000 0 0 0 0.05 preview");
  EXPECT_EQ(preview, Value(Record{{"error", "Preview only — no orders placed"}}));
  EXPECT_TRUE(places().empty());
  EXPECT_EQ(calls.at(0), "chain AAPL");
  EXPECT_EQ(calls.at(1), "add \"AAPL\"");

  EXPECT_EQ(run("fast AAPL c 2000 0 0 0 0.05"), Value(true));
  const auto placed = places();
  ASSERT_FALSE(placed.empty());
  for (const auto& order : placed) {
    EXPECT_EQ(order.at("symbol"), Value("AAPL"));
    EXPECT_EQ(order.at("secType"), Value("OPT"));
    EXPECT_EQ(order.at("action"), Value("BUY"));
  }
  std::size_t buys = 0;
  for (const auto& call : calls) buys += call.starts_with("buy AAPL250117C");
  EXPECT_EQ(buys, placed.size());  // one order per planned option, all in this expiration

  EXPECT_EQ(run("fast AAPL c inf 0 0 0 0"),
            Value(Record{{"error", "An infinite amount cannot be spent"}}));
  EXPECT_ANY_THROW(run("fast AAPL c 1000 0 0 -2 0"));
  EXPECT_EQ(places().size(), placed.size());
}

TEST_F(OrderCommands, ScaleWorksOneOrderTowardTheFarSide) {
  EXPECT_EQ(run("scale NOSUCH 10"), Value(Record{{"error", "Contract not found"}}));
  EXPECT_ANY_THROW(run("scale AAPL 10 ticklow=-1"));
  EXPECT_ANY_THROW(run("scale AAPL 10 previwe"));
  EXPECT_EQ(run("scale AAPL 10 preview"), Value());
  settle(std::chrono::seconds(10));
  EXPECT_TRUE(places().empty());

  EXPECT_EQ(run("scale AAPL 10 ticklow=0.05 tickhigh=0.01"), Value());
  settle(std::chrono::milliseconds(500));
  auto placed = places();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].at("lmtPrice").number(), 232.45);
  settle(host::kScaleInterval);
  placed = places();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1].at("orderId"), placed[0].at("orderId"));  // the same order, re-priced
  EXPECT_EQ(placed[1].at("lmtPrice").number(), 232.46);

  // Stopping the task takes its working order away with it.
  EXPECT_TRUE(cancels().empty());
  EXPECT_EQ(state().tasks.cancel("[AAPL] Scale-In Automation").size(), 1u);
  const auto withdrawn = cancels();
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0].at("orderId"), placed[0].at("orderId"));

  // A lost connection ends the work, even when the console is back before the next step.
  run("scale AAPL 10 ticklow=0.05 tickhigh=0.01");
  settle(std::chrono::milliseconds(500));
  const auto before = places().size();
  console().simulator()->dropConnections();
  settle(host::kScaleInterval * 3);
  ASSERT_TRUE(state().connected());
  EXPECT_EQ(places().size(), before);
}

// SPXW options step by 0.05 below 3.00 and by 0.10 above: a price that moves up a band moves to
// its tick.
TEST_F(OrderCommands, ScaleFollowsTheTickOfThePriceBand) {
  // The simulator quotes this call near 30: a buy priced from the quote set here rests.
  const std::string key = "SPXW250117C05900000";
  run("add " + key);
  settle();
  const auto quote = state().quoteState.find(key);
  ASSERT_TRUE(quote && quote->ticker);
  quote->ticker->bid = 2.80;
  quote->ticker->ask = 2.90;
  run("scale " + key + " 1 ticklow=0.05 tickhigh=0.05");
  settle(std::chrono::milliseconds(500));
  ASSERT_EQ(places().size(), 1u);
  EXPECT_EQ(places()[0].at("lmtPrice").number(), 2.80);

  quote->ticker->bid = 3.40;
  quote->ticker->ask = 3.70;
  settle(host::kScaleInterval);
  const auto placed = places();
  ASSERT_EQ(placed.size(), 2u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(placed[1].at("lmtPrice").number(), 3.50);  // 3.55 is off the 0.10 tick
}

// A market that moves away from a scale-in order never takes the order back with it: each limit
// that reaches the gateway is at least as aggressive as the one before, and a middle that falls
// holds the order where it is until the steps pass it again.
TEST_F(OrderCommands, AScaleNeverStepsBackOnAMovingMarket) {
  for (const bool buy : {true, false}) {
    SCOPED_TRACE(buy ? "a buy" : "a sale");
    const std::size_t before = places().size();
    run("add AAPL");
    settle();
    const auto quote = state().quoteState.find("AAPL");
    ASSERT_TRUE(quote && quote->ticker);
    // Far from the simulator's own quote, so that nothing fills: a buy well below it, a sale
    // well above.
    const double base = buy ? 200.00 : 260.00;
    const auto quoteAt = [&](double middle) {
      quote->ticker->bid = middle - 0.50;
      quote->ticker->ask = middle + 0.50;
    };
    quoteAt(base);
    run(fmt::format("scale AAPL {} ticklow=0.30 tickhigh=0.10", buy ? 10 : -10));
    settle(std::chrono::milliseconds(500));
    // The middle wanders: away, back, away again, and on past where it began.
    const double drift = buy ? -1 : 1;
    for (const double move : {0.0, 0.40, 0.45, 0.0, 0.0, 0.30, -0.20, -0.20, 0.0}) {
      quoteAt(base + drift * move);
      settle(host::kScaleInterval);
    }
    const auto placed = places();
    ASSERT_GT(placed.size(), before + 2) << "it was re-priced";
    std::optional<double> last;
    for (std::size_t at = before; at < placed.size(); ++at) {
      const double limit = placed[at].at("lmtPrice").asNumber();
      EXPECT_EQ(placed[at].at("orderId"), placed[before].at("orderId"));
      if (last) {
        if (buy) {
          EXPECT_GT(limit, *last) << at;
        } else {
          EXPECT_LT(limit, *last) << at;
        }
      }
      last = limit;
    }
    // Stopped by `jobdrop` with the id `jobshow` gives it, it names the order it cancelled, with
    // its terms.
    const Value tasks = run("jobshow")["tasks"];
    ASSERT_EQ(tasks.items().size(), 1u);
    EXPECT_EQ(tasks.items()[0]["name"], Value("[AAPL] Scale-In Automation"));
    run("jobdrop " + tasks.items()[0]["id"].asText());
    settle();
    const auto withdrawn = cancels();
    ASSERT_FALSE(withdrawn.empty());
    EXPECT_EQ(withdrawn.back().at("orderId"), placed.back().at("orderId"));
    const broker::OrderId id = placed.back().at("orderId").asInteger();
    EXPECT_TRUE(
        log.has(fmt::format("[AAPL] Scale-in stopped: its order {} ({} 10 LMT {}) is "
                            "cancelled",
                            id, buy ? "BUY" : "SELL", Decimal::shortest(*last).plain())))
        << ::testing::PrintToString(log.lines());
  }
}

// Random lines typed at the console: each accepted one is exactly one order at the gateway, with
// a whole positive quantity and a limit on the penny; the rest send nothing.
TEST_F(OrderCommands, RandomLinesSendOneSafeOrderOrNone) {
  const std::vector<std::string> symbols{"AAPL", "MSFT", ":0", "NOSUCH", "AAPL250117C00230000"};
  const std::vector<std::string> numbers{"1",  "-2", "0",     "nan", "inf", "2.5", "1e2",
                                         "-0", "3.", "0.001", "@",   "10",  "-1"};
  const std::vector<std::string> words{"LMT",     "MKT",     "AF",      "MID", "PRTMKT", "@",
                                       "previwe", "preview", "230.004", "nan", "0",      "x=1"};
  run("add AAPL");
  std::mt19937_64 random(7);
  const auto pick = [&](const auto& from) { return from[random() % from.size()]; };
  std::size_t accepted = 0;
  for (int line = 0; line < 300; ++line) {
    std::string text = "buy " + pick(symbols) + " " + pick(numbers);
    for (std::uint64_t more = random() % 4; more > 0; --more) text += " " + pick(words);
    try {
      const Value sent = run(text);
      if (!sent["preview"].truthy()) ++accepted;
    } catch (const std::exception&) {
    }
  }
  const auto placed = places();
  EXPECT_EQ(placed.size(), accepted);
  EXPECT_GT(accepted, 10u);
  for (const auto& order : placed) {
    const double quantity = order.at("totalQuantity").asNumber();
    EXPECT_TRUE(std::isfinite(quantity) && quantity > 0);
    if (order.at("secType").asText() != "STK") EXPECT_EQ(quantity, std::floor(quantity));
    if (const auto limit = order.at("lmtPrice").number()) {
      // A midpoint order may go without a cap; every other limit is a price.
      if (order.at("orderType").asText() != "MIDPRICE") EXPECT_GT(*limit, 0);
      EXPECT_NEAR(*limit * 100, std::round(*limit * 100), 1e-6);
    }
  }
}

TEST_F(OrderCommands, NothingIsSentWithoutAConnection) {
  place("AAPL 10 LMT @ 230.00");
  ASSERT_EQ(places().size(), 1u);
  console().simulator()->dropConnections();
  settle(std::chrono::milliseconds(500));
  for (const char* line : {"buy AAPL 1 MKT", "evict AAPL", "scale AAPL 1 MKT"}) {
    SCOPED_TRACE(line);
    try {
      run(line);
    } catch (const std::exception&) {
    }
  }
  settle(std::chrono::seconds(1));
  EXPECT_EQ(places().size(), 1u);
}

// A credit vertical: its legs sold are worth more than those bought, so it quotes below zero
// (-2.53 x -2.49) and its limits are credits.
constexpr std::string_view kCredit = "\"sto 1 AAPL250117C00230000 bto 1 AAPL250117C00235000\"";

TEST_F(OrderCommands, ACreditSpreadIsRePricedBelowZeroAndScaledFromItsQuote) {
  // Below the bid, so it rests.
  const auto id = place(fmt::format("{} 1 LMT @ -2.70", kCredit));
  EXPECT_EQ(run(fmt::format("modify {} @ -1.95", id))["status"], Value("modified"));
  auto placed = places();
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1].at("orderId").asInteger(), id);
  EXPECT_EQ(placed[1].at("secType"), Value("BAG"));
  EXPECT_EQ(placed[1].at("lmtPrice").number(), -1.95);

  // Zero still asks for nothing; a limit that is no plain figure is refused; a single contract's
  // negative value asks for nothing, as ever.
  const auto rest = place(fmt::format("{} 1 LMT @ -2.70", kCredit));
  EXPECT_EQ(run(fmt::format("modify {} @ 0", rest))["price"], Value(-2.7));
  for (const char* limit : {"-inf", "-1e20", "1e20"}) {
    SCOPED_TRACE(limit);
    EXPECT_ANY_THROW(run(fmt::format("modify {} @ {}", rest, limit)));
  }
  const auto stock = place("AAPL 10 LMT @ 230.00");
  EXPECT_EQ(run(fmt::format("modify {} @ -5", stock))["price"], Value(230.0));
  EXPECT_EQ(places().size(), 4u);

  // Scaled in: from a quarter below the middle of -2.51, a cent a step toward the ask.
  EXPECT_EQ(run(fmt::format("scale {} 1 tickhigh=0.01", kCredit)), Value());
  settle(std::chrono::milliseconds(500));
  placed = places();
  ASSERT_EQ(placed.size(), 5u);
  EXPECT_EQ(placed[4].at("action"), Value("BUY"));
  EXPECT_EQ(placed[4].at("lmtPrice").number(), -2.76);
  settle(host::kScaleInterval);
  placed = places();
  ASSERT_EQ(placed.size(), 6u);
  EXPECT_EQ(placed[5].at("orderId"), placed[4].at("orderId"));
  EXPECT_EQ(placed[5].at("lmtPrice").number(), -2.75);
}

/// A long future with a resting buy below the market and its protective stop, a child that waits
/// for the buy to fill: the simulator gives it "Submitted", as some gateways do.
class ChildOrders : public ConsoleTest {
 protected:
  ChildOrders()
      : ConsoleTest([](broker::sim::Scenario& scenario) {
          broker::Contract future;
          future.symbol = "ES";
          future.secType = "FUT";
          scenario.positions = {{future, 1, 5900.00}};
          broker::sim::ScenarioOrder parent;
          parent.contract = future;
          parent.action = "BUY";
          parent.lmtPrice = 5800.00;
          parent.clientId = 1;
          parent.orderId = kParent;
          broker::sim::ScenarioOrder child = parent;
          child.action = "SELL";
          child.orderType = "STP";
          child.lmtPrice = 0;
          child.auxPrice = 5700.00;
          child.orderId = kChild;
          child.parentId = kParent;
          scenario.openOrders = {parent, child};
        }) {}

  static constexpr broker::OrderId kParent = 7, kChild = 8;
};

TEST_F(ChildOrders, AChildWaitingForItsParentClosesNothingAndGoesWithIt) {
  settle(std::chrono::seconds(1));
  ASSERT_EQ(requests("place").size(), 0u);
  EXPECT_EQ(run("evict ES*"), Value());
  EXPECT_FALSE(log.has("left alone"));
  const auto placed = requests("place");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].at("action"), Value("SELL"));
  EXPECT_EQ(placed[0].at("totalQuantity").number(), 1);

  EXPECT_EQ(run("cancel ES*"), Value(Record{{"action", "cancel"}, {"orders", 1}}));
  const auto cancelled = requests("cancel");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].at("orderId").asInteger(), kParent);
  settle(std::chrono::seconds(1));
  EXPECT_FALSE(log.has("10147"));
}

// The stop of a sale changed between ticks goes down to its tick, so that it is not set off
// sooner than typed; its placing line names the stop.
TEST_F(ChildOrders, AStopChangedBetweenTicksKeepsTheTradersBound) {
  settle(std::chrono::seconds(1));
  EXPECT_EQ(run(fmt::format("modify {} - 5712.40", kChild))["status"], Value("modified"));
  const auto placed = requests("place");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].at("orderId").asInteger(), kChild);
  EXPECT_EQ(placed[0].at("orderType"), Value("STP"));
  EXPECT_EQ(placed[0].at("auxPrice").number(), 5712.25);  // the quarter below, never 5712.50
  EXPECT_TRUE(log.has(fmt::format("[ES] Placing order {}: SELL 1.0 STP stop 5712.25", kChild)))
      << ::testing::PrintToString(log.lines());
  // The parent's limit, a buy's, goes down as `buy` would put it.
  EXPECT_EQ(run(fmt::format("modify {} @ 5801.10", kParent))["status"], Value("modified"));
  EXPECT_EQ(requests("place").back().at("lmtPrice").number(), 5801.00);
}

}  // namespace
}  // namespace tessaline::cmds::testing
