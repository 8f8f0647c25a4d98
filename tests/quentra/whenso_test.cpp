/*
 * Rules are parsed to ids, joined into groups and trees, and armed; quotes and clock ticks then
 * make the runtime test what is armed against values the test sets by hand. The actions of rules
 * that fire are collected line by line, so most tests set a price, send a quote and compare the
 * collected lines. The parser is also tested alone, for the symbols and actions it reads and for
 * the text it refuses.
 */
#include "quentra/whenso.h"

#include <gmock/gmock.h>

#include <cmath>
#include <map>
#include <string>

#include "base/number.h"

namespace quentra {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// Live values a test sets by hand; what is not set is missing.
struct FakeValues final : WhensoValues {
  std::map<std::string, double> fields;  // "SPY" for the price, "SPY.ema.120" for a field
  double clock = kNaN;
  std::map<std::string, bool> flags;

  // Joins the parts with dots, as in SPY, ema and 120 giving "SPY.ema.120"; an empty name asks for
  // the price. An unset key gives NaN, which the runtime must treat as missing.
  double field(std::string_view symbol, std::string_view name,
               std::optional<std::int64_t> parameter) override {
    std::string key(symbol);
    if (!name.empty()) key += "." + std::string(name);
    if (parameter) key += "." + std::to_string(*parameter);
    const auto it = fields.find(key);
    return it == fields.end() ? kNaN : it->second;
  }
  double secondsOfDay() override { return clock; }
  // A flag that was not set reads as false, because the map's index operator inserts that default.
  bool flag(std::string_view name) override { return flags[std::string(name)]; }
};

struct RuntimeTest : ::testing::Test {
  FakeValues values;
  std::vector<std::string> fired;
  // The runtime keeps using values and fired through these references, so both are declared before
  // it and outlive it.
  WhensoRuntime runtime{&values, [this](PredicateId, const Actions& actions) {
                          for (const auto& line : actions) fired.push_back(line);
                        }};

