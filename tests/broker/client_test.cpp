/*
 * Drives a Client against a simulated gateway, or against small hand-written TCP peers, and checks
 * the state it ends up in. The fixture tests connect first, then either await an answer with
 * loop.run() or call sync() to let pushed messages arrive before they read tickers, trades and
 * positions again. Handles returned by a request are filled in later, so the order of request,
 * sync() and check matters. The ClientWire tests do without the fixture: they replay raw frames or
 * listen on a loopback port, to reach garbled, oversized and missing answers.
 */
#include "broker/client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "broker/wire/frame.h"
#include "broker/wire/messages.h"
#include "sim_fixture.h"
#include "support/log_capture.h"

namespace broker::testing {
namespace {

using ClientTest = SimTest;

TEST_F(ClientTest, ConnectingLoadsTheAccountPositionsAndEveryClientsOrders) {
  bool announced = false;
  // Subscribed before connecting, since the event is raised in the course of connect() and the
  // flag is checked straight after it.
  const auto subscription = client->connectedEvent.connect([&] { announced = true; });
  connect();
  EXPECT_TRUE(announced);
  EXPECT_TRUE(client->isConnected());
  EXPECT_EQ(client->serverVersion(), 176);
  EXPECT_EQ(client->account(), "DU0000001");
  EXPECT_EQ(client->cacheScope(), "sim");
  EXPECT_EQ(client->originLabel(), "SIM");

  const auto positions = client->positions();
  ASSERT_EQ(positions.size(), 3u);
  const auto aapl = std::ranges::find_if(positions, [](const Position& p) {
    return p.contract.symbol == "AAPL" && p.contract.secType == "STK";
  });
  // An assertion that ends the test, because the lines below dereference the iterator.
  ASSERT_NE(aapl, positions.end());
  EXPECT_EQ(aapl->position, 100);
  EXPECT_EQ(client->portfolio().size(), 3u);

  const auto values = client->accountValues();
  EXPECT_TRUE(
      std::ranges::any_of(values, [](const AccountValue& v) { return v.tag == "NetLiquidation"; }));

  // The resting order was placed by hand at the gateway: client 0, and listed all the same.
  const auto open = client->openTrades();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open.front()->order.clientId, 0);
  EXPECT_EQ(open.front()->order.lmtPrice, Decimal(200));
  EXPECT_FALSE(open.front()->log.empty());
}

// Every line that names an order gives its terms: a stop's stop as a limit order's limit.
TEST(OrderSummary, NamesEveryPriceTheOrderCarries) {
  // One order is changed step by step, so a field keeps its value until it is set again: the stop
  // of 95.00 is still there for STP LMT, which gives "94.50 stop 95.00". Decimal() clears a price,
  // and a cleared price is left out of the text. The same auxPrice field reads as "stop" for the
  // stop types and as "offset" for TRAIL.
  Order order;
  order.action = "SELL";
  order.totalQuantity = Decimal(100);
  order.orderType = "STP";
  order.auxPrice = Decimal::fromText("95.00");
  EXPECT_EQ(orderSummary(order), "SELL 100 STP stop 95.00");
  order.orderType = "STP LMT";
  order.lmtPrice = Decimal::fromText("94.50");
  EXPECT_EQ(orderSummary(order), "SELL 100 STP LMT 94.50 stop 95.00");
  order.orderType = "TRAIL";
  order.lmtPrice = Decimal();
  order.auxPrice = Decimal::fromText("1.25");
  EXPECT_EQ(orderSummary(order), "SELL 100 TRAIL offset 1.25");
  order.auxPrice = Decimal();  // it trails by a percentage instead
  EXPECT_EQ(orderSummary(order), "SELL 100 TRAIL");
  order.orderType = "LMT";
  order.lmtPrice = Decimal::fromText("230.00");
  order.auxPrice = Decimal();
  EXPECT_EQ(orderSummary(order), "SELL 100 LMT 230.00");
  order.orderType = "MIDPRICE";
  order.lmtPrice = Decimal();
  EXPECT_EQ(orderSummary(order), "SELL 100 MIDPRICE");
  order.orderType = "REL";
  EXPECT_EQ(orderSummary(order), "SELL 100 REL");
}

TEST_F(ClientTest, QualifyingKeepsTheOrderAndLeavesTheUnknownUnresolved) {
  connect();
  const auto expiry = firstExpiration("SPY");
  // Answers stand in the order of the contracts asked for, so they can be matched by index. A
  // contract that cannot be resolved keeps its place and its own fields, with conId still 0; it
  // neither fails the call nor shifts the others. The future is given without a month and resolves
  // to one that ends on 20250321.
  const auto found = loop.run(client->qualifyContractsAsync(
      {Contract::stock("MSFT"), Contract::stock("NOSUCH"),
       Contract::option("SPY", expiry, 590, "C"), Contract::future("ES", "", "CME")}));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].symbol, "MSFT");
  EXPECT_NE(found[0].conId, 0);
  EXPECT_EQ(found[0].primaryExchange, "NASDAQ");
  EXPECT_EQ(found[1].conId, 0);
  EXPECT_EQ(found[1].symbol, "NOSUCH");
  EXPECT_EQ(found[2].multiplier, "100");
  EXPECT_EQ(found[2].kind(), Kind::option);
  EXPECT_EQ(found[3].localSymbol, "ESH5");
  EXPECT_EQ(found[3].lastTradeDateOrContractMonth, "20250321");
  // Qualifying also keeps the details it received, so they can be read here without another
  // request.
  ASSERT_NE(client->knownDetails(found[0].conId), nullptr);
  EXPECT_EQ(client->knownDetails(found[0].conId)->minTick, 0.01);
}

