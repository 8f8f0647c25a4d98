// Resolving command words, running commands and printing help, as the trader sees it.
#include "halvo/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/text.h"
#include "support/log_capture.h"
#include "support/loop.h"

namespace halvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The state that the operations work on. Each operation in the table gets it by reference, so it
// has to outlive the operation. Setting live to false makes LiveOp unavailable.
struct Console {
  int runs = 0;
  bool live = true;
};

struct QuoteOp final : Op {
  explicit QuoteOp(Console& console) : console(console) {}
  Console& console;
  std::string symbol;
  std::int64_t count = 0;

  // The order of the entries is the order of the words: "msft 3 surplus" gives symbol MSFT and
  // count 3, and the third word is dropped. A missing count becomes 1, while a count of 0 fails
  // the check and is refused with "at least one".
  DArgs argmap() override {
    return {DArg("symbol", symbol).convert(toUpper).desc("What to quote"),
            DArg("count", count)
                .verify([](std::int64_t n) { return n > 0; })
                .errmsg("at least one")
                .orDefault(1)};
  }
  Task<Value> run() override {
    ++console.runs;
    co_return Record{{"symbol", symbol}, {"count", count}};
  }
};

struct AddOp final : Op {
  explicit AddOp(Console&) {}
  Words symbols;

  // The star takes every word given. With no words the list stays empty, so a bare "add" answers
  // [] and not the default.
  DArgs argmap() override { return {DArg("*symbols", symbols).orDefault({"SPY"}, "SPY")}; }
  Task<Value> run() override { co_return symbols; }
};

// Takes every word, as an operation that declares nothing does.
struct AlignOp final : Op {
  explicit AlignOp(Console&) {}
  Task<Value> run() override { co_return margs; }
};

// Answers with the name it was built with, so a transcript shows which of "fin" and "financial" a
// word reached.
struct NamedOp final : Op {
  NamedOp(Console&, std::string name) : name(std::move(name)) {}
  std::string name;
  DArgs argmap() override { return {}; }
  Task<Value> run() override { co_return name; }
};

struct LiveOp final : Op {
  explicit LiveOp(Console& console) : console(console) {}
  Console& console;
  // Throws rather than refusing, so the failure leaves runop as an exception. Help does not depend
  // on it.
  void checkAvailable() const override {
    if (!console.live) throw std::runtime_error("Not connected");
  }
  Task<Value> run() override { co_return true; }
};

// Gives each operation type a factory function that can be put in an OpClass. Every call builds a
// new operation, so no argument values carry over from an earlier command.
template <class T>
std::unique_ptr<Op> make(Console& console) {
  return std::make_unique<T>(console);
}

using Commands = Dispatch<Console>;

template <class T>
OpClass<Console> opClass(std::string_view name, std::string_view help) {
  return {name, help, make<T>};
}

// NamedOp needs a name besides the console, which make does not pass, so its two commands have
// factories of their own.
std::unique_ptr<Op> makeFin(Console& console) { return std::make_unique<NamedOp>(console, "fin"); }
std::unique_ptr<Op> makeFinancial(Console& console) {
  return std::make_unique<NamedOp>(console, "financial");
}

// Builds the commands that the transcripts run against. Groups are listed in the order set here,
// while the names inside a group are listed sorted: "quote" is set first but shown after "add" and
// "align".
Commands::Table table() {
  Commands::Group quotes;
  quotes.set("quote", opClass<QuoteOp>(
                          "quote", "Quotes one symbol.\n\n    Usage:\n        quote <symbol>\n"));
  quotes.set("add", opClass<AddOp>("add", ""));
  quotes.set("align", opClass<AlignOp>("align", "  Lines up straddles.  "));
  Commands::Group orders;
  // A null factory reserves the name: "evict" is listed and can be resolved, but running it is
  // refused.
  orders.set("evict", {"evict", "Closes positions.", nullptr});
  orders.set("live", opClass<LiveOp>("live", ""));

  Commands::Table table;
  table.set("Quotes", quotes);
  table.set("Orders", orders);
  // An empty group still gets its heading in the full listing, with one blank entry below it.
  table.set("Spare", Commands::Group());
  table.set("fin", OpClass<Console>{"fin", "", makeFin});
  table.set("financial", OpClass<Console>{"financial", "", makeFinancial});
  return table;
}

