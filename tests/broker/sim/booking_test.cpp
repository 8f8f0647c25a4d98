// The simulated gateway books as a broker does: futures marked to market, the day's profit
// against yesterday's close and today's trade prices, children cancelled with their parent,
// permanent ids never handed out twice, contract ids given once, and history on trading days.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "broker/sim/market.h"
#include "broker/sim/scenario.h"
#include "broker/sim_fixture.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace broker::sim {
namespace {

using namespace std::chrono_literals;

Date day() { return *makeDate(2025, 1, 15); }

Scenario frozen(Date today = day()) {
  Scenario scenario = builtinScenario(today);
  scenario.seed = 0;
  return scenario;
}

double account(const Market& market, const std::string& tag) {
  const auto values = market.accountValues();
  const auto found = std::ranges::find(values, tag, &AccountValue::tag);
  return found == values.end() ? kNaN : std::stod(found->value);
}

Order market(const std::string& action, int quantity, OrderId orderId) {
  Order order;
  order.action = action;
  order.totalQuantity = Decimal(quantity);
  order.orderType = "MKT";
  order.orderId = orderId;
  return order;
}

TEST(Booking, AFutureIsMarkedToMarketNotPaidFor) {
  Market sim(frozen(), day());
  const Contract mes = sim.match(Contract::future("MES", "", "CME")).front()->spec.contract;
  const double cash = account(sim, "TotalCashValue");
  const double liquidation = account(sim, "NetLiquidation");
  const double gross = account(sim, "GrossPositionValue");
  const Quote quote = sim.quote(*sim.byConId(mes.conId));

  const auto bought = sim.place(1, mes, market("BUY", 1, 1));
  ASSERT_EQ(bought.fills.size(), 1u);
  const double commission = bought.fills.front().commission.commission;
  EXPECT_DOUBLE_EQ(account(sim, "TotalCashValue"), cash - commission);
  // Only the future's gain since it was bought counts: half the spread below its price, at the
  // middle of the quote.
  const double mid = (quote.bid + quote.ask) / 2;
  EXPECT_NEAR(account(sim, "NetLiquidation"), liquidation - commission + (mid - quote.ask) * 5,
              0.005);
  EXPECT_DOUBLE_EQ(account(sim, "GrossPositionValue"), gross);
  const auto portfolio = sim.portfolio();
  const auto item = std::ranges::find(portfolio, mes.conId,
                                      [](const PortfolioItem& i) { return i.contract.conId; });
  ASSERT_NE(item, portfolio.end());
  EXPECT_DOUBLE_EQ(item->marketValue, mid * 5) << "the portfolio still shows what it is worth";

  // Closing it brings its gain or loss, and nothing more, into cash.
  const auto sold = sim.place(1, mes, market("SELL", 1, 2));
  ASSERT_EQ(sold.fills.size(), 1u);
  EXPECT_NEAR(account(sim, "TotalCashValue"), cash - 2 * commission + (quote.bid - quote.ask) * 5,
              0.005);
  EXPECT_NEAR(account(sim, "NetLiquidation"), account(sim, "TotalCashValue") + (liquidation - cash),
              0.005);
}

TEST(Booking, TheDayIsCountedFromYesterdaysCloseAndTodaysTrades) {
  Scenario scenario = frozen();
  const Contract call = Contract::option("SPY", "+0", 590, "C", "SMART", "SPY");
  scenario.positions = {{call, 7, 2.50, 1.99}};
  Market sim(scenario, day());
  const Listing& listing = *sim.match(Contract::option("SPY", "20250115", 590, "C")).front();
  const ConId id = listing.spec.contract.conId;
  EXPECT_EQ(listing.closePrice, 1.99);
  const double mid = sim.mid(listing.spec.contract);
  EXPECT_NEAR(sim.pnlSingle(id).dailyPnL, 7 * (mid - 1.99) * 100, 1e-6);
  EXPECT_NEAR(sim.pnl().dailyPnL, sim.pnlSingle(id).dailyPnL, 1e-6) << "the only position";

  // Three more bought today count from what they cost; selling all ten counts from the close of
  // the seven and the cost of the three, not from the average cost of the position. Each
  // commission is the day's loss, and a realized one, when it is paid.
  const Quote quote = sim.quote(listing);
  const auto bought = sim.place(1, listing.spec.contract, market("BUY", 3, 1)).fills;
  ASSERT_EQ(bought.size(), 1u);
  const double buying = bought.front().commission.commission;
  EXPECT_DOUBLE_EQ(buying, 3 * 0.65);
  EXPECT_NEAR(sim.pnlSingle(id).dailyPnL,
              7 * (mid - 1.99) * 100 + 3 * (mid - quote.ask) * 100 - buying, 1e-6);
  EXPECT_NEAR(sim.pnlSingle(id).realizedPnL, -buying, 1e-6);
  const auto sold = sim.place(1, listing.spec.contract, market("SELL", 10, 2)).fills;
  ASSERT_EQ(sold.size(), 1u);
  const double commissions = buying + sold.front().commission.commission;
  const double day = 7 * (quote.bid - 1.99) * 100 + 3 * (quote.bid - quote.ask) * 100 - commissions;
  EXPECT_NEAR(sim.pnlSingle(id).dailyPnL, day, 1e-6);
  EXPECT_NEAR(sim.pnl().dailyPnL, day, 1e-6);
  EXPECT_NEAR(sim.pnl().realizedPnL,
              10 * quote.bid * 100 - (7 * 2.50 + 3 * quote.ask) * 100 - commissions, 1e-6);
  EXPECT_NEAR(sim.pnlSingle(id).realizedPnL, sim.pnl().realizedPnL, 1e-6);
}

TEST(Booking, ASpreadsLegsAddUpToWhatItsFillPaid) {
  Market sim(frozen(), day());
  const auto leg = [&](double strike) {
    return sim.match(Contract::option("SPY", "20250117", strike, "C")).front()->spec.contract;
  };
  const Contract bag = Contract::bag(
      "SPY", {{leg(590).conId, 1, "BUY", "SMART"}, {leg(595).conId, 1, "SELL", "SMART"}});
  OrderId id = 0;
  for (const auto& [action, type] :
       {std::pair{"BUY", "MKT"}, {"SELL", "MKT"}, {"BUY", "MIDPRICE"}}) {
    const double cash = account(sim, "TotalCashValue");
    Order order = market(action, 2, ++id);
    order.orderType = type;
    const auto placed = sim.place(1, bag, order);
    ASSERT_EQ(placed.fills.size(), 1u) << action << " " << type;
    const auto& fill = placed.fills.front();
    const double paid = (std::string(action) == "BUY" ? 1 : -1) * 2 * 100 * fill.execution.price;
    EXPECT_NEAR(account(sim, "TotalCashValue"), cash - paid - fill.commission.commission, 0.005)
        << action << " " << type;
  }
  // The legs carry the combination's commissions between them, so that they add up to the
  // account's realized figure.
  EXPECT_NEAR(sim.pnlSingle(leg(590).conId).realizedPnL + sim.pnlSingle(leg(595).conId).realizedPnL,
              sim.pnl().realizedPnL, 1e-6);
}

TEST(Booking, EveryListingHasAPriorCloseOfItsOwn) {
  const Market sim(frozen(), day());
  // An option's is its price at the underlying's close, a day further from expiry: for a call
  // below today's, as the built-in closes are below today's prices.
  const Listing& call = *sim.match(Contract::option("SPY", "20250117", 590, "C")).front();
  const Listing& put = *sim.match(Contract::option("SPY", "20250117", 590, "P")).front();
  EXPECT_GT(call.closePrice, 0);
  EXPECT_LT(call.closePrice, sim.mid(call.spec.contract));
  EXPECT_GT(put.closePrice, sim.mid(put.spec.contract));
  // The built-in account: 100 AAPL and the SPY vertical each have their day.
  for (const auto& position : sim.positions()) {
    EXPECT_NE(sim.pnlSingle(position.contract.conId).dailyPnL, 0) << describe(position.contract);
  }
}

TEST(Booking, AFuturesOptionHeldOvernightHasItsDay) {
  Scenario scenario = frozen();
  scenario.positions = {{Contract::futuresOption("ES", "+0", 5925, "C", "CME"), 1, 40.00}};
  const Market sim(scenario, day());
  const Listing& fop =
      *sim.match(Contract::futuresOption("ES", "20250117", 5925, "C", "CME")).front();
  // Its close is the model's price at the future's close, a day further out: 22.00 against a
  // middle of 28.25 today, 50 to the point.
  EXPECT_DOUBLE_EQ(fop.closePrice, 22.00);
  EXPECT_DOUBLE_EQ(sim.mid(fop.spec.contract), 28.25);
  EXPECT_DOUBLE_EQ(sim.pnlSingle(fop.spec.contract.conId).dailyPnL, 312.50);
  EXPECT_DOUBLE_EQ(sim.pnl().dailyPnL, 312.50) << "the only position";
}

TEST(Booking, FuturesOptionsHaveLocalSymbolsOfTheirOwn) {
  const Market sim(frozen(), day());
  Contract query;
  query.symbol = "ES";
  query.secType = "FOP";
  const auto options = sim.match(query);
  ASSERT_GT(options.size(), 2u);
  std::set<std::string> symbols;
  for (const auto* option : options) symbols.insert(option->spec.contract.localSymbol);
  EXPECT_EQ(symbols.size(), options.size());
  EXPECT_TRUE(symbols.contains("ES 250117C5925"));
  EXPECT_TRUE(symbols.contains("ES 250117P5925"));
}

TEST(Booking, ExpirationsAreMovedOffHolidaysAndAHolidayIsClosed) {
  struct Case {
    Date today;
    const char* symbol;
    std::vector<std::string> expirations;
  };
  const Case cases[] = {
      // New Year's Day 2027 is a Friday: the weekly expires on Thursday.
      {*makeDate(2026, 12, 29), "ES", {"20261231", "20270108", "20270115"}},
      {*makeDate(2026, 12, 29),
       "SPY",
       {"20261229", "20261230", "20261231", "20270104", "20270105"}},
      // Good Friday 2025 is the third Friday of April.
      {*makeDate(2025, 4, 1), "NDX", {"20250417", "20250516"}},
  };
  for (const auto& [today, symbol, expirations] : cases) {
    const Market sim(frozen(today), today);
    const auto chains = sim.chains(symbol, 0);
    ASSERT_FALSE(chains.empty()) << symbol;
    EXPECT_EQ(chains.front().expirations, expirations) << symbol;
  }
  // On a holiday the listings say the market is closed.
  const Date christmas = *makeDate(2026, 12, 25);
  const Market closed(frozen(christmas), christmas);
  const auto& details = closed.match(Contract::stock("AAPL")).front()->details;
  EXPECT_EQ(details.liquidHours, "20261225:CLOSED");
  EXPECT_EQ(details.tradingHours, "20261225:CLOSED");
}

TEST(Booking, HistoryFallsOnTradingDaysOverTheSpanAsked) {
  const Market sim(frozen(), day());
  const Listing& aapl = *sim.match(Contract::stock("AAPL")).front();
  for (const char* span : {"365 D", "1 Y"}) {
    const auto bars = sim.bars(aapl, span, "1 day");
    EXPECT_GE(bars.size(), 245u) << span;
    EXPECT_LE(bars.size(), 255u) << span;
    EXPECT_EQ(std::get<Date>(bars.back().date), day());
    EXPECT_GT(std::get<Date>(bars.front().date), *makeDate(2024, 1, 15));
    for (const auto& bar : bars) EXPECT_TRUE(isTradingDay(std::get<Date>(bar.date)));
  }

  // Sixty days of 5-minute bars: all of them, each within regular hours of a trading day.
  const auto intraday = sim.bars(aapl, "60 D", "5 mins");
  std::set<Date> days;
  for (const auto& bar : intraday) {
    const ZonedTime at = std::get<ZonedTime>(bar.date).in(easternZone());
    EXPECT_TRUE(isTradingDay(at.date()));
    EXPECT_GE(at.timeOfDay(), 9h + 30min);
    EXPECT_LE(at.timeOfDay(), 15h + 55min);
    days.insert(at.date());
  }
  EXPECT_EQ(intraday.size(), days.size() * 78);
  EXPECT_GT(intraday.size(), 2000u);
  EXPECT_EQ(sim.bars(aapl, "3600 S", "5 mins").size(), 12u);

  // More than one answer carries is refused, not cut short.
  EXPECT_THROW(sim.bars(aapl, "1 Y", "1 secs"), std::length_error);
  EXPECT_THROW(sim.bars(aapl, "36500 Y", "1 month"), std::invalid_argument);
}

TEST(Booking, NoBarOpensAfterThePresent) {
  // 10:00 on the market's day: six 5-minute bars of today; at 08:00 the day before is the last.
  const Market sim(frozen(), day());
  const Listing& aapl = *sim.match(Contract::stock("AAPL")).front();
  {
    base::ManualClock clock(fromEpochSeconds(1736953200));  // 2025-01-15 10:00 US Eastern
    const auto morning = sim.bars(aapl, "1 D", "5 mins");
    ASSERT_EQ(morning.size(), 6u);
    EXPECT_EQ(std::get<ZonedTime>(morning.back().date).in(easternZone()).timeOfDay(), 9h + 55min);
    EXPECT_EQ(std::get<Date>(sim.bars(aapl, "5 D", "1 day").back().date), day());
  }
  base::ManualClock clock(fromEpochSeconds(1736953200 - 7200));
  const auto early = sim.bars(aapl, "1 D", "5 mins");
  ASSERT_EQ(early.size(), 78u);
  EXPECT_EQ(std::get<ZonedTime>(early.back().date).in(easternZone()).date(),
            *makeDate(2025, 1, 14));
  EXPECT_EQ(std::get<Date>(sim.bars(aapl, "5 D", "1 day").back().date), *makeDate(2025, 1, 14));
}

/// The built-in market on the move, holding an option and a futures option overnight, the latter
/// with a close of the scenario's own.
Scenario movingWithOptions() {
  Scenario scenario = builtinScenario(day());
  scenario.seed = 7;
  scenario.positions = {{Contract::option("SPY", "+0", 590, "C", "SMART", "SPY"), 7, 2.50},
                        {Contract::futuresOption("ES", "+0", 5925, "C", "CME"), -2, 40.00, 20.00}};
  return scenario;
}

TEST(Booking, AnOptionsQuoteGivesTheCloseItsDayCountsFromAndTheSessionSoFar) {
  Market sim(movingWithOptions(), day());
  const std::vector<const Listing*> held = {
      sim.match(Contract::option("SPY", "20250115", 590, "C")).front(),
      sim.match(Contract::futuresOption("ES", "20250117", 5925, "C", "CME")).front()};
  std::vector<SessionFigures> first;
  for (const Listing* listing : held) first.push_back(sim.session(*listing));
  for (int step = 0; step < 200; ++step) sim.step();
  for (std::size_t i = 0; i < held.size(); ++i) {
    const Listing& listing = *held[i];
    const ConId id = listing.spec.contract.conId;
    const SessionFigures now = sim.session(listing);
    const double quantity = sim.pnlSingle(id).position;
    const double multiplier = listing.spec.contract.multiplierValue();
    SCOPED_TRACE(listing.spec.contract.localSymbol);
    // The close stands while the price moves; the open was never the price first quoted.
    EXPECT_EQ(now.close, listing.closePrice);
    EXPECT_NE(now.close, first[i].last);
    EXPECT_NE(now.last, first[i].last) << "the market moved";
    EXPECT_EQ(now.open, first[i].open);
    EXPECT_GE(now.high, first[i].high);
    EXPECT_LE(now.low, first[i].low);
    EXPECT_GE(now.high, std::max(now.open, now.last));
    EXPECT_LE(now.low, std::min(now.open, now.last));
    const double mark = sim.mid(listing.spec.contract);
    EXPECT_NEAR(sim.pnlSingle(id).dailyPnL, (mark - now.close) * quantity * multiplier, 1e-6);
  }
}

TEST(Booking, HistoryEndsOnTheFiguresTheQuoteGives) {
  Market sim(movingWithOptions(), day());
  for (int step = 0; step < 200; ++step) sim.step();
  const Listing* listings[] = {
      sim.match(Contract::stock("SPY")).front(),
      sim.match(Contract::option("SPY", "20250115", 590, "C")).front(),
      sim.match(Contract::option("SPY", "20250117", 595, "P")).front(),
      sim.match(Contract::futuresOption("ES", "20250117", 5925, "C", "CME")).front()};
  base::ManualClock clock(fromEpochSeconds(1736967600));  // 2025-01-15 14:00 US Eastern
  for (const Listing* listing : listings) {
    SCOPED_TRACE(listing->spec.contract.localSymbol);
    const SessionFigures quote = sim.session(*listing);
    // Today's bar opens at the session's open and closes at the last; yesterday's at the close.
    const auto daily = sim.bars(*listing, "12 D", "1 day");
    ASSERT_GE(daily.size(), 2U);
    const BarData& today = daily.back();
    EXPECT_EQ(std::get<Date>(today.date), day());
    EXPECT_EQ(today.open, quote.open);
    EXPECT_EQ(today.high, quote.high);
    EXPECT_EQ(today.low, quote.low);
    EXPECT_EQ(today.close, quote.last);
    EXPECT_EQ(daily[daily.size() - 2].close, quote.close);
    for (const auto& bar : daily) {
      EXPECT_GT(bar.low, 0);
      EXPECT_LE(bar.low, std::min(bar.open, bar.close));
      EXPECT_GE(bar.high, std::max(bar.open, bar.close));
    }

    // The day's 5-minute bars make up the same bar, the one before ending on the close.
    const auto intraday = sim.bars(*listing, "2 D", "5 mins");
    std::vector<BarData> ofToday;
    for (const auto& bar : intraday) {
      if (std::get<ZonedTime>(bar.date).in(easternZone()).date() == day()) ofToday.push_back(bar);
    }
    ASSERT_EQ(ofToday.size(), 54U) << "09:30 to 14:00";
    ASSERT_EQ(intraday.size(), 78U + 54U);
    EXPECT_EQ(ofToday.front().open, quote.open);
    EXPECT_EQ(ofToday.back().close, quote.last);
    EXPECT_EQ(std::ranges::max(ofToday, {}, &BarData::high).high, quote.high);
    EXPECT_EQ(std::ranges::min(ofToday, {}, &BarData::low).low, quote.low);
    EXPECT_EQ(intraday[77].close, quote.close);
    // A span shorter than the day still ends on the last price.
    EXPECT_EQ(sim.bars(*listing, "3600 S", "5 mins").back().close, quote.last);
  }
}

TEST(Booking, PermanentAndExecutionIdsAreNotHandedOutAgainAfterARestart) {
  base::ManualClock clock(fromEpochSeconds(1736953200));  // 2025-01-15 10:00 US Eastern
  const Contract aapl = Contract::stock("AAPL");
  Market first(frozen(), day());
  const Contract listed = first.match(aapl).front()->spec.contract;
  std::set<std::int64_t> ids;
  for (OrderId id = 1; id <= 3; ++id)
    ids.insert(first.place(1, listed, market("BUY", 1, id)).order.order.permId);
  clock.advance(1s);
  Market restarted(frozen(), day());
  const auto placed = restarted.place(1, listed, market("BUY", 1, 1));
  const auto again = placed.order.order.permId;
  EXPECT_GT(again, *ids.rbegin());
  // Fills are known by their execution ids, so those are new too.
  ASSERT_EQ(placed.fills.size(), 1u);
  EXPECT_NE(placed.fills.front().execution.execId, first.executions().front().execution.execId);
  // Under a set clock the ids are the same from run to run.
  Market twin(frozen(), day());
  EXPECT_EQ(twin.place(1, listed, market("BUY", 1, 1)).order.order.permId, again);
}

TEST(Booking, AContractIdGivenTwiceStopsTheScenario) {
  support::TempDir dir;
  const struct {
    const char* content;
    const char* says;
  } cases[] = {
      // The chain's first option would take 900002 too.
      {"instruments:\n  - {symbol: XYZ, price: 50}\n  - {symbol: ABC, conId: 900002, price: 20}\n"
       "chains:\n  - {symbol: XYZ, strikesEachSide: 1, expirations: 1}\n",
       "contract id 900002 twice"},
      {"instruments:\n  - {symbol: XYZ, conId: 7, price: 50}\n  - {symbol: ABC, conId: 7, price: "
       "20}\n",
       "contract id 7 twice"},
  };
  for (const auto& [content, says] : cases) {
    const auto file = dir.write("twice.yaml", content);
    try {
      loadScenario(file, day());
      ADD_FAILURE() << "loaded " << content;
    } catch (const std::runtime_error& failure) {
      const std::string what = failure.what();
      EXPECT_NE(what.find("twice.yaml: "), std::string::npos) << what;
      EXPECT_NE(what.find(says), std::string::npos) << what;
      EXPECT_NE(what.find("ABC"), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace broker::sim

namespace broker::testing {
namespace {

class ParentsAndChildren : public SimTest {};

// A child the trader cancels too was told of when asked for; one that goes with its parent
// alone is told as it goes, once.
TEST_F(ParentsAndChildren, ACancelledParentTakesItsChildren) {
  connect();
  const Contract aapl = qualified(Contract::stock("AAPL"));
  for (const bool childToo : {false, true}) {
    SCOPED_TRACE(childToo ? "the child cancelled too" : "the parent cancelled alone");
    Order parent;
    parent.action = "BUY";
    parent.totalQuantity = Decimal(10);
    parent.lmtPrice = Decimal(200);
    const auto resting = client->placeOrder(aapl, parent);
    Order stop;
    stop.action = "SELL";
    stop.totalQuantity = Decimal(10);
    stop.orderType = "STP";
    stop.auxPrice = Decimal(190);
    stop.parentId = resting->order.orderId;
    const auto child = client->placeOrder(aapl, stop);
    Order target = stop;
    target.orderType = "LMT";
    target.lmtPrice = Decimal(250);
    target.auxPrice = Decimal();
    target.parentId = child->order.orderId;  // a grandchild goes too
    const auto grandchild = client->placeOrder(aapl, target);
    sync();
    ASSERT_EQ(child->orderStatus.status, "Submitted");

    const support::LogCapture logs;
    if (childToo) client->cancelOrder(child->order);
    client->cancelOrder(resting->order);
    sync();
    EXPECT_EQ(resting->orderStatus.status, "Cancelled");
    EXPECT_EQ(child->orderStatus.status, "Cancelled");
    EXPECT_EQ(grandchild->orderStatus.status, "Cancelled");
    EXPECT_EQ(client->openTrades().size(), 1u) << "only the hand-made order is left";
    const auto told = [&](const std::string& text) {
      return std::ranges::count(logs.lines(), "INFO [AAPL] " + text);
    };
    // A stop's line names its stop, as a limit order's names its limit.
    EXPECT_EQ(told(fmt::format(
                  "Order {} (SELL 10 STP stop 190.0) was cancelled with its parent, order {}",
                  child->order.orderId, resting->order.orderId)),
              childToo ? 0 : 1);
    EXPECT_EQ(
        told(fmt::format("Order {} (SELL 10 LMT 250.0) was cancelled with its parent, order {}",
                         grandchild->order.orderId, child->order.orderId)),
        1);
    EXPECT_EQ(std::ranges::count_if(logs.lines(),
                                    [](const std::string& text) {
                                      return text.find("with its parent") != std::string::npos;
                                    }),
              childToo ? 1 : 2);
  }
}

}  // namespace
}  // namespace broker::testing