  void quote(const std::string& symbol, double price) {
    // The price goes in first, since onQuote passes just the symbol and the runtime fetches the
    // value itself.
    values.fields[symbol] = price;
    runtime.onQuote(symbol);
  }
};

TEST(WhensoParser, ReadsEveryFormOfRule) {
  const WhensoParser parser;
  struct Case {
    std::string text;
    std::vector<std::string> symbols;
    Actions actions;
  };
  // The word "if" is optional. A colon inside a symbol or a time does not end the condition. A
  // semicolon separates commands unless it is quoted or escaped, and an escaped one keeps its
  // backslash. In a command '#' starts no comment. Rules on the time or a flag read no symbol.
  const std::vector<Case> cases = {
      {"if SPY < 445: sell all; say STOPPED", {"SPY"}, {"sell all", "say STOPPED"}},
      {"if time > 15:00: sell all; say TIMED OUT", {}, {"sell all", "say TIMED OUT"}},
      {"if confirmed: say CONFIRMED", {}, {"say CONFIRMED"}},
      {"if SPY.rsi > 70: say OVERBOUGHT", {"SPY"}, {"say OVERBOUGHT"}},
      {"AAPL  last > 300: buy AAPL 100 AF", {"AAPL"}, {"buy AAPL 100 AF"}},
      {"SPY ema 120 < ema 300: buy SPY 50 MID", {"SPY"}, {"buy SPY 50 MID"}},
      {"I:SPX>=5000:\n  say \"a; b\" # kept\n; say c", {"I:SPX"}, {"say \"a; b\" # kept", "say c"}},
      {"SPY > 1: say 'a; b'; say a\\; b", {"SPY"}, {"say 'a; b'", "say a\\; b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto rule = parser.parse(c.text);
    EXPECT_EQ(rule.symbols(), c.symbols);
    EXPECT_EQ(rule.actions, c.actions);
  }
  const auto ema = std::get<Rule::Compare>(parser.parse("SPY ema 120 < ema 300: x").condition);
  const auto& right = std::get<Operand::Field>(ema.right.kind);
  EXPECT_EQ(right.symbol, "SPY");  // a field alone takes the left side's symbol
  EXPECT_EQ(right.parameter, 300);
}

// Only the command lines' own words are renamed: quoted text is what its command reads.
TEST(WhensoParser, RenamesTheWordsOfTheCommandLines) {
  // Receives a word and the command it belongs to; returning nothing leaves the word as it is.
  const auto rows = [](std::string_view word,
                       std::string_view command) -> std::optional<std::string> {
    if (word == ":1") return std::string(command) + ".MSFT";
    return std::nullopt;
  };
  // The :1 in the condition stays, as do the quoted ones, the one inside x:1 and the escaped one.
  // The last :1 on the say line is a whole word and is renamed with "say" as its command. Spacing
  // is preserved.
  EXPECT_EQ(WhensoParser().renameActionWords(
                "if :1 > 1: buy :1 -5;say ':1' \":1 up\" x:1 \\:1 :1;  rm :1", rows),
            "if :1 > 1: buy buy.MSFT -5;say ':1' \":1 up\" x:1 \\:1 say.MSFT;  rm rm.MSFT");
  EXPECT_THROW(WhensoParser().renameActionWords("SPY > 1", rows), RuleSyntaxError);
}

TEST(WhensoParser, RefusesWhatIsNotARule) {
  const WhensoParser parser;
  // Among these, "last > 3" has no left symbol to lend its field, "SPY ema" lacks its parameter,
  // and a time cannot be compared with a price. A rule without a command is refused too.
  for (const std::string text :
       {"", "   ", "AAPL > 3000", "if SPY < 445:", "if SPY < : x", "last > 3: x", "SPY < 4 < 5: x",
        "SPY ema > 3: x", "time > SPY: x", "if 15:00: x", "SPY << 3: x", "SPY last 3 4 > 1: x"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parser.parse(text), RuleSyntaxError);
  }
}

TEST_F(RuntimeTest, FiresOnceWhenTheConditionComesTrue) {
  const auto id = runtime.parse("if SPY < 445: sell all; say STOPPED");
  // With true the rule is dropped after firing: the price returns to 450 and falls to 440 again,
  // yet nothing more is fired.
  runtime.activate(id, true);
  quote("SPY", 450);
  EXPECT_THAT(fired, IsEmpty());
  quote("SPY", 444);
  EXPECT_THAT(fired, ElementsAre("sell all", "say STOPPED"));
  quote("SPY", 440);
  quote("SPY", 450);
  quote("SPY", 440);
  EXPECT_EQ(fired.size(), 2u);
  EXPECT_THAT(runtime.report().active, IsEmpty());
}

TEST_F(RuntimeTest, ALoneRuleRearmsOnlyAfterItsConditionWasFalse) {
  const auto id = runtime.parse("SPY > 10: say up");
  runtime.activate(id);
  quote("SPY", 11);
  // Still true at 12, so no second firing; the 9 below makes the condition false and arms the rule
  // again.
  quote("SPY", 12);
  EXPECT_EQ(fired.size(), 1u);
  quote("SPY", 9);
  quote("SPY", 11);
  EXPECT_EQ(fired.size(), 2u);
}

TEST_F(RuntimeTest, MissingOrNaNValuesNeverFire) {
  // In plain floating-point arithmetic NaN != 1 is true, so without a separate test for missing
  // values this rule would fire.
  runtime.activate(runtime.parse("SPY != 1: say a"), true);
  runtime.activate(runtime.parse("SPY ema 60 < 1000: say b"), true);
  runtime.activate(runtime.parse("if time > 15:00: say c"), true);
  runtime.onQuote("SPY");  // nothing set at all
  quote("SPY", kNaN);
  runtime.onTick();
  EXPECT_THAT(fired, IsEmpty());
  values.fields["SPY.ema.60"] = 500;
  quote("SPY", 2);
  // One second past 15:00, as the comparison is strict.
  values.clock = 15 * 3600 + 1;
  runtime.onTick();
  EXPECT_THAT(fired, ElementsAre("say a", "say b", "say c"));
}

TEST_F(RuntimeTest, FlagsAreReadOnTheClockTick) {
  // The first tick finds the flag unset; the second, after it was set, fires the rule without a
  // quote.
  runtime.activate(runtime.parse("if confirmed: say CONFIRMED"), true);
  runtime.onTick();
  values.flags["confirmed"] = true;
  runtime.onTick();
  EXPECT_THAT(fired, ElementsAre("say CONFIRMED"));
}

TEST_F(RuntimeTest, PeersCancelEachOther) {
  const auto low = runtime.parse("SPY < 445: say low");
  const auto high = runtime.parse("SPY > 455: say high");
  const auto group = runtime.peers({low, high});
  runtime.activate(group);
  runtime.activate(group);  // arming twice arms once
  quote("SPY", 460);
  // This would satisfy low, but high fired at 460 and took the whole group out.
  quote("SPY", 440);
  EXPECT_THAT(fired, ElementsAre("say high"));
  EXPECT_THAT(runtime.report().active, IsEmpty());
}

TEST_F(RuntimeTest, ATreeArmsItsWaitingSideAfterItsActiveSideFired) {
  // Both sides have the same condition, so an exit tested too early would show up as a second line
  // after the first quote.
  const auto entry = runtime.parse("SPY > 10: say in");
  const auto exit = runtime.parse("SPY > 10: say out");
  runtime.activate(runtime.tree(entry, {exit}));
  quote("SPY", 11);  // the exit is armed in this pass, and first tested at the next
  EXPECT_THAT(fired, ElementsAre("say in"));
  quote("SPY", 11);
  EXPECT_THAT(fired, ElementsAre("say in", "say out"));
}

TEST_F(RuntimeTest, ALoopRunsAgainEachTickWithoutSpinning) {
  const auto a = runtime.parse("SPY > 10: say a");
  const auto b = runtime.parse("SPY > 10: say b");
  // a -> b -> @, closed as the flow loader closes it: the inner tree waits on the outer one.
  const auto inner = runtime.tree(b, {b});
  const auto outer = runtime.tree(a, {inner});
  runtime.treeReplaceChildren(inner, {outer});
  runtime.activate(outer);
  // Each quote moves the loop on by one step. The price stays at 11, so a rule armed again by its
  // loop need not see its condition false first, unlike a lone rule.
  for (int i = 0; i < 4; ++i) quote("SPY", 11);
  EXPECT_THAT(fired, ElementsAre("say a", "say b", "say a", "say b"));
  // A tree that waits on itself.
  const auto self = runtime.tree(a, {a});
  runtime.treeReplaceChildren(self, {self});
  // Both calls must come to an end although the tree contains itself.
  EXPECT_NO_THROW(runtime.symbolsOf(self));
  EXPECT_NO_THROW(runtime.report());
}

TEST_F(RuntimeTest, NestedGroupsAndTreesOnEitherSide) {
  const auto a = runtime.parse("SPY > 1: say a");
  const auto b = runtime.parse("QQQ > 1: say b");
  const auto c = runtime.parse("IWM > 1: say c");
  const auto d = runtime.parse("SPY > 1: say d");
  // (a -> b) | c, then d
  const auto flow = runtime.tree(runtime.peers({runtime.tree(a, {b}), c}), {d});
  EXPECT_THAT(runtime.symbolsOf(flow), ElementsAre("SPY", "QQQ", "IWM"));
  // Many ids at once: each symbol once, with the first id that reads it.
  const std::vector<PredicateId> ids{b, flow, d};
  // QQQ belongs to b because b comes first in the list; d adds nothing, since flow already brought
  // in SPY.
  EXPECT_THAT(runtime.symbolsOf(ids),
              ElementsAre(std::pair<std::string, PredicateId>{"QQQ", b},
                          std::pair<std::string, PredicateId>{"SPY", flow},
                          std::pair<std::string, PredicateId>{"IWM", flow}));
  runtime.activate(flow);
  // Fires a, which only arms b: the inner tree has not finished, so c remains in the running and d
  // is not yet armed.
  quote("SPY", 2);
  quote("IWM", 2);  // c wins the group: the pending b is cancelled
  quote("QQQ", 2);
  quote("SPY", 2);
  EXPECT_THAT(fired, ElementsAre("say a", "say c", "say d"));
}

TEST_F(RuntimeTest, RecordsListingAndRemoval) {
  const auto a = runtime.parse("SPY > 1: say a");
  const auto b = runtime.parse("SPY > 2: say b");
  const auto t = runtime.tree(a, {b});
  EXPECT_EQ(a, 1);
  EXPECT_EQ(t, 3);
  EXPECT_EQ((*runtime[a])["rule"].asText(), "SPY > 1: say a");
  EXPECT_EQ((*runtime[t])["kind"].asText(), "tree");
  EXPECT_EQ(runtime[99], nullptr);
  runtime.activate(t);
  // Arming a tree arms its active side as well, and both are listed; b is still waiting and is
  // not.
  EXPECT_THAT(runtime.report().active, ElementsAre(a, t));
  runtime.clearActive();
  EXPECT_THAT(runtime.report().active, IsEmpty());
  // clearActive disarms but keeps the records, so the three predicates can be armed again.
  EXPECT_EQ(runtime.report().all.size(), 3u);
  EXPECT_EQ(runtime.remove(a)["id"].asInteger(), a);
  EXPECT_THROW(runtime.remove(a), UnknownPredicate);
  EXPECT_THROW(runtime.activate(a), UnknownPredicate);
  // A tree cannot be built on a removed id. The refused call uses up no id either, as the 4 at the
  // end shows.
  EXPECT_THROW(runtime.tree(a, {b}), UnknownPredicate);
  runtime.activate(t);  // its active side is gone: nothing arms, nothing breaks
  quote("SPY", 5);
  EXPECT_THAT(fired, IsEmpty());
  runtime.clear();
  EXPECT_THAT(runtime.report().all, IsEmpty());
  EXPECT_EQ(runtime.parse("SPY > 1: x"), 4);  // ids are never handed out twice
}

TEST_F(RuntimeTest, ARuleRemovedWhileArmedNeverFires) {
  const auto id = runtime.parse("SPY > 1: say a");
  runtime.activate(id);
  runtime.remove(id);
  const auto group =
      runtime.peers({runtime.parse("SPY > 1: say b"), runtime.parse("SPY > 2: say c")});
  runtime.activate(group);
  runtime.remove(group);  // and so do the members of a group removed while armed
  quote("SPY", 5);
  EXPECT_THAT(fired, IsEmpty());
  EXPECT_FALSE(runtime.armed());
}

}  // namespace
}  // namespace quentra
