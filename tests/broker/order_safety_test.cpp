// The rules every order obeys, each shown by the breach it would let through.
#include <gtest/gtest.h>

#include <limits>

#include "broker/client.h"
#include "sim_fixture.h"

namespace broker::testing {
namespace {

// Drives a client against a simulated gateway and checks which orders it refuses to send. SetUp
// connects the shared client and qualifies AAPL, so each test starts with a contract that has an
// id. A breach the client catches throws OrderRefused and must leave no request behind, which
// placesSeen confirms once sync has let pending traffic through. An order that the gateway itself
// turns down throws nothing; its refusal shows in the status and log of the returned trade.
class OrderSafety : public SimTest {
 protected:
  void SetUp() override {
    connect();
    aapl = qualified(Contract::stock("AAPL"));
  }

  // Quantity and price come in as text so that the value under test reaches the client's check
  // unchanged. As a double, 12345678901234567 would already have been rounded.
  static Order limit(std::string action, std::string quantity, std::string price) {
    Order order;
    order.action = std::move(action);
    order.totalQuantity = Decimal::fromText(quantity);
    order.orderType = "LMT";
    order.lmtPrice = Decimal::fromText(price);
    return order;
  }

  // A contract without a position gives 0, the same as a flat one, so callers cannot tell the two
  // apart.
  double held(const Contract& contract) const {
    for (const auto& p : client->positions()) {
      if (p.contract.conId == contract.conId) return p.position;
    }
    return 0;
  }

