// The watchlist commands on the real console and the simulated gateway. `add` and `remove`
// stand in as recorders here, so that what the watchlist commands hand them shows word for word.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async.h"
#include "broker/sim/gateway.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/cmds/cmdtable.h"
#include "tessaline/cmds/watchlist/groups.h"
#include "tessaline/cmds/watchlist/wltidy.h"
#include "tessaline/console/console.h"
#include "tessaline/console/options.h"
#include "tessaline/host/level_breacher.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::watchlist {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

struct Call {
  std::string cmd;
  Words words;
};

// What the stand-ins were handed, in order; cleared by each test's fixture.
std::vector<Call>& calls() {
  // One list for the whole test program. The console builds the recorders itself, so a test has no
  // other handle on them, and entries would carry over from test to test without the clearing in
  // the fixture.
  static std::vector<Call> made;
  return made;
}

// The name is a template argument, so each name makes a type of its own and the constructor stays
// the one the command table expects. The argument has to be an array with static storage, such as
// kAdd below, since a string literal can't be used there.
template <const char* kName>
struct IOpRecorder final : IOp {
  using IOp::IOp;
  Words words;
  DArgs argmap() override { return {DArg("*symbols", words)}; }
  Task<Value> run() override {
    // Stores a copy of the words, so the entry does not depend on how long the command object
    // lives.
    calls().push_back({kName, words});
    co_return nullptr;
  }
};
constexpr char kAdd[] = "add";
constexpr char kRemove[] = "remove";

// The real command table with the recorders in place of the quote commands, so everything else a
// test runs is the real thing.
std::vector<CommandClass> registry() {
  std::vector<CommandClass> classes;
  for (CommandClass& cls : commandRegistry()) {
    if (!std::ranges::any_of(cls.names, [](const std::string& name) {
          return name == "add" || name == "remove" || name == "rm";
        })) {
      classes.push_back(std::move(cls));
    }
  }
  classes.push_back(command<IOpRecorder<kAdd>>({.names = {"add"}, .category = "Quotes"}));
  classes.push_back(command<IOpRecorder<kRemove>>({.names = {"remove"}, .category = "Quotes"}));
  return classes;
}

// Seed 0 keeps the market's prices still. The fixed day goes with the January 2025 expirations the
// tests name.
broker::sim::Scenario frozen() {
  auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
  scenario.seed = 0;
  return scenario;
}

// Each test gets its own home directory, loop and started console. The members are declared so
// that the console is destroyed first, ahead of the loop it runs on and the directory it saves in.
class WatchlistTest : public ::testing::Test {
 protected:
  WatchlistTest() {
    calls().clear();
    console = open();
  }

  // Each call uses the same home directory, so a second console finds what the first one saved.
  // The restart test rests on this.
  std::unique_ptr<console::Console> open() {
    console::Options options;
    options.home = home / ".tessaline";
    auto opened =
        std::make_unique<console::Console>(loop.executor(), options, frozen(), registry());
    loop.run(opened->start());
    return opened;
  }

  // Goes through the console pointer on each call. A reference kept from before a restart would
  // point into the console that was replaced.
  host::State& state() { return console->state(); }
  host::Cache& cache() { return state().cache; }
  // Runs one command from its name and its unsplit argument text, until it is done. What the
  // command throws reaches the test.
  Value run(std::string cmd, std::string oargs = "") {
    return loop.run(state().runoplive(std::move(cmd), std::move(oargs)));
  }
  // Calls the host directly, because the command called add is only a recorder here. Rows made
  // this way are live quotes, and calls() stays empty. The answers come in the order of the texts,
  // so added[2] belongs to the third.
  std::vector<std::optional<broker::Contract>> add(Words texts) {
    return loop.run(state().addQuotes(std::move(texts)));
  }

  // Two calls of AAPL's first listed expiration, as OCC symbols.
  std::pair<std::string, std::string> aaplCalls() {
    const host::ExpiryStrikes chain = loop.run(state().fetchContractExpirations(
        host::contractForName("AAPL"), std::vector<std::string>{"202501", "202502"}));
    // Takes the first entry without a check, so the chain must not be empty.
    const auto& [expiry, strikes] = *chain.begin();
    const auto occ = [&](double strike) {
      return host::lookupKey(broker::Contract::option("AAPL", expiry, strike, "C"));
    };
    // The middle strike and the one after it: with 7 strikes, those at 3 and 4. It takes at least
    // 3 strikes, since with 2 the second index would be 2 and at() would throw.
    return {occ(strikes.at(strikes.size() / 2)), occ(strikes.at(strikes.size() / 2 + 1))};
  }