// Runs each "> " line of a transcript and gives the transcript that the runs produce: each line,
// then what was logged, what was printed, and "=> " with the result when there was one, or
// "=> refused: " with the refusal of a line that did not run.
std::string replay(const Commands& commands, Console& console, std::string_view transcript) {
  std::string produced;
  for (const std::string& line : split(transcript, "\n")) {
    // Everything else in the transcript is expected output, which is not fed back as input.
    if (!line.starts_with("> ")) continue;
    const std::string typed = line.substr(2);
    const std::size_t gap = typed.find(' ');
    const std::string word = typed.substr(0, gap);
    // Without this check a lone word would become its own argument: npos + 1 wraps to 0, and
    // substr(0) is the whole line.
    const std::string rest = gap == std::string::npos ? "" : typed.substr(gap + 1);

    // A fresh capture for each line keeps one command's output out of the next. Logged lines are
    // added before printed text, whatever order they came in, so transcripts have to be written
    // that way round.
    support::LogCapture capture;
    support::TestLoop loop;
    const Outcome outcome = loop.run(commands.attempt(word, rest, console));
    produced += line + "\n";
    for (const std::string& entry : capture.lines()) produced += entry + "\n";
    produced += capture.printed();
    // A null result, as a help request gives, adds no "=>" line at all.
    if (const auto* refused = std::get_if<Refusal>(&outcome)) {
      produced += "=> refused: " + refused->message + "\n";
    } else if (const Value& result = std::get<Value>(outcome); !result.isNull()) {
      produced += "=> " + result.repr() + "\n";
    }
  }
  return produced;
}

void expectTranscript(std::string_view transcript) {
  Console console;
  const Commands commands(table());
  // The raw strings begin and end with a line break that replay does not produce. Both ends are
  // trimmed and a single final break is put back, since each produced line ends with one.
  const std::string expected(trim(transcript, "\n"));
  EXPECT_EQ(replay(commands, console, transcript), expected + "\n");
}

// Quotes keep 'brk b' as one word, and the double space in "x  y" adds no empty word. "fin" runs
// although it also begins "financial", because it is a full name.
TEST(Dispatch, RunsByFullNameOrUnsharedPrefix) {
  expectTranscript(R"(
> quote aapl
=> {'symbol': 'AAPL', 'count': 1}
> q msft 3 surplus
=> {'symbol': 'MSFT', 'count': 3}
> ad ibm 'brk b'
=> ['ibm', 'brk b']
> add
=> []
> al x  y
=> ['x', 'y']
> fin
=> 'fin'
> fina
=> 'financial'
)");
}

// Positions count from 0, so count, the second argument, is at position 1. With no words given,
// the validation line ends in a space after the colon; an editor that strips trailing spaces would
// break this test.
TEST(Dispatch, RefusedArgumentsShowTheUsage) {
  expectTranscript(R"(
> quote
ERROR Not enough arguments provided! Expected: symbol count
ERROR [quote :: symbol count] Argument validation failed: 
INFO [quote :: symbol count] Command: quote <symbol> [count default="1"]
=> refused: Not enough arguments provided! Expected: symbol count
> qu aapl 0
ERROR Failed validation of argument 'count' (position 1) (0) because: at least one
ERROR [quote :: symbol count] Argument validation failed: aapl 0
INFO [quote :: symbol count] Command: quote <symbol> [count default="1"]
=> refused: Failed validation of argument 'count' (position 1) (0) because: at least one
)");
}

// Descriptions are shown without the blanks around them, and an empty one, as for "add", gives no
// line.
TEST(Dispatch, HelpShowsDescriptionAndArguments) {
  // A help request builds the operation but binds and runs nothing.
  expectTranscript(R"(
> quote? aapl 0
INFO [quote :: symbol count] Command: quote <symbol> [count default="1"]
INFO [quote :: symbol count] Quotes one symbol.

    Usage:
        quote <symbol>
INFO [quote] Arguments:
INFO [quote :: symbol]: What to quote
INFO [quote :: count] Default value: 1
INFO [quote :: count] Error: at least one
> ad?
INFO [add :: *symbols] Command: add [*symbols]
> al?
INFO [align :: *margs] Command: align [*margs]
INFO [align :: *margs] Lines up straddles.
> fin?
INFO [fin] Command: fin 
)");
}

TEST(Dispatch, UnknownWordsListTheCommands) {
  expectTranscript(R"(
> a
ERROR Ambiguous command: 'a'
Completion choices: add, align
=> refused: Ambiguous command: 'a'
> a?
Completion choices: add, align
> zzz
ERROR Unknown command: 'zzz'
All commands: add, align, evict, fin, financial, live, quote
=> refused: Unknown command: 'zzz'
> ??
All commands: add, align, evict, fin, financial, live, quote
Quotes:
	- add
	- align
	- quote
Orders:
	- evict
	- live
Spare:
	- 
Other:
	- fin
	- financial
> Quote
ERROR Unknown command: 'Quote'
All commands: add, align, evict, fin, financial, live, quote
=> refused: Unknown command: 'Quote'
)");
}

// The brackets hold the word typed, the full name and the arguments. The typed word is left out
// when it is the full name, and the arguments when there are none.
TEST(Dispatch, ReservedNameIsReported) {
  expectTranscript(R"(
> evict
ERROR [evict] Operation exists but has no implementation!
=> refused: [evict] Operation exists but has no implementation!
> ev AAPL 100
ERROR [ev :: evict :: AAPL 100] Operation exists but has no implementation!
=> refused: [ev :: evict :: AAPL 100] Operation exists but has no implementation!
)");
}