  Contract aapl;
};

TEST_F(OrderSafety, NoQuantityOrPriceThatIsNotANumberOrOffTheTickLeaves) {
  struct Case {
    const char* what;
    Order order;
  };
  // A stop order carries its trigger in auxPrice, so 220.004 is the price that is off the penny
  // here.
  Order stop = limit("SELL", "1", "0");
  stop.orderType = "STP";
  stop.auxPrice = Decimal::fromText("220.004");
  const Case cases[] = {
      {"NaN quantity", limit("BUY", "NaN", "230")},
      {"infinite quantity", limit("BUY", "Infinity", "230")},
      {"zero quantity", limit("BUY", "0", "230")},
      {"negative quantity", limit("BUY", "-5", "230")},
      // The gateway reads quantities into 16 significant digits: these would arrive changed.
      {"quantity of 17 digits", limit("BUY", "12345678901234567", "230")},
      {"quantity of 2^63", limit("BUY", "9223372036854775808", "230")},
      {"quantity of 0.1 as a double", limit("BUY", Decimal::exact(0.1).plain(), "230")},
      {"NaN limit", limit("BUY", "1", "NaN")},
      {"infinite limit", limit("BUY", "1", "-Infinity")},
      {"limit off the penny", limit("BUY", "1", "230.005")},
      // Only a combination is priced at zero or below.
      {"negative limit on a stock", limit("BUY", "1", "-1.55")},
      {"zero limit on a stock", limit("SELL", "1", "0")},
      // On the tick, but the gateway's double would make it 10000000000000000000.
      {"limit of more digits than a double keeps", limit("BUY", "1", "9999999999999999999")},
      {"stop off the penny", stop},
  };
  for (const auto& [what, order] : cases) {
    EXPECT_THROW(client->placeOrder(aapl, order), OrderRefused) << what;
  }
  // Above $3 these options move in nickels once the rule is known.
  const Contract call = qualified(Contract::option("VIX", firstExpiration("VIX"), 16, "C"));
  // The rule must have arrived before the checks below: 3.02 is a whole number of pennies and
  // fails only against the nickel step. 2.99 lies under $3, where pennies are still fine, and 3.05
  // is a whole number of nickels.
  loop.run(client->reqMarketRuleAsync(110));
  EXPECT_THROW(client->placeOrder(call, limit("BUY", "1", "3.02")), OrderRefused);
  // The acceptable prices go through checkOrder, not placeOrder, so that the count of requests
  // below can stay at zero.
  EXPECT_NO_THROW(client->checkOrder(call, limit("BUY", "1", "2.99")));
  EXPECT_NO_THROW(client->checkOrder(call, limit("BUY", "1", "3.05")));

  sync();
  EXPECT_EQ(placesSeen(), 0u);
  EXPECT_TRUE(client->openTrades().size() == 1u) << "only the hand-made order";
}

TEST_F(OrderSafety, AQuantityTheWireCarriesLeavesAndOneTheGatewayCannotTakeComesBackRefused) {
  // Few digits, however large: the client lets it go, and the gateway says no for that order.
  for (const char* quantity : {"100000000000000000000", "9007199254740993"}) {
    SCOPED_TRACE(quantity);
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold, yet it has only
    // 16 digits and so passes the client's digit check.
    const auto refused = client->placeOrder(aapl, limit("BUY", quantity, "230"));
    sync();
    EXPECT_EQ(refused->orderStatus.status, "Inactive") << "no working order left behind";
    // Stops the test here if the log is empty, since back() on an empty log is undefined.
    ASSERT_FALSE(refused->log.empty());
    EXPECT_EQ(refused->log.back().errorCode, 201);
    EXPECT_TRUE(client->isConnected());
  }
  // A refused change leaves the working order as it was.
  const auto working = client->placeOrder(aapl, limit("BUY", "5", "230"));
  // The copy keeps the order id, which makes the next placeOrder a change to the working order and
  // not a new one.
  Order absurd = working->order;
  absurd.totalQuantity = Decimal::exact(1e20);
  client->placeOrder(aapl, absurd);
  sync();
  EXPECT_EQ(working->orderStatus.status, "Submitted");
  // The trade must still show 5, not the 1e20 that was asked for: a refused change may not linger
  // in the client's own record.
  EXPECT_EQ(working->order.totalQuantity, Decimal(5));
  EXPECT_EQ(working->log.back().status, "Submitted");
  // Two refused quantities, the working order and its refused change make four; requests the
  // gateway turns down are counted too.
  EXPECT_EQ(placesSeen(), 4u);

  // The largest whole count the books keep exactly still goes through.
  const auto largest = client->placeOrder(aapl, limit("BUY", "9007199254740992", "1"));
  sync();
  EXPECT_EQ(largest->orderStatus.status, "Submitted");
}

TEST_F(OrderSafety, APreviewSendsNothingAndAnUnknownWordStopsTheOrder) {
  EXPECT_NO_THROW(client->checkOrder(aapl, limit("BUY", "10", "230.01")));
  Order unknownAction = limit("BUYY", "1", "230"), unknownType = limit("BUY", "1", "230");
  unknownType.orderType = "LMTT";
  Order unknownTif = limit("BUY", "1", "230");
  unknownTif.tif = "SOMEDAY";
  // Both entry points must refuse the same orders, or a preview could approve what placing then
  // rejects.
  for (const Order& order : {unknownAction, unknownType, unknownTif}) {
    EXPECT_THROW(client->checkOrder(aapl, order), OrderRefused);
    EXPECT_THROW(client->placeOrder(aapl, order), OrderRefused);
  }
  EXPECT_THROW(client->checkOrder(Contract::stock("AAPL"), limit("BUY", "1", "230")), OrderRefused)
      << "an unqualified contract";
  sync();
  EXPECT_EQ(placesSeen(), 0u);
}

TEST_F(OrderSafety, ACloseOutNeverGrowsOrReversesThePosition) {
  // The sums below rest on these 100 shares from the simulated account.
  ASSERT_EQ(held(aapl), 100);
  // A bracket resting below the market: its stop waits for the buy to fill, so it closes
  // nothing yet, and all 100 may still be closed; the buy may never fill, so it frees nothing.
  const auto parent = client->placeOrder(aapl, limit("BUY", "10", "200.00"));
  Order stop = limit("SELL", "10", "0");
  stop.orderType = "STP";
  stop.auxPrice = Decimal::fromText("190.00");
  // The parent has to be placed first, because its order id is taken from the trade that
  // placeOrder returns.
  stop.parentId = parent->order.orderId;
  client->placeOrder(aapl, stop);
  sync();
  EXPECT_THROW(client->placeClosingOrder(aapl, limit("BUY", "10", "232.60")), OrderRefused)
      << "grows";
  EXPECT_THROW(client->placeClosingOrder(aapl, limit("SELL", "101", "232.40")), OrderRefused)
      << "reverses";
  // With 60 of the 100 shares now spoken for, 40 remain: another 60 would end 20 short, while
  // exactly 40 is allowed.
  const auto first = client->placeClosingOrder(aapl, limit("SELL", "60", "240.00"));
  EXPECT_THROW(client->placeClosingOrder(aapl, limit("SELL", "60", "240.00")), OrderRefused)
      << "with the first one still working, a second would reverse";
  EXPECT_NO_THROW(client->placeClosingOrder(aapl, limit("SELL", "40", "240.00")));
  const Contract msft = qualified(Contract::stock("MSFT"));
  EXPECT_THROW(client->placeClosingOrder(msft, limit("SELL", "1", "400")), OrderRefused)
      << "nothing to close";
  sync();
  // The bracket's two orders and the two accepted closing orders; the refused ones added nothing.
  EXPECT_EQ(placesSeen(), 4u);
  EXPECT_EQ(held(aapl), 100) << "both rest above the market";
  EXPECT_EQ(first->orderStatus.status, "Submitted");
}

TEST_F(OrderSafety, OneOrderIsOneRequestAndNothingIsSentAgainAfterAReconnect) {
  const auto trade = client->placeOrder(aapl, limit("BUY", "5", "231.00"));
  sync();
  EXPECT_EQ(placesSeen(), 1u);

  gateway->dropConnections();
  // The round trip fails because the connection is gone, so the order that follows is tried while
  // disconnected.
  EXPECT_THROW(sync(), BrokerError);
  EXPECT_THROW(client->placeOrder(aapl, limit("BUY", "5", "231.00")), OrderRefused)
      << "no order waits for the connection to come back";
  connect();
  sync();
  // The count carries over the reconnect, so a replay of the first order would make it 2.
  EXPECT_EQ(placesSeen(), 1u);
  EXPECT_EQ(gateway->orderRequests().front()["orderId"], Value(trade->order.orderId));

  // A later order takes a new id, never one the gateway has seen.
  const auto next = client->placeOrder(aapl, limit("BUY", "5", "231.00"));
  EXPECT_GT(next->order.orderId, trade->order.orderId);
  sync();
  EXPECT_EQ(placesSeen(), 2u);
}

TEST_F(OrderSafety, OnlyThisClientsOrdersAreChangedOrCancelled) {
  // A second client on the same loop, connected under id 7, provides an order that is working but
  // belongs to someone else.
  Client other(loop.executor());
  connect(other, 7);
  const Contract known = loop.run(other.qualifyContractsAsync({Contract::stock("AAPL")})).front();
  const auto theirs = other.placeOrder(known, limit("BUY", "3", "220.00"));
  sync(other);
  const auto listed = loop.run(client->reqAllOpenOrdersAsync());
  std::vector<TradePtr> foreign;
  for (const auto& trade : listed) {
    if (trade->order.clientId != client->clientId()) foreign.push_back(trade);
  }
  // Without this count the loop below could pass by checking nothing.
  ASSERT_EQ(foreign.size(), 2u) << "the hand-made order and client 7's";
  for (const auto& trade : foreign) {
    EXPECT_THROW(client->cancelOrder(trade->order), OrderRefused);
    Order change = trade->order;
    change.lmtPrice = Decimal::fromText("221.00");
    EXPECT_THROW(client->placeOrder(aapl, change), OrderRefused);
  }
  sync();
  // The count covers requests from both clients, so an attempted change that slipped out would
  // raise it.
  EXPECT_EQ(placesSeen(), 1u) << "client 7's own";
  EXPECT_EQ(theirs->orderStatus.status, "Submitted");

  // This client's own order it may change.
  const auto mine = client->placeOrder(aapl, limit("BUY", "3", "220.00"));
  Order change = mine->order;
  change.lmtPrice = Decimal::fromText("221.00");
  // A change returns the same trade object, so a caller holding the earlier pointer keeps
  // following the order.
  EXPECT_EQ(client->placeOrder(aapl, change), mine);
  sync();
  EXPECT_EQ(gateway->orderRequests().back()["lmtPrice"], Value(221.0));
  EXPECT_EQ(gateway->orderRequests().back()["orderId"], Value(mine->order.orderId));
}

TEST_F(OrderSafety, TheSimulatorAndAGatewayNeverShareCachedData) {
  // The same simulated process, announced as a real gateway, stands for one here.
  Client real(loop.executor());
  connect(real, 9, Origin::gateway);
  EXPECT_EQ(client->cacheScope(), "sim");
  EXPECT_EQ(real.cacheScope(), "gateway:DU0000001");
  EXPECT_EQ(client->originLabel(), "SIM");
  EXPECT_EQ(real.originLabel(), "PAPER");
  // SetUp qualified AAPL through this client only, so the details are cached on its side alone.
  EXPECT_NE(client->knownDetails(aapl.conId), nullptr);
  EXPECT_EQ(real.knownDetails(aapl.conId), nullptr) << "what one learnt, the other does not know";
  EXPECT_THROW(real.placeOrder(aapl, limit("BUY", "1", "230")), OrderRefused)
      << "an id from the other side is not trusted";
}

}  // namespace
}  // namespace broker::testing