TEST_F(ClientTest, ContractDetailsGiveTradingSessionsInTheirZone) {
  connect();
  const auto details = loop.run(client->reqContractDetailsAsync(Contract::stock("AAPL")));
  ASSERT_EQ(details.size(), 1u);
  const auto sessions = details.front().liquidSessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.front().start.iso(), "2025-01-15T09:30:00-05:00");
  EXPECT_EQ(sessions.front().end.iso(), "2025-01-15T16:00:00-05:00");
  // A contract nobody knows gives an empty list, not an exception.
  EXPECT_TRUE(loop.run(client->reqContractDetailsAsync(Contract::stock("NOSUCH"))).empty());
}

TEST(ContractDetails, TheFirstMarketRuleIsOneAnIntCanName) {
  // Only the first id in the list counts: "x,26" gives nothing and does not fall through to 26.
  // 2147483647 is the largest value of a 32-bit int and is accepted; 2147483648 is one past it and
  // gives no rule, not a wrapped negative number. The last case is too long even for 64 bits.
  const struct {
    const char* ids;
    std::optional<int> rule;
  } cases[] = {
      {"26,26", 26},
      {"239", 239},
      {"", std::nullopt},
      {"x,26", std::nullopt},
      {"-1", std::nullopt},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    ContractDetails details;
    details.marketRuleIds = c.ids;
    EXPECT_EQ(details.firstMarketRule(), c.rule) << c.ids;
  }
}

TEST_F(ClientTest, MarketDataFillsOneTickerCountedPerContract) {
  connect();
  const Contract aapl = qualified(Contract::stock("AAPL"));
  std::size_t batches = 0;
  const auto subscription =
      client->pendingTickersEvent.connect([&](const std::vector<TickerPtr>&) { ++batches; });
  const auto ticker = client->reqMktData(aapl, "100,101,104,106,236,258");
  // A second request for the same contract joins the first: it returns the same ticker and raises
  // its count to two. The cancels at the end go from two to one, which keeps the ticker, then from
  // one to none, which drops it. A third cancel finds nothing and returns false.
  EXPECT_EQ(client->reqMktData(aapl), ticker);
  sync();
  EXPECT_GT(batches, 0u);
  EXPECT_EQ(ticker->bid, 232.49);
  EXPECT_EQ(ticker->ask, 232.51);
  EXPECT_EQ(ticker->last, 232.5);
  EXPECT_EQ(ticker->shortable, 3.0);
  EXPECT_GT(ticker->shortableShares, 0);
  EXPECT_EQ(ticker->impliedVolatility, 0.25);
  // A value that does not apply to the contract stays NaN, so it must be tested with isnan; NaN
  // compares unequal even to itself.
  EXPECT_TRUE(std::isnan(ticker->openInterest)) << "a stock has none";

  const Record fields = quoteFields(*ticker);
  // The count and the last key together notice a field that is added, dropped or appended after
  // impliedVolatility.
  EXPECT_EQ(fields.size(), 18u);
  EXPECT_EQ(fields.keys().back(), "impliedVolatility");

  EXPECT_TRUE(client->cancelMktData(aapl));
  EXPECT_EQ(client->ticker(aapl), ticker) << "one subscriber is left";
  EXPECT_TRUE(client->cancelMktData(aapl));
  EXPECT_EQ(client->ticker(aapl), nullptr);
  EXPECT_FALSE(client->cancelMktData(aapl));
}

TEST_F(ClientTest, OptionTickersCarryModelGreeks) {
  connect();
  const Contract call = qualified(Contract::option("AAPL", firstExpiration("AAPL"), 235, "C"));
  const auto ticker = client->reqMktData(call);
  sync();
  ASSERT_TRUE(ticker->modelGreeks.has_value());
  EXPECT_EQ(ticker->modelGreeks->undPrice, 232.5);
  // With the underlying at 232.5 a 235 call is slightly out of the money, so its delta lies
  // somewhat below one half. The wide bounds leave room for the expiry that firstExpiration()
  // picks.
  EXPECT_GT(ticker->modelGreeks->delta, 0.2);
  EXPECT_LT(ticker->modelGreeks->delta, 0.6);
  EXPECT_GT(ticker->modelGreeks->gamma, 0);
  EXPECT_EQ(ticker->impliedVolatility, 0.25);
  EXPECT_GT(ticker->callOpenInterest, 0);
}

