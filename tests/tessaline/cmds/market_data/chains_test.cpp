// chain, prequalify, straddle, align, range and depth on the simulated gateway.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"
#include "console_fixture.h"
#include "tessaline/host/contracts.h"

namespace tessaline::cmds::testing {
namespace {

// Types whole command lines into the console and checks three things: the value returned, the log,
// and `calls`, the commands that one command ran in turn. Since run() clears `calls` and drops the
// typed line, calls.front() is the first command started from inside. Quotes, cache and log carry
// over from line to line within a test, so the order of the lines matters: a second straddle finds
// its underlying already live, and a second chain finds the cache filled.
class ChainCommands : public ConsoleTest {
 protected:
  std::size_t fetches() const {
    return std::ranges::count_if(
        log.lines(), [](const std::string& line) { return line.starts_with("INFO Strikes: "); });
  }
};

TEST_F(ChainCommands, ChainFetchesOnceAndThenAnswersFromTheCache) {
  const Value first = run("chain aapl");
  ASSERT_TRUE(first.is<Record>());
  EXPECT_EQ(first.fields().keys(), Words{"AAPL"});
  const host::ExpiryStrikes chain = host::expiryStrikesFromValue(first["AAPL"]);
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.begin()->first, "20250117");
  EXPECT_EQ(fetches(), 1u);

