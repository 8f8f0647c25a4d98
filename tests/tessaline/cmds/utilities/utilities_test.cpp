// The utility commands on the real console and the simulated gateway, where a transcript cannot
// reach: files across restarts, prices set by hand, and a connection that drops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/async.h"
#include "base/files.h"
#include "base/json.h"
#include "support/http_stub.h"
#include "support/sandbox.h"
#include "tessaline/cmds/market_data/console_fixture.h"
#include "tessaline/cmds/utilities/alias_store.h"
#include "tessaline/host/level_breacher.h"

namespace tessaline::cmds::utilities {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The console's own files go to the fixture's directory; the alias file to this home.
class UtilitiesTest : public testing::ConsoleTest {
 protected:
  // Waiting for the gateway lets minutes of test time pass, and each tick of the market costs
  // the quiet loop a moment of real time: an hourly tick keeps those minutes quick.
  UtilitiesTest()
      : ConsoleTest([](broker::sim::Scenario& scenario) {
          scenario.tickInterval = std::chrono::hours(1);
        }) {
    // Answers once the console has its gateway again, letting time pass meanwhile.
    host::CommandRunner inner = state().runner;
    // The earlier runner is captured by value before it is replaced. Calling state().runner from
    // in here would reach this wrapper again and never end.
    state().runner = [this, inner](std::string cmd, std::string oargs) -> Task<Value> {
      if (cmd == "waitconnected") {
        // Gives up after 60 waits of 10 seconds, ten minutes of test time, and then answers false
        // instead of hanging the test.
        for (int tries = 0; tries < 60 && !state().connected(); ++tries) co_await sleep(10s);
        co_return state().connected();
      }
      if (cmd == "pause") {
        // Sends nothing to the gateway and only lets a minute of test time pass, so that work
        // already under way can go on.
        co_await sleep(60s);
        co_return nullptr;
      }
      co_return co_await inner(std::move(cmd), std::move(oargs));
    };
  }

  Path aliases() const { return home_ / ".tessaline" / "aliases.json"; }