TEST_F(ClientTest, DepthFollowsTheBookAndAnIndexHasAnEmptyOne) {
  connect();
  const Contract aapl = qualified(Contract::stock("AAPL"));
  // More rows are asked for than the book has: 55 against five a side. Bids run from the best
  // downwards in steps of 0.01, so the fifth is 232.49 - 4 x 0.01 = 232.45.
  const auto book = client->reqMktDepth(aapl, 55, true);
  const Contract spx = qualified(Contract::index("SPX", "CBOE"));
  const auto empty = client->reqMktDepth(spx, 55, true);
  sync();
  ASSERT_EQ(book->domBids.size(), 5u);
  ASSERT_EQ(book->domAsks.size(), 5u);
  EXPECT_EQ(book->domBids.front().price, 232.49);
  EXPECT_EQ(book->domBids.back().price, 232.45);
  EXPECT_EQ(book->domAsks.front().marketMaker, "SIM");
  EXPECT_TRUE(empty->domBids.empty());
  EXPECT_TRUE(client->cancelMktDepth(aapl, true));
  // The first cancel ended the subscription, so the second has nothing to end.
  EXPECT_FALSE(client->cancelMktDepth(aapl, true));
}

TEST_F(ClientTest, HistoricalBarsAreRepeatableAndRefusalsGiveNone) {
  connect();
  const Contract aapl = qualified(Contract::stock("AAPL"));
  // Five calendar days back from Wednesday hold three trading days.
  const auto daily =
      loop.run(client->reqHistoricalDataAsync(aapl, "", "5 D", "1 day", "TRADES", false));
  ASSERT_EQ(daily.size(), 3u);
  // A bar's date is a variant: daily bars hold a Date, while the hourly ones below hold a
  // ZonedTime. The alternative is asserted first because std::get throws on the wrong one.
  ASSERT_TRUE(std::holds_alternative<Date>(daily.back().date));
  EXPECT_EQ(std::get<Date>(daily.back().date), testDay());
  EXPECT_LT(std::get<Date>(daily.front().date), std::get<Date>(daily.back().date));
  EXPECT_EQ(daily.back().close, 232.5);

  const auto again =
      loop.run(client->reqHistoricalDataAsync(aapl, "", "5 D", "1 day", "TRADES", false));
  ASSERT_EQ(again.size(), daily.size());
  // Asking twice must give the same prices, so simulated history cannot depend on how many
  // requests came before.
  for (std::size_t i = 0; i < daily.size(); ++i) EXPECT_EQ(again[i].open, daily[i].open);

  const auto hourly =
      loop.run(client->reqHistoricalDataAsync(aapl, "", "1 D", "1 hour", "TRADES", false));
  ASSERT_FALSE(hourly.empty());
  ASSERT_TRUE(std::holds_alternative<ZonedTime>(hourly.back().date));
  // Brought into the eastern zone before it is compared, so the expected text does not depend on
  // the zone the bar arrived in.
  EXPECT_EQ(std::get<ZonedTime>(hourly.back().date).in(easternZone()).iso(),
            "2025-01-15T15:30:00-05:00");

  const Contract front = qualified(Contract::continuousFuture("ES", "CME"));
  EXPECT_FALSE(
      loop.run(client->reqHistoricalDataAsync(front, "", "2 D", "30 mins", "TRADES", false))
          .empty());
  // A bar size the gateway refuses ends in an empty list. A refused fundamental report, in the
  // next test, throws instead, so callers must handle the two differently.
  EXPECT_TRUE(
      loop.run(client->reqHistoricalDataAsync(aapl, "", "1 D", "7 parsecs", "TRADES", false))
          .empty());
}

TEST_F(ClientTest, FundamentalReportsAreTextAndRefusalsAreFailures) {
  connect();
  const Contract aapl = qualified(Contract::stock("AAPL"));
  const auto xml = loop.run(client->reqFundamentalDataAsync(aapl, "ReportSnapshot"));
  EXPECT_NE(xml.find("<ReportSnapshot"), std::string::npos);
  // Caught by hand and not with EXPECT_THROW, because the error's code is checked too. ADD_FAILURE
  // covers the case where nothing is thrown.
  try {
    loop.run(client->reqFundamentalDataAsync(aapl, "ReportsGossip"));
    ADD_FAILURE() << "no failure";
  } catch (const BrokerError& failure) {
    EXPECT_EQ(failure.code, 430);
  }
}

