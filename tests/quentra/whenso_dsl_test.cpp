#include "quentra/whenso_dsl.h"

#include <gmock/gmock.h>

#include <string>

#include "base/format.h"
#include "base/text.h"

namespace quentra {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Builds a leaf of an expected tree. Together with self(), makeTree and makePeers it spells out
// the shape a flow should parse to, and the comparison is by value.
FlowAST ref(std::string name) { return {IdentifierRef{std::move(name)}}; }
FlowAST self() { return {SelfRef{}}; }

/// Writes down every call as text; a rule containing "BAD" does not read.
struct RecordingRuntime final : FlowRuntime {
  std::vector<std::string> calls;
  // One counter serves parse, tree and peers, so an id also tells the position in the order of
  // creation across the three kinds.
  PredicateId next = 1;
  // Counts down on each parse call: 3 lets two rules through and makes the third throw.
  int failAtParse = 0;

  static std::string ids(const std::vector<PredicateId>& list) {
    std::vector<std::string> out;
    for (const auto id : list) out.push_back(std::to_string(id));
    return "[" + base::join(out, ",") + "]";
  }
  void checkRule(std::string_view text) override {
    // The check is written down before the throw, so a refused rule leaves its line in calls too;
    // made() filters such lines out.
    calls.push_back(base::formatted("check {}", text));
    if (text.find("BAD") != std::string_view::npos) throw RuleSyntaxError("no comparison");
  }
  PredicateId parse(std::string_view text) override {
    // The decrement comes before the comparison, so the default 0 becomes -1 and does not match. A
    // failing call throws before it is recorded and before it takes an id.
    if (--failAtParse == 0) throw std::runtime_error("runtime is full");
    calls.push_back(base::formatted("parse {} = {}", text, next));
    return next++;
  }
  PredicateId tree(PredicateId active, std::vector<PredicateId> waiting) override {
    calls.push_back(base::formatted("tree {} {} = {}", active, ids(waiting), next));
    return next++;
  }
  PredicateId peers(std::vector<PredicateId> members) override {
    calls.push_back(base::formatted("peers {} = {}", ids(members), next));
    return next++;
  }
  void treeReplaceChildren(PredicateId tree, std::vector<PredicateId> waiting) override {
    // Takes no id, because it changes a tree that was already made.
    calls.push_back(base::formatted("replace {} {}", tree, ids(waiting)));
  }
  void activate(PredicateId id) override { calls.push_back(base::formatted("activate {}", id)); }

  /// The calls that change the runtime.
  std::vector<std::string> made() const {
    std::vector<std::string> out;
    for (const auto& call : calls) {
      if (!call.starts_with("check")) out.push_back(call);
    }
    return out;
  }
};

// Loads the text into a fresh runtime and returns the message of the refusal. It also expects that
// nothing was parsed, built or activated by then, so each use checks that validation comes before
// creation. Another kind of exception is not caught and fails the calling test.
std::string validationError(std::string_view text) {
  RecordingRuntime runtime;
  try {
    WhensoDSLLoader(runtime).load(text);
  } catch (const DSLValidationError& e) {
    EXPECT_THAT(runtime.made(), IsEmpty()) << text;
    return e.what();
  }
  // Text that loads by mistake yields a string that matches no expected message, so the comparison
  // fails and shows why.
  return "(loaded)";
}

constexpr std::string_view kExits = R"(# one cancels all
stop_loss = "if SPY < 445: sell all; say STOPPED"
take_profit = "if SPY > 455: sell all; say PROFIT"
time_exit = "if time > 15:00: sell all; say TIMED OUT"
flow exit_conditions: stop_loss | take_profit | time_exit
start: exit_conditions
)";

TEST(FlowText, ReadsStatementsAndStartNames) {
  const auto program = parseFlowText(kExits);
  // Three rules and one flow make four; the start line is not a statement but ends up in
  // start_names.
  ASSERT_EQ(program.statements.size(), 4u);
  EXPECT_EQ(std::get<PredicateAssignment>(program.statements[2]),
            (PredicateAssignment{"time_exit", "if time > 15:00: sell all; say TIMED OUT"}));
  EXPECT_EQ(std::get<FlowDefinition>(program.statements[3]).expr,
            makePeers({ref("stop_loss"), ref("take_profit"), ref("time_exit")}));
  EXPECT_THAT(program.start_names, ElementsAre("exit_conditions"));

  // Commas, bars, blanks, line breaks and comments all separate start names, and the list may run
  // over several lines. The repeated "a" is kept at this stage; the loader's startIds hold it
  // once.
  const auto names = parseFlowText("start: a, b | c\n d # e\n a").start_names;
  EXPECT_THAT(names, ElementsAre("a", "b", "c", "d", "a"));
}