  support::TempDir home_;
  // Declared after home_ because members are built in the order of declaration and this one needs
  // the directory's path. In reverse, the variable goes before the directory does.
  support::ScopedEnv homeVariable_{"HOME", home_.path().string()};
};

TEST(AliasText, SubstitutesTypedWordsInOnePass) {
  // A number without an argument stays as typed, as $2 does in the first case. Only one digit is
  // read, so $10 is $1 followed by a 0, giving "y0". $0 and a lone $ mean nothing special, and in
  // $$1 the first $ is plain text. $@ joins all arguments with spaces and vanishes when there are
  // none.
  const struct {
    const char* text;
    Words args;
    const char* expanded;
  } cases[] = {
      {"scan $1 $2", {"AAPL"}, "scan AAPL $2"},
      {"scan $@", {"a", "b c"}, "scan a b c"},
      {"x $10 $$1 $0 $", {"y"}, "x y0 $y $0 $"},
      {"all: $@.", {}, "all: ."},
      {"$1$1", {"$1"}, "$1$1"},  // what goes in is not read again
  };
  for (const auto& c : cases) EXPECT_EQ(substituteArguments(c.text, c.args), c.expanded) << c.text;
}

TEST(AliasText, EscapesOnlyWhatJsonRequires) {
  AliasMap aliases;
  aliases.set("q\"t", "say \\ é\t\x01");
  // The quote, the backslash and the control characters are escaped, in names as well as in texts,
  // with the short form \t where JSON has one. The é is written as it is.
  EXPECT_EQ(formatAliases(aliases), "{\n  \"q\\\"t\": \"say \\\\ é\\t\\u0001\"\n}");
  EXPECT_EQ(formatAliases({}), "{}");
}

TEST_F(UtilitiesTest, AliasesAreKeptInTheirFileAndReadAgainEveryRun) {
  run("alias daytrade quote AAPL");
  run("alias watch \"quote SPY ünd\"");
  run("alias daytrade \"quote  $1 \"");
  // The second daytrade replaced the first and kept its place ahead of watch. The spaces inside
  // the quoted text are stored untouched.
  EXPECT_EQ(readFile(aliases()),
            "{\n  \"daytrade\": \"quote  $1 \",\n  \"watch\": \"quote SPY ünd\"\n}");

  // Another console, or this one after a restart, reads the same file.
  EXPECT_TRUE(is_alias("watch"));
  // Known although the file holds no such name, so it is built in. The "custom" list below names
  // only what the file defines.
  EXPECT_TRUE(is_alias("buy-spx"));
  EXPECT_FALSE(is_alias("quote"));
  const Value listed = run("alias");
  EXPECT_THAT(listed["custom"].asList(), ElementsAre("daytrade", "watch"));

  // Here the word after a name that is already defined is its argument and not a new text. $1
  // becomes MSFT, with the double space and the trailing one still in place.
  const Value ran = run("alias daytrade MSFT");
  EXPECT_EQ(ran["command"], Value("quote  MSFT "));
  EXPECT_EQ(ran["action"], Value("execute"));
  EXPECT_FALSE(ran.fields().contains("error")) << ran;
  EXPECT_FALSE(ran["result"].isNull()) << ran;
}

TEST_F(UtilitiesTest, AFileThatCannotBeUsedWholeIsKeptAsABackupBeforeTheNextSave) {
  const std::string alone = "{\n  \"b\": \"quote SPY\"\n}";
  // warned tells whether loading logs a failure: it does for content that cannot be read as JSON
  // text or is too large, but not for valid JSON of the wrong shape. saved is the file after alias
  // b is added. Where single members are usable, as "a" is in the third case, they are kept beside
  // the new one.
  const struct {
    std::string content;
    bool warned;
    std::string saved;
  } cases[] = {
      {R"({"a": "quote AAPL", )", true, alone},  // cut off in the middle of a write
      {"[\"quote AAPL\"]", false, alone},        // no object
      {R"({"a": "quote AAPL", "n": 5})", false,  // a member that is not text
       "{\n  \"a\": \"quote AAPL\",\n  \"b\": \"quote SPY\"\n}"},
      {"{\"a\": \"quote \xff\"}", true, alone},                               // not UTF-8
      {"{\"a\": \"quote " + std::string(5 << 20, 'A') + "\"}", true, alone},  // too large
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so a backup left by the case before cannot pass for
    // its own.
    std::filesystem::remove_all(home_ / ".tessaline");
    const Path file = home_.write(".tessaline/aliases.json", c.content);
    log.clear();

    run("alias b quote SPY");

    EXPECT_EQ(log.has("Failed to load aliases.json"), c.warned) << c.content;
    EXPECT_EQ(readFile(file), c.saved) << c.content;
    Path backup = file;
    backup += ".bak";
    // The backup holds the old content byte for byte, including what could not be read.
    EXPECT_EQ(readFile(backup), c.content);
  }

  // A file that reads whole is replaced without a backup.
  std::filesystem::remove(home_ / ".tessaline" / "aliases.json.bak");
  run("alias c quote QQQ");
  EXPECT_FALSE(std::filesystem::exists(home_ / ".tessaline" / "aliases.json.bak"));
}

TEST_F(UtilitiesTest, TheAliasFilesAreTheOwnersAloneInAFolderOthersMayRead) {
  const auto modeOf = [](const Path& path) {
    struct stat status{};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // The mask keeps the permission bits and drops those for the file type.
    return status.st_mode & 0777;
  };
  const Path folder = home_ / ".tessaline";
  const Path file = home_.write(".tessaline/aliases.json", "[\"not an object\"]");
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // The file starts out readable by others, so 0600 afterwards shows that the save tightened the
  // mode and did not take over the old one. The backup of that same file must be closed as well.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

  run("alias b quote SPY");

  Path backup = file;
  backup += ".bak";
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(backup), 0600u);
  // The folder was the trader's before; its mode is left as it was.
  EXPECT_EQ(modeOf(folder), 0755u);
}

TEST_F(UtilitiesTest, ADeletedSecIdentityGivesWayToTheEnvironmentAgain) {
  support::HttpStub sec;  // "not found" to everything: only the request's header counts here
  support::ScopedEnv url("TESSALINE_SEC_URL", sec.url(""));
  support::ScopedEnv identity("TESSALINE_SEC_IDENTITY", "Env env@example.com");
  // Runs the command afresh each time and reads the latest request, so the answer shows the
  // identity in force at that moment.
  const auto sentAs = [&] {
    run("sec AAPL");
    return sec.requests().empty() ? "nothing sent"
                                  : sec.requests().back().header("User-Agent").value_or("none");
  };
  run("set sec_identity Bob");
  EXPECT_EQ(sentAs(), "Bob");
  run("set sec_identity \"\"");
  EXPECT_EQ(sentAs(), "Env env@example.com");
}

