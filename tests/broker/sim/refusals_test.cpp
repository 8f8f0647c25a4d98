// The simulated gateway refuses what a gateway refuses, and books nothing for it: a change of an
// order that is done, and a child whose parent ended unfilled or was never placed.
#include <gtest/gtest.h>

#include <algorithm>

#include "broker/sim/market.h"
#include "broker/sim_fixture.h"
#include "support/log_capture.h"

namespace broker::sim {
namespace {

Date day() { return *makeDate(2025, 1, 15); }

// Seed 0 holds the prices still, so a limit order at 100 keeps resting for the whole test.
Scenario frozen() {
  Scenario scenario = builtinScenario(day());
  scenario.seed = 0;
  return scenario;
}

// A parentId of 0 stands for no parent. A quantity of 0 is passed on as it is: the tests use it to
// have the market refuse an order and still keep its id.
Order order(const std::string& type, const std::string& action, int quantity, OrderId orderId,
            OrderId parentId = 0) {
  Order o;
  o.action = action;
  o.totalQuantity = Decimal(quantity);
  o.orderType = type;
  o.orderId = orderId;
  o.parentId = parentId;
  if (type == "LMT") o.lmtPrice = Decimal(100);  // far below AAPL's price: it rests
  return o;
}

// Calls the market directly, with no gateway, client or event loop between, so each place and
// cancel can be checked as soon as it returns.
class Refusals : public ::testing::Test {
 protected:
  double held() const { return sim.pnlSingle(aapl.conId).position; }

  Market sim{frozen(), day()};
  // Must stay declared after sim: members are initialized in the order of declaration, and this
  // one is looked up in the market. The listed contract carries the conId that held() asks for.
  Contract aapl = sim.match(Contract::stock("AAPL")).front()->spec.contract;
};

TEST_F(Refusals, AnOrderThatIsDoneStaysAsItEndedWhateverComesUnderItsId) {
  ASSERT_EQ(sim.place(1, aapl, order("MKT", "BUY", 5, 1)).fills.size(), 1u);
  ASSERT_FALSE(sim.place(1, aapl, order("LMT", "BUY", 5, 2)).refusal);
  ASSERT_EQ(sim.cancel(1, 2).size(), 1u);
  // An order for nothing is refused, yet it keeps its id 3 and ends as Inactive, so it takes part
  // in the cases below.
  ASSERT_TRUE(sim.place(1, aapl, order("MKT", "BUY", 0, 3)).refusal);
  // Taken once the three orders have ended, so that the comparisons after the loop measure only
  // what the repeated ids did.
  const double position = held();
  const std::size_t completed = sim.completedOrders().size();
  const std::size_t executions = sim.executions().size();

  // quantity is what the first order under the id asked for, not the 2 that each repeat sends. A
  // filled order is refused with 104, one that ended in another way with 103.
  const struct {
    OrderId id;
    const char* status;
    int quantity;
    int code;
    const char* says;
  } cases[] = {
      {1, "Filled", 5, 104, "Order 1 is filled and cannot be changed"},
      {2, "Cancelled", 5, 103, "Order 2 is cancelled and cannot be changed"},
      {3, "Inactive", 0, 103, "Order 3 is inactive and cannot be changed"},
  };
  for (const auto& [id, status, quantity, code, says] : cases) {
    SCOPED_TRACE(status);
    // Marketable, so that an order booked anew under the id would fill at once.
    const auto placed = sim.place(1, aapl, order("MKT", "BUY", 2, id));
    ASSERT_TRUE(placed.refusal);
    EXPECT_EQ(placed.code, code);
    EXPECT_NE(placed.refusal->find(says), std::string::npos) << *placed.refusal;
    EXPECT_TRUE(placed.fills.empty());
    EXPECT_EQ(placed.order.status.status, status);
    EXPECT_EQ(placed.order.order.totalQuantity, Decimal(quantity)) << "as it ended";
  }
  EXPECT_EQ(held(), position);
  EXPECT_EQ(sim.executions().size(), executions);
  EXPECT_EQ(sim.completedOrders().size(), completed) << "no order added under a used id";
  EXPECT_TRUE(sim.liveOrders(1).empty());
  // Past every id used, the refused one's too, so that a new session's first order is taken.
  EXPECT_EQ(sim.nextOrderId(1), 4);
  // Ids are each client's own.
  EXPECT_FALSE(sim.place(2, aapl, order("LMT", "BUY", 1, 1)).refusal);
}

// Orders 1 to 4 of client 1 are left working, filled, cancelled and refused, and order 5 works for
// client 2. The children are market sales, which fill at once unless something holds them, so
// their status shows what the parent did to them.
TEST_F(Refusals, AChildNeedsAParentThatIsWorkingOrFilled) {
  ASSERT_FALSE(sim.place(1, aapl, order("LMT", "BUY", 10, 1)).refusal);
  ASSERT_EQ(sim.place(1, aapl, order("MKT", "BUY", 10, 2)).fills.size(), 1u);
  ASSERT_FALSE(sim.place(1, aapl, order("LMT", "BUY", 10, 3)).refusal);
  ASSERT_EQ(sim.cancel(1, 3).size(), 1u);
  ASSERT_TRUE(sim.place(1, aapl, order("MKT", "BUY", 0, 4)).refusal);
  ASSERT_FALSE(sim.place(2, aapl, order("LMT", "BUY", 10, 5)).refusal);

  const struct {
    const char* parent;
    OrderId parentId;
    const char* status;
    int code;
    const char* says;
  } cases[] = {
      {"working: the child waits for its fill", 1, "Submitted", 0, ""},
      {"filled: the child works at once", 2, "Filled", 0, ""},
      {"cancelled", 3, "Inactive", 201, "Its parent order 3 is cancelled"},
      {"refused", 4, "Inactive", 201, "Its parent order 4 is inactive"},
      {"never placed", 99, "Inactive", 10006, "this client has no order 99"},
      {"another client's", 5, "Inactive", 10006, "this client has no order 5"},
  };
  // Incremented before use, so the children get 11 to 16: clear of the parents' ids 1 to 5, and
  // never 99, which has to stay unknown.
  OrderId id = 10;
  for (const auto& [parent, parentId, status, code, says] : cases) {
    SCOPED_TRACE(parent);
    const auto placed = sim.place(1, aapl, order("MKT", "SELL", 1, ++id, parentId));
    EXPECT_EQ(placed.order.status.status, status);
    EXPECT_EQ(placed.code, code);
    if (code == 0) continue;
    ASSERT_TRUE(placed.refusal);
    EXPECT_NE(placed.refusal->find(says), std::string::npos) << *placed.refusal;
    EXPECT_TRUE(placed.fills.empty());
  }
  // Nothing is left waiting but the working parent and its child, which go together.
  EXPECT_EQ(sim.liveOrders(1).size(), 2u);
  // Cancelling the parent ends its waiting child as well, so one cancel gives back two orders.
  EXPECT_EQ(sim.cancel(1, 1).size(), 2u);
  EXPECT_TRUE(sim.liveOrders(1).empty());
}

}  // namespace
}  // namespace broker::sim