TEST(FlowText, GroupsByPrecedence) {
  // Wraps one expression in the smallest complete program. The flow is its only statement, hence
  // index 0.
  const auto expr = [](std::string_view flow) {
    const auto program = parseFlowText(base::formatted("flow f: {}\nstart: f", flow));
    return std::get<FlowDefinition>(program.statements.at(0)).expr;
  };
  const auto a = ref("a"), b = ref("b"), c = ref("c"), d = ref("d");
  // The bar binds tighter than the arrow, and arrows group to the right: "a -> b | c -> d" is a,
  // then the group of b and c, then d. Brackets override this, and a bracketed group inside
  // another stays a nested group instead of being merged into it.
  EXPECT_EQ(expr("a | b -> c"), makeTree(makePeers({a, b}), c));
  EXPECT_EQ(expr("a -> b | c -> d"), makeTree(a, makeTree(makePeers({b, c}), d)));
  EXPECT_EQ(expr("(a -> b) -> c"), makeTree(makeTree(a, b), c));
  EXPECT_EQ(expr("(a|b)|c"), makePeers({makePeers({a, b}), c}));
  EXPECT_EQ(expr("((a))"), a);
  // A comment and a line break may stand between the arrow and its right side.
  EXPECT_EQ(expr("a->#note\n@"), makeTree(a, self()));
  EXPECT_EQ(expr("first_stage -> confirm -> second_stage -> @"),
            makeTree(ref("first_stage"),
                     makeTree(ref("confirm"), makeTree(ref("second_stage"), self()))));
}

TEST(FlowText, KeywordsAreNamesWhereANameIsExpected) {
  // What follows decides how the word is read: "flow =" assigns a rule named flow, while "flowx:"
  // is the keyword directly followed by the name x, with no blank needed. The last line is the
  // start statement, and its first entry is the flow called start.
  const auto program =
      parseFlowText("flow = \"x\"\nstart = \"y\"\nflow start: flow\nflowx: start\nstart: start x");
  ASSERT_EQ(program.statements.size(), 4u);
  EXPECT_EQ(std::get<PredicateAssignment>(program.statements[0]).name, "flow");
  EXPECT_EQ(std::get<FlowDefinition>(program.statements[2]).name, "start");
  EXPECT_EQ(std::get<FlowDefinition>(program.statements[3]).name, "x");
  EXPECT_THAT(program.start_names, ElementsAre("start", "x"));
}