TEST_F(UtilitiesTest, AnAliasThatFailsIsReleasedForTheNextRun) {
  home_.write(".tessaline/aliases.json", R"({"bad": "alias \"unclosed", "empty": "   "})");

  // The second round must fail with the same message as the first. That holds only if a failed run
  // also takes its name out of aliasesResolving, which is checked once more at the end.
  for (int twice = 0; twice < 2; ++twice) {
    const Value failed = run("alias bad");
    EXPECT_EQ(failed["action"], Value("error"));
    EXPECT_THAT(failed["error"].asText(), HasSubstr("Target command failed: "));
  }
  EXPECT_THAT(run("alias empty")["error"].asText(), HasSubstr("Target command failed: "));
  EXPECT_TRUE(state().aliasesResolving.empty());
}

TEST_F(UtilitiesTest, ClearTreatsAMissingPriceAsNaNAndLeavesOtherKindsAlone) {
  run("add AAPL SPY250117C00590000 SPY250117C00595000 \"bto 1 SPY250117C00590000 sto 1 "
      "SPY250117C00595000\"");
  ASSERT_EQ(keys().size(), 4U);
  // The rows stand in the order they were added: the stock, the 590 and 595 calls, then the
  // spread.
  const auto rows = state().quotesPositional();
  rows[0].second->ticker->bid = kNaN;  // a stock: never removed for it
  rows[1].second->ticker->bid = 0.0;   // zero is a price
  rows[1].second->ticker->ask = 1.5;
  rows[2].second->ticker->ask = kNaN;
  rows[3].second->ticker->high = 9;
  rows[3].second->ticker->low = 1;
  rows[1].second->ticker->high = 9;

  EXPECT_EQ(run("clear highlow"), Value(Record{{"action", "highlow"}}));
  // Only the spread loses its high and low. The single option in row 1 keeps its 9.
  EXPECT_TRUE(std::isnan(rows[3].second->ticker->high));
  EXPECT_TRUE(std::isnan(rows[3].second->ticker->low));
  EXPECT_EQ(rows[1].second->ticker->high, 9);

  // The spread gets a full quote here so that it cannot be counted. That leaves row 2, the option
  // without an ask, as the one to remove: row 1 has a bid of zero, which counts, and row 0 is a
  // stock.
  rows[3].second->ticker->bid = 1;
  rows[3].second->ticker->ask = 2;
  EXPECT_EQ(run("clear NOQUOTE"), Value(Record{{"action", "noquote"}, {"count", 1}}));
  EXPECT_THAT(calls, ElementsAre("rm :2", "wlfreeze"));

  state().accountStatus.set("AvailableFunds", 1);
  state().accountStatus.set("DailyPnL", 2);
  state().accountStatus.set("NetLiquidation", 3);
  state().accountStatus.set("UNREALIZEDPNL", 4);
  // Names are matched on "pnl" in whatever case, so DailyPnL and UNREALIZEDPNL both go while the
  // two balances stay.
  run("clear pnl");
  EXPECT_FALSE(state().accountStatus.contains("DailyPnL"));
  EXPECT_FALSE(state().accountStatus.contains("UNREALIZEDPNL"));
  EXPECT_TRUE(state().accountStatus.contains("AvailableFunds"));
  EXPECT_TRUE(state().accountStatus.contains("NetLiquidation"));
}

TEST_F(UtilitiesTest, ClearUnusedHandsOverOnlySingleOptionsThatNoSpreadUses) {
  // The spread's second leg has no quote of its own: it is no single option to remove.
  run("add AAPL SPY250117C00585000 SPY250117C00590000 \"bto 1 SPY250117C00590000 sto 1 "
      "SPY250117C00600000\"");
  // Row 1 is the 585 call, the one option outside the spread. Its id must be read now, because the
  // command removes the row. The 590 call is a leg of the spread and stays, as do the stock and
  // the spread itself.
  const broker::ConId unused = state().quotesPositional()[1].second->contract.conId;

  EXPECT_EQ(run("clear unused"), Value(Record{{"action", "unused"}, {"count", 1}}));
  EXPECT_THAT(calls, ElementsAre("rm " + std::to_string(unused), "wlfreeze"));
  EXPECT_EQ(keys().size(), 3U);
}

