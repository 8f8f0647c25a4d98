// The order language and the pure decisions of the order services.
#include "tessaline/host/orders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "base/number.h"
#include "tessaline/host/orders_lang.h"

namespace tessaline::host {
namespace {

Decimal D(std::string_view text) { return Decimal::fromText(text); }

constexpr double kInf = std::numeric_limits<double>::infinity();

broker::Contract stock() {
  auto contract = broker::Contract::stock("AAPL");
  contract.conId = 1;
  return contract;
}

// A vertical of two listed calls: sold 230s and bought 235s, a credit.
broker::Contract creditSpread() {
  return broker::Contract::bag("AAPL", {{2, 1, "SELL", "SMART"}, {3, 1, "BUY", "SMART"}});
}

broker::Contract option() {
  auto contract = broker::Contract::option("AAPL", "20250117", 230, "C");
  contract.conId = 2;
  return contract;
}

TEST(OrderLanguage, ReadsEveryFormTheConsoleWrites) {
  struct Case {
    std::string_view line;
    std::string_view normal;
  };
  const Case cases[] = {
      {"SPXW250117C05800000 3 PRTMKT", "SPXW250117C05800000 3 PRTMKT"},
      {"AAPL250117P00232500 2 af", "AAPL250117P00232500 2 AF"},
      {"/ES -1.0 PRTMKT", "/ES -1.0 PRTMKT"},
      {"AAPL -100.0 MIDPRICE", "AAPL -100.0 MID"},
      {"AAPL -100.0 LMT", "AAPL -100.0 LMT"},
      {"AAPL 100 MKT", "AAPL 100 MKT"},
      {"AAPL 100 LMT @ 150.00", "AAPL 100 LMT @ 150.00"},
      {":3 5", ":3 5 LMT"},
      {"'bto 1 AAPL250117C00230000 sto 2 AAPL250117C00240000' 1 LMT @ 1.5",
       "\"bto 1 AAPL250117C00230000 sto 2 AAPL250117C00240000\" 1 LMT @ 1.5"},
      {"SPY 50 MID", "SPY 50 MID"},
      {"'sto 1 A bto 1 B' 1 @ -1.55", "\"sto 1 A bto 1 B\" 1 LMT @ -1.55"},
      {"'sto 1 A bto 1 B' -1 MID @ -0", "\"sto 1 A bto 1 B\" -1 MID @ 0"},
      {"AAPL 100", "AAPL 100 LMT"},
      {"AAPL 100 ticklow=1 TickHigh=0.05 Preview", "AAPL 100 LMT ticklow=1 tickhigh=0.05 preview"},
  };
  for (const auto& [line, normal] : cases) {
    SCOPED_TRACE(line);
    const OrderRequest request = parseRequest(line);
    EXPECT_EQ(request.str(), normal);
    EXPECT_EQ(parseRequest(request.str()).str(), normal);  // the normal form reads back
  }
  const OrderRequest request = parseRequest("AAPL -2.5 AF @ 150.1 ticklow=1 preview");
  EXPECT_EQ(request.symbol, "AAPL");
  EXPECT_EQ(request.qty, D("-2.5"));
  EXPECT_FALSE(request.isBuy());
  EXPECT_EQ(request.algo, Algo::adaptiveFast);
  EXPECT_EQ(request.price, D("150.1"));
  EXPECT_EQ(request.setting("ticklow"), D("1"));  // an integer setting is a decimal too
  EXPECT_EQ(request.setting("tickhigh"), std::nullopt);
  EXPECT_TRUE(request.preview);
}

TEST(OrderLanguage, RefusesWhatCouldSendTheWrongOrder) {
  for (const std::string_view line : {"",
                                      "AAPL",
                                      "AAPL 0",
                                      "AAPL -0",
                                      "AAPL nan",
                                      "AAPL inf",
                                      "AAPL -Infinity",
                                      "AAPL 1e999999",
                                      "AAPL ten",
                                      "AAPL 1e3",
                                      "AAPL 0x10",
                                      "AAPL 1.2.3",
                                      "AAPL 100 previwe",
                                      "AAPL 100 LMT MKT",
                                      "AAPL 100 @",
                                      "AAPL 100 @ nan",
                                      "AAPL 100 @ -inf",
                                      "AAPL 100 @ -1e2",
                                      "AAPL 100 @ 1 @ 2",
                                      "AAPL 100 MKT @ 150",
                                      "AAPL 100 size=3",
                                      "AAPL 100 ticklow=fast",
                                      "AAPL 100 ticklow=inf",
                                      "'' 100",
                                      "AAPL 100 'unclosed"}) {
    SCOPED_TRACE(line);
    EXPECT_ANY_THROW(parseRequest(line));
  }
  EXPECT_THROW(parseRequest("AAPL 100 previwe"), RequestError);
}

TEST(OrderEntry, EachWordSendsItsOwnOrder) {
  const BidAsk quote{1.00, 1.11};
  const Decimal penny = D("0.01");
  struct Case {
    std::string_view line;
    std::string_view type;
    std::string_view limit;
    std::string_view algo;
  };
  const Case cases[] = {
      {"AAPL 100", "LMT", "1.06", ""},  // 1.055 to the even penny
      {"AAPL 100 LMT @ 150.004", "LMT", "150.00", ""},
      {"AAPL 100 LMT @ 150.007", "LMT", "150.00", ""},  // a typed bound is never raised
      {"AAPL 100 AF", "LMT", "1.06", "Adaptive"},
      {"AAPL 100 MKT", "MKT", "0", ""},
      {"AAPL 100 PRTMKT", "MKT PRT", "0", ""},
      {"AAPL 100 MIDPRICE", "MIDPRICE", "0", ""},
      {"AAPL 100 MID @ 1.2", "MIDPRICE", "1.20", ""},
      {"AAPL 100 MID @ 1.209", "MIDPRICE", "1.20", ""},
  };
  for (const auto& [line, type, limit, algo] : cases) {
    SCOPED_TRACE(line);
    const broker::Order order = orderForRequest(parseRequest(line), stock(), penny, quote);
    EXPECT_EQ(order.orderType, type);
    EXPECT_EQ(order.lmtPrice, D(limit));
    EXPECT_EQ(order.algoStrategy, algo);
    EXPECT_EQ(order.action, "BUY");
    EXPECT_EQ(order.totalQuantity, D("100"));
  }
  const auto af = orderForRequest(parseRequest("AAPL 1 AF"), stock(), penny, quote);
  EXPECT_EQ(af.algoParams, (std::vector<broker::TagValue>{{"adaptivePriority", "Urgent"}}));

  // A sale sends its magnitude; a quarter tick takes the tick's own places.
  const auto sale =
      orderForRequest(parseRequest("/ES -2 LMT @ 5000.13"), option(), D("0.25"), quote);
  EXPECT_EQ(sale.action, "SELL");
  EXPECT_EQ(sale.totalQuantity, D("2"));
  EXPECT_EQ(sale.lmtPrice.plain(), "5000.25");
  EXPECT_EQ(orderForRequest(parseRequest("/ES -2 LMT @ 5000.01"), option(), D("0.25"), quote)
                .lmtPrice.plain(),
            "5000.25");  // nor a sale's lowered
}

TEST(OrderEntry, NeverPricesFromAMissingQuote) {
  const Decimal penny = D("0.01");
  for (const BidAsk quote : {BidAsk{kNaN, 1.0}, BidAsk{1.0, kNaN}, BidAsk{0, 0},
                             BidAsk{1.0, INFINITY}, BidAsk{-1.0, -0.5}}) {
    EXPECT_THROW(orderForRequest(parseRequest("AAPL 100"), stock(), penny, quote), OrderEntryError);
  }
  for (const BidAsk quote : {BidAsk{kNaN, -1.5}, BidAsk{-1.6, -kInf}}) {
    EXPECT_THROW(orderForRequest(parseRequest("X 1"), creditSpread(), penny, quote),
                 OrderEntryError);
  }
  // A limit needs a known tick; a market order does not.
  EXPECT_THROW(orderForRequest(parseRequest("AAPL 1 @ 1"), stock(), Decimal(), {1, 2}),
               OrderEntryError);
  EXPECT_NO_THROW(orderForRequest(parseRequest("AAPL 1 MKT"), stock(), Decimal(), {}));
  // Options and futures trade in wholes; shares need not.
  EXPECT_THROW(orderForRequest(parseRequest("X 1.5 MKT"), option(), penny, {}), OrderEntryError);
  EXPECT_EQ(orderForRequest(parseRequest("X 1.5 MKT"), stock(), penny, {}).totalQuantity, D("1.5"));
}

TEST(OrderEntry, PricesACombinationBelowZeroAndASingleContractAboveIt) {
  const Decimal penny = D("0.01"), nickel = D("0.05");
  struct Case {
    broker::Contract contract;
    std::string_view line;
    BidAsk quote;
    Decimal tick;
    std::string_view limit;  // empty: refused
  };
  const Case cases[] = {
      // A credit spread at its middle, at a typed credit, and a typed credit between ticks,
      // which a buy takes toward the larger credit and a sale toward the smaller.
      {creditSpread(), "X 1", {-1.61, -1.57}, penny, "-1.59"},
      {creditSpread(), "X 1 AF", {-1.61, -1.57}, penny, "-1.59"},
      {creditSpread(), "X 1 @ -1.55", {kNaN, kNaN}, penny, "-1.55"},
      {creditSpread(), "X 1 @ -1.557", {}, penny, "-1.56"},
      {creditSpread(), "X -1 @ -1.557", {}, penny, "-1.55"},
      {creditSpread(), "X 1 @ -1.57", {}, nickel, "-1.60"},
      {creditSpread(), "X 1 @ 0", {}, penny, "0"},
      {creditSpread(), "X 1 @ 0.004", {}, penny, "0.00"},
      {creditSpread(), "X 1", {-0.02, 0.02}, penny, "0.00"},
      {creditSpread(), "X 1 MID @ -1.6", {}, penny, "-1.6"},
      {creditSpread(), "X 1 MID @ 0", {}, penny, ""},  // the gateway would read no cap
      {creditSpread(), "X 1 @ -99999999999999999999999999999999", {}, penny, ""},
      // Nobody bids for a far call: its middle is half the ask, and at least a tick.
      {option(), "X 1", {0, 0.02}, penny, "0.01"},
      {option(), "X 1 AF", {0, 0.01}, penny, "0.01"},
      {option(), "X 1", {0, 0.05}, nickel, "0.05"},
      {option(), "X 1 @ -1.55", {}, penny, ""},
      {option(), "X 1 @ 0", {0, 0.02}, penny, ""},
      {option(), "X 1 @ 0.001", {}, penny, ""},  // no tick above zero at or below it
      {stock(), "X 1 MID @ -1", {}, penny, ""},
  };
  for (const auto& [contract, line, quote, tick, limit] : cases) {
    SCOPED_TRACE(line);
    SCOPED_TRACE(contract.secType);
    const OrderRequest request = parseRequest(line);
    if (limit.empty()) {
      EXPECT_THROW(orderForRequest(request, contract, tick, quote), OrderEntryError);
      continue;
    }
    const broker::Order order = orderForRequest(request, contract, tick, quote);
    EXPECT_EQ(order.lmtPrice.plain(), limit);
    EXPECT_TRUE(DecimalContext{}.remainderNear(order.lmtPrice, tick).isZero());
  }
  try {
    orderForRequest(parseRequest("AAPL 10 @ -1.55"), stock(), penny, {});
    ADD_FAILURE() << "a stock took a negative price";
  } catch (const OrderEntryError& refused) {
    EXPECT_STREQ(refused.what(),
                 "[AAPL] -1.55 is no price for AAPL: only a spread can be priced at zero or "
                 "below, for a credit");
  }
  EXPECT_TRUE(twoSided({0, 0.02}));
  EXPECT_FALSE(twoSided({0, 0}));
  EXPECT_FALSE(twoSided({-1.61, -1.57}));
  EXPECT_TRUE(twoSided(creditSpread(), {-1.61, -1.57}));
  EXPECT_FALSE(twoSided(creditSpread(), {kNaN, -1.57}));
}

TEST(Fills, EachExecutionIsOneLineWithWhatRemains) {
  broker::Trade trade;
  trade.order.orderId = 25;
  trade.order.totalQuantity = D("10");
  const auto execution = [&](std::string side, std::string_view shares, double price,
                             std::string_view cumulative) {
    broker::Fill fill;
    fill.execution.orderId = 25;
    fill.execution.side = std::move(side);
    fill.execution.shares = D(shares);
    fill.execution.price = price;
    fill.execution.cumQty = D(cumulative);
    trade.fills.push_back(fill);
    return fill;
  };
  EXPECT_EQ(fillLine("AAPL", trade, execution("BOT", "4", 230, "4")),
            "[AAPL] Order 25 bought 4 at 230.00: 6 of 10 left");
  EXPECT_EQ(fillLine("AAPL", trade, execution("BOT", "6", 230.01, "10")),
            "[AAPL] Order 25 bought 6 at 230.01: filled");
  // Without the gateway's running count, the executions seen so far give it.
  trade.fills.clear();
  EXPECT_EQ(fillLine("AAPL 250117 -1 230C +1 235C", trade, execution("SLD", "3", -2.49, "0")),
            "[AAPL 250117 -1 230C +1 235C] Order 25 sold 3 at -2.49: 7 of 10 left");
  EXPECT_EQ(fillLine("X", trade, execution("SLD", "7", 1234.5, "0")),
            "[X] Order 25 sold 7 at 1,234.50: filled");
}

TEST(SafeModify, ChangesACopyOnTheTickOrRefuses) {
  broker::Order order;
  order.orderId = 7;
  order.action = "BUY";
  order.lmtPrice = D("150.00");
  order.totalQuantity = D("100");
  const Decimal nickel = D("0.05");

  // A buy's stop goes up to its tick, so that it is not set off sooner than typed.
  const auto changed = modifiedOrder(order, {D("155.1"), D("150.02"), D("200")}, nickel);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->orderId, 7);
  EXPECT_EQ(changed->lmtPrice, D("155.1"));
  EXPECT_EQ(changed->auxPrice, D("150.05"));
  EXPECT_EQ(changed->totalQuantity, D("200"));
  EXPECT_EQ(order.lmtPrice, D("150"));  // the original stays as it was