namespace broker::testing {
namespace {

class RefusedOrders : public SimTest {
 protected:
  // The order matters: qualifying the contract is a request, which needs the connection.
  void SetUp() override {
    connect();
    aapl = qualified(Contract::stock("AAPL"));
  }

  static Order order(const std::string& type, const std::string& action, int quantity) {
    Order o;
    o.action = action;
    o.totalQuantity = Decimal(quantity);
    o.orderType = type;
    // Below the bid of 232.49, so a purchase at this limit rests.
    if (type == "LMT") o.lmtPrice = Decimal(200);
    return o;
  }

  double held() const {
    for (const auto& p : client->positions()) {
      if (p.contract.conId == aapl.conId) return p.position;
    }
    return 0;
  }

  support::LogCapture log;
  Contract aapl;
};

TEST_F(RefusedOrders, AChangeThatCrossesTheFillIsRefusedAndTheOrderStaysFilled) {
  const double before = held();
  // The loop does not run between here and sync(), so the client still takes the order for a
  // working one when it sends the change.
  const auto bought = client->placeOrder(aapl, order("MKT", "BUY", 5));
  // Sent before the fill is heard: the gateway has filled the order when the change comes.
  Order change = bought->order;
  // The copy keeps the order id, which makes the second placeOrder a change of the first order and
  // not a new one.
  change.totalQuantity = Decimal(3);
  client->placeOrder(aapl, change);
  sync();
  EXPECT_EQ(placesSeen(), 2u);
  EXPECT_EQ(bought->orderStatus.status, "Filled");
  EXPECT_EQ(bought->order.totalQuantity, Decimal(5)) << "the terms it filled on";
  EXPECT_EQ(bought->fills.size(), 1u);
  ASSERT_FALSE(bought->log.empty());
  EXPECT_EQ(bought->log.back().errorCode, 104);
  EXPECT_TRUE(
      log.has(fmt::format("The gateway refused to change order {} (BUY 5 MKT), which is filled: "
                          "Order {} is filled and cannot be changed",
                          bought->order.orderId, bought->order.orderId)))
      << log.printed();
  EXPECT_EQ(held(), before + 5) << "filled once";

  // The session goes on: a child under a parent cancelled meanwhile is refused, not left waiting.
  const auto parent = client->placeOrder(aapl, order("LMT", "BUY", 5));
  // One sync() after the placing and one after the cancel, so that the child is sent to a parent
  // already known to be cancelled.
  sync();
  client->cancelOrder(parent->order);
  sync();
  ASSERT_EQ(parent->orderStatus.status, "Cancelled");
  Order stop = order("STP", "SELL", 5);
  stop.auxPrice = Decimal(190);
  stop.parentId = parent->order.orderId;
  const auto child = client->placeOrder(aapl, stop);
  // Checked before sync(), since placeOrder itself writes this line; the refusal can only be heard
  // once the loop has run.
  EXPECT_TRUE(
      log.has(fmt::format("[AAPL] Placing order {}: SELL 5 STP stop 190", child->order.orderId)))
      << "its stop is in its terms";
  sync();
  EXPECT_EQ(child->orderStatus.status, "Inactive");
  EXPECT_TRUE(
      log.has(fmt::format("Order {} (SELL 5 STP stop 190) refused: Order rejected - reason:Its "
                          "parent order {} is cancelled (201)",
                          child->order.orderId, parent->order.orderId)))
      << log.printed();
  EXPECT_TRUE(client->isConnected());
  const auto next = client->placeOrder(aapl, order("LMT", "BUY", 1));
  sync();
  EXPECT_EQ(next->orderStatus.status, "Submitted");
  const auto working = std::ranges::count_if(
      client->openTrades(), [](const TradePtr& trade) { return trade->isActive(); });
  EXPECT_EQ(working, 2) << "the last and the hand-made order";
}

}  // namespace
}  // namespace broker::testing