TEST(Dispatch, UnavailableOperationFailsButStillHelps) {
  Console console{.live = false};
  const Commands commands(table());
  support::LogCapture capture;
  support::TestLoop loop;
  // Unlike a refusal, which attempt returns as a value, this failure has to reach the caller.
  EXPECT_THROW(loop.run(commands.runop("live", "", console)), std::runtime_error);
  EXPECT_TRUE(loop.run(commands.runop("live?", "", console)).isNull());
  EXPECT_TRUE(capture.has("Command: live"));
}

// An entry's position in the list is the number that a match reports, so "1 align" means the
// second pair.
CommandNames names(std::vector<std::pair<std::optional<std::string>, std::string>> table) {
  std::vector<CommandNames::Entry> entries;
  for (auto& [group, name] : table) entries.push_back({group, name});
  return CommandNames(std::move(entries));
}

// What each word resolves to: the command's name and the name shown, or "-" for nothing.
std::string resolved(const CommandNames& index, std::string_view word) {
  const auto match = index.resolve(word);
  if (!match) return "-";
  return std::to_string(match->entry) + " " + std::string(match->wholecmd);
}

TEST(CommandNames, PrefixesStandForOneCommand) {
  const auto flat = names({{{}, "add"}, {{}, "align"}, {{}, "quote"}});
  EXPECT_EQ(resolved(flat, "a"), "-");
  EXPECT_EQ(resolved(flat, "ad"), "0 add");
  EXPECT_EQ(resolved(flat, "al"), "1 align");
  EXPECT_EQ(resolved(flat, "alig"), "1 align");
  EXPECT_EQ(resolved(flat, "q"), "2 quote");
  // A word longer than the name it begins with matches nothing; only the word may be the shorter
  // one.
  EXPECT_EQ(resolved(flat, "quotes"), "-");
  EXPECT_EQ(resolved(flat, ""), "-");
  EXPECT_THAT(flat.completions("a"), ElementsAre("add", "align"));
  // An empty word begins every name, yet it completes to nothing.
  EXPECT_THAT(flat.completions(""), IsEmpty());
  EXPECT_THAT(flat.completions("x"), IsEmpty());

  // A shared prefix that is itself an ungrouped name goes to the first command it begins.
  const auto finFirst = names({{{}, "fin"}, {{}, "financial"}});
  EXPECT_EQ(resolved(finFirst, "fin"), "0 fin");
  EXPECT_EQ(resolved(finFirst, "fi"), "-");
  EXPECT_EQ(resolved(finFirst, "fina"), "1 financial");
  const auto finLast = names({{{}, "financial"}, {{}, "fin"}});
  EXPECT_EQ(resolved(finLast, "fin"), "1 fin");
  EXPECT_EQ(resolved(finLast, "fina"), "0 financial");

  // Inside a group only the full name reaches the shorter one; a group's name counts as a
  // top-level name.
  const auto grouped =
      names({{"Data", "fin"}, {"Data", "financial"}, {"ad", "add"}, {"ad", "adx"}});
  EXPECT_EQ(resolved(grouped, "fin"), "0 fin");
  EXPECT_EQ(resolved(grouped, "fina"), "1 financial");
  // "ad" begins both "add" and "adx" and would be ambiguous, but it is also the group's name, so
  // it goes to the first of the two.
  EXPECT_EQ(resolved(grouped, "ad"), "2 add");
  EXPECT_EQ(resolved(grouped, "adx"), "3 adx");
}

TEST(CommandNames, ListsNamesByCharacterCode) {
  // Capitals sort before small letters: "B" is 66, "a" is 97 and "b" is 98.
  EXPECT_THAT(names({{{}, "b"}, {{}, "B"}, {{}, "a"}}).cmds(), ElementsAre("B", "a", "b"));
  EXPECT_THAT(names({}).cmds(), IsEmpty());
}

TEST(CommandNames, ReservedNameStillLeadsToLongerOnes) {
  // A reserved full name falls through to the prefix table, and to nothing when a longer name
  // shares it inside a group.
  std::vector<CommandNames::Entry> entries = {{"G", "fin", false}, {"G", "financial", true}};
  const CommandNames index(std::move(entries));
  EXPECT_EQ(resolved(index, "fin"), "-");
  EXPECT_EQ(resolved(index, "fina"), "1 financial");

  std::vector<CommandNames::Entry> lone = {{"G", "evict", false}};
  const CommandNames reserved(std::move(lone));
  // Only one name begins with "ev", so the reserved entry itself is found. Refusing it is left to
  // the code that runs commands.
  EXPECT_EQ(resolved(reserved, "ev"), "0 evict");
}

}  // namespace
}  // namespace halvo