  for (const OrderChanges& bad :
       {OrderChanges{}, OrderChanges{Decimal::nan()}, OrderChanges{D("Infinity")},
        OrderChanges{D("0")}, OrderChanges{D("-1")}, OrderChanges{{}, {}, D("0")},
        OrderChanges{{}, {}, D("-5")}, OrderChanges{{}, {}, Decimal::nan()},
        OrderChanges{D("0.01")}}) {  // rounds to zero on a nickel
    EXPECT_FALSE(modifiedOrder(order, bad, nickel));
  }
  EXPECT_FALSE(modifiedOrder(order, {D("1")}, Decimal()));  // no known tick
  // A stop in a band of its own takes that band's tick.
  const auto banded = modifiedOrder(order, {D("2.95"), D("3.07")}, nickel, D("0.10"));
  ASSERT_TRUE(banded);
  EXPECT_EQ(banded->lmtPrice, D("2.95"));
  EXPECT_EQ(banded->auxPrice, D("3.1"));

  // Between ticks a figure goes to the side of the trader's bound, as a typed one in `buy` does:
  // a buy's limit down and a sale's up, a buy's stop up and a sale's down, an offset up.
  const auto bought = modifiedOrder(order, {D("155.12"), D("150.07")}, nickel);
  ASSERT_TRUE(bought);
  EXPECT_EQ(bought->lmtPrice, D("155.10"));
  EXPECT_EQ(bought->auxPrice, D("150.10"));
  broker::Order sale = order;
  sale.action = "SELL";
  const auto sold = modifiedOrder(sale, {D("155.12"), D("150.07")}, nickel);
  ASSERT_TRUE(sold);
  EXPECT_EQ(sold->lmtPrice, D("155.15"));
  EXPECT_EQ(sold->auxPrice, D("150.05"));
  broker::Order trailing = sale;
  trailing.orderType = "TRAIL";
  EXPECT_EQ(modifiedOrder(trailing, {{}, D("1.01")}, nickel)->auxPrice, D("1.05"));
  for (const auto& [limit, bound] : {std::pair{"-0.4533", "-0.46"}, std::pair{"0.4533", "0.45"}}) {
    EXPECT_EQ(modifiedOrder(order, {D(limit)}, D("0.01"), std::nullopt, true)->lmtPrice, D(bound))
        << limit;
    EXPECT_EQ(boundOnTick(D(limit), D("0.01"), true), D(bound)) << "as buy rounds it";
  }