  // Keys in row order, so comparing two of these lists checks the order of the rows as well as
  // their content.
  std::vector<std::string> rowKeys() {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : state().quotesPositional()) keys.push_back(key);
    return keys;
  }

  support::TempDir home;
  support::TestLoop loop{support::Quiet{}};
  std::unique_ptr<console::Console> console;
};

TEST_F(WatchlistTest, SnapshotBringsEveryRowBackAfterARestart) {
  const auto [low, high] = aaplCalls();
  // The two spreads share both legs and differ only in ratio, 1 to 1 and 1 to 2. They must still
  // count as two rows, which makes five.
  add({"AAPL", "BUY 1 " + low + " SELL 1 " + high, "SPY", "BUY 1 " + low + " SELL 2 " + high, low});
  run("wlfreeze");
  const std::vector<std::string> before = rowKeys();
  ASSERT_EQ(before.size(), 5u);
  EXPECT_EQ(cache().get(snapshotKey(1))["contracts"].items().size(), 5u);

  // The same AAPL typed again is the same row, and saves once.
  add({"aapl"});
  run("wlfreeze");
  EXPECT_EQ(cache().get(snapshotKey(1))["contracts"].items().size(), 5u);

  // The new console starts while the old object still exists, because the assignment destroys the
  // old one only after open() returns. So the old one is shut down and its remaining work run
  // first.
  console->shutdown();
  loop.settle();
  // Has to exist before open(), because the restore is logged during start-up.
  support::LogCapture log;
  console = open();
  EXPECT_TRUE(log.has("INFO Restored 5 quotes from snapshot"));
  EXPECT_EQ(rowKeys(), before);
}

TEST_F(WatchlistTest, ThawTakesAnotherClientsSnapshotAndRefusesWhatIsNone) {
  add({"MSFT"});
  run("wlfreeze");
  // Plays a second client by copying this client's snapshot under the key of client 2.
  cache().set(snapshotKey(2), cache().get(snapshotKey(1)));
  run("wlfreeze");  // still MSFT only
  // Two things that are no snapshot: a plain set under client 3's group name, and a record whose
  // contracts are text instead of a list.
  cache().setSet(groupKey("client-3"), {"AAPL"});
  cache().set(snapshotKey(4), Record{{"contracts", "AAPL"}});

  // Client 2 has a snapshot and 5 has none: one that can be read is enough for true. Client 9
  // below has nothing stored at all.
  EXPECT_EQ(run("wlthaw", "2 5"), Value(true));
  EXPECT_EQ(run("wlthaw", "3"), Value(false));
  EXPECT_EQ(run("wlthaw", "4"), Value(false));
  EXPECT_EQ(run("wlthaw", "9"), Value(false));
  EXPECT_EQ(rowKeys(), std::vector<std::string>{"MSFT"});
}

TEST_F(WatchlistTest, DropFromASnapshotRemovesByIdAndSpreadsByKey) {
  const auto [low, high] = aaplCalls();
  const auto added = add({"AAPL", "SPY", "BUY 1 " + low + " SELL 1 " + high, "MSFT"});
  run("wlfreeze");
  // The key is worked out from the contract that was added, because a spread is handed to remove
  // by key where a stock goes by its conId.
  const std::string spreadKey = host::lookupKey(*added[2]);

  support::LogCapture log;
  // A group named client-1 leads to the snapshot of client 1. The two patterns take three of its
  // four contracts and leave MSFT.
  run("wldrop", "client-1 AAPL S*");
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].cmd, "remove");
  EXPECT_THAT(calls()[0].words, UnorderedElementsAre(std::to_string(added[0]->conId),
                                                     std::to_string(added[1]->conId), spreadKey));
  std::vector<std::string> kept;
  const Value snapshot = cache().get(snapshotKey(1));
  for (const Value& contract : snapshot["contracts"].items()) {
    kept.push_back(contract["symbol"].str());
  }
  EXPECT_THAT(kept, ElementsAre("MSFT"));
  EXPECT_TRUE(log.has("INFO Dropping quote: SPY"));
  EXPECT_TRUE(log.has("INFO rm "));
}

