// Binding a typed argument line to the arguments a command declares.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "base/error.h"
#include "base/format.h"
#include "base/shell.h"
#include "halvo/op.h"
#include "support/log_capture.h"

namespace halvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An operation whose declarations a test chooses, with a field of each kind.
struct Probe final : Op {
  // Takes the probe itself so that a declaration can bind its arguments to the fields of that very
  // object. Left empty, the base class's argmap() applies.
  std::function<DArgs(Probe&)> declare;
  // The starting values of the fields are markers: one still showing afterwards means that binding
  // never wrote to that field.
  std::string sym = "unset";
  std::string other = "unset";
  std::int64_t qty = -1;
  Words rest{"unset"};

  DArgs argmap() override { return declare ? declare(*this) : Op::argmap(); }
  Task<Value> run() override { co_return nullptr; }

  // Renders every bindable field in one string, so a case also notices a write to a field it was
  // not about.
  std::string bound() const {
    return formatted("sym={} other={} qty={} rest={}", sym, other, qty, rest);
  }
};

// The keys are labels for the cases below and are looked up whole, never parsed. In them =5 marks
// a default, >10 a check, (2) a required count of words, and a closing ! an error message of its
// own.
const std::map<std::string, std::function<DArgs(Probe&)>, std::less<>> kDeclarations = {
    {"sym qty=1",
     [](Probe& p) -> DArgs { return {DArg("sym", p.sym), DArg("qty", p.qty).orDefault(1)}; }},
    {"sym *rest", [](Probe& p) -> DArgs { return {DArg("sym", p.sym), DArg("*rest", p.rest)}; }},
    {"sym=x other",
     [](Probe& p) -> DArgs { return {DArg("sym", p.sym).orDefault("x"), DArg("other", p.other)}; }},
    {"qty>10=5",
     [](Probe& p) -> DArgs {
       // The default of 5 would fail the argument's own check of n > 10. That is deliberate: an
       // empty line that still binds 5 proves defaults skip verification.
       return {DArg("qty", p.qty).verify([](std::int64_t n) { return n > 10; }).orDefault(5)};
     }},
    {"sym qty>0!",
     [](Probe& p) -> DArgs {
       // The message given here ends up in the log line after \"because:\", as the AAPL -3 case
       // shows.
       return {DArg("sym", p.sym),
               DArg("qty", p.qty).verify([](std::int64_t n) { return n > 0; }).errmsg("positive")};
     }},
    {"sym other *rest(2)!",
     [](Probe& p) -> DArgs {
       // For a rest argument the check receives the whole list of leftover words. With \"a b c\"
       // that list is ['c'], one word instead of two, so binding fails and the message follows the
       // list in the log.
       return {DArg("sym", p.sym), DArg("other", p.other),
               DArg("*rest", p.rest)
                   .verify([](const Words& words) { return words.size() == 2; })
                   .errmsg("two symbols")};
     }},
    {"sym other *rest(2)",
     [](Probe& p) -> DArgs {
       // Same check without a message, to show that the log line then ends after the list.
       return {DArg("sym", p.sym), DArg("other", p.other),
               DArg("*rest", p.rest).verify([](const Words& words) { return words.size() == 2; })};
     }},
    {"none", [](Probe&) -> DArgs { return {}; }},
};

// bound is the result expected of setup(), log the exact lines it may write, and fields the text
// of Probe::bound() afterwards, on refusals too.
struct BindCase {
  std::string declaration;
  std::string line;
  bool bound;
  Words log;
  std::string fields;
};