TEST_F(ClientTest, MarketRulesMayBeAskedForSeveralAtOnce) {
  connect();
  std::vector<Task<std::vector<PriceIncrement>>> asks;
  // Rule 110 is asked for twice before either answer is in, and both callers must get it. gather()
  // gives the results in the order of the tasks, so rules[2] belongs to rule 26.
  asks.push_back(client->reqMarketRuleAsync(110));
  asks.push_back(client->reqMarketRuleAsync(110));
  asks.push_back(client->reqMarketRuleAsync(26));
  const auto rules = loop.run(base::gather(std::move(asks)));
  ASSERT_EQ(rules[0].size(), 2u);
  // The second row applies from a price of 3 upwards, where the step is 0.05.
  EXPECT_EQ(rules[0][1].lowEdge, 3);
  EXPECT_EQ(rules[0][1].increment, 0.05);
  EXPECT_EQ(rules[1].size(), 2u);
  EXPECT_EQ(rules[2].size(), 1u);
}

TEST_F(ClientTest, MarketableOrdersFillAndOthersRestUntilCancelled) {
  connect();
  const Contract aapl = qualified(Contract::stock("AAPL"));
  Order buy;
  buy.action = "BUY";
  buy.totalQuantity = Decimal(10);
  // Above the ask of 232.51, so the order fills at once, and at the ask, not at its own limit. The
  // copy at 230.00 stays below the ask and rests.
  buy.lmtPrice = Decimal::fromText("232.60");
  const auto filled = client->placeOrder(aapl, buy);
  Order low = buy;
  low.lmtPrice = Decimal::fromText("230.00");
  const auto resting = client->placeOrder(aapl, low);
  EXPECT_EQ(resting->order.orderId, filled->order.orderId + 1);
  sync();
  EXPECT_EQ(filled->orderStatus.status, "Filled");
  EXPECT_EQ(filled->orderStatus.avgFillPrice, 232.51);
  ASSERT_EQ(filled->fills.size(), 1u);
  EXPECT_EQ(filled->fills.front().commissionReport.commission, 1.0);
  EXPECT_EQ(resting->orderStatus.status, "Submitted");
  // Reads positions() anew on each call, so it sees the effect of fills: 100 held at the start and
  // 10 bought make 110. It returns 0.0 and not 0 because both returns of a lambda with a deduced
  // type must have the same type.
  const auto aaplPosition = [&] {
    for (const auto& p : client->positions()) {
      if (p.contract.conId == aapl.conId) return p.position;
    }
    return 0.0;
  };
  EXPECT_EQ(aaplPosition(), 110);

  client->cancelOrder(resting->order);
  // The client sets this status itself, before any answer from the gateway. Only after sync() has
  // brought the answer does the order count as cancelled.
  EXPECT_EQ(resting->orderStatus.status, "PendingCancel");
  sync();
  EXPECT_EQ(resting->orderStatus.status, "Cancelled");
  EXPECT_EQ(aaplPosition(), 110);
  EXPECT_EQ(client->openTrades().size(), 1u) << "only the hand-made order is left";
}

// The answer to a listing that was given up may come after all, when no listing waits: it is
// news of the orders it lists, and closes no later request. A completed order that says this
// client's working order was cancelled settles it; the end of an open-orders listing alone
// changes nothing, and the next listing is closed by its own answer.
TEST_F(ClientTest, AListingAnswerWithNoListingWaitingIsNews) {
  connect();
  const Contract aapl = qualified(Contract::stock("AAPL"));
  Order low;
  low.action = "BUY";
  low.totalQuantity = Decimal(10);
  low.lmtPrice = Decimal::fromText("230.00");
  const auto resting = client->placeOrder(aapl, low);
  sync();
  ASSERT_EQ(resting->orderStatus.status, "Submitted");
  // The report replayed below carries a copy of this order, so the id given by the gateway must
  // have arrived before the copy is made.
  ASSERT_NE(resting->order.permId, 0);

  const support::LogCapture logs;
  client->replay(wire::frame(wire::encode(wire::OpenOrderEnd{})));
  // Built from the client's own order and encoded as the gateway would send it, so replay() takes
  // it through the normal decoding.
  wire::CompletedOrder ended{.contract = aapl, .order = resting->order, .status = "Cancelled"};
  client->replay(wire::frame(wire::encode(ended)) +
                 wire::frame(wire::encode(wire::CompletedOrdersEnd{})));
  EXPECT_EQ(resting->orderStatus.status, "Cancelled");
  EXPECT_TRUE(logs.has(fmt::format("Order {} (BUY 10 LMT 230.0) was cancelled at the gateway",
                                   resting->order.orderId)))
      << ::testing::PrintToString(logs.lines());

  // The listing asked for next is closed by its own answer, at once: the simulator, which never
  // saw the cancel replayed here, lists the order as working beside the one made by hand.
  const auto listed = loop.run(client->reqAllOpenOrdersAsync());
  EXPECT_EQ(listed.size(), 2u);
  // The listing brings the order back from Cancelled to Submitted: what the gateway lists as
  // working overrides the status the replayed report had set.
  EXPECT_EQ(resting->orderStatus.status, "Submitted");
  EXPECT_FALSE(logs.has("in time"));
}