TEST_F(UtilitiesTest, PaperTradesOfARowBelongToTheInstrumentItHolds) {
  run("add SPY AAPL");
  run("pause");
  run("paper :0 10 100");
  run("remove SPY");
  // With SPY gone, :0 now means AAPL. Had the trades been filed under ":0", these 5 would have
  // been added to the 10 of SPY.
  run("paper :0 5 200");

  ASSERT_TRUE(state().paperLog.contains("SPY"));
  ASSERT_TRUE(state().paperLog.contains("AAPL"));
  EXPECT_FALSE(state().paperLog.contains(":0"));
  EXPECT_EQ(state().paperLog.at("SPY").position(), 10);
  EXPECT_EQ(state().paperLog.at("AAPL").averageCost(), 200);

  // Without a price the trade takes the live middle of the quote.
  const auto quote = state().quoteState.find("AAPL");
  quote->ticker->bid = 10;
  quote->ticker->ask = 11;
  run("paper AAPL 5");
  // The middle of 10 and 11 is 10.5, so the average cost is (1000 + 52.5) / 10 = 105.25.
  EXPECT_EQ(state().paperLog.at("AAPL").averageCost(), (5 * 200 + 5 * 10.5) / 10);
  quote->ticker->ask = kNaN;
  // Without an ask there is no middle to take, so the trade is counted as unpriced.
  run("paper AAPL 5");
  EXPECT_THAT(log.lines().back(), HasSubstr("'unpricedTrades': 1"));
}

TEST_F(UtilitiesTest, ReconnectComesBackWithTheQuoteTableLive) {
  run("add SPY");
  const auto quote = state().quoteState.find("SPY");
  run("reconnect");
  EXPECT_FALSE(state().exiting);
  // Wipes the bid received before the reconnect, so the price found at the end must have come in
  // over the new connection.
  quote->ticker->bid = kNaN;

  EXPECT_EQ(run("waitconnected"), Value(true));
  run("pause");
  EXPECT_EQ(keys(), Words{"SPY"});
  EXPECT_FALSE(std::isnan(state().quoteState.find("SPY")->ticker->bid));
}

TEST_F(UtilitiesTest, ReconnectWithAStopWordStaysDisconnected) {
  run("reconnect GoodBye");
  EXPECT_TRUE(state().exiting);
  // Waits the full ten minutes of test time, so a reconnect that was merely slow would show up
  // here.
  EXPECT_EQ(run("waitconnected"), Value(false));
  // Said in words, not as the client's record.
  EXPECT_TRUE(log.has("the console stays offline until it is restarted"));
  EXPECT_FALSE(log.has("'clientId'"));
}

TEST_F(UtilitiesTest, SayReturnsAtOnceWhileTheServiceHangs) {
  support::HttpStub stub;
  stub.on("GET", "/say", support::StubReply::hanging());
  state().speak.url = stub.url("");

  // The repeated spaces shrink to one, both in the answer and in what is sent to the service.
  EXPECT_EQ(run("say Position   closed"), Value(Record{{"message", "Position closed"}}));
  // The request goes out from a background task, so it may not have arrived yet when the command
  // returns.
  ASSERT_TRUE(stub.waitForRequests(1));
  EXPECT_EQ(stub.requests()[0].queryValue("say"), "Position closed");
  // The task is filed under the spoken text. Cancelling exactly one shows that it was still
  // waiting for its reply.
  EXPECT_EQ(state().tasks.cancel("Position closed").size(), 1U);
}

TEST_F(UtilitiesTest, BarvaultSavesEveryBarSizeWholeAndItsLevelsFireOnTheQuote) {
  const support::TempDir data;
  const support::ScopedEnv dataDir("TESSALINE_DATA_DIR", data.path().string());
  run("add AAPL");

  // A day of one-second bars is as much as one request of the gateway is answered with.
  const struct {
    const char* size;
    int days;
    const char* file;
  } sizes[] = {
      {"1 secs", 1, "AAPL.1.table.json"},       {"5 mins", 30, "AAPL.300.table.json"},
      {"1 hour", 30, "AAPL.3600.table.json"},   {"1 day", 30, "AAPL.86400.table.json"},
      {"1 week", 30, "AAPL.604800.table.json"}, {"1 month", 30, "AAPL.2592000.table.json"}};
  for (const auto& size : sizes) {
    // The symbol is given in lower case but saved as AAPL, and the file name carries the bar size
    // in seconds, 300 for "5 mins".
    const Value result = run(fmt::format("barvault aapl {} \"{}\"", size.days, size.size));
    const Path file = data / "bardb" / size.file;
    ASSERT_EQ(result["saved"], Value(file.string())) << size.size << result;
    const Value saved = parseJson(readFile(file));
    EXPECT_EQ(static_cast<std::int64_t>(saved["data"].items().size()), result["bars"].integer());
    EXPECT_EQ(saved["schema"]["fields"].items().size(), 30U);
  }
  // Nothing but the tables: each was written aside and renamed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data / "bardb"), {}), 6);

  const host::QuotePtr quote = state().quoteState.find("AAPL");
  ASSERT_TRUE(quote->levels.contains(86400));
  // One set of levels for each bar size, keyed by its seconds. A later run adds its set beside the
  // earlier ones.
  EXPECT_EQ(quote->levels.size(), 6U);
  const auto* breacher = dynamic_cast<const host::LevelBreacher*>(quote->levels.at(86400).get());
  ASSERT_NE(breacher, nullptr);
  ASSERT_FALSE(breacher->levels().empty());

  // The alert command sees them, and a price that crosses one is told once.
  EXPECT_THAT(run("alert AAPL show")["levels"].fields().keys(), ::testing::Contains("86400"));
  const std::vector<double>& levels = breacher->levels();
  // A price between the two lowest levels crosses just one of them. With levels at 100 and 104,
  // for example, the prices fed in are 99, 102 and 102.
  const double above = levels.size() > 1 ? (levels[0] + levels[1]) / 2 : levels[0] + 1;
  log.clear();
  // This price only sets the side it comes from. The next one crosses the level, and the repeated
  // one must stay silent.
  quote->levels.at(86400)->onPrice(levels[0] - 1);
  quote->levels.at(86400)->onPrice(above);
  quote->levels.at(86400)->onPrice(above);
  EXPECT_EQ(std::ranges::count_if(log.lines(),
                                  [](const std::string& line) {
                                    return line.find("Level breached") != std::string::npos;
                                  }),
            1);
}