  // A spread's limit may be a credit, or even; its quantity and stop may not go below zero.
  const auto credit = modifiedOrder(order, {D("-1.93")}, nickel, std::nullopt, true);
  ASSERT_TRUE(credit);
  EXPECT_EQ(credit->lmtPrice, D("-1.95"));
  EXPECT_TRUE(modifiedOrder(order, {D("0")}, nickel, std::nullopt, true));
  for (const OrderChanges& bad : {OrderChanges{D("-Infinity")}, OrderChanges{Decimal::nan()},
                                  OrderChanges{{}, D("-1")}, OrderChanges{{}, {}, D("-1")}}) {
    EXPECT_FALSE(modifiedOrder(order, bad, nickel, std::nullopt, true));
  }
}

TEST(PositionLookup, ClosesNoMoreThanIsHeldAndKeepsItsSide) {
  struct Case {
    double position;
    std::optional<double> qty;
    std::optional<double> close;
  };
  const Case cases[] = {
      {100, std::nullopt, 100},
      {-2, std::nullopt, -2},
      {100, 50, 50},
      {100, 500, 100},
      {-2, 5, -2},
      {-2, 1, -1},
      {100, -0.5, 0.5},
      {100, kNaN, std::nullopt},
      {100, INFINITY, std::nullopt},
      {100, 0, std::nullopt},
      {0, 5, std::nullopt},
      {kNaN, std::nullopt, std::nullopt},
  };
  for (const auto& [position, qty, close] : cases) {
    SCOPED_TRACE(position);
    EXPECT_EQ(closeQuantity(position, qty), close);
  }
}

TEST(ScaleIn, StepsFromThePassiveSideAndNeverPastTheQuoteOrCap) {
  const BidAsk quote{10.00, 11.00};
  const Decimal low = D("0.25"), high = D("0.25"), penny = D("0.01");
  EXPECT_EQ(scalePrice(true, quote, 0, low, high, {}, penny), D("10.25"));
  EXPECT_EQ(scalePrice(true, quote, 1, low, high, {}, penny), D("10.50"));
  EXPECT_EQ(scalePrice(true, quote, 9, low, high, {}, penny), D("11.00"));  // the ask
  EXPECT_EQ(scalePrice(true, quote, 9, low, high, D("10.60"), penny), D("10.60"));
  EXPECT_EQ(scalePrice(false, quote, 0, low, high, {}, penny), D("10.75"));
  EXPECT_EQ(scalePrice(false, quote, 9, low, high, {}, penny), D("10.00"));  // the bid
  EXPECT_EQ(scalePrice(false, quote, 9, low, high, D("10.40"), penny), D("10.40"));
  // A cap between ticks: the price stays on its own side of it.
  const Decimal nickel = D("0.05");
  EXPECT_EQ(scalePrice(true, quote, 9, low, high, D("10.63"), nickel), D("10.60"));
  EXPECT_EQ(scalePrice(false, quote, 9, low, high, D("10.37"), nickel), D("10.40"));
  EXPECT_THROW(scalePrice(true, {0.01, 0.10}, 0, low, high, D("0.03"), nickel), OrderEntryError);
  EXPECT_THROW(scalePrice(true, {kNaN, 11}, 0, low, high, {}, penny), OrderEntryError);
}

// A credit vertical sold: -11.00, then -11.38 and -11.49 toward the bid, then a
// middle that moved back up would have given -11.37. It stays at -11.49 instead.
TEST(ScaleIn, NeverStepsBackWhateverTheMiddleDoes) {
  EXPECT_EQ(scaleStep(false, D("-11.38"), D("-11.49")), D("-11.49"));
  EXPECT_EQ(scaleStep(false, D("-11.49"), D("-11.37")), D("-11.49"));
  EXPECT_EQ(scaleStep(true, D("10.50"), D("10.25")), D("10.50"));
  EXPECT_EQ(scaleStep(true, D("10.50"), D("10.75")), D("10.75"));
  // On a market that wanders, each limit of a buy is at least the one before.
  const Decimal low = D("0.25"), high = D("0.05"), penny = D("0.01");
  Decimal last = scalePrice(true, {10.00, 11.00}, 0, low, high, {}, penny);
  const BidAsk moves[] = {{10.00, 11.00}, {9.00, 9.50}, {9.20, 9.40}, {11.00, 11.20}, {8, 8.5}};
  for (int step = 1; step <= 20; ++step) {
    const BidAsk quote = moves[step % std::size(moves)];
    const Decimal next = scaleStep(true, last, scalePrice(true, quote, step, low, high, {}, penny));
    EXPECT_GE(next, last) << step;
    last = next;
  }
}

}  // namespace
}  // namespace tessaline::host