// Refusals differ in what they leave behind. Too few words or a bad ordering are caught before
// anything is written, so the fields keep their markers. A failed check comes while arguments are
// bound from left to right, so earlier ones stay set: \"AAPL seven\" leaves sym=AAPL and qty=-1.
TEST(Binding, BindsWordsToDeclaredArguments) {
  const std::vector<BindCase> cases = {
      {"sym qty=1", "AAPL", true, {}, "sym=AAPL other=unset qty=1 rest=['unset']"},
      {"sym qty=1", "AAPL 7 surplus words", true, {}, "sym=AAPL other=unset qty=7 rest=['unset']"},
      {"sym qty=1",
       "AAPL seven",
       false,
       {"ERROR Failed validation of argument 'qty' (position 1) (seven)"},
       "sym=AAPL other=unset qty=-1 rest=['unset']"},
      {"sym qty=1",
       "",
       false,
       {"ERROR Not enough arguments provided! Expected: sym qty"},
       "sym=unset other=unset qty=-1 rest=['unset']"},
      // A rest argument gets the remaining words, or an empty list, never its default.
      {"sym *rest", "x", true, {}, "sym=x other=unset qty=-1 rest=[]"},
      {"sym *rest", "x 'b c' d", true, {}, "sym=x other=unset qty=-1 rest=['b c', 'd']"},
      {"sym *rest",
       "",
       false,
       {"ERROR Not enough arguments provided! Expected: sym *rest"},
       "sym=unset other=unset qty=-1 rest=['unset']"},
      // The ordering is refused however many words there are.
      {"sym=x other",
       "one two",
       false,
       {"ERROR Invalid argument ordering: required argument 'other' follows an argument with a "
        "default."},
       "sym=unset other=unset qty=-1 rest=['unset']"},
      // A default is stored as declared: it is neither converted nor verified.
      {"qty>10=5", "", true, {}, "sym=unset other=unset qty=5 rest=['unset']"},
      {"qty>10=5",
       "7",
       false,
       {"ERROR Failed validation of argument 'qty' (position 0) (7)"},
       "sym=unset other=unset qty=-1 rest=['unset']"},
      {"qty>10=5", "1_200", true, {}, "sym=unset other=unset qty=1200 rest=['unset']"},
      {"qty>10=5",
       "99999999999999999999",
       false,
       {"ERROR Failed validation of argument 'qty' (position 0) (99999999999999999999)"},
       "sym=unset other=unset qty=-1 rest=['unset']"},
      {"sym qty>0!",
       "AAPL -3",
       false,
       {"ERROR Failed validation of argument 'qty' (position 1) (-3) because: positive"},
       "sym=AAPL other=unset qty=-1 rest=['unset']"},
      {"sym other *rest(2)!",
       "a b c",
       false,
       {"ERROR Failed validation of argument 2 (['c']): two symbols"},
       "sym=a other=b qty=-1 rest=['unset']"},
      {"sym other *rest(2)",
       "a b",
       false,
       {"ERROR Failed validation of argument 2 ([])"},
       "sym=a other=b qty=-1 rest=['unset']"},
      {"sym other *rest(2)", "a b c d", true, {}, "sym=a other=b qty=-1 rest=['c', 'd']"},
      {"none", "anything at all", true, {}, "sym=unset other=unset qty=-1 rest=['unset']"},
  };
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.declaration + " <- " + c.line);
    Probe probe;
    // The label must exist in the map, because the iterator from find() is used without a test.
    probe.declare = kDeclarations.find(c.declaration)->second;
    probe.oargs = c.line;
    // The capture has to be in place before setup() runs, since the refusals are logged from
    // there.
    support::LogCapture capture;
    EXPECT_EQ(probe.setup(), c.bound);
    EXPECT_EQ(capture.lines(), c.log);
    EXPECT_EQ(probe.bound(), c.fields);
  }
}

// With no declaration of its own, the probe falls back on the base argmap(), which collects the
// words in margs. The cases pin the splitting rules: quoted and bare pieces that touch form one
// word, '' is kept as an empty word, and # has no special meaning.
TEST(Binding, BaseOperationTakesEveryWord) {
  const std::vector<std::pair<std::string, Words>> cases = {
      {"", {}},
      {"   ", {}},
      {"a 'b c' d", {"a", "b c", "d"}},
      {R"(a "b c" d)", {"a", "b c", "d"}},
      {"say '' x", {"say", "", "x"}},
      {R"(a\ b)", {"a b"}},
      {"a#b # c", {"a#b", "#", "c"}},
      {"ab'cd ef'gh", {"abcd efgh"}},
  };
  for (const auto& [line, words] : cases) {
    SCOPED_TRACE(line);
    Probe probe;
    probe.oargs = line;
    ASSERT_TRUE(probe.setup());
    EXPECT_EQ(probe.margs, words);
    EXPECT_EQ(probe.args, words);
  }
}