TEST_F(UtilitiesTest, BarvaultsDaysEndOnTheFiguresTheQuoteGives) {
  const support::TempDir data;
  const support::ScopedEnv dataDir("TESSALINE_DATA_DIR", data.path().string());
  run("add SPY");
  const Value result = run("barvault SPY 12");
  const auto bars = parseJson(readFile(Path(result["saved"].asText())))["data"].items();
  // The check on the day before reads the second bar from the end, so there must be at least two.
  ASSERT_GE(bars.size(), 2U) << result;
  const broker::Ticker& quote = *state().quoteState.find("SPY")->ticker;
  ASSERT_TRUE(hasPrice(quote.open) && hasPrice(quote.close)) << "the quote has its day";
  const Value& today = bars.back();
  EXPECT_EQ(today["open"], Value(quote.open));
  EXPECT_EQ(today["high"], Value(quote.high));
  EXPECT_EQ(today["low"], Value(quote.low));
  // Today's bar ends on the last trade, while the quote's close is that of the day before and so
  // belongs to the bar ahead of it.
  EXPECT_EQ(today["close"], Value(quote.last));
  EXPECT_EQ(bars[bars.size() - 2]["close"], Value(quote.close));
}

// A run that could not save what it fetched asks the gateway for nothing: not the contract, not
// the history.
TEST_F(UtilitiesTest, BarvaultWithoutItsFolderOrWithAnUnknownBarSizeAsksTheGatewayNothing) {
  const support::TempDir data;
  // In the first case the variable is not set at all. In the second the folder is there, but "2
  // days" is no known bar size.
  for (const auto& [folder, line] :
       {std::pair<std::optional<std::string>, std::string>{std::nullopt, "barvault NVDA 30"},
        {data.path().string(), "barvault NVDA 5 \"2 days\""}}) {
    const support::ScopedEnv dataDir("TESSALINE_DATA_DIR", folder);
    EXPECT_THROW(run(line), std::out_of_range) << line;
    // The symbol was not added to the quotes either, so the run stopped before it looked up the
    // contract.
    EXPECT_TRUE(keys().empty()) << line;
    EXPECT_FALSE(log.has("History")) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(data / "bardb"));
}

TEST_F(UtilitiesTest, BarvaultLeavesAnEarlierFileAsItWasWhenItCannotFinish) {
  const support::TempDir data;
  const support::ScopedEnv dataDir("TESSALINE_DATA_DIR", data.path().string());
  const Path file = data.write("bardb/AAPL.86400.table.json", "earlier");

  // The bar size is refused before anything is written, so the daily file saved earlier keeps its
  // content.
  EXPECT_THROW(run("barvault AAPL 5 \"2 days\""), std::out_of_range);
  EXPECT_EQ(readFile(file), "earlier");

  const Value future = run("barvault /ES");
  EXPECT_TRUE(future["saved"].text().has_value()) << future;
  EXPECT_FALSE(log.has("Symbol not tracked")) << future;
  // Nothing was added beforehand, so the command itself set up the quote that holds the levels. It
  // is looked up under the symbol the result names, which need not be the "/ES" that was typed.
  EXPECT_FALSE(state().quoteState.find(future["symbol"].asText())->levels.empty());
}

}  // namespace
}  // namespace tessaline::cmds::utilities
