// rulepack and auto: rules from files and from templates.
#include <gmock/gmock.h>

#include "quentra/whenso_dsl.h"
#include "support/sandbox.h"
#include "tessaline/cmds/automation/command_fixture.h"
#include "tessaline/trader_files.h"

namespace tessaline::cmds::automation {
namespace {

using testing::CommandTest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The line ends differ in turn: CRLF, a lone CR, then LF. The echo expected in the first test
// shows plain newlines, so they must be made alike before the text is parsed and logged.
constexpr std::string_view kFlow =
    "low = \"if SPY < 445: say low\"\r\nhigh = \"if SPY > 455: say high\"\rflow band: low | high\n"
    "start: band\n";

// The two rules watch different symbols, unlike those of the flow above, so loading this asks for
// two quotes. The flow itself counts as a predicate, which makes three.
constexpr std::string_view kYaml = R"(predicates:
  low: "if SPY < 445: say low"
  high: "if QQQ > 455: say high"
flows:
  band: low | high
start: band
)";

// Starting band brings its two rules with it, so three ids are active after the load although the
// start line names one.
TEST_F(CommandTest, RulepackLoadsAFlowFileAndArmsOnlyItsStart) {
  const support::TempDir dir;
  const auto path = dir.write("band.whenso", kFlow);
  run("rulepack :load " + path.string());
  EXPECT_TRUE(log.has("Generate predicates from:\nlow = \"if SPY < 445: say low\"\nhigh"));
  EXPECT_TRUE(log.has(base::formatted("[{}] Created 3 predicates!", path.string())));
  // Both rules watch SPY, but the quote is asked for once.
  EXPECT_THAT(quoted, ElementsAre("SPY"));
  EXPECT_THAT(runtime().report().active, ElementsAre(1, 2, 3));
  connect();
  // 460 is above 455 and fires high. 440 is below 445 and would fire low, but in low | high the
  // first to fire ends the other, so one line has run.
  tick("SPY", 460);
  tick("SPY", 440);
  EXPECT_THAT(ran, ElementsAre("say high"));
}

TEST_F(CommandTest, RulepackLoadsYaml) {
  const support::TempDir dir;
  run("rulepack :load " + dir.write("rules.yml", kYaml).string());
  EXPECT_THAT(quoted, ElementsAre("SPY", "QQQ"));
  EXPECT_EQ(runtime().report().active.size(), 3u);
}

// A file's rows are read as it loads, as a typed rule's are; one that no word can name
// refuses the whole file before anything is made.
TEST_F(CommandTest, RulepackReadsTheRowsOfItsRulesAsItLoads) {
  // Rows are numbered from 0 in the order the quotes arrive: AAPL is :0, SPY is :1 and /ESH7 is
  // :2.
  connect();
  tick("AAPL", 1);
  tick("SPY", 590);
  tick("/ESH7", 6040);
  const support::TempDir dir;
  run("rulepack :load " +
      dir.write("es.yaml",
                "predicates:\n  es_row: \"if :2 last < 6030: say ES low; buy :2 1 preview\"\n"
                "start: [es_row]\n")
          .string());
  EXPECT_EQ((*runtime()[1])["symbols"], Value(Words{"/ESH7"}));
  // With AAPL gone /ESH7 moves from row 2 to row 1. The rule must still watch it and buy it,
  // because :2 was turned into the symbol at load time, in the condition and in the command line
  // alike.
  state.quoteState.erase("AAPL");
  tick("/ESH7", 6020);
  EXPECT_THAT(ran, ElementsAre("say ES low", "buy /ESH7 1 preview"));

  const auto spread = std::make_shared<host::QuoteEntry>();
  spread->symbol = "BUY:1:900580,SELL:1:900590";
  spread->contract = broker::Contract::bag("SPY", {});
  state.quoteState.insert(spread);  // row 2
  // The first rule has the spread's row in its condition, the second has it in its command line,
  // and the third names row 3, which is past the end since the rows are SPY, /ESH7 and the spread.
  for (const auto& rule : {"if :2 > 1: say x", "if SPY > 1: buy :2 1", "if :3 > 1: say x"}) {
    SCOPED_TRACE(rule);
    const auto path = dir.write("rows.whenso", base::formatted("r = \"{}\"\nstart: r\n", rule));
    try {
      run("rulepack :load " + path.string());
      ADD_FAILURE() << "loaded";
    } catch (const quentra::DSLValidationError& e) {
      EXPECT_THAT(e.what(), HasSubstr("Invalid predicate syntax in 'r': Row :"));
    }
    // The one rule left is es_row from the first load, which stays on record after firing. A
    // refused file must add nothing to it.
    EXPECT_EQ(runtime().report().all.size(), 1u);
  }
}

TEST_F(CommandTest, RulepackSetsUpAChainOfFlowsOnceForTheWholeFile) {
  // Every flow of the chain holds the rest of it: set up id by id, each would walk it all.
  constexpr int kFlows = 2000;
  // Two rules and 2000 flows make the 2002 predicates that the log line must count.
  std::string text = "a = \"if SPY > 1: say a\"\nb = \"if QQQ > 1: say b\"\n";
  for (int i = 0; i < kFlows; ++i) {
    // f0 leads to f1 and so on up to f1999, which leads to b. QQQ stands in b alone, so its quote
    // is asked for only if the symbols are gathered through the whole depth of the chain.
    text += base::formatted("flow f{}: a -> {}\n", i,
                            i + 1 < kFlows ? base::formatted("f{}", i + 1) : "b");
  }
  text += "start: f0\n";
  const support::TempDir dir;
  run("rulepack :load " + dir.write("chain.whenso", text).string());
  EXPECT_TRUE(log.has(base::formatted("Created {} predicates!", kFlows + 2)));
  EXPECT_THAT(quoted, ElementsAre("SPY", "QQQ"));
}

TEST_F(CommandTest, RulepackRefusesWhatItCannotLoad) {
  const support::TempDir dir;
  // The file does exist under this name, so the refusal below comes from its suffix: .YAML is not
  // taken for .yaml.
  dir.write("rules.YAML", kYaml);
  struct Case {
    std::string line;
    std::string said;
  };
  // A first word other than exactly :load is taken as a group name and the rest is echoed, which
  // is also what happens to :LOAD. The last path is shown in its normal form, and .yaml as a whole
  // file name is no suffix, so it is refused too.
  for (const auto& c : std::vector<Case>{
           {"rulepack mygroup buy SPY 100 AF", "INFO [mygroup] -> buy SPY 100 AF"},
           {"rulepack :LOAD rules.yaml", "INFO [:LOAD] -> rules.yaml"},
           {"rulepack :load",
            "ERROR [.] Filename must end in .yaml, .yml, or .whenso depending on "
            "flow control syntax."},
           {"rulepack :load " + (dir / "rules.YAML").string(),
            "ERROR [" + (dir / "rules.YAML").string() +
                "] Filename must end in .yaml, .yml, or .whenso depending on flow control syntax."},
           {"rulepack :load .//x/./.yaml",
            "ERROR [x/.yaml] Filename must end in .yaml, .yml, or "
            ".whenso depending on flow control syntax."}}) {
    SCOPED_TRACE(c.line);
    log.clear();
    // These cases end in a log line, not in an exception, so the result of the run says nothing
    // and the log is checked.
    run(c.line);
    EXPECT_THAT(log.lines(), Contains(c.said));
  }
  // Three ways to fail are kept apart: no words at all do not bind, a missing file is a system
  // error, and text that does not parse is a validation error.
  EXPECT_EQ(run("rulepack"), Value("refused"));
  EXPECT_THROW(run("rulepack :load " + (dir / "none.whenso").string()), std::system_error);
  const auto bad = dir.write("bad.whenso", "a = \"SPY > 1: x\"\nflow f: a ->\nstart: f\n");
  try {
    run("rulepack :load " + bad.string());
    ADD_FAILURE() << "loaded a broken flow";
  } catch (const quentra::DSLValidationError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Syntax error at line 3:\n  start: f\n       ^"));
  }
  // A NUL in the file is shown written out, in the echo of the file as in the error.
  using namespace std::string_literals;
  // The s suffix keeps the text past the NUL. A plain literal would be cut off there when made
  // into a string, and the file would hold neither the NUL nor its start line.
  const auto nul = dir.write("nul.whenso", "a = \"SPY > 1: x\"\nflow f: a\0\nstart: f\n"s);
  log.clear();
  EXPECT_THROW(run("rulepack :load " + nul.string()), quentra::DSLValidationError);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("\nflow f: a\\x00\nstart: f\n")));
  EXPECT_THAT(runtime().report().all, IsEmpty());
}