// Order ids and request ids are counted apart, so the same id may name both: the gateway's word
// on an order never answers a request that carries its id.
TEST_F(ClientTest, AnOrdersAnswerNeverEndsARequestOfTheSameId) {
  connect();
  const Contract aapl = qualified(Contract::stock("AAPL"));
  Order low;
  low.action = "BUY";
  low.totalQuantity = Decimal(1);
  // Far below the market, so that every order is still resting when the cancels go out.
  low.lmtPrice = Decimal(100);
  std::vector<TradePtr> resting;
  // Thirty orders take up a run of ids wide enough for the id of the request below to fall inside
  // it.
  for (int i = 0; i < 30; ++i) resting.push_back(client->placeOrder(aapl, low));
  sync();
  // The cancels go first; a request asked for after them waits under one of their ids.
  for (const auto& trade : resting) client->cancelOrder(trade->order);
  const auto found = loop.run(client->reqContractDetailsAsync(Contract::stock("MSFT")));
  // Had the answer to a cancel ended the request, the list would have come back without the
  // contract.
  EXPECT_EQ(found.size(), 1u);
  sync();
  for (const auto& trade : resting) EXPECT_EQ(trade->orderStatus.status, "Cancelled");
}

TEST_F(ClientTest, CombinationsQuoteAndFillLegByLeg) {
  connect();
  const auto expiry = firstExpiration("SPY");
  const auto legs = loop.run(client->qualifyContractsAsync(
      {Contract::option("SPY", expiry, 590, "C"), Contract::option("SPY", expiry, 595, "C")}));
  // Buys the 590 call and sells the 595 call, one of each per unit. At expiry the pair is worth
  // between 0 and 5, the distance between the strikes, which is where the price bounds below come
  // from.
  const Contract vertical = Contract::bag(
      "SPY", {{legs[0].conId, 1, "BUY", "SMART"}, {legs[1].conId, 1, "SELL", "SMART"}});
  const auto ticker = client->reqMktData(vertical);
  sync();
  ASSERT_TRUE(hasPrice(ticker->bid) && hasPrice(ticker->ask));
  EXPECT_GT(ticker->bid, 0);
  EXPECT_LT(ticker->bid, ticker->ask);
  EXPECT_LT(ticker->ask, 5) << "a 5-wide call spread costs less than 5";

  const auto held = [&](ConId conId) {
    for (const auto& p : client->positions()) {
      if (p.contract.conId == conId) return p.position;
    }
    return 0.0;
  };
  Order buy;
  buy.action = "BUY";
  buy.totalQuantity = Decimal(2);
  // A limit at the ask, rounded to cents, makes the order marketable, so it fills during the next
  // sync().
  buy.lmtPrice = Decimal::shortest(roundTo(ticker->ask, 2));
  const auto trade = client->placeOrder(vertical, buy);
  sync();
  EXPECT_EQ(trade->orderStatus.status, "Filled");
  // Two units were bought on top of one 590 call already held: 1 + 2 = 3. The short leg goes the
  // same way, -1 - 2 = -3. Selling one unit back through the credit order later leaves 3 - 1 = 2.
  EXPECT_EQ(held(legs[0].conId), 3);
  EXPECT_EQ(held(legs[1].conId), -3);

  // The same legs the other way round are a credit: quoted below zero, and bought at a negative
  // limit, which reaches the gateway as it stands.
  const Contract credit = Contract::bag(
      "SPY", {{legs[0].conId, 1, "SELL", "SMART"}, {legs[1].conId, 1, "BUY", "SMART"}});
  const auto creditQuote = client->reqMktData(credit);
  sync();
  EXPECT_LT(creditQuote->ask, 0);
  // Buying the reversed legs is the same trade as selling the original ones, so the quote is
  // mirrored: the credit's bid is the negated ask of the debit, and its ask the negated bid. The
  // tolerance allows for rounding in floating point.
  EXPECT_NEAR(creditQuote->bid, -ticker->ask, 1e-9);
  buy.totalQuantity = Decimal(1);
  buy.lmtPrice = Decimal::shortest(roundTo(creditQuote->ask, 2));
  ASSERT_TRUE(buy.lmtPrice.isNegative());
  const auto credited = client->placeOrder(credit, buy);
  sync();
  EXPECT_EQ(gateway->orderRequests().back()["lmtPrice"], Value(buy.lmtPrice.toDouble()));
  EXPECT_EQ(credited->orderStatus.status, "Filled");
  ASSERT_FALSE(credited->fills.empty());
  EXPECT_LT(credited->fills.back().execution.price, 0);
  EXPECT_EQ(held(legs[0].conId), 2);
}