TEST(FlowText, DecodesEscapesAndKeepsUtf8Whole) {
  const auto rule = [](std::string_view quoted) {
    const auto program = parseFlowText(base::formatted("p = {}\nstart: p", quoted));
    return std::get<PredicateAssignment>(program.statements.at(0)).predicate;
  };
  // The raw literal hands the parser a backslash and an n, which become one line break. The
  // unknown escape \d keeps its backslash.
  EXPECT_EQ(rule(R"("a\"b\\c\nd\d")"), "a\"b\\c\nd\\d");
  // Hexadecimal 41 and octal 101 are both 65, the letter A.
  EXPECT_EQ(rule(R"("\x41\101\u00e9\U0001F600\N{GREEK SMALL LETTER ALPHA}")"),
            "AA\u00e9\U0001F600\u03b1");
  EXPECT_EQ(rule("\"caf\u00e9 # not a comment\nnext\""), "caf\u00e9 # not a comment\nnext");
  EXPECT_EQ(rule("\"\""), "");
  // In turn: too few hex digits, a lone surrogate, a value above U+10FFFF, an unknown character
  // name, and \N without braces. They raise an error type of their own, not the one for grammar.
  for (const std::string_view bad :
       {R"("\x4")", R"("\uD800")", R"("\U00110000")", R"("\N{NO SUCH THING}")", R"("\N")"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(rule(bad), FlowEscapeError);
  }
}

TEST(FlowText, RefusesWhatTheGrammarDoesNot) {
  // The start statement is required and comes last, so text without one, or with a rule after it,
  // is refused. A quoted rule may span lines, but a backslash right before the line break is not
  // accepted. An arrow must be written without a gap, and a vertical tab does not count as blank
  // space.
  for (const std::string_view text :
       {"", "  # only a comment", "p = \"x\"", "start: a\np = \"x\"", "start:", "start: a,",
        "start: a,,b", "start: a | | b", "p = \"a\\\nb\"\nstart: p", "1p = \"x\"\nstart: p",
        "flow f: a - > b\nstart: f", "flow f: a -\nstart: f", "flow f: \u00e9\nstart: f",
        "flow f: a\vb\nstart: f", "flow f: (a\nstart: f", "flow: a\nstart: a",
        "p = \"open\nstart: p"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parseFlowText(text), FlowSyntaxError);
  }
  // Five hundred brackets must end in an ordinary syntax error, not in an exhausted stack.
  const std::string deep = std::string(500, '(') + "a" + std::string(500, ')');
  EXPECT_THROW(parseFlowText("flow f: " + deep + "\nstart: f"), FlowSyntaxError);
}

TEST(FlowLoader, NamesTheLineAndColumnOfASyntaxError) {
  // The second arrow starts at column 14. The quoted line is indented by 2, so the caret needs 2 +
  // 13 = 15 blanks.
  EXPECT_EQ(validationError("p = \"x\"\nflow f: a -> ->\nstart: f"),
            "Syntax error at line 2:\n  flow f: a -> ->\n" + std::string(15, ' ') + "^\n" +
                "Unexpected '-' at line 2, column 14: expected a name, '@' or '('");
  // Columns count characters, not bytes; a carriage return in the quoted line is written out.
  EXPECT_THAT(validationError("p = \"\u00e9\u00e9\" = x\r\nstart: p"),
              StartsWith("Syntax error at line 1:\n  p = \"\u00e9\u00e9\" = x\\x0d\n" +
                         std::string(11, ' ') + "^\n"));
  // The text has 7 characters, and its end is reported one column past the last of them.
  EXPECT_THAT(validationError("p = \"x\""),
              HasSubstr("\nUnexpected end of the text at line 1, column 8: expected a statement"));
  // A line number past the last line gives no context instead of reading outside the list.
  EXPECT_EQ(errorContext({"a"}, 2, 1), "");
  EXPECT_EQ(errorContext({"a", "b"}, 2, 1), "  b\n  ^");
}

// A raw NUL would end the message wherever it is read as a C string, and an escape sequence would
// drive the terminal; written out, the rest of the line, the caret and the parser's text all stay,
// and the caret stays under its character.
TEST(FlowLoader, ShowsControlCharactersInASyntaxErrorWrittenOut) {
  using namespace std::string_literals;
  // The s suffix keeps the characters after the NUL; a plain literal would be cut there. The NUL
  // sits at column 10, so the caret goes below the first character of its written form, after 2 +
  // 9 blanks.
  EXPECT_EQ(validationError("p = \"x\"\nflow f: p\0 -> q\nstart: f"s),
            "Syntax error at line 2:\n  flow f: p\\x00 -> q\n" + std::string(11, ' ') + "^\n" +
                "Unexpected '\\x00' at line 2, column 10: expected a statement or the start "
                "statement");
  EXPECT_EQ(validationError("flow f: \x1b[2J\nstart: f"),
            "Syntax error at line 1:\n  flow f: \\x1b[2J\n" + std::string(10, ' ') + "^\n" +
                "Unexpected '\\x1b' at line 1, column 9: expected a name, '@' or '('");
  EXPECT_EQ(errorContext({"a\0b\x1b\u009bc"s}, 1, 6),
            "  a\\x00b\\x1b\\u009bc\n" + std::string(2 + 1 + 4 + 1 + 4 + 6, ' ') + "^");
}

// A chain deeper than the parser allows is refused as text, before the stack is at risk; the
// bound is the one docs/rules.md states.
TEST(FlowLoader, BoundsHowDeepAFlowNests) {
  // Arrows group to the right, so each link nests the flow one level deeper. Naming the rule a
  // again and again is no circle, because a rule leads nowhere.
  const auto chain = [](int links) {
    std::string text = "a = \"A\"\nflow f: a";
    for (int i = 0; i < links; ++i) text += " -> a";
    return text + "\nstart: f";
  };
  RecordingRuntime runtime;
  EXPECT_NO_THROW(WhensoDSLLoader(runtime).load(chain(200)));
  EXPECT_THAT(validationError(chain(201)), HasSubstr("expected a flow nested less deeply"));
  EXPECT_THAT(validationError(chain(256)), HasSubstr("expected a flow nested less deeply"));
  // Brackets are held to the same bound as arrows, although they add nothing to the resulting
  // tree.
  const auto brackets = [](int depth) {
    return "a = \"A\"\nflow f: " + std::string(depth, '(') + "a" + std::string(depth, ')') +
           "\nstart: f";
  };
  EXPECT_NO_THROW(WhensoDSLLoader(runtime).load(brackets(200)));
  EXPECT_THAT(validationError(brackets(201)), HasSubstr("expected a flow nested less deeply"));
}

TEST(FlowLoader, ValidationMessages) {
  const std::string p = "a = \"A\"\nb = \"B\"\n";
  struct Case {
    std::string text;
    std::string message;
  };
  // The trail after a flow's name is the path to the bad reference: in "a -> b | z", z is on the
  // waiting side, then a peer. A circle is reported under the flow where the search began, so lead
  // is named though only ping and pong form it. Start names are looked up before rules are
  // checked, which is why the BAD rules go unmentioned when w is missing. The leading '@' is
  // refused even in a flow that is not started and deep inside brackets.
  const std::vector<Case> cases = {
      {p + "flow a: b\nstart: a", "Duplicate definition: 'a'"},
      {p + "flow f: a -> b | z\nflow q: y\nstart: f",
       "Undefined reference 'z' in flow 'f' (waiting) (peer)"},
      {p + "flow g: a -> b -> z\nstart: g",
       "Undefined reference 'z' in flow 'g' (waiting) (waiting)"},
      {p + "start: a w", "Start reference 'w' is not defined"},
      {p + "flow lead: a -> ping\nflow ping: a -> pong\nflow pong: b -> ping\nstart: lead",
       "Circular dependency detected involving 'lead'"},
      {p + "flow x: a | y\nflow y: b -> x\nstart: x", "Circular dependency detected involving 'x'"},
      {p + "c = \"BAD one\"\nd = \"BAD two\"\nstart: w", "Start reference 'w' is not defined"},
      {p + "c = \"BAD one\"\nd = \"BAD two\"\nstart: a",
       "Invalid predicate syntax in 'c': no comparison"},
      {p + "flow f: @ -> a\nstart: f", "Flow 'f' cannot begin with '@'"},
      {p + "flow f: @\nstart: a", "Flow 'f' cannot begin with '@'"},
      {p + "flow f: b -> ((@ -> a) | b)\nstart: f", "Flow 'f' cannot begin with '@'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validationError(c.text), c.message);
  }
  // A flow that names itself passes the circle check; the creation order refuses it, naming it
  // and not the flows that lead to it.
  RecordingRuntime runtime;
  EXPECT_THROW(WhensoDSLLoader(runtime).load(p + "flow f: a -> f\nstart: f"), FlowOrderError);
  EXPECT_THAT(runtime.made(), IsEmpty());
  std::string chain = p;
  constexpr int kFlows = 10000;
  for (int i = 0; i < kFlows; ++i) {
    // Each flow leads to the next, and the last, f9999, leads to itself. The error must name that
    // one although 9999 others wait on it.
    chain += base::formatted("flow f{}: a -> f{}\n", i, i + 1 < kFlows ? i + 1 : i);
  }
  for (const auto& [text, named] : std::vector<std::pair<std::string, std::string>>{
           {p + "flow x: a -> y\nflow y: a -> y\nstart: x", "y"},
           {chain + "start: f0", base::formatted("f{}", kFlows - 1)}}) {
    try {
      WhensoDSLLoader(runtime).load(text);
      ADD_FAILURE() << "loaded";
    } catch (const FlowOrderError& e) {
      EXPECT_EQ(std::string(e.what()),
                base::formatted("Cannot order the flows: '{}' waits on itself", named));
    }
  }
  // The same runtime served the three loads above, so none of them created a thing before the
  // order was refused.
  EXPECT_THAT(runtime.made(), IsEmpty());
  EXPECT_THROW(WhensoDSLLoader(runtime).load("p = \"\\x4\"\nstart: p"), FlowEscapeError);
}

// A tree that loops back needs the id of its flow's top, which does not exist yet while the parts
// are being made. So it is created with its own active id as a placeholder, and
// treeReplaceChildren puts in the real one after the creation calls and before activation.
TEST(FlowLoader, CreatesInDependencyOrderAndClosesLoops) {
  struct Case {
    std::string text;
    std::vector<std::string> calls;
  };
  const std::string ab = "a = \"A\"\nb = \"B\"\n";
  // In the first case g is written second but made last, since it needs f's id 3; h is made
  // although no start name leads to it. A flow that is just a name makes nothing and shares that
  // name's id. Group members keep their written order, hence [4,3]. An '@' among peers is dropped,
  // so "a | @" is plain a and "@ | @" has no id to start. In the last case '@' stands for the
  // whole flow, the group 3, and not for the tree that holds it.
  const std::vector<Case> cases = {
      {ab + "flow f: a -> b\nflow g: b -> f\nflow h: a | b\nstart: g",
       {"parse A = 1", "parse B = 2", "tree 1 [2] = 3", "peers [1,2] = 4", "tree 2 [3] = 5",
        "activate 5"}},
      {ab + "flow f: b\nflow g: a\nstart: f", {"parse A = 1", "parse B = 2", "activate 2"}},
      {ab + "c = \"C\"\nflow f: (a -> b) | c\nstart: f",
       {"parse A = 1", "parse B = 2", "parse C = 3", "tree 1 [2] = 4", "peers [4,3] = 5",
        "activate 5"}},
      {ab + "flow f: a | @\nflow g: @ | @\nflow k: b -> (a | @)\nstart: f g",
       {"parse A = 1", "parse B = 2", "tree 2 [1] = 3", "activate 1"}},
      // The top tree's loop, a loop under a chain, and a flow that leads into a looping one.
      {ab + "flow g: a -> @\nflow f: b -> g\nflow c: a -> b -> @\nstart: c",
       {"parse A = 1", "parse B = 2", "tree 1 [1] = 3", "tree 2 [2] = 4", "tree 1 [4] = 5",
        "tree 2 [3] = 6", "replace 3 [3]", "replace 4 [5]", "activate 5"}},
      {"x = \"X\"\nflow q: (x -> @) | x\nstart: q",
       {"parse X = 1", "tree 1 [1] = 2", "peers [2,1] = 3", "replace 2 [3]", "activate 3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RecordingRuntime runtime;
    WhensoDSLLoader(runtime).load(c.text);
    EXPECT_EQ(runtime.made(), c.calls);
  }
}

TEST(FlowLoader, ReportsCountsAndStartIds) {
  RecordingRuntime runtime;
  WhensoDSLLoader loader(runtime);
  // With false as the second argument the start ids are returned but not activated, which is left
  // to the caller. A start name given twice yields one id.
  const auto lone = loader.load(R"(stop_loss = "if SPY < 445: sell all; say STOPPED"
start: stop_loss stop_loss)",
                                false);
  EXPECT_EQ(lone.created, 1);
  EXPECT_THAT(lone.startIds, ElementsAre(1));
  EXPECT_THAT(lone.allIds, ElementsAre(1));
  EXPECT_THAT(runtime.made(), ElementsAre("parse if SPY < 445: sell all; say STOPPED = 1"));
  loader.activate(lone.startIds);
  EXPECT_EQ(runtime.calls.back(), "activate 1");

  runtime.calls.clear();
  // Clearing the calls does not reset the counter, so a becomes 2. Activation goes by start name,
  // so f, listed twice, is activated twice, while g is skipped for want of an id.
  const auto alias = loader.load("a = \"A\"\nflow f: a\nflow g: @ | @\nstart: f g f");
  EXPECT_EQ(alias.created, 2);  // a and f share one id; g got none
  EXPECT_THAT(alias.startIds, ElementsAre(2));
  EXPECT_THAT(runtime.made(), ElementsAre("parse A = 2", "activate 2", "activate 2"));
}

TEST(FlowLoader, KeepsWhatWasMadeBeforeARuntimeFailure) {
  RecordingRuntime runtime;
  runtime.failAtParse = 3;
  // The third parse throws; there is no rollback, and the start name is not activated.
  EXPECT_THROW(WhensoDSLLoader(runtime).load("a = \"A\"\nb = \"B\"\nc = \"C\"\nstart: a"),
               std::runtime_error);
  EXPECT_THAT(runtime.made(), ElementsAre("parse A = 1", "parse B = 2"));
}

TEST(FlowLoader, LoadsIntoTheRealRuntime) {
  WhensoRuntime runtime;
  RuntimeFlows flows(runtime);
  const auto loaded = WhensoDSLLoader(flows).load(kExits, false);
  // Three rules and the group that joins them.
  EXPECT_EQ(loaded.created, 4);
  ASSERT_EQ(loaded.startIds.size(), 1u);
  EXPECT_EQ((*runtime[*loaded.startIds.begin()])["kind"].asText(), "peers");
  // Two of the rules read SPY, which is listed once; the time rule reads no symbol.
  EXPECT_THAT(runtime.symbolsOf(*loaded.startIds.begin()), ElementsAre("SPY"));
  try {
    WhensoDSLLoader(flows).load("p = \"SPY <\"\nstart: p");
    ADD_FAILURE() << "loaded a rule without a command";
  } catch (const DSLValidationError& e) {
    EXPECT_THAT(e.what(), StartsWith("Invalid predicate syntax in 'p': "));
  }
}

}  // namespace
}  // namespace quentra