namespace tessaline::host {
namespace {

// Some thousands of random lines with hostile numbers: whatever parses becomes an order with a
// finite positive quantity and, where it has a limit, a price on the tick, above zero unless it
// is a combination's; the rest is refused with RequestError or OrderEntryError, never anything
// else.
TEST(OrderLanguage, RandomLinesNeverMakeAnUnsafeOrder) {
  const std::vector<std::string> symbols{"AAPL", ":0", "'bto 1 A sto 1 B'", "/ES", "", "''"};
  const std::vector<std::string> numbers{
      "1",      "-1",    "0",           "-0",
      "0.5",    "100",   "-100.0",      "1e3",
      "nan",    "inf",   "-inf",        "1.",
      ".5",     "00",    "1e-400",      "99999999999999999999999999999999999",
      "0.0001", "155.1", "-0.00000001", "1,000",
      "$5",     "+3"};
  const std::vector<std::string> words{
      "LMT",     "mkt",       "PRTMKT",       "MID", "MIDPRICE", "AF",   "@",  "preview",
      "previwe", "ticklow=1", "tickhigh=nan", "x=1", "buy",      "SELL", "@@", "="};
  const std::vector<Decimal> ticks{Decimal::fromText("0.01"), Decimal::fromText("0.05"),
                                   Decimal::fromText("0.25"), Decimal()};
  const std::vector<BidAsk> quotes{{1.00, 1.02}, {kNaN, 1.0},      {0, 0},
                                   {0, 0.05},    {232.49, 232.51}, {1e300, INFINITY}};
  const std::vector<BidAsk> spreadQuotes{
      {-1.61, -1.57}, {-0.02, 0.02}, {kNaN, -1.5}, {-1e300, -kInf}, {1.00, 1.02}};
  std::mt19937_64 random(20250115);
  const auto pick = [&](const auto& from) { return from[random() % from.size()]; };
  int sent = 0;
  for (int line = 0; line < 5000; ++line) {
    std::string text = pick(symbols) + " " + pick(numbers);
    for (std::uint64_t more = random() % 5; more > 0; --more) {
      text += " " + (random() % 3 == 0 ? pick(numbers) : pick(words));
    }
    SCOPED_TRACE(text);
    OrderRequest request;
    try {
      request = parseRequest(text);
    } catch (const RequestError&) {
      continue;
    }
    if (text.find("previwe") != std::string::npos) ADD_FAILURE() << "a mistyped preview passed";
    const Decimal tick = pick(ticks);
    const bool combination = random() % 2 == 0;
    const BidAsk quote = combination ? pick(spreadQuotes) : pick(quotes);
    broker::Order order;
    try {
      order = orderForRequest(request, combination ? creditSpread() : stock(), tick, quote);
    } catch (const OrderEntryError&) {
      continue;
    }
    ++sent;
    EXPECT_TRUE(order.totalQuantity.isFinite() && !order.totalQuantity.isNan());
    EXPECT_FALSE(order.totalQuantity.isZero() || order.totalQuantity.isNegative());
    EXPECT_EQ(order.action, request.isBuy() ? "BUY" : "SELL");
    if (order.orderType == "LMT" || !order.lmtPrice.isZero()) {
      // Only a combination goes at zero or below, a credit.
      if (!combination) EXPECT_FALSE(order.lmtPrice.isNegative() || order.lmtPrice.isZero());
      EXPECT_TRUE(order.lmtPrice.isFinite() && !order.lmtPrice.isNan());
      EXPECT_TRUE(DecimalContext{}.remainderNear(order.lmtPrice, tick).isZero());
    }
  }
  EXPECT_GT(sent, 100);  // the run reached the orders, not only the refusals
}

}  // namespace
}  // namespace tessaline::host