TEST_F(ClientTest, DetailsByIdAreLookedUpOnceAndKept) {
  connect();
  // The built-in scenario lists AAPL first and MSFT second.
  const ConId aapl = 900001, msft = 900002;
  ASSERT_EQ(client->knownDetails(aapl), nullptr);
  std::vector<Task<std::optional<ContractDetails>>> lookups;
  lookups.push_back(client->detailsByIdAsync(aapl));
  // The second look-up starts while the first is still waiting, and both must end with the
  // details.
  lookups.push_back(client->detailsByIdAsync(aapl));
  const auto both = loop.run(gather(std::move(lookups)));
  for (const auto& details : both) {
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->contract.symbol, "AAPL");
    EXPECT_GT(details->minTick, 0);
  }
  EXPECT_NE(client->knownDetails(aapl), nullptr) << "kept, as qualifying keeps them";
  EXPECT_EQ(loop.run(client->detailsByIdAsync(123)), std::nullopt) << "no such contract";

  // The caller whose look-up another one waits on is stopped: the waiter asks for itself.
  const auto found = std::make_shared<std::optional<ContractDetails>>();
  loop.run([&]() -> Task<> {
    // The coroutine lambdas take what they need as parameters and capture nothing. Parameters are
    // copied into the coroutine's frame, while captures live in the lambda object, a temporary
    // that is gone once this statement ends, with the coroutine still suspended.
    const Job first = spawn(
        loop.executor(),
        [](Client* ib, ConId id) -> Task<> { co_await ib->detailsByIdAsync(id); }(client.get(),
                                                                                  msft),
        [](std::exception_ptr) {});
    // Lets the first job send its look-up before the second one starts. The yield after the second
    // job in turn lets that one begin to wait before the first is cancelled. Without either, the
    // second job might never depend on the first, and the case would go untested.
    co_await yield();
    const Job second = spawn(
        loop.executor(),
        [](Client* ib, ConId id, std::shared_ptr<std::optional<ContractDetails>> slot) -> Task<> {
          *slot = co_await ib->detailsByIdAsync(id);
        }(client.get(), msft, found));
    co_await yield();
    first.cancel();
    co_await second.join();
  });
  // Filled only if the second job got an answer of its own after the first was stopped.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->contract.symbol, "MSFT");
}

TEST_F(ClientTest, ARejectedOrderStaysListedAsInactive) {
  sim::Scenario scenario = frozenScenario();
  scenario.rejections.push_back({"MSFT", 201, "Order rejected - reason:Not allowed"});
  // Replaces the fixture's gateway, and must do so before connect(), so that the client meets the
  // scenario with the rejection in it.
  gateway = std::make_unique<sim::Gateway>(loop.executor(), scenario);
  connect();
  Order order;
  order.action = "BUY";
  order.totalQuantity = Decimal(1);
  order.lmtPrice = Decimal(400);
  const auto trade = client->placeOrder(qualified(Contract::stock("MSFT")), order);
  sync();
  EXPECT_EQ(trade->orderStatus.status, "Inactive");
  EXPECT_EQ(trade->log.back().errorCode, 201);
  const auto open = client->openTrades();
  // Inactive does not count as finished: the trade must still be among the open ones, as the very
  // same trade object.
  EXPECT_TRUE(std::ranges::find(open, trade) != open.end());
  // The gateway reports it as this client's, so it is not listed a second time as one made by
  // hand.
  EXPECT_EQ(std::ranges::count_if(
                client->trades(),
                [&](const TradePtr& each) { return each->order.orderId == trade->order.orderId; }),
            1);
  EXPECT_EQ(trade->order.clientId, 1);
}

TEST_F(ClientTest, ProfitAndLossRecordsAreLive) {
  connect();
  const Contract aapl = qualified(Contract::stock("AAPL"));
  const auto single = client->reqPnLSingle(client->account(), "", aapl.conId);
  const auto account = client->reqPnL(client->account());
  sync();
  EXPECT_EQ(single->position, 100);
  // 100 shares at 232.50 are worth 23250. A gain of 2250 puts their cost at 21000, or 210 a share.
  EXPECT_DOUBLE_EQ(single->value, 23250);
  EXPECT_DOUBLE_EQ(single->unrealizedPnL, 2250);
  EXPECT_TRUE(std::isfinite(account->dailyPnL));
}

// A market that moves every few milliseconds, holding a call and a futures call overnight.
sim::Scenario movingOptions() {
  sim::Scenario scenario = sim::builtinScenario(testDay());
  // Fixed, so that the simulated moves do not depend on a seed chosen anew for each run.
  scenario.seed = 3;
  scenario.tickInterval = std::chrono::milliseconds(5);
  // Steps of a few milliseconds move prices by a tick only rarely at a usual volatility.
  for (auto& instrument : scenario.instruments) instrument.histVolatility = 40;
  // The expiries are given relative to the scenario's day, while the test below names its
  // contracts by full date.
  scenario.positions = {{Contract::option("SPY", "+0", 590, "C", "SMART", "SPY"), 7, 2.50},
                        {Contract::futuresOption("ES", "+0", 5925, "C", "CME"), 1, 40.00}};
  return scenario;
}

