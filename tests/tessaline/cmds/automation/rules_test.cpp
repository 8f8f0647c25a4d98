// whenso, ruleshow, ruledrop and rulewipe.
#include <gmock/gmock.h>

#include "tessaline/cmds/automation/command_fixture.h"

namespace tessaline::cmds::automation {
namespace {

using testing::CommandTest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST_F(CommandTest, WhensoArmsOneRuleThatFiresOnce) {
  // Runs of spaces outside quotes shrink to one, as the logged rule shows.
  EXPECT_EQ(run("whenso AAPL  last >   300: buy AAPL 100 AF"), Value());
  EXPECT_THAT(log.lines(),
              Contains("INFO [AAPL last > 300: buy AAPL 100 AF] Configuring predicate..."));
  EXPECT_TRUE(log.has("[1] Parsed: {"));
  EXPECT_TRUE(log.has("'rule': 'AAPL last > 300: buy AAPL 100 AF'"));
  // The order entry is a command, so the rule's line is not warned about.
  EXPECT_FALSE(log.has("no command begins with 'buy'"));
  EXPECT_THAT(quoted, ElementsAre("AAPL"));
  EXPECT_THAT(runtime().report().active, ElementsAre(1));
  connect();
  // 301 fires the rule. 299 takes the price back under the limit and 302 crosses it again, yet the
  // order runs once.
  tick("AAPL", 301);
  tick("AAPL", 299);
  tick("AAPL", 302);
  EXPECT_THAT(ran, ElementsAre("buy AAPL 100 AF"));
}

TEST_F(CommandTest, WhensoTakesTheHelpsFormAndQuotedWords) {
  // The leading "if" may be there or not. The quotes around the condition are dropped, but the two
  // spaces inside them stay.
  run("whenso if \"SPY  last\" < 445: say STOPPED; rulewipe");
  EXPECT_EQ((*runtime()[1])["rule"], Value("if SPY  last < 445: say STOPPED; rulewipe"));
  // rulewipe is a known command, so the second command line gives no warning either.
  EXPECT_FALSE(log.has("no command begins with 'rulewipe'"));
}

// The command lines run as typed lines do, so a ";" inside their quotes is text.
TEST_F(CommandTest, WhensoKeepsTheQuotesOfItsCommandLines) {
  // Case 1 has its ";" in quotes, so there is one action. In case 2 the condition loses its quotes
  // while the command lines keep theirs, and spaces shrink only outside them. In case 3 a
  // backslash protects the space and the ";" after it. In case 4 the quotes surround the whole
  // rule: they go, along with the outer spaces, and the ";" then splits it into two actions.
  const struct {
    const char* typed;
    const char* rule;
    Words actions;
  } cases[] = {
      {R"(whenso if SPY > 1: say "a; b")", R"(if SPY > 1: say "a; b")", {R"(say "a; b")"}},
      {R"(whenso "SPY  last" >  1:  say  'a;  b' ;  say   c)",
       R"(SPY  last > 1: say 'a;  b' ; say c)",
       {"say 'a;  b'", "say c"}},
      {R"(whenso SPY > 1: say a\  b\;  c)", R"(SPY > 1: say a\  b\; c)", {R"(say a\  b\; c)"}},
      {R"(whenso " SPY > 1: say a; say b ")", "SPY > 1: say a; say b", {"say a", "say b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each case starts with no rules, so after the loop just the last one is armed. The tick below
    // therefore runs "say a" and "say b" and nothing from the earlier cases.
    runtime().clear();
    run(c.typed);
    // The records are ordered by id, so the last one is the newest rule.
    const auto record = runtime().report().all.rbegin()->second;
    EXPECT_EQ((*record)["rule"], Value(c.rule));
    EXPECT_EQ((*record)["actions"], Value(c.actions));
  }
  connect();
  tick("SPY", 2);
  EXPECT_THAT(ran, ElementsAre("say a", "say b"));
}

// A row is read when the rule is set, in its command lines as in its condition: once the rows
// move, the rule still acts on the quote it showed.
TEST_F(CommandTest, WhensoActsOnTheRowsItNamedWhenItWasSet) {
  connect();
  tick("AAPL", 1);
  tick("MSFT", 416);
  tick("/ESH7", 5930);
  // Row 1 is MSFT at this point, and its price of 416 is under 417, so the rule is armed without
  // firing.
  run("whenso MSFT last > 417: buy :1 -5 MID preview");
  EXPECT_TRUE(log.has("'actions': ['buy MSFT -5 MID preview']"));
  state.quoteState.erase("AAPL");  // as rm :0 does: MSFT is row 0 now, /ESH7 row 1
  tick("MSFT", 418);
  EXPECT_THAT(ran, ElementsAre("buy MSFT -5 MID preview"));
  const auto spread = std::make_shared<host::QuoteEntry>();
  spread->symbol = "BUY:1:900580,SELL:1:900590";
  spread->contract = broker::Contract::bag("SPY", {});
  state.quoteState.insert(spread);  // row 2
  // The first line has the spread in its condition, the second has it in its command line, and the
  // third names a row past the end. Each must throw before a rule is made.
  for (const auto* line : {"whenso :2 last > 100: say x", "whenso MSFT > 1: buy :2 1 LMT @ 1",
                           "whenso MSFT last > 417: buy :5 -5 MID preview"}) {
    SCOPED_TRACE(line);
    EXPECT_THROW(run(line), std::invalid_argument);
  }
  EXPECT_EQ(runtime().report().all.size(), 1u);
}

TEST_F(CommandTest, WhensoRefusesShortTextsAndBadRules) {
  EXPECT_EQ(run("whenso"), Value("refused"));
  EXPECT_EQ(run("whenso AAPL > 300"), Value("refused"));  // ten characters
  EXPECT_THAT(runtime().report().all, IsEmpty());
  // One character more than the text above, so it passes the length check and reaches the parser,
  // which throws because no command follows the condition.
  EXPECT_THROW(run("whenso AAPL > 3000"), quentra::RuleSyntaxError);
  EXPECT_FALSE(log.has("Parsed"));
}

TEST_F(CommandTest, RuleshowListsActiveIdsAndDetails) {
  run("ruleshow");
  EXPECT_THAT(log.lines(),
              ElementsAre("INFO Active Predicates (0): []", "INFO All Predicates (0):", "INFO {}"));
  // Parsing stores a rule without arming it, which is why the activate calls are separate.
  for (const auto* rule : {"QQQ > 1: say a", "QQQ > 2: say b", "QQQ > 3: say c"})
    runtime().parse(rule);
  // Activated as 3, then 1, but listed as [1, 3]: the list goes by id, not by time.
  runtime().activate(3);
  runtime().activate(1);
  log.clear();
  run("ruleshow");
  EXPECT_EQ(log.lines().at(0), "INFO Active Predicates (2): [1, 3]");
  EXPECT_EQ(log.lines().at(1), "INFO All Predicates (3):");
  log.clear();
  // Details come in the order typed. Ids that do not exist, even a negative one, get a line with
  // None and do not stop the rest.
  run("ruleshow 3 2 9 -1");
  EXPECT_THAT(log.lines().at(0), HasSubstr("[3] Found (ACTIVE): {'id': 3"));
  EXPECT_THAT(log.lines().at(1), HasSubstr("[2] Found (NOT ACTIVE): {'id': 2"));
  EXPECT_EQ(log.lines().at(2), "INFO [9] Found (NOT ACTIVE): None");
  EXPECT_EQ(log.lines().at(3), "INFO [-1] Found (NOT ACTIVE): None");
  EXPECT_EQ(run("ruleshow 4 x"), Value("refused"));
}

TEST_F(CommandTest, RuledropRemovesEachIdOnItsOwn) {
  runtime().parse("QQQ > 1: say a");
  runtime().parse("QQQ > 2: say b");
  runtime().parse("QQQ > 3: say c");
  // The ids are sorted and a repeated one counts once, so 3 3 1 42 becomes [1, 3, 42]. The unknown
  // 42 gives a warning and the other two are still deleted.
  run("ruledrop 3 3 1 42");
  EXPECT_EQ(log.lines().at(0), "INFO Deleting Predicates: [1, 3, 42]");
  EXPECT_TRUE(log.has("[1] predicate deleted: {'id': 1"));
  EXPECT_TRUE(log.has("[3] predicate deleted: {'id': 3"));
  EXPECT_TRUE(log.has("WARNING [42] predicate not found; nothing deleted"));
  EXPECT_EQ(runtime().report().all.size(), 1u);
  EXPECT_EQ(run("ruledrop 2 x"), Value("refused"));
  // The word x does not bind, so the whole line is refused and rule 2 survives.
  EXPECT_EQ(runtime().report().all.size(), 1u);
}

TEST_F(CommandTest, RulewipeStopsOrForgets) {
  struct Case {
    std::string line;
    std::string said;
    bool forgets;
  };
  // The content of the word does not matter: even "no" deletes everything. An empty quoted word
  // counts as none and only stops the rules.
  for (const auto& c : std::vector<Case>{
           {"rulewipe", "Stopping all predicates, but they still exist to be re-activated", false},
           {"rulewipe \"\"", "Stopping all predicates, but they still exist to be re-activated",
            false},
           {"rulewipe everything now", "Deleting ALL Predicates", true},
           {"rulewipe no", "Deleting ALL Predicates", true}}) {
    SCOPED_TRACE(c.line);
    runtime().activate(runtime().parse("QQQ > 1: say a"));
    log.clear();
    run(c.line);
    EXPECT_THAT(log.lines(), ElementsAre("INFO " + c.said));
    EXPECT_THAT(runtime().report().active, IsEmpty());
    EXPECT_EQ(runtime().report().all.empty(), c.forgets);
    // A plain stop leaves its rule on record, and the next case must begin without it.
    runtime().clear();
  }
}

}  // namespace
}  // namespace tessaline::cmds::automation
