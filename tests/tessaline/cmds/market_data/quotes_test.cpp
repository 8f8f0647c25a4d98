// add, remove, quote and optput on the simulated gateway.
#include <gtest/gtest.h>

#include "console_fixture.h"

namespace tessaline::cmds::testing {
namespace {

class QuoteCommands : public ConsoleTest {};

TEST_F(QuoteCommands, AddReportsNamesAndTheSymbolsNotFound) {
  EXPECT_EQ(run("add aapl xyz XYZ"),
            Value(Record{{"added", List{"AAPL"}}, {"failed", List{"XYZ"}}}));
  EXPECT_EQ(freezes(), 1u);
  EXPECT_EQ(keys(), Words{"AAPL"});

  // An option is listed under its own name and is no failure, whatever its name begins with.
  const Value option = run("add AAPL250117C00230000");
  EXPECT_EQ(option["failed"], Value(List{}));
  ASSERT_EQ(option["added"].items().size(), 1u);
  EXPECT_EQ(keys(), (Words{"AAPL", "AAPL250117C00230000"}));

  // Nothing typed: nothing to add and no snapshot; every entry failing still takes one.
  EXPECT_EQ(run("add"), Value(Record{{"added", List{}}, {"failed", List{}}}));
  EXPECT_EQ(freezes(), 0u);
  EXPECT_EQ(run("add NOPE"), Value(Record{{"added", List{}}, {"failed", List{"NOPE"}}}));
  EXPECT_EQ(freezes(), 1u);
}

TEST_F(QuoteCommands, RemoveTakesRowsAsTheTraderSawThem) {
  run("add AAPL MSFT QQQ SPY");
  // Row 1 is MSFT when the line is typed, though AAPL goes first; a repeat does nothing.
  EXPECT_EQ(
      run("rm AAPL :1 :1"),
      Value(Record{{"result", Record{{"removed", List{"AAPL", "MSFT"}}, {"failed", List{}}}}}));
  EXPECT_EQ(freezes(), 1u);
  EXPECT_EQ(keys(), (Words{"QQQ", "SPY"}));
  EXPECT_TRUE(log.has("[MSFT] Removed: MSFT"));

  EXPECT_EQ(run("remove q*")["result"]["removed"], Value(List{"QQQ"}));
  EXPECT_TRUE(log.has("[QQQ] Removed (glob)"));
  EXPECT_EQ(run("remove spy")["result"]["removed"], Value(List{"SPY"}));
  EXPECT_TRUE(keys().empty());

  // A row that is no number stops the line before anything is removed.
  run("add AAPL");
  EXPECT_THROW(run("rm AAPL :x"), std::invalid_argument);
  EXPECT_EQ(keys(), Words{"AAPL"});
  EXPECT_EQ(freezes(), 0u);

  // Nothing to remove still saves the snapshot.
  EXPECT_EQ(run("rm :9")["result"]["removed"], Value(List{}));
  EXPECT_EQ(freezes(), 1u);
}

TEST_F(QuoteCommands, RemovingAQuoteEndsItsMarketDataAndTellsTheToolbar) {
  run("add AAPL");
  const broker::Contract contract = state().quoteState.at("AAPL")->contract;
  int changes = 0;
  const auto watching = state().quotesChangedEvent.connect([&] { ++changes; });
  run("rm AAPL");
  EXPECT_EQ(state().ib.ticker(contract), nullptr);
  EXPECT_EQ(changes, 1);
}

TEST_F(QuoteCommands, QuoteLeavesTheLiveTableAndItsMarketDataAlone) {
  run("add AAPL");
  const broker::Contract aapl = state().quoteState.at("AAPL")->contract;
  const Value quoted = run("quote AAPL MSFT");
  EXPECT_EQ(quoted["count"], Value(2));
  EXPECT_EQ(quoted["symbols"], Value(List{"AAPL", "MSFT"}));
  EXPECT_EQ(quoted["quotes"][0].fields().keys().size(), 21u);
  EXPECT_EQ(quoted["quotes"][1]["symbol"], Value("MSFT"));
  EXPECT_EQ(quoted["quotes"][0]["bid"], Value(232.49));

  EXPECT_EQ(keys(), Words{"AAPL"});
  EXPECT_NE(state().ib.ticker(aapl), nullptr);  // the live row keeps its quote
  EXPECT_EQ(state().ib.tickers().size(), 1u);   // MSFT's was let go
}

TEST_F(QuoteCommands, QuoteRefusesWithoutSymbolsOrWhenOneIsUnknown) {
  EXPECT_EQ(run("quote"), Value(errorRecord("No symbols requested")));
  EXPECT_TRUE(log.has("ERROR No symbols requested?"));
  EXPECT_EQ(run("quote AAPL NOPE"), Value(errorRecord("Contract lookup failed")));
  EXPECT_TRUE(log.has("ERROR Not all contracts reported successful lookup!"));
  EXPECT_TRUE(state().ib.tickers().empty());
}

TEST_F(QuoteCommands, OptputQuotesTheContractsOfOpenOrders) {
  EXPECT_EQ(run("optput 424242"), Value());
  EXPECT_TRUE(log.has("ERROR No order found for id 424242"));
  EXPECT_EQ(freezes(), 0u);
  EXPECT_TRUE(keys().empty());

  run("optput");
  EXPECT_EQ(keys(), Words{"AAPL"});
  EXPECT_EQ(freezes(), 1u);
  EXPECT_EQ(run("optput 12x"), Value());  // refused by its arguments: nothing runs
  EXPECT_EQ(freezes(), 0u);
}

}  // namespace
}  // namespace tessaline::cmds::testing