TEST_F(WatchlistTest, DropWithoutAGroupTakesMatchingLiveQuotes) {
  const auto added = add({"SPY", "SPX", "AAPL"});
  support::LogCapture log;
  // No group has this name, so the pattern runs over the live quotes: SP* takes SPY and SPX and
  // leaves AAPL. The unknown name must not become a group along the way.
  run("wldrop", "blahblah SP*");
  EXPECT_TRUE(log.has("ERROR [blahblah] No quote group found so using live quote list..."));
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_THAT(calls()[0].words, UnorderedElementsAre(std::to_string(added[0]->conId),
                                                     std::to_string(added[1]->conId)));
  EXPECT_FALSE(cache().contains(groupKey("blahblah")));

  // Names dropped from a set leave only the set.
  calls().clear();
  cache().setSet(groupKey("g"), {"SPY", "AAPL"});
  run("wldrop", "g SPY");
  EXPECT_THAT(calls(), IsEmpty());
  EXPECT_EQ(cache().getSet(groupKey("g")), host::TextSet{"AAPL"});
}

// Members with spaces, a double quote and a closing backslash have to survive being written into
// one argument text and split again. A slip in the quoting would show as more words, or other
// words, than the three members.
TEST_F(WatchlistTest, ReloadHandsAddEveryMemberAsOneWord) {
  const host::TextSet members = {"AAPL", "bto 1 AAPL250117C00230000 sto 2 AAPL250117C00235000",
                                 R"(odd "name\)"};
  cache().setSet(groupKey("g"), members);
  EXPECT_EQ(run("wlreload", "g ignored"), Value(true));
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].cmd, "add");
  // Compared as sets, so the order in which the members are handed over is left open.
  EXPECT_EQ(host::TextSet(calls()[0].words.begin(), calls()[0].words.end()), members);

  // With an empty group there is nothing to hand over: the answer is false and the count of calls
  // stays at 1.
  cache().setSet(groupKey("empty"), {});
  EXPECT_EQ(run("wlreload", "empty"), Value(false));
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(WatchlistTest, PutKeepsWhatAnOverlappingRunAdded) {
  // Both runs are under way on one group. If each read the set, waited, and wrote back its own
  // copy, the later write would lose what the earlier one added.
  loop.run([&]() -> Task<> {
    std::vector<Task<Value>> runs;
    runs.push_back(state().runoplive("wlput", "g AAPL"));
    runs.push_back(state().runoplive("wlput", "g MSFT SPY"));
    co_await gather(std::move(runs));
  });
  EXPECT_EQ(cache().getSet(groupKey("g")), (host::TextSet{"AAPL", "MSFT", "SPY"}));
}

TEST_F(WatchlistTest, PutAndStoreTakeSpreadsWhoseLegsResolve) {
  const auto [low, high] = aaplCalls();
  const std::string spread = "BUY 1 " + low + " SELL 1 " + high;
  // The inner quotes keep each spread one word. The second has a leg that names no contract, so it
  // is reported under failed while the first is still added.
  const Value result =
      run("wlput", fmt::format("g \"{}\" \"BUY 1 {} SELL 1 NOSUCH\"", spread, low));
  EXPECT_EQ(result["added"], Value(List{toUpper(spread)}));
  EXPECT_EQ(result["failed"].items().size(), 1u);
  EXPECT_EQ(run("wlstore", fmt::format("s \"{}\"", spread))["added"], Value(List{spread}));
}

TEST_F(WatchlistTest, TidyDropsExpiredOptionsFromTheGlobalGroup) {
  // The clock stands at 2025-01-15 10:00 US Eastern: options of the 14th have expired.
  const host::TextSet members = {"SPY250114C00590000",
                                 "SPY250115C00590000",
                                 "SPXW250110C05900000-SPXW",
                                 "SPXW991210C05900000-SPXW",
                                 "aapl250113p00230000",
                                 "bto 1 AAPL250110C00230000 sto 1 AAPL250117C00230000",
                                 "AAPL",
                                 "250101ABCDE"};
  cache().setSet(groupKey("global"), members);
  cache().setSet(groupKey("mine"), members);
  support::LogCapture log;
  run("wltidy", "mine");
  EXPECT_EQ(cache().getSet(groupKey("mine")), members);
  // At 10:00 the cutoff is 250114, and expiries up to it go. 250115 stays, and 991210 stays
  // because it compares as later. The spread stays for its last leg, 250117, though its first has
  // expired. The last member starts with digits but doesn't end like an option symbol.
  EXPECT_EQ(cache().getSet(groupKey("global")),
            (host::TextSet{"SPY250115C00590000", "SPXW991210C05900000-SPXW",
                           "bto 1 AAPL250110C00230000 sto 1 AAPL250117C00230000", "AAPL",
                           "250101ABCDE"}));
  EXPECT_TRUE(log.has("INFO Removing expired quote: SPXW250110C05900000-SPXW"));
}

