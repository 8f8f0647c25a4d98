// The decisions of fast, cancel, modify and evict, case by case.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <stdexcept>

#include "base/number.h"
#include "tessaline/cmds/orders/cancel_select.h"
#include "tessaline/cmds/orders/evict_plan.h"
#include "tessaline/cmds/orders/fast_plan.h"
#include "tessaline/cmds/orders/modify_tokens.h"

namespace tessaline::cmds::orders {
namespace {

// The cutoff is the earliest expiration date an order may still use, as YYYYMMDD text. It moves to
// the next calendar day at exactly 16:15:00 Eastern, and that day need not be a trading day:
// January 17, 2025 is a Friday, so the cutoff becomes a Saturday and the choice among the listed
// dates has to bridge the gap.
TEST(FastExpiration, TodayUntilQuarterPastFourThenTheNextDay) {
  const Date day = *makeDate(2025, 1, 17);
  const auto at = [&](int h, int m, int s) {
    return ZonedTime::at(day,
                         std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s),
                         easternZone());
  };
  EXPECT_EQ(expirationCutoff(at(16, 14, 59)), "20250117");
  EXPECT_EQ(expirationCutoff(at(16, 15, 0)), "20250118");

  // The dates run upward and 20250118 is not among them. The choice starts at the first date not
  // before the cutoff, here 20250120, and counts the offset from there: 1 gives 20250124, while 5
  // stops at the last date instead of running off the end.
  const std::vector<std::string> listed{"20250117", "20250120", "20250124"};
  EXPECT_EQ(chooseExpiration(listed, "20250118", 0), "20250120");
  EXPECT_EQ(chooseExpiration(listed, "20250118", 1), "20250124");
  EXPECT_EQ(chooseExpiration(listed, "20250118", 5), "20250124");
  EXPECT_EQ(chooseExpiration(listed, "20250117", 0), "20250117");
  // With no date at or after the cutoff there is nothing to count from, so this throws instead of
  // falling back to 20250124.
  EXPECT_THROW(chooseExpiration(listed, "20250125", 0), PlanError);
  // Counting back from the end would buy a far expiration: every negative value stops.
  EXPECT_THROW(chooseExpiration(listed, "20250117", -1), PlanError);
  EXPECT_THROW(chooseExpiration(listed, "20250117", -2), PlanError);
}

TEST(FastStrikes, SelectsByRunAndStopsWhereNoPassCanTakeOne) {
  const std::vector<double> chain{90, 95, 100, 105, 110, 115, 120};
  struct Case {
    // Index of the start strike in the chain, 2 for 100 and 3 for 105. It must lie within the
    // seven strikes, even for a run of 0 that takes no further step.
    std::int64_t first;
    bool calls;
    // A run of 0 takes the start strike alone. A run of 2 skips that many places, up for calls
    // (index 2 to 4, 110) and down for puts (index 2 to 0, 90). A fraction is a distance from the
    // price: 0.1 around 100 takes the strikes up to about 110.
    double run;
    // Strikes left out between two picks, so the walk steps by gaps + 1: with 1 it goes from 100
    // to 110 and passes over 105. That is why INT64_MAX is among the cases, as adding one to it
    // would overflow, and why -1 below means no step at all.
    std::int64_t gaps;
    // In the order of the walk, start strike first, so puts come out in falling order. The
    // comparison below checks this order too.
    std::vector<double> strikes;
  };
  const Case cases[] = {
      {2, true, 0, 0, {100}},
      {2, true, 2, 0, {110}},
      {2, false, 2, 0, {90}},
      {5, true, 2, 0, {115}},  // out past the chain: the start strike
      {2, true, 0.1, 0, {100, 105, 110}},
      {2, true, 0.1, 1, {100, 110}},
      {2, false, 0.1, 0, {100, 95}},
      {3, true, 0.01, 0, {105}},   // beyond the first boundary: the next pass widens it
      {2, true, 1e300, 0, {100}},  // a skip beyond any chain: the start strike
      {2, true, 0.5, INT64_MAX, {100}},
  };
  for (const auto& [first, calls, run, gaps, strikes] : cases) {
    SCOPED_TRACE(::testing::Message() << first << " " << calls << " " << run << " " << gaps);
    EXPECT_EQ(selectStrikes(chain, first, calls, run, gaps, 100), strikes);
  }
  // The optional last argument receives the boundary the walk stopped at. In doubles 100 * 1.1
  // lies a hair above 110, which the exact digits pin down; a boundary rounded below 110 would
  // drop that strike from the call case above.
  double boundary = 0;
  selectStrikes(chain, 2, true, 0.1, 0, 100, &boundary);
  EXPECT_DOUBLE_EQ(boundary, 110.00000000000001);

  // The start index is checked whatever the run: 9 is past the chain with no run at all, and -1 is
  // refused even though a skip could lead back onto the chain for calls. An infinite run is
  // refused too, while the finite 1e300 above counts as a skip that is merely too long.
  EXPECT_THROW(selectStrikes(chain, 9, true, 0, 0, 100), PlanError);
  EXPECT_THROW(selectStrikes(chain, -1, false, 2, 0, 100), PlanError);
  EXPECT_THROW(selectStrikes(chain, 2, true, INFINITY, 0, 100), PlanError);
  // Walks that could never end: no step, a step backwards, a start off the chain, no price.
  EXPECT_THROW(selectStrikes(chain, 2, true, 0.1, -1, 100), PlanError);
  EXPECT_THROW(selectStrikes(chain, 2, true, 0.1, -3, 100), PlanError);
  EXPECT_THROW(selectStrikes(chain, 8, true, 0.1, 0, 100), PlanError);
  EXPECT_THROW(selectStrikes(chain, 2, true, 0.1, 0, 0), PlanError);
  // In doubles 1 + 1e-300 is exactly 1, so the boundary would stay at 100 however many passes ran
  // and the start strike 105 would stay out of reach. The 1% case above differs only in that its
  // boundary does grow.
  EXPECT_THROW(selectStrikes(chain, 3, true, 1e-300, 0, 100), PlanError);  // never widens
}

// The symbol is the root without padding, the date without its century, the side, and the strike
// in thousandths over eight digits: 232.5 becomes 00232500.
TEST(FastStrikes, OptionSymbols) {
  EXPECT_EQ(occSymbol("SPXW", "20250117", 'C', 5800), "SPXW250117C05800000");
  EXPECT_EQ(occSymbol("AAPL", "20250117", 'P', 232.5), "AAPL250117P00232500");
  // The thousandths have to be rounded. In doubles 32.3 * 1000 falls just below 32300, so cutting
  // off the fraction would name the strike 00032299.
  EXPECT_EQ(occSymbol("X", "20250117", 'P', 32.3), "X250117P00032300");
  EXPECT_EQ(occSymbol("X", "20250117", 'C', 123456.789), "X250117C123456789");
  // Some option roots take their price from another symbol. A root without such a rule, like AAPL,
  // comes back unchanged.
  EXPECT_EQ(priceQuoteSymbol("SPXW"), "SPX");
  EXPECT_EQ(priceQuoteSymbol("NDXW"), "MNQ");
  EXPECT_EQ(priceQuoteSymbol("AAPL"), "AAPL");
}

TEST(FastBudget, SpreadsTheAmountInPassesFavouringTheFirstStrikes) {
  struct Case {
    std::vector<double> costs;
    double amount;
    // Pairs of a strike's index in costs and its number of contracts. Strikes that got none have
    // no entry, so an empty list means nothing was bought.
    std::vector<std::pair<std::size_t, std::int64_t>> counts;
    double spend;
  };
  const Case cases[] = {
      {{300, 200, 150}, 1000, {{0, 3}}, 900},
      {{100, 100, 600}, 1000, {{0, 6}, {1, 3}}, 900},
      {{250}, 1000, {{0, 3}}, 750},  // exactly the amount does not fit
      {{100}, 1000, {{0, 9}}, 900},
      {{kNaN, 100}, 1000, {{1, 4}}, 400},   // no price never fits, and skips add up
      {{0, -5, 100}, 1000, {{2, 2}}, 200},  // nor a cost of nothing
      {{100, 100}, 0, {}, 0},
      {{100, 100}, -5, {}, 0},
      {{100, 100}, kNaN, {}, 0},
  };
  // In the second case, pass one buys 3 and 2 for 500 and misses the 600. Pass two buys 3 more,
  // then only 1, since 2 would bring the plan to exactly 1000. That gives 6 and 3 contracts for
  // 900.
  for (const auto& [costs, amount, counts, spend] : cases) {
    SCOPED_TRACE(::testing::Message() << costs.front() << " " << amount);
    const Allocation plan = allocate(costs, amount);
    std::vector<std::pair<std::size_t, std::int64_t>> got(plan.counts.begin(), plan.counts.end());
    EXPECT_EQ(got, counts);
    EXPECT_DOUBLE_EQ(plan.spend, spend);
  }
  // An infinite amount would leave the passes without an end, so it throws, whereas zero, negative
  // and NaN amounts above yield an empty plan.
  EXPECT_THROW(allocate(std::vector<double>{100}, INFINITY), PlanError);
}

// The callback runs at the start of a pass, before anything is bought in it: the first call sees
// the whole 1000 and no strikes. The last pass is reported with 100 left even though it buys
// nothing.
TEST(FastBudget, EachPassSeesWhatRemains) {
  std::vector<std::pair<double, std::size_t>> passes;
  allocate(std::vector<double>{100, 100, 600}, 1000,
           [&](double remaining, const Allocation& sofar) {
             passes.emplace_back(remaining, sofar.counts.size());
           });
  const std::vector<std::pair<double, std::size_t>> expected{{1000, 0}, {500, 2}, {100, 2}};
  EXPECT_EQ(passes, expected);
}

/// The allocation as it was first written, one pass after another with a running sum: the
/// reference that the passes worked out together must match.
struct OnePassAtATime {
  std::vector<std::pair<std::size_t, std::int64_t>> counts;
  double spend = 0;
  std::int64_t passes = 0;
  // Compared with what the callback of allocate reports, so it is recorded before the pass buys
  // anything.
  std::vector<double> remainders;  ///< at the start of each pass
};
OnePassAtATime onePassAtATime(const std::vector<double>& costs, double amount) {
  // A row holds the counts tried for the first strike, the second, and those from the third on,
  // largest first. The zeros only pad the rows to equal length and end the attempts.
  static constexpr std::array<std::array<std::int64_t, 3>, 3> kCounts{
      {{3, 2, 1}, {2, 1, 0}, {1, 0, 0}}};
  OnePassAtATime out;
  OrderedMap<std::size_t, std::int64_t> counts;
  double remaining = amount;
  std::size_t skip = 0;
  // Skips add up over the passes and are not reset, so the loop ends once there have been as many
  // misses as strikes, even if a cheap strike would still fit. A NaN amount fails the first
  // comparison and runs no pass.
  while (remaining > 0 && skip < costs.size()) {
    out.remainders.push_back(remaining);
    ++out.passes;
    for (std::size_t at = 0; at < costs.size(); ++at) {
      const double cost = costs[at];
      const bool priced = std::isfinite(cost) && cost > 0;
      bool fitted = false;
      for (const std::int64_t count : kCounts[std::min<std::size_t>(at, 2)]) {
        if (!priced || count == 0) break;
        const double total = cost * static_cast<double>(count);
        // The test is strict, so a plan stays below the amount: with 750 spent, a further 250 does
        // not fit into 1000.
        if (total + out.spend < amount) {
          counts[at] += count;
          out.spend += total;
          remaining -= total;
          fitted = true;
          break;
        }
      }
      // One miss per strike and pass, however many counts were tried. A strike without a usable
      // price lands here in each pass and so shortens the plan: with costs NaN and 100, two passes
      // use up both skips and 400 of 1000 is spent.
      if (!fitted) ++skip;
    }
  }
  out.counts.assign(counts.begin(), counts.end());
  return out;
}

TEST(FastBudget, PassesWorkedOutTogetherMatchThemOneByOne) {
  // Costs whose sums are exact in binary, as dollars, halves and the 1/64 ticks of some futures
  // options are, so that the running sum of the reference is the plan's worth.
  const std::vector<std::vector<double>> costs{{300, 200, 150},
                                               {100, 100, 600},
                                               {250},
                                               {3},
                                               {3, 3, 3, 3},
                                               {15.625, 2.5, 40},
                                               {105, 110, 120, 135, 150},
                                               {kNaN, 4, 9},
                                               {0, -5, 100},
                                               {0.5, 1e9},
                                               {2.5, 2.5, 2.5, 2.5, 2.5, 2.5},
                                               {1e6},
                                               {INFINITY, 1}};
  // The amounts stay small enough for the reference to walk pass by pass. A single cost of 3 for
  // 3e6 spends 9 a pass and already takes 333,334 passes, the last of which buys nothing.
  const double amounts[] = {0, -5, kNaN, 1, 999.5, 1000, 12345.75, 250000, 3e6};
  for (const auto& strikes : costs) {
    for (const double amount : amounts) {
      SCOPED_TRACE(::testing::Message() << ::testing::PrintToString(strikes) << " for " << amount);
      const OnePassAtATime expected = onePassAtATime(strikes, amount);
      std::vector<double> remainders;
      const Allocation plan = allocate(strikes, amount, [&](double remaining, const Allocation&) {
        remainders.push_back(remaining);
      });
      const std::vector<std::pair<std::size_t, std::int64_t>> got(plan.counts.begin(),
                                                                  plan.counts.end());
      EXPECT_EQ(got, expected.counts);
      // Exact equality is intended, as the costs were picked so that the sums carry no rounding.
      EXPECT_EQ(plan.spend, expected.spend);
      EXPECT_EQ(plan.passes, expected.passes);
      // The callback reports at most kShownPasses passes, while the reference keeps a remainder
      // for each one. Only the common beginning can be compared.
      const auto shown = std::min<std::size_t>(expected.remainders.size(), kShownPasses);
      EXPECT_EQ(remainders, std::vector<double>(expected.remainders.begin(),
                                                expected.remainders.begin() + shown));
    }
  }
}

TEST(FastBudget, AnyFiniteAmountPlansInFewStepsAndShowsTheFirstPasses) {
  std::int64_t passesShown = 0;
  std::int64_t visitsShown = 0;
  // Throwing here stops the test at once if the passes are reported without limit, instead of
  // letting it run through billions of calls.
  const auto onPass = [&](double, const Allocation&) {
    if (++passesShown > kShownPasses) throw std::runtime_error("a pass shown past the first");
  };
  const auto onVisit = [&](std::size_t, double) { ++visitsShown; };

  // 4 dollars a contract, three a pass, while the plan stays below a trillion.
  const Allocation single = allocate(std::vector<double>{4}, 1e12, onPass, onVisit);
  const std::vector<std::pair<std::size_t, std::int64_t>> counts(single.counts.begin(),
                                                                 single.counts.end());
  // Multiples of 4 strictly below 1e12 end at 999,999,999,996, which is 249,999,999,999 contracts.
  // At three a pass that makes 83,333,333,333 full passes, plus the last one that misses.
  EXPECT_EQ(counts, (std::vector<std::pair<std::size_t, std::int64_t>>{{0, 249'999'999'999}}));
  EXPECT_EQ(single.spend, 999'999'999'996.0);
  EXPECT_EQ(single.passes, 83'333'333'334);
  EXPECT_EQ(passesShown, kShownPasses);
  // With a single strike, each pass shown makes one visit, so both counters end equal.
  EXPECT_EQ(visitsShown, kShownPasses);

  // Whatever the mix, the plan ends below the amount, with less left than the dearest strike
  // costs: the allocation only ends once some strike has missed.
  const std::vector<double> mixed{505, 7.000000000000001, 1105, 0.05};
  for (const double amount : {1e9, 1e12, 1e14}) {
    SCOPED_TRACE(amount);
    // onPass counts across calls and throws past the limit, so the counter has to start afresh for
    // each amount.
    passesShown = 0;
    const Allocation plan = allocate(mixed, amount, onPass);
    EXPECT_LT(plan.spend, amount);
    EXPECT_LT(amount - plan.spend, 1105);
    // This shows that the plan went beyond the passes reported one by one, so the bounds above
    // also cover those worked out together.
    EXPECT_GT(plan.passes, kShownPasses);
  }
  // More of one strike than a count can hold exactly is no plan.
  EXPECT_THROW(allocate(std::vector<double>{4}, 1e300), PlanError);
  // The amount is small here but the cost is tiny, so the count overflows all the same: about
  // 1e300 contracts would fit below 1.
  EXPECT_THROW(allocate(std::vector<double>{1e-300}, 1), PlanError);
}

// The root has to be read whole: SPX and SPXW differ by one letter but get different algo words.
// The midpoint key moves from SPX to SPXW only if the lookup knows that key; otherwise the symbol
// stays as it was.
TEST(FastOrders, TextsAndMidpointKeys) {
  EXPECT_EQ(fastOrderText("SPXW250117C05800000", 3), "SPXW250117C05800000 3 PRTMKT");
  EXPECT_EQ(fastOrderText("SPX250117C05800000", 3), "SPX250117C05800000 3 AF");
  EXPECT_EQ(fastOrderText("AAPL250117P00232500", 2), "AAPL250117P00232500 2 AF");
  const auto has = [](std::string_view key) { return key == "SPXW250117C05800000"; };
  const auto none = [](std::string_view) { return false; };
  EXPECT_EQ(midpointKey("SPX250117C05800000", has), "SPXW250117C05800000");
  EXPECT_EQ(midpointKey("SPX250117C05800000", none), "SPX250117C05800000");
  EXPECT_EQ(midpointKey("SPXW250117C05800000", has), "SPXW250117C05800000");
  EXPECT_EQ(midpointKey("SPXL250117C00100000", has), "SPXL250117C00100000");
}

// The client id goes into both the order and its status, so the two agree whichever one is read. A
// parent of 0 stands for an order without one.
broker::TradePtr trade(broker::OrderId id, std::string local, int client,
                       broker::OrderId parent = 0, std::string status = "Submitted") {
  auto made = std::make_shared<broker::Trade>();
  made->order.orderId = id;
  made->order.clientId = client;
  made->order.parentId = parent;
  made->contract.localSymbol = std::move(local);
  made->orderStatus.clientId = client;
  made->orderStatus.status = status;
  made->log.push_back({{}, status, "", 0});
  return made;
}

std::vector<broker::OrderId> ids(const std::vector<broker::Order>& orders) {
  std::vector<broker::OrderId> got;
  for (const auto& order : orders) got.push_back(order.orderId);
  return got;
}

// An order is taken by its id, by a pattern on its local symbol, or through a row reference that
// yields a symbol. A pattern passes over children whose parent is still in the list, since they
// wait for it; naming a child by id does select it.
TEST(CancelWords, SelectOnlyThisClientsOrders) {
  const std::vector<broker::TradePtr> trades{
      trade(12, "AAPL", 1),
      trade(13, "AAPL", 1, 12, "PreSubmitted"),
      trade(14, "AAPL", 1, 12, "Submitted"),  // waits for 12 all the same
      trade(15, "AAPL", 1, 11, "Submitted"),  // 11 has filled and left the list: 15 works
      trade(12, "AAPL", 2),                   // another client's order with the same id
      trade(20, "SPXW  250117C05000000", 1),
      trade(21, "", 1),  // a spread has no local symbol
      trade(30, "MSFT", 2),
      trade(16, "AAPL", 1, 0, "Inactive"),  // never reached the gateway
  };
  // Stands in for the table of rows. The symbol comes without padding, yet has to find order 20,
  // whose local symbol carries two spaces.
  const auto rows = [](std::string_view row) -> std::optional<std::string> {
    if (row == ":2") return "SPXW250117C05000000";
    return std::nullopt;
  };
  const auto select = [&](std::vector<std::string> words) {
    return ids(selectToCancel(trades, classifyCancelWords(words), 1, rows));
  };
  using Ids = std::vector<broker::OrderId>;
  // The three words spell one id and collapse into one. Orders are not merged across different
  // words, though: in the next case 12 is found by its id and again by the pattern.
  EXPECT_EQ(select({"12", "12", "012"}), Ids{12});
  EXPECT_EQ(select({"12", "AAPL*"}), (Ids{12, 12, 15}));
  EXPECT_EQ(select({"13", "14"}), (Ids{13, 14}));  // a child by its id
  EXPECT_EQ(select({"aapl*"}), Ids{});
  EXPECT_EQ(select({"SPXW25*"}), Ids{20});
  EXPECT_EQ(select({":2"}), Ids{20});
  EXPECT_EQ(select({":9"}), Ids{});  // a row that is not there selects nothing
  EXPECT_EQ(select({""}), Ids{});    // nor does an empty word, spreads included
  EXPECT_EQ(select({"30"}), Ids{});
  EXPECT_EQ(select({"MSFT"}), Ids{});
  EXPECT_EQ(select({"-5"}), Ids{});
  // On its own, safe takes this client's working orders that have no parent id, so 15 stays out
  // although its parent is gone. Next to another word it narrows that word's matches: AAPL alone
  // would bring 15 as well.
  EXPECT_EQ(select({"safe"}), (Ids{12, 20, 21}));
  EXPECT_EQ(select({"safe", "AAPL"}), Ids{12});
  EXPECT_EQ(select({"16"}), Ids{});  // nothing to cancel, so no request to count

  // Words made of digits turn into numbers, which drops leading zeros, and repeats vanish while
  // the order of first appearance stays. Ids print bare and patterns in quotes.
  const auto words = classifyCancelWords({"12", "AAPL*", "12", "007"});
  EXPECT_EQ(wordSetText(words), "{12, 'AAPL*', 7}");
  EXPECT_EQ(wordSetText({}), "set()");
  // More digits than an id can hold stop the command rather than wrap around to some other order's
  // id.
  EXPECT_THROW(classifyCancelWords({"99999999999999999999999"}), std::invalid_argument);
  // Digits of any script spell an id; digits that spell no number stop the binding.
  EXPECT_EQ(wordSetText(classifyCancelWords({"\u0661\u0662", "1\u00b2x"})), "{12, '1\u00b2x'}");
  EXPECT_THROW(classifyCancelWords({"\u00b2"}), std::invalid_argument);
}

// The first word is the order id. After it, a lone @ announces a price, a lone - announces a stop,
// and a bare number is the quantity. Later values replace earlier ones, so 200 300 leaves 300, and
// -150 in one word is a negative quantity.
TEST(ModifyTokens, TheGrammarOfTheLine) {
  struct Case {
    std::vector<std::string> words;
    broker::OrderId id;
    double price, stop, quantity;
  };
  const Case cases[] = {
      {{}, 0, 0, 0, 0},
      {{"123"}, 123, 0, 0, 0},
      {{"123", "@", "155.00", "-", "150.00", "200"}, 123, 155, 150, 200},
      {{"123", "@"}, 123, 0, 0, 0},
      {{"123", "200", "300"}, 123, 0, 0, 300},
      {{"123", "@", "1", "@", "2"}, 123, 2, 0, 0},
      {{"123", "-150"}, 123, 0, 0, -150},
      {{"0", "5"}, 0, 0, 0, 5},
  };
  for (const auto& [words, id, price, stop, quantity] : cases) {
    const ModifyTokens got = parseModifyTokens(words);
    EXPECT_EQ(got.orderId, id);
    EXPECT_EQ(got.price, price);
    EXPECT_EQ(got.stop, stop);
    EXPECT_EQ(got.quantity, quantity);
  }
  // The words stay as typed: no double tells 2^63 from its neighbours.
  const ModifyTokens typed = parseModifyTokens({"1", "@", "155.10", "9223372036854775808"});
  EXPECT_EQ(typed.priceText, "155.10");
  EXPECT_EQ(typed.quantityText, "9223372036854775808");
  EXPECT_EQ(typed.stopText, "");
  // The id must be a whole number and come first. A marker must be followed by a number or end the
  // line, and it cannot be glued to its value, so @155 is refused.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"@"},
                                              {"12.5"},
                                              {"abc"},
                                              {"123", "-", "@", "1"},
                                              {"123", "@155"},
                                              {"0", "x"}}) {
    EXPECT_THROW(parseModifyTokens(bad), std::invalid_argument);
  }
}

// The default word follows the contract type. If words are given, the first one wins and the rest
// are ignored.
TEST(EvictOrders, WordsTextsAndTheDeltaFilter) {
  const auto stock = broker::Contract::stock("AAPL");
  const auto call = broker::Contract::option("AAPL", "20250117", 230, "C");
  const auto future = broker::Contract::future("MES", "202503", "CME");
  EXPECT_EQ(evictAlgoWord(stock, {}), "MIDPRICE");
  EXPECT_EQ(evictAlgoWord(call, {}), "AF");
  EXPECT_EQ(evictAlgoWord(future, {}), "PRTMKT");
  EXPECT_EQ(evictAlgoWord(stock, {"LMT", "X"}), "LMT");

  // The quantity is the position with its sign turned, so the order closes it: long 100 sells,
  // short 2 buys. It is written as a plain decimal even at 1e-7, without an exponent.
  EXPECT_EQ(evictOrderText("AAPL", 100, "MIDPRICE"), "AAPL -100.0 MIDPRICE");
  EXPECT_EQ(evictOrderText("KEY", -2, "AF"), "KEY 2.0 AF");
  EXPECT_EQ(evictOrderText("AAPL", 0.5, "MIDPRICE"), "AAPL -0.5 MIDPRICE");
  EXPECT_EQ(evictOrderText("AAPL", 1e-7, "MIDPRICE"), "AAPL -0.0000001 MIDPRICE");

  // The filter compares the size of the delta without its sign and includes the limit itself. An
  // unknown delta fails it, unless the limit is 0, which turns the filter off.
  EXPECT_TRUE(passesDelta(call, 0.8, 0.80));
  EXPECT_TRUE(passesDelta(call, 0.8, -0.85));
  EXPECT_FALSE(passesDelta(call, 0.8, 0.79));
  EXPECT_FALSE(passesDelta(call, 0.8, -0.5));
  EXPECT_FALSE(passesDelta(call, 0.8, kNaN));
  EXPECT_TRUE(passesDelta(call, 0, kNaN));
  EXPECT_TRUE(passesDelta(stock, 0.8, kNaN));  // not an option: the filter does not apply
  EXPECT_FALSE(deltaApplies(future, 0.8));
}

}  // namespace
}  // namespace tessaline::cmds::orders