  // 01-17 is two days ahead of the test's date, so it means this year. The cache holds the whole
  // chain and the answer is cut from it, which is why neither this line nor the unknown expiration
  // below fetches again.
  EXPECT_EQ(run("chain AAPL 01-17 preview")["AAPL"].fields().keys(), Words{"20250117"});
  EXPECT_TRUE(log.has("[AAPL] Already cached: "));
  EXPECT_EQ(run("chain AAPL 20990101")["AAPL"], Value(Record{}));
  EXPECT_EQ(fetches(), 1u);
  run("chain AAPL refresh");
  EXPECT_EQ(fetches(), 2u);
}

TEST_F(ChainCommands, ChainNamesSpxwAsSpxAndRowsByTheirQuote) {
  EXPECT_EQ(run("chain SPXW").fields().keys(), Words{"SPX"});
  run("add MSFT AAPL");
  // Rows count from 0 in the order added, so :1 is AAPL, the second symbol typed.
  EXPECT_EQ(run("chain :1").fields().keys(), Words{"AAPL"});
  EXPECT_EQ(run("chain"),
            Value(errorRecord("Usage: chain <SYMBOL> [EXPIRATION] (e.g., chain NVDA 04-17)")));
  // An unknown underlying has no chain: an empty answer, and nothing kept.
  EXPECT_EQ(run("chain NOPE")["NOPE"], Value(Record{}));
  EXPECT_FALSE(state().cache.contains({"chains", "NOPE"}));
}

TEST_F(ChainCommands, PrequalifyQualifiesEachExpirationInTheWindowInOneCall) {
  run("prequalify aapl 9");
  // Today is 2025-01-15: the weeklies of the 17th and the 24th lie within nine days.
  EXPECT_TRUE(log.has("[AAPL :: 20250117] Qualifying 42 contracts (overwrite: False)..."));
  EXPECT_TRUE(log.has("[AAPL :: 20250124] Qualifying 42 contracts (overwrite: False)..."));
  EXPECT_FALSE(log.has("[AAPL :: 20250131]"));
  // Two expirations of 42 contracts each make at least 84 cached ids.
  EXPECT_TRUE(state().conIdCache().size() >= 84);

  log.clear();
  // The window ends a day before it starts, so no expiration falls inside and nothing is
  // qualified; the command logs the window and does not fail.
  run("prequalify AAPL -1");
  EXPECT_TRUE(log.has("[AAPL] Qualifying contracts for dates between 2025-01-15 and 2025-01-14"));
  EXPECT_FALSE(log.has("Qualifying 42"));
}

TEST_F(ChainCommands, PrequalifyNamesARowsOptionsAfterItsQuoteAndStopsOnChainsRefusal) {
  run("add AAPL");
  run("prequalify :0 2 yes");
  EXPECT_TRUE(log.has("[:0 :: 20250117] Qualifying 42 contracts (overwrite: False)..."));
  EXPECT_TRUE(log.has("localSymbol='AAPL  250117P00185000'"));  // verbose: the qualified list
  // The option names must be built from the quote's symbol; built from the typed row they would
  // begin with ":0".
  EXPECT_FALSE(log.has(":0250117"));

  log.clear();
  // The word goes on to chain, which reads a lone PREVIEW as a control word and answers with its
  // usage error. prequalify logs that error and gives null.
  EXPECT_EQ(run("prequalify preview"), Value());
  EXPECT_TRUE(log.has("ERROR [PREVIEW] No option chain: Usage: chain"));
  EXPECT_FALSE(log.has("Qualifying"));
}

TEST_F(ChainCommands, StraddleQuotesTheLegsAroundTheMoneyAsOneSpread) {
  const Value added = run("straddle aapl");
  // AAPL trades at 232.50, between the strikes 230 and 235: the lower is taken.
  EXPECT_EQ(calls.front(), "add AAPL");
  // add runs wlfreeze once it is done, so the add of the spread stands second from the end.
  EXPECT_EQ(calls[calls.size() - 2], "add \"BUY 1 AAPL250117C00230000 BUY 1 AAPL250117P00230000\"");
  EXPECT_EQ(added["added"].items().size(), 1u);
  EXPECT_TRUE(log.has("[AAPL :: AAPL] USING SPREAD: [put 230.00] <-($0.00 wide)-> [atm 230.00]"));
  EXPECT_EQ(state().quoteState.size(), 2u);

  // The two distances count from the 230 strike at the money: 230 + 5 is bought and 230 + 10 is
  // sold.
  run("straddle AAPL v c 5 10");
  EXPECT_EQ(calls.front(), "chain AAPL");  // the underlying is live now
  EXPECT_EQ(calls[calls.size() - 2],
            "add \"BUY 1 AAPL250117C00235000 SELL 1 AAPL250117C00240000\"");
}

TEST_F(ChainCommands, StraddleOnAFutureAddsTheFutureAndNamesItsOptionsByRoot) {
  run("straddle /ES 25");
  EXPECT_EQ(calls.front(), "add /ES");
  EXPECT_TRUE(std::ranges::count(calls, std::string("chain /ES")) == 1);
  EXPECT_TRUE(calls[calls.size() - 2].starts_with("add \"BUY 1 /ES"));
}

TEST_F(ChainCommands, StraddleGivesNothingWhenItCannotBuildLegs) {
  EXPECT_EQ(run("straddle AAPL v c"), Value());
  EXPECT_TRUE(log.has("ERROR No legs generated? What went wrong?"));
  // This failure is thrown, unlike the null above, and a command that runs straddle, such as
  // align, is stopped by it.
  EXPECT_THROW(run("straddle AAPL v 5"), std::invalid_argument);
  EXPECT_THROW(run("straddle NOPE"), std::runtime_error);
  EXPECT_EQ(run("straddle 123"), Value());  // refused by its arguments
}

TEST_F(ChainCommands, AlignRunsFourStraddlesThenSavesTheSnapshot) {
  run("align AAPL 5");
  Words straddles;
  // `calls` also holds the chain and add lines that each straddle ran, so the straddles are picked
  // out before their order is compared.
  for (const std::string& call : calls) {
    if (call.starts_with("straddle ")) straddles.push_back(call);
  }
  // A typed distance is a double, and so is its sum with a default.
  EXPECT_EQ(straddles, (Words{"straddle AAPL 0", "straddle AAPL 5.0",
                              "straddle AAPL v p -5.0 -25.0", "straddle AAPL v c 5.0 25.0"}));
  EXPECT_EQ(calls.back(), "wlfreeze");
  EXPECT_TRUE(log.has("[AAPL] Using ATM width: 5.0 and strike width: 20.0"));
  // The underlying and the four spreads.
  EXPECT_EQ(state().quoteState.size(), 5u);

  // The outer leg lies at the sum of both distances, 2.5 + 10.0 = 12.5, and the last word is
  // joined to the symbol with a dash.
  run("align AAPL 2.5 10.0 X");
  EXPECT_TRUE(std::ranges::count(calls, std::string("straddle AAPL-X v c 2.5 12.5")) == 1);

  // A negative distance is no refusal of align's: it goes on to straddle, minus signs and all,
  // and straddle's refusal ends align before the snapshot.
  EXPECT_THROW(run("align AAPL -5"), std::invalid_argument);
  // The distance -5.0 gets a minus sign put before its text, giving --5.0, which is no number. The
  // outer leg is summed first, -5 + 20 = 15, and so reads -15.0.
  EXPECT_TRUE(std::ranges::count(calls, std::string("straddle AAPL v p --5.0 -15.0")) == 1);
  EXPECT_NE(calls.back(), "wlfreeze");
}

TEST_F(ChainCommands, RangeWritesTheSymbolsNearThePrice) {
  support::TempDir folder;
  const Path before = std::filesystem::current_path();
  // range writes into the current folder, so the test moves into a temporary one, and moves back
  // before that folder is removed at the end of the test.
  std::filesystem::current_path(folder.path());
  EXPECT_EQ(run("range aapl 6"), Value());
  EXPECT_EQ(run("range AAPL 6 /x"), Value());
  // A distance of -1 puts the lower bound above the upper one: no strike fits, and the file holds
  // a single newline.
  EXPECT_EQ(run("range AAPL -1 neg"), Value());
  EXPECT_EQ(run("range AAPL inf all"), Value());
  std::filesystem::current_path(before);

  EXPECT_EQ(readFile(folder / "strikes-NEG.txt"), "\n");
  EXPECT_GT(readFile(folder / "strikes-ALL.txt").size(),
            readFile(folder / "strikes-AAPL.txt").size());

  // 232.50 give or take 6 spans 226.50 to 238.50, which holds the strikes 230 and 235; each is
  // written as put, then call.
  EXPECT_EQ(readFile(folder / "strikes-AAPL.txt"),
            "AAPL250117P00230000\nAAPL250117C00230000\nAAPL250117P00235000\n"
            "AAPL250117C00235000\n");
  // The third word replaces the symbol in the option names as well as in the file name, where its
  // slash becomes an underscore.
  EXPECT_TRUE(readFile(folder / "strikes-_X.txt").starts_with("/X250117P00230000\n"));
  EXPECT_TRUE(log.has("[AAPL :: 6.0] Saved strikes to: strikes-AAPL.txt"));
}

TEST_F(ChainCommands, DepthShowsTheLaddersAndEndsItsSubscription) {
  const Value depth = run("depth AAPL 2");
  ASSERT_TRUE(depth.is<Record>()) << depth;
  EXPECT_EQ(depth["count"], Value(2));
  EXPECT_EQ(depth["depth"][1]["iteration"], Value(2));
  // The last row of a side is its sum, which has a size but no price.
  EXPECT_EQ(depth["depth"][0]["bids"].items().back()["price"], Value());
  EXPECT_EQ(run("depth NOPE")["error"], Value("No contract found for: NOPE"));
  // Counts of 0 and 300 are refused and give null, whereas an unknown symbol gives an error
  // record.
  EXPECT_EQ(run("depth AAPL 0"), Value());
  EXPECT_EQ(run("depth AAPL 300"), Value());
}

}  // namespace
}  // namespace tessaline::cmds::testing