// A rule's control characters reach no terminal raw: every line that shows one writes it out.
TEST_F(CommandTest, RuleTextIsLoggedWithItsControlCharactersWrittenOut) {
  // An escape character does not keep a .whenso file from loading, unlike the .yml case in the
  // next test, so the log has to deal with it.
  const support::TempDir dir;
  run("rulepack :load " +
      dir.write("esc.whenso", "a = \"if SPY > 1: say \x1b[2Jhi\"\nstart: a\n").string());
  run("whenso SPY last > 2: say \x1b]0;title\x07");
  EXPECT_THAT(log.lines(),
              Contains(HasSubstr("Generate predicates from:\na = \"if SPY > 1: say \\x1b[2Jhi\"")));
  EXPECT_THAT(log.lines(),
              Contains("INFO [SPY last > 2: say \\x1b]0;title\\x07] Configuring predicate..."));
  for (const auto& line : log.lines()) EXPECT_FALSE(contains(line, "\x1b")) << line;
  // One rule came from the file and one from the typed line. Writing the characters out concerns
  // the log and does not turn the rule away.
  EXPECT_EQ(runtime().report().all.size(), 2u);
}

// What a rule file must not hold is refused as the file is read, with where it stands, before
// anything is made.
TEST_F(CommandTest, RulepackRefusesTextThatIsNotUtf8OrHoldsControlCharacters) {
  using namespace std::string_literals;
  const support::TempDir dir;
  struct Case {
    std::string name;
    std::string text;
    std::string said;
  };
  // Lines and columns count from 1, and CRLF ends one line, not two. In latin.whenso the bad byte
  // follows 24 characters, hence column 25. The character U+009B is valid UTF-8, so it passes the
  // first check and is caught as a control character. For the unknown escape the column is the one
  // just past the s, which stands in column 24.
  for (const auto& c : std::vector<Case>{
           {"latin.whenso", "a = \"if SPY > 1: say caf\xe9\"\nstart: a\n",
            "line 1, column 25 is not UTF-8 text (the byte 0xE9)"},
           {"latin.yaml", "predicates:\r\n  a: \"if SPY > 1: say \xe9\"\r\nstart: a\n",
            "line 2, column 23 is not UTF-8 text (the byte 0xE9)"},
           {"nul.yaml", "predicates:\n  a: \"if SPY > 1: say hi\"\n\0 start: a\n"s,
            "A rule file holds no control character: line 3, column 1 holds \\x00"},
           {"esc.yml", "predicates:\n  a: \"if SPY > 1: say \x1b[2J\"\nstart: a\n",
            "A rule file holds no control character: line 2, column 23 holds \\x1b"},
           {"c1.yml", "predicates:\n  a: if SPY > 1: say \u009b\nstart: a\n",
            "A rule file holds no control character: line 2, column 22 holds \\u009b"},
           {"escape.yml", "predicates:\n  a: \"if SPY > 1: say \\s\"\nstart: a\n",
            "Syntax error at line 2, column 25: unknown escape character: s"},
       }) {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(c.name, c.text);
    try {
      run("rulepack :load " + path.string());
      ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.said));
    }
    if (c.name.ends_with(".whenso")) {
      // A template file is read under the same demand for UTF-8, but here the failure is a system
      // error. Of the cases above, latin.whenso is the one that gets this far.
      EXPECT_THROW(run("auto preview file:" + path.string() + " n"), std::system_error);
    }
  }
  EXPECT_THAT(runtime().report().all, IsEmpty());
}