// Prices move under this fixture, so its test compares values with one another and not with fixed
// quotes.
class MovingOptions : public SimTest {
 protected:
  MovingOptions() : SimTest(movingOptions()) {}
};

TEST_F(MovingOptions, AHeldOptionsDayCountsFromTheCloseItsQuoteGives) {
  connect();
  for (const Contract& option : {Contract::option("SPY", "20250115", 590, "C", "SMART", "SPY"),
                                 Contract::futuresOption("ES", "20250117", 5925, "C", "CME")}) {
    const Contract held = qualified(option);
    SCOPED_TRACE(held.localSymbol);
    const TickerPtr ticker = client->reqMktData(held);
    const auto pnl = client->reqPnLSingle(client->account(), "", held.conId);
    sync();
    const double firstLast = ticker->last;
    const double firstClose = ticker->close;
    // Stops at the first change of the last price. The limit of 500 rounds turns a market that
    // never moves into a failed assertion and not an endless loop.
    for (int round = 0; round < 500 && ticker->last == firstLast; ++round) sync();
    ASSERT_NE(ticker->last, firstLast) << "the market moved";
    // Yesterday's close, which the market's moves leave where it was (the first price quoted may
    // equal it by chance), and the session's open and range so far.
    EXPECT_TRUE(std::isfinite(firstClose));
    EXPECT_EQ(ticker->close, firstClose);
    EXPECT_LE(ticker->low, ticker->open);
    EXPECT_GE(ticker->high, ticker->open);
    const double multiplier = held.multiplierValue();
    // The mark is worked back from the position's value. With 2 contracts, a multiplier of 100 and
    // a value of 600 it is 600 / 200 = 3. Against a close of 2.50 the day's gain must then be 0.50
    // x 200 = 100.
    const double mark = pnl->value / (pnl->position * multiplier);
    EXPECT_NEAR(pnl->dailyPnL, (mark - ticker->close) * pnl->position * multiplier, 1e-6);
  }
}

TEST_F(ClientTest, ALostConnectionFailsWhatWaitsAndAReconnectResumesQuotes) {
  connect();
  const Contract aapl = qualified(Contract::stock("AAPL"));
  const auto ticker = client->reqMktData(aapl);
  bool dropped = false;
  const auto subscription = client->disconnectedEvent.connect([&] { dropped = true; });
  gateway->dropConnections();
  // The request that waits for an answer must fail once the connection is gone, and not hang.
  EXPECT_THROW(sync(), BrokerError);
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(client->isConnected());

  // Wipes the old quote, so that the 232.49 seen after the reconnect can only be a new one. The
  // test does not call reqMktData again: the client must restore the subscription itself, into the
  // same ticker.
  ticker->bid = kNaN;
  connect();
  sync();
  EXPECT_EQ(ticker->bid, 232.49) << "the subscription came back";
}

TEST_F(ClientTest, TwoClientsShareOneGatewayButNotAClientId) {
  connect();
  Client second(loop.executor());
  // The fixture's own client holds id 1, so id 2 is free, while the third client is refused for
  // asking for 1 again.
  connect(second, 2);
  EXPECT_TRUE(second.isConnected());
  Client clash(loop.executor());
  EXPECT_THROW(connect(clash, 1), BrokerError);
  EXPECT_FALSE(clash.isConnected());
}

TEST(ClientWire, UnknownMessagesAreSkippedAndTrailingFieldsTolerated) {
  support::TestLoop loop{support::RealTime{}};
  Client client(loop.executor());
  Contract xyz = Contract::stock("XYZ");
  xyz.conId = 7;
  const auto ticker = client.reqMktData(xyz);  // Not connected: the id is 1, nothing is sent.
  using namespace std::string_literals;
  // The s suffix makes each text a std::string of its full length; a plain C string would end at
  // the first NUL. Every field is a literal of its own, because in "\01" the digit would be read
  // as part of the octal escape. The first frame has an unknown type and is skipped, the second
  // carries one field too many, and the third quotes -1 with size 0.
  client.replay(wire::frame("999\0"
                            "1\0"
                            "whatever\0"s) +
                wire::frame("1\0"
                            "6\0"
                            "1\0"
                            "1\0"
                            "10.5\0"
                            "300\0"
                            "0\0"
                            "new field\0"s) +
                wire::frame("1\0"
                            "6\0"
                            "1\0"
                            "2\0"
                            "-1\0"
                            "0\0"
                            "0\0"s));
  EXPECT_EQ(ticker->bid, 10.5);
  EXPECT_EQ(ticker->bidSize, 300);
  EXPECT_TRUE(std::isnan(ticker->ask)) << "-1 without a size is no price";
  // Tolerance ends at the known fields: text where the price belongs is an error, not a value to
  // skip.
  EXPECT_THROW(client.replay(wire::frame("1\0"
                                         "6\0"
                                         "1\0"
                                         "1\0"
                                         "ten\0"
                                         "1\0"
                                         "0\0"s)),
               wire::WireError);
}