TEST_F(WatchlistTest, AlertSwitchesTheChosenLevels) {
  add({"SPY"});
  const host::QuotePtr spy = state().quoteState.at("SPY");
  // Levels are keyed by bar length in seconds, here a minute and a day.
  auto minute = std::make_shared<host::LevelBreacher>("SPY", 60, std::vector<double>{590});
  auto daily = std::make_shared<host::LevelBreacher>("SPY", 86400, std::vector<double>{600});
  spy->levels[60] = minute;
  spy->levels[86400] = daily;

  support::LogCapture log;
  // Symbol and switch are read in either case. No level has 999, so it is passed over, and 60
  // given twice is switched twice, hence two log lines below.
  EXPECT_EQ(run("alert", "spy OFF bar 60 999 60"),
            Value(Record{{"symbol", "SPY"}, {"enabled", false}}));
  EXPECT_FALSE(minute->enabled);
  EXPECT_TRUE(daily->enabled);
  EXPECT_EQ(std::ranges::count(log.lines(), "INFO Now enabled=False for " + minute->str()), 2);

  // Names the quote by its row and gives no bar lengths, which means all of its levels.
  run("alert", ":0 off bar");
  EXPECT_FALSE(daily->enabled);
  run("alert", "spy off");  // no data words: nothing changes
  run("alert", "spy yes bar");
  EXPECT_TRUE(minute->enabled && daily->enabled);

  EXPECT_EQ(run("alert", "spy show bar")["levels"],
            Value(Record{{"60", minute->str()}, {"86400", daily->str()}}));
  // The lengths are applied one by one as they are read: 60 is already off when abc throws, and
  // 86400 is never reached.
  EXPECT_THROW(run("alert", "spy off bar 60 abc 86400"), std::invalid_argument);
  EXPECT_FALSE(minute->enabled);
  EXPECT_TRUE(daily->enabled);
}

TEST(ExpiryCutoff, TurnsAtQuarterPastFourEastern) {
  const auto at = [](int year, int month, int day, Duration time) {
    return expiryCutoff(ZonedTime::at(*makeDate(year, month, day), time, easternZone()));
  };
  // The cutoff is the latest expiry that counts as over. Until 16:15 that is the day before, also
  // across the end of a month or a year. In the UTC case 21:00 is 17:00 Eastern in April, so the
  // day itself has passed.
  EXPECT_EQ(at(2024, 4, 12, 16h + 14min + 59s), "240411");
  EXPECT_EQ(at(2024, 4, 12, 16h + 15min), "240412");
  EXPECT_EQ(at(2024, 5, 1, 9h), "240430");
  EXPECT_EQ(at(2024, 1, 1, 0h), "231231");
  // Read in its own zone whatever zone the moment comes in.
  EXPECT_EQ(expiryCutoff(ZonedTime::at(*makeDate(2024, 4, 12), 21h, utcZone())), "240412");
}

TEST(OptionExpiry, ReadsOnlyWhatEndsLikeAnOptionSymbol) {
  // An expiry needs a root, six digits, C or P and eight digits at the end, in either case, with a
  // suffix such as -SPXW allowed. In a spread the last leg decides.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"SPY240412C00500000", "240412"},
      {"SPXW991210C05900000-SPXW", "991210"},
      {"spy240412p00500000", "240412"},
      {"bto 1 AAPL260716C00155000 sto 2 AAPL260716C00160000", "260716"},
      {"/ESH5", std::nullopt},
      {"AAPL", std::nullopt},
      {"240412C0050000", std::nullopt},
      {"SPY240412X00500000", std::nullopt},
      {"BUY 1 700001 SELL 1 700002", std::nullopt},
  };
  for (const auto& [symbol, expiry] : cases) EXPECT_EQ(optionExpiry(symbol), expiry) << symbol;
}

}  // namespace
}  // namespace tessaline::cmds::watchlist