TEST(Binding, KeepsWordsGivenBeforeTheText) {
  Probe probe;
  probe.declare = kDeclarations.find("sym *rest")->second;
  // Words already in args come before those split from oargs. The combined list is what gets
  // bound, so \"first\" goes to sym and the typed words go to the rest argument.
  probe.args = {"first"};
  probe.oargs = "second third";
  ASSERT_TRUE(probe.setup());
  EXPECT_EQ(probe.bound(), "sym=first other=unset qty=-1 rest=['second', 'third']");
  // After setup() args holds the combined list, not just the words that were there before.
  EXPECT_THAT(probe.args, ElementsAre("first", "second", "third"));
}

TEST(Binding, UnclosedQuoteRaisesAndLogsNothing) {
  // The last line ends in a lone backslash, which has nothing left to escape and is refused like
  // an open quote.
  for (const std::string line : {"'abc", R"(x "abc)", "trailing\\"}) {
    SCOPED_TRACE(line);
    Probe probe;
    probe.declare = kDeclarations.find("sym *rest")->second;
    probe.oargs = line;
    support::LogCapture capture;
    // Malformed text is an exception, not a false result. Splitting comes before binding, which is
    // why sym still has its marker below.
    EXPECT_THROW(probe.setup(), SplitError);
    EXPECT_THAT(capture.lines(), IsEmpty());
    EXPECT_EQ(probe.sym, "unset");
  }
}

TEST(Argument, ValidateConvertsThenVerifies) {
  std::int64_t field = -1;
  int conversions = 0;
  // The counter in the converter reveals whether it ran at all, which the field's value alone
  // could not show.
  const Argument argument = DArg("n", field)
                                .convert([&](const std::string& word) {
                                  ++conversions;
                                  // An exception from a converter has to turn into a plain
                                  // refusal: validate() returns false for \"abc\" and the
                                  // exception does not reach the caller.
                                  if (word == "abc") throw std::invalid_argument("not a number");
                                  return std::stoll(word);
                                })
                                .verify([](std::int64_t n) { return n > 10; })
                                .orDefault(5);
  // Wraps one word in a list, the form validate() takes. std::nullopt stands for a missing word,
  // which is different from an empty list or an empty word.
  const auto word = [](const std::string& text) { return Words{text}; };

  EXPECT_TRUE(argument.validate(std::nullopt));
  EXPECT_EQ(field, 5);
  EXPECT_EQ(conversions, 0);  // A missing word takes the default unconverted.

  // 7 converts without trouble but fails n > 10, so the field keeps the 5 from the call before. 12
  // passes both steps and is stored.
  EXPECT_FALSE(argument.validate(word("7")));
  EXPECT_EQ(field, 5);  // A refusal leaves the field as it was.
  EXPECT_FALSE(argument.validate(word("abc")));
  EXPECT_EQ(field, 5);
  EXPECT_TRUE(argument.validate(word("12")));
  EXPECT_EQ(field, 12);
}

TEST(Argument, EmptyWordIsNotAMissingOne) {
  std::string text = "unset";
  const Argument plain = DArg("t", text).orDefault("fallback");
  // The list holds one word of length zero. Because a word is present, the default stays unused
  // and the empty text overwrites the field.
  EXPECT_TRUE(plain.validate(Words{""}));
  EXPECT_EQ(text, "");

  std::optional<std::int64_t> number;
  const Argument counted = DArg("n", number);
  // An empty word is not a readable integer, so it is refused even though the field is optional;
  // leaving the word out altogether is accepted.
  EXPECT_FALSE(counted.validate(Words{""}));
  EXPECT_FALSE(number.has_value());
  EXPECT_TRUE(counted.validate(std::nullopt));  // No default: the field stays empty.
  EXPECT_FALSE(number.has_value());
}