// A peer that answers the greeting with a frame far too long.
Task<> oversizedGateway(std::shared_ptr<asio::ip::tcp::acceptor> acceptor) {
  auto socket = co_await acceptor->async_accept(asio::use_awaitable);
  // Waits for the client's greeting before it answers; what the greeting says does not matter
  // here.
  std::array<char, 64> buffer;
  co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
  // A length prefix alone, in big-endian order: 0x7fffffff announces 2147483647 bytes, none of
  // which follow. The client has to refuse on the length itself, without waiting for the body.
  const std::string header("\x7f\xff\xff\xff", 4);
  co_await asio::async_write(socket, asio::buffer(header), asio::use_awaitable);
  // Keeps the socket open until the client sends more or hangs up. Returning at once would close
  // it, and the client might report a lost connection instead of the length.
  co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
}

TEST(ClientWire, AnOversizedFrameDropsTheConnectionWithAClearError) {
  support::TestLoop loop{support::RealTime{}};
  // Port 0 lets the system choose a free port, which is read back below for the client's options.
  // The constructor already listens, so the client may connect before the peer's coroutine has
  // run. The coroutine shares ownership of the acceptor and so keeps it alive while it accepts.
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
      loop.executor(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  base::spawn(loop.executor(), oversizedGateway(acceptor), [](std::exception_ptr) {});
  Client client(loop.executor());
  ConnectOptions options;
  options.port = acceptor->local_endpoint().port();
  options.timeout = std::chrono::seconds(5);
  try {
    loop.run(client.connect(options));
    ADD_FAILURE() << "connected";
  } catch (const wire::WireError& failure) {
    EXPECT_NE(std::string(failure.what()).find("exceeds the limit"), std::string::npos);
  }
  EXPECT_FALSE(client.isConnected());
}

// A peer that greets with `version` as its server version.
Task<> greetingGateway(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, std::string version) {
  auto socket = co_await acceptor->async_accept(asio::use_awaitable);
  std::array<char, 256> buffer;
  co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
  // The NULs are appended as characters, since a NUL inside a plain literal would cut the text
  // short when it is added to a string.
  const auto greeting = wire::frame(version + '\0' + "20250101 09:30:00 EST" + '\0');
  co_await asio::async_write(socket, asio::buffer(greeting), asio::use_awaitable);
  // Never returns: the coroutine ends with the exception that the read throws once the client
  // closes the connection, and the spawn handler ignores it.
  for (;;) co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
}

TEST(ClientWire, AGreetingWithAVersionNoGatewayHasIsGarbled) {
  // 4294967473 is 2^32 + 177, so cut down to 32 bits it would pass for the plausible version 177.
  // The others are too long for 64 bits, negative, zero, a fraction, and beyond the range of a
  // double.
  for (const auto* version : {"4294967473", "99999999999999999999", "-5", "0", "2.7", "1e400"}) {
    SCOPED_TRACE(version);
    support::TestLoop loop;
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
        loop.executor(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    base::spawn(loop.executor(), greetingGateway(acceptor, version), [](std::exception_ptr) {});
    Client client(loop.executor());
    ConnectOptions options;
    options.port = acceptor->local_endpoint().port();
    options.timeout = std::chrono::seconds(10);
    EXPECT_THROW(loop.run(client.connect(options)), wire::WireError);
    EXPECT_FALSE(client.isConnected());
  }
}

// A peer that takes everything in and answers nothing.
Task<> silentGateway(std::shared_ptr<asio::ip::tcp::acceptor> acceptor) {
  auto socket = co_await acceptor->async_accept(asio::use_awaitable);
  std::array<char, 256> buffer;
  // Reading on takes in the client's greeting and holds the connection open, so that only the
  // time-out can end the attempt.
  for (;;) co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
}

TEST(ClientWire, AGatewayThatNeverAnswersTimesOut) {
  support::TestLoop loop;  // On the manual clock: the wait costs no real time.
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(
      loop.executor(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  base::spawn(loop.executor(), silentGateway(acceptor), [](std::exception_ptr) {});
  Client client(loop.executor());
  ConnectOptions options;
  options.port = acceptor->local_endpoint().port();
  options.timeout = std::chrono::seconds(10);
  const Instant start = base::now();
  try {
    loop.run(client.connect(options));
    ADD_FAILURE() << "connected";
  } catch (const BrokerError& failure) {
    // The text tells the two stages apart: the TCP connection was made, and only the greeting was
    // missing.
    EXPECT_STREQ(failure.what(), "Connected, but no greeting came within 10 s");
  }
  // Exact equality is possible because base::now() follows the manual clock, which moves to the
  // time-out and no further.
  EXPECT_EQ(base::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(client.isConnected());
}

}  // namespace
}  // namespace broker::testing