TEST_F(CommandTest, RefusesRuleAndTemplateFilesTooLargeToRead) {
  const support::TempDir dir;
  // One byte over the limit, so a check that is off by one would let it through.
  const auto large = dir.write("large.whenso", std::string(kLargestRuleFile + 1, '\n'));
  // The link gives the endless device a suffix that rulepack accepts. The device states no useful
  // size and has no end, so the limit must hold while reading; going by the size given beforehand
  // would never stop.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.yaml");
  for (const std::string& line : std::vector<std::string>{
           "rulepack :load " + large.string(), "rulepack :load " + (dir / "zero.yaml").string(),
           "auto preview file:/dev/zero n", "auto start file:" + large.string() + " n"}) {
    SCOPED_TRACE(line);
    try {
      run(line);
      ADD_FAILURE() << "read it all";
    } catch (const std::system_error& failure) {
      EXPECT_THAT(failure.what(), HasSubstr("holds more than 512 KiB, the most that is read"));
    }
  }
  EXPECT_THAT(runtime().report().all, IsEmpty());
}

TEST_F(CommandTest, AutoStartsPreviewsReportsAndStopsAnInstance) {
  run("auto preview builtin:algo_flipper.dsl spy-flipper");
  EXPECT_TRUE(log.has("[builtin:algo_flipper.dsl] # Flips"));
  // The preview shows the template with its placeholders still unfilled, so it needs no value for
  // watch_symbol.
  EXPECT_TRUE(log.has("if {{watch_symbol}} last > close"));
  log.clear();
  // The verb and the built-in template's name match in any case, while the log lines below keep
  // the label as it was typed.
  run("auto START Builtin:Algo_Flipper.dsl spy-flipper watch_symbol=SPY");
  EXPECT_THAT(log.lines(), Contains("INFO Starting whenso predicate id: 4"));
  // The template makes more rules than it starts: ids 1 and 4 are active, and those between them
  // wait.
  EXPECT_THAT(runtime().report().active, ElementsAre(1, 4));
  // The pair of template and instance name must be unique while it runs. The second start throws,
  // and the report after it still finds the first instance.
  EXPECT_THROW(run("auto start Builtin:Algo_Flipper.dsl spy-flipper watch_symbol=SPY"),
               std::invalid_argument);
  log.clear();
  run("auto report Builtin:Algo_Flipper.dsl spy-flipper");
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_THAT(log.lines()[0], HasSubstr("[Builtin:Algo_Flipper.dsl :: spy-flipper] :: {"));
  EXPECT_EQ(log.lines()[1], "INFO [Builtin:Algo_Flipper.dsl :: spy-flipper] :: []");
  log.clear();
  // The verifier still reads the template word.
  EXPECT_EQ(run("auto report-all x:y z"), Value("refused"));
  run("auto report-all file:x z");
  EXPECT_TRUE(log.has("'instances': ["));
  run("auto stop Builtin:Algo_Flipper.dsl spy-flipper");
  // Stopping an instance removes its rules altogether, the waiting ones included; it does not
  // merely make them inactive.
  EXPECT_THAT(runtime().report().all, IsEmpty());
}

