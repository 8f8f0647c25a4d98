/*
 * Prices go in through tick(), pass the rules that whensoRuntime holds, and come out as command
 * lines collected in `ran`. A rule takes two calls, parse() for an id and activate() to arm it,
 * and price rules also need connect() first. Later tests feed the same runtime from row
 * references, templates and YAML. The TEST cases at the end use no fixture and check plain text
 * handling or a runtime of their own.
 */
#include "tessaline/host/automation.h"

#include <gmock/gmock.h>

#include "base/number.h"
#include "support/log_capture.h"
#include "support/sandbox.h"
#include "tessaline/host/automation_fixture.h"
#include "tessaline/host/automation_yaml.h"

namespace tessaline::host {
namespace {

using testing::AutomationTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST_F(AutomationTest, AFiringRuleRunsItsLinesInOrderOnce) {
  connect();
  const auto id = automation.whensoRuntime.parse("if SPY < 445: sell all; say STOPPED");
  automation.whensoRuntime.activate(id, true);
  // 450 leaves the condition false, 440 makes it true and fires. 439 also meets it, yet adds
  // nothing to `ran` and no second event.
  tick("SPY", 450);
  tick("SPY", 440);
  tick("SPY", 439);
  EXPECT_THAT(ran, ElementsAre("sell all", "say STOPPED"));
  ASSERT_EQ(automation.fireEvents().size(), 1u);
  EXPECT_EQ(automation.fireEvents().front().id, id);
}

TEST_F(AutomationTest, PricesFromBeforeTheConnectionNeverFire) {
  const auto id = automation.whensoRuntime.parse("SPY < 445: say low");
  automation.whensoRuntime.activate(id, true);
  tick("SPY", 440);  // no connection yet
  connect();
  // Asks for the rule to be evaluated without a new price. The row reads 440, which is under 445,
  // so only the age of that price can hold the rule back.
  automation.whensoRuntime.onQuote("SPY");  // the row still holds the old price
  ib.disconnectedEvent.emit();
  tick("SPY", 440);
  EXPECT_THAT(ran, IsEmpty());
  connect();
  // The same 440 now fires, so the rule stayed armed through the disconnection and the ignored
  // prices were not counted as its firing.
  tick("SPY", 440);
  EXPECT_THAT(ran, ElementsAre("say low"));
  // QQQ was never ticked; a field with no row behind it reads as NaN instead of throwing.
  EXPECT_TRUE(std::isnan(automation.field("QQQ", "last", {})));
}

TEST_F(AutomationTest, IndicatorsComeFromTheirReader) {
  connect();
  tick("SPY", 500);
  // By default the quote table's own averages; a span it does not keep, and the RSI, are missing.
  EXPECT_DOUBLE_EQ(automation.field("SPY", "ema", 120), 500);
  EXPECT_TRUE(std::isnan(automation.field("SPY", "ema", 7)));
  EXPECT_TRUE(std::isnan(automation.field("SPY", "rsi", std::nullopt)));
  // Fourteen rising minutes make the RSI, which then reads 100.
  for (int minute = 1; minute <= 15; ++minute) {
    // The clock moves before the tick, so that each price from 501 to 515 falls in a minute of its
    // own.
    loop.runFor(60s);
    tick("SPY", 500 + minute);
  }
  EXPECT_DOUBLE_EQ(automation.field("SPY", "rsi", std::nullopt), 100);
  // Replaces the reader for all fields. At a last price of 501 it gives 491 for ema 120, so the
  // rule below compares 501 > 491 and fires.
  automation.indicators = [](const QuoteEntry& entry, std::string_view field,
                             std::optional<std::int64_t> window) {
    return field == "ema" && window == 120 ? entry.last() - 10 : kNaN;
  };
  automation.whensoRuntime.activate(automation.whensoRuntime.parse("SPY > ema 120: say up"), true);
  tick("SPY", 501);
  EXPECT_THAT(ran, ElementsAre("say up"));
}

TEST_F(AutomationTest, FlagsAreConsoleVariables) {
  // No connection is made and no price ticked in this test: a rule on a flag alone has to work
  // from start() and the time run on the loop.
  automation.start();
  automation.whensoRuntime.activate(automation.whensoRuntime.parse("if confirmed: say CONFIRMED"),
                                    true);
  // The value is text, and "no" has to read as false although the string is not empty.
  state.localvars.set("confirmed", "no");
  loop.runFor(3s);
  EXPECT_THAT(ran, IsEmpty());
  state.localvars.set("confirmed", "yes");
  loop.runFor(2s);
  EXPECT_THAT(ran, ElementsAre("say CONFIRMED"));
  // 10:00 in New York when the test clock starts.
  EXPECT_NEAR(automation.secondsOfDay(), 10 * 3600 + 5, 1);
}

TEST_F(AutomationTest, ACommandLineThatFailsIsLoggedAndTheNextStillRuns) {
  connect();
  // The co_return makes this lambda a coroutine, so the throw is delivered through the Task. The
  // strings are taken by value because a coroutine keeps its own copy of such parameters, while a
  // reference could outlive its argument.
  state.runner = [this](std::string cmd, std::string oargs) -> Task<Value> {
    if (cmd == "sell") throw std::runtime_error("no such position");
    ran.push_back(cmd + " " + oargs);
    co_return nullptr;
  };
  support::LogCapture log;
  automation.whensoRuntime.activate(automation.whensoRuntime.parse("SPY > 1: sell all; say done"),
                                    true);
  tick("SPY", 2);
  EXPECT_THAT(ran, ElementsAre("say done"));
  EXPECT_TRUE(log.has("no such position"));
}

// SPY stands in both rules of the tree but is quoted once, in order of first appearance. A null
// predicate and a record with no fields both end in invalid_argument, which loop.run() passes on
// from the task.
TEST_F(AutomationTest, SetUpQuotesTheSymbolsOfATreeAndRefusesNothing) {
  auto& runtime = automation.whensoRuntime;
  const auto tree =
      runtime.tree(runtime.parse("SPY > 1: x"), {runtime.parse("QQQ ema 60 > SPY: y")});
  loop.run(automation.predicateSetup(runtime.lookup(tree)));
  EXPECT_THAT(quoted, ElementsAre("SPY", "QQQ"));
  EXPECT_THROW(loop.run(automation.predicateSetup(nullptr)), std::invalid_argument);
  EXPECT_THROW(loop.run(automation.predicateSetup(std::make_shared<const Record>())),
               std::invalid_argument);
}

TEST_F(AutomationTest, RowReferencesBecomeSymbolsOnlyAtTheStartOfAWord) {
  tick("AAPL", 1);
  tick("SPY", 1);
  EXPECT_EQ(automation.scanStringReplacePositionsWithSymbols(":1"), "SPY");
  // Only ":0" changes. The colons in 15:00 and I:SPX are inside a word, row 9 does not exist, and
  // ":1x" is not a whole number.
  EXPECT_EQ(automation.scanStringReplacePositionsWithSymbols("buy :0 at 15:00 :9 I:SPX :1x"),
            "buy AAPL at 15:00 :9 I:SPX :1x");
}

// A rule on a row watches, and acts on, the quote that the row holds when the rule is set, and a
// rule on a row that no one word can name is refused rather than armed to act on something else.
TEST_F(AutomationTest, RowsInARuleAreTheirQuotesWhenTheRuleIsSet) {
  connect();
  tick("AAPL", 1);
  tick("/ESH7", 5930);
  // Gives the future a local symbol that differs from its row name, so that the cases below can
  // tell which of the two a command received.
  state.quoteState.find("/ESH7")->contract.localSymbol = "ESH7";
  const auto spread = std::make_shared<QuoteEntry>();
  spread->name = "SPY BUY 1 900580 SELL 1 900590";
  spread->symbol = "BUY:1:900580,SELL:1:900590";
  spread->contract = broker::Contract::bag("SPY", {});
  state.quoteState.insert(spread);
  // An index keeps its "I:" form, which no later table can read as a stock.
  const auto index = std::make_shared<QuoteEntry>();
  index->name = index->symbol = "SPX";
  index->contract = broker::Contract::index("SPX", "CBOE");
  state.quoteState.insert(index);

  // Rows in order of arrival: 0 is AAPL, 1 is /ESH7, 2 the spread, 3 the index. Quoted text is
  // left as typed, which is why ":2 up" passes in quotes although a bare :2 is refused.
  const struct {
    const char* rule;
    const char* resolved;
  } resolved[] = {
      {"if :1 last > 5000: say :1 up; buy :0 1", "if /ESH7 last > 5000: say /ESH7 up; buy AAPL 1"},
      {":1.bid>:0 ema 60: say \":2 up\"", "/ESH7.bid>AAPL ema 60: say \":2 up\""},
      {"time > 15:00: plan-put x 15:30 \"rm :1\"", "time > 15:00: plan-put x 15:30 \"rm :1\""},
      {":3 > 6000: buy :3 1", "I:SPX > 6000: buy I:SPX 1"},
      // cancel and evict match local symbols.
      {"SPY > 1: cancel :1; evict :1 -1;buy :1 -1 :1",
       "SPY > 1: cancel ESH7; evict ESH7 -1;buy /ESH7 -1 /ESH7"},
  };
  for (const auto& c : resolved) EXPECT_EQ(automation.resolveRows(c.rule), c.resolved);
  const struct {
    const char* rule;
    const char* refusal;
  } refused[] = {
      {":7 > 1: say x", "Row :7 holds no quote to watch"},
      {"SPY > 1: buy :7 1", "Row :7 holds no quote to act on"},
      {":x > 1: say x", "Not a row number: :x"},
      {":2 > 1: say x",
       "Row :2 holds a spread, which a rule cannot name by its row; write the spread's legs in "
       "its place"},
      {"SPY > 1: buy :2 1 LMT @ 1",
       "Row :2 holds a spread, which a rule cannot name by its row; write the spread's legs in "
       "its place"},
  };
  for (const auto& c : refused) {
    // Written out instead of EXPECT_THROW because the whole message is compared. ADD_FAILURE
    // catches the case where nothing is thrown.
    try {
      automation.resolveRows(c.rule);
      ADD_FAILURE() << c.rule;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
  }
  // The row resolves here, but the condition has no right-hand side, so the error is one of syntax
  // and not of rows.
  EXPECT_THROW(automation.resolveRows(":0 >: say x"), quentra::RuleSyntaxError);
  // Outside a rule the spread's reference is left in place without an error, while its neighbours
  // are still replaced.
  EXPECT_EQ(automation.scanStringReplacePositionsWithSymbols("a :2 :1 :3"), "a :2 /ESH7 I:SPX");

  const auto id = automation.whensoRuntime.parse(automation.resolveRows(":1 > 5000: go :0"));
  automation.whensoRuntime.activate(id, true);
  // Row 0 no longer holds AAPL after this. The rule still runs "go AAPL" because its text was
  // resolved before it was parsed.
  state.quoteState.erase("AAPL");
  tick("/ESH7", 5931);
  EXPECT_EQ(ran, Words{"go AAPL"});
}

TEST(TemplateText, FillsPlaceholdersAndEscapesValues) {
  const Properties values{{"sym", "SPY"}, {"say", "say \"hi\""}};
  EXPECT_EQ(renderTemplate("{{sym}} {{level|close}} {{say}}", values, true),
            "SPY close say \\\"hi\\\"");
  // A default may hold a placeholder itself: `on` has no value, so its default is used and {{sym}}
  // inside it becomes SPY. With false as the last argument a missing name stays as written; with
  // true, as below, it throws.
  EXPECT_EQ(renderTemplate("{{on|say {{sym}} up}} {{missing}} {{ x }}", values, false),
            "say SPY up {{missing}} {{ x }}");
  EXPECT_THROW(renderTemplate("{{missing}}", values, true), std::invalid_argument);
}

TEST_F(AutomationTest, TemplatesStartStopAndReport) {
  auto& templates = automation.whensoTemplates;
  const std::string key = "builtin:algo_flipper.dsl";
  templates.from_builtin("algo_flipper.dsl", key);
  EXPECT_THROW(templates.from_builtin("nothing.dsl", key), std::invalid_argument);
  EXPECT_THAT(templates.preview_template(key, {}), HasSubstr("if {{watch_symbol}} last > close"));
  // The preview above tolerates a missing watch_symbol, but activation does not. The refused
  // attempt leaves no instance behind, since "spy" can be started right after it.
  EXPECT_THROW(templates.activate(key, "spy", {}), std::invalid_argument);

  const auto started = templates.activate(key, "spy", {{"watch_symbol", "SPY"}});
  EXPECT_EQ(started.created, 3);
  ASSERT_EQ(started.startIds.size(), 1u);
  EXPECT_THAT(automation.whensoRuntime.report().active, IsEmpty());  // armed by the caller
  EXPECT_THROW(templates.activate(key, "spy", {{"watch_symbol", "SPY"}}), std::invalid_argument);

  connect();
  automation.whensoRuntime.activate(*started.startIds.begin());
  // This tick creates the row that find() needs below. With the close then set to 440, the prices
  // 450, 430 and 450 give a rise, a fall and a rise: three firings.
  tick("SPY", 450);
  state.quoteState.find("SPY")->ticker->close = 440;
  tick("SPY", 450);
  tick("SPY", 430);
  tick("SPY", 450);
  EXPECT_THAT(ran, ElementsAre("say SPY rose above close", "say SPY fell below close",
                               "say SPY rose above close"));
  const auto summary = templates.get_performance_summary(key, "spy");
  EXPECT_EQ(summary["fired"], Value(3));
  EXPECT_EQ(templates.get_performance_events(key, "spy").size(), 3u);
  EXPECT_EQ(templates.get_system_health_report()["instances"].items().size(), 1u);

  // Removes the instance's rules from the runtime altogether, not just from the active ones, and a
  // second call finds no instance to stop.
  templates.deactivate(key, "spy");
  EXPECT_THAT(automation.whensoRuntime.report().all, IsEmpty());
  EXPECT_THROW(templates.deactivate(key, "spy"), std::invalid_argument);
}

TEST_F(AutomationTest, TemplateFilesKeepTheirPathAsTyped) {
  const support::TempDir dir;
  const auto path = dir.write("Flows/Spy.dsl", "a = \"if {{s}} > 1: say up\"\nstart: a\n");
  automation.whensoTemplates.from_file(path.string(), "file:x");
  EXPECT_THAT(automation.whensoTemplates.preview_template("file:x", {{"s", "SPY"}}),
              HasSubstr("if SPY > 1"));
  // Differs from the written path only in case, so it names no file where the file system tells
  // case apart. Lowercasing a path on the way in would break the first load.
  EXPECT_THROW(automation.whensoTemplates.from_file((dir / "flows/spy.dsl").string(), "file:y"),
               std::system_error);
}

TEST(RuleYaml, ReadsPredicatesFlowsAndStart) {
  const auto program = WhensoConfigLoader::read(R"(predicates:
  stop_loss: "if SPY < 445: sell all; say STOPPED"
  take_profit: "if SPY > 455: sell all; say PROFIT"
flows:
  exits: stop_loss | take_profit
start: exits, stop_loss
)");
  // Two predicates and then the flow, which is why the flow is read at index 2. The start line is
  // no statement and goes to start_names.
  ASSERT_EQ(program.statements.size(), 3u);
  EXPECT_THAT(program.start_names, ElementsAre("exits", "stop_loss"));
  EXPECT_EQ(std::get<quentra::FlowDefinition>(program.statements[2]).expr,
            quentra::makePeers(
                {{quentra::IdentifierRef{"stop_loss"}}, {quentra::IdentifierRef{"take_profit"}}}));
  EXPECT_THAT(WhensoConfigLoader::read("start: [a, b]").start_names, ElementsAre("a", "b"));
  // One of the flows decodes to two lines, the second being a definition of its own; a value must
  // not smuggle in another statement. Broken YAML such as "{" has to give the same error type as a
  // bad rule.
  for (const std::string_view bad : {"- a", "predicates: [a]", "predicates:\n  bad-name: x",
                                     "flows:\n  f: a ->", "flows:\n  f: \"a\\nb = \\\"x\\\"\"",
                                     "other: 1", "start: a-b", "predicates: {a: [1]}", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(WhensoConfigLoader::read(bad), quentra::DSLValidationError);
  }
}

TEST(RuleYaml, LoadsThroughTheFlowChecks) {
  quentra::WhensoRuntime runtime;
  quentra::RuntimeFlows flows(runtime);
  WhensoConfigLoader loader(flows);
  // The flow names b, which is not defined. The load fails as a whole: predicate a, valid by
  // itself, must not remain in the runtime.
  EXPECT_THROW(loader.load("predicates: {a: \"SPY > 1: x\"}\nflows: {f: a -> b}\nstart: f"),
               quentra::DSLValidationError);
  EXPECT_THAT(runtime.report().all, IsEmpty());
  const auto loaded =
      loader.load("predicates: {a: \"SPY > 1: x\"}\nflows: {f: a -> @}\nstart: f", false);
  EXPECT_EQ(loaded.created, 2);
  loader.activate(loaded.startIds);
  EXPECT_EQ(runtime.report().active.size(), 2u);
}

}  // namespace
}  // namespace tessaline::host