TEST(Argument, RestConverterSeesTheWholeList) {
  std::int64_t count = -1;
  // The converter's parameter type decides what it is handed. Taking Words, it sees the full list,
  // even an empty one, and can pick its own fallback: no words give 3, two words give 2.
  const Argument rest = DArg("*symbols", count).convert([](const Words& words) {
    return words.empty() ? std::int64_t{3} : static_cast<std::int64_t>(words.size());
  });
  EXPECT_TRUE(rest.validate(Words{}));
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(rest.validate(Words{"a", "b"}));
  EXPECT_EQ(count, 2);

  // A converter of single words refuses a list of any other length rather than guess.
  std::string word;
  const Argument single = DArg("*word", word).convert([](const std::string& w) { return w; });
  EXPECT_FALSE(single.validate(Words{}));
  EXPECT_TRUE(single.validate(Words{"one"}));
  EXPECT_EQ(word, "one");
}

TEST(Argument, NamesAndDefaults) {
  std::string field;
  Words list;
  // The name is what gets refused here: the same field is accepted under \"t\" further down. It
  // happens while the argument is built, before any word is read.
  EXPECT_THROW((void)Argument(DArg("state", field)), CheckError);

  // The leading star marks a rest argument and is not part of usename(), which leaves nothing for
  // a bare \"*\". An empty name without the star is an ordinary argument.
  const Argument star = DArg("*", list);
  EXPECT_TRUE(star.isRest());
  EXPECT_EQ(star.usename(), "");
  const Argument unnamed = DArg("", field);
  EXPECT_FALSE(unnamed.isRest());

  // Any present default makes an argument optional, and help shows it in the console's form.
  bool flag = true;
  std::int64_t zero = 1;
  const auto yes = [](const std::string& word) { return word == "yes"; };
  // false, 0 and the empty string are the defaults most easily mistaken for none, so each is
  // checked for the text it gives. A lack of any default shows up as std::nullopt instead of an
  // empty string.
  EXPECT_EQ(Argument(DArg("flag", flag).convert(yes).orDefault(false)).defaultText, "False");
  EXPECT_EQ(Argument(DArg("n", zero).orDefault(0)).defaultText, "0");
  EXPECT_EQ(Argument(DArg("t", field).orDefault("")).defaultText, "");
  EXPECT_EQ(Argument(DArg("t", field)).defaultText, std::nullopt);
}

TEST(Argument, FieldTypeChoosesTheConversion) {
  double price = 0;
  Decimal exact;
  std::optional<std::string> maybe;
  // No converter is given for these three, so the type of the bound field selects how a word is
  // read.
  const Argument priced = DArg("price", price);
  const Argument decimal = DArg("limit", exact);
  const Argument optional = DArg("note", maybe);

  EXPECT_TRUE(priced.validate(Words{"-1.25"}));
  // -1.25 has an exact binary form, which makes a plain equality check on the double sound.
  EXPECT_EQ(price, -1.25);
  EXPECT_FALSE(priced.validate(Words{"1,25"}));
  EXPECT_TRUE(decimal.validate(Words{"2.50"}));
  // The decimal keeps the digits as typed, trailing zero included; a trip through double would
  // lose it.
  EXPECT_EQ(exact.str(), "2.50");
  EXPECT_FALSE(decimal.validate(Words{"two"}));
  // A hundred digits read; past that a word is refused before it is read, as reading it would
  // take time that grows with the square of its length.
  EXPECT_TRUE(decimal.validate(Words{std::string(100, '9') + "e-99"}));
  // A hundred nines times 10^-99 is 9.99..., so the leading digit stands at exponent 100 - 1 - 99
  // = 0.
  EXPECT_EQ(exact.adjusted(), 0);
  // The limit counts digits after the point too: these 101 ones are refused although the value
  // itself is small.
  EXPECT_FALSE(decimal.validate(Words{"0." + std::string(101, '1')}));
  EXPECT_FALSE(decimal.validate(Words{std::string(1'000'000, '9')}));
  EXPECT_TRUE(optional.validate(Words{"hi"}));
  EXPECT_EQ(maybe, "hi");
}

}  // namespace
}  // namespace halvo