TEST_F(CommandTest, AutoBindsItsWordsStrictly) {
  // In turn: an unknown verb, a template without its kind, an unknown kind, and an extra word that
  // has no "=".
  for (const auto* line : {"auto begin builtin:algo_flipper.dsl a", "auto start algo_flipper.dsl a",
                           "auto start yaml:x a", "auto start builtin:algo_flipper.dsl a flag"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run(line), Value("refused"));
  }
  // A second colon in the path gets past the binding, so this throws instead of giving "refused".
  EXPECT_THROW(run("auto preview file:/tmp/a:b a"), std::invalid_argument);
  EXPECT_THROW(run("auto stop file:/tmp/a:b a"), std::invalid_argument);  // nothing running
}

TEST_F(CommandTest, AutoFillsRowsAndReadsFilesAsTyped) {
  const support::TempDir dir;
  // The path has capitals and must reach the file system unchanged, although built-in names are
  // matched in any case.
  const auto path =
      dir.write("Flows/Spy.dsl", "a = \"if {{s}} > {{level}}: shout {{note}}\"\nstart: a\n");
  tick("AAPL", 1);
  // Each value starts after the first "=", so note becomes a=b=c. The row :0 is replaced by its
  // symbol, AAPL, before the template is filled.
  run("auto start file:" + path.string() + " mine s=:0 level=150 note=a=b=c");
  ASSERT_EQ(runtime().report().all.size(), 1u);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("runs 'shout a=b=c'")));
  EXPECT_EQ((*runtime()[1])["rule"], Value("if AAPL > 150: shout a=b=c"));

  // A row that no word can name stays as typed, and the rule on it is refused.
  const auto spread = std::make_shared<host::QuoteEntry>();
  spread->symbol = "BUY:1:900580,SELL:1:900590";
  spread->contract = broker::Contract::bag("SPY", {});
  state.quoteState.insert(spread);
  // Row 1 is the spread and row 2 does not exist.
  for (const auto* row : {":1", ":2"}) {
    SCOPED_TRACE(row);
    // The instance names on:1 and on:2 differ from "mine", so a name already in use cannot be what
    // stops these.
    EXPECT_THROW(run(base::formatted("auto start file:{} on{} s={} level=1 note=x", path.string(),
                                     row, row)),
                 quentra::DSLValidationError);
  }
  EXPECT_EQ(runtime().report().all.size(), 1u);
}

}  // namespace
}  // namespace tessaline::cmds::automation
