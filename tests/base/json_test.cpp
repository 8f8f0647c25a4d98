/*
 * Checks writing values as JSON and reading them back. The writer tests pin exact text for each
 * style; the reader tests cover kinds, repeated keys, nesting, number ranges and malformed input.
 * Text from outside goes through parseOutsideJson, readOutsideValue or OutsideJson, which are held
 * to memory and nesting limits and compared with parseJson. One sample value serves both the style
 * test and the round trip.
 */
#include "base/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/json_reader.h"
#include "base/number.h"
#include "support/heap.h"

namespace base {
namespace {

using namespace std::chrono;

// Holds only kinds that JSON can give back unchanged, as the round trip needs: a date or decimal
// would return as text. The numbers at either end force exponent form, and 😀 needs a surrogate
// pair when escaped.
const Value kSample = Record{
    {"symbol", "AAPL"},    {"prices", List{1.0, 232.5, 1e-05, 1e16}},
    {"open", true},        {"note", Value()},
    {"size", -3},          {"empty", List{}},
    {"nothing", Record{}}, {"name", "Café \"Ré\"\n😀"},
};

TEST(JsonWriter, ThreeStyles) {
  EXPECT_EQ(toJson(kSample),
            R"({"symbol":"AAPL","prices":[1.0,232.5,1e-05,1e+16],"open":true,"note":null,)"
            R"("size":-3,"empty":[],"nothing":{},"name":"Café \"Ré\"\n😀"})");
  EXPECT_EQ(toJson(kSample, JsonStyle::spaced),
            R"({"symbol": "AAPL", "prices": [1.0, 232.5, 1e-05, 1e+16], "open": true, )"
            R"("note": null, "size": -3, "empty": [], "nothing": {}, )"
            R"("name": "Caf\u00e9 \"R\u00e9\"\n\ud83d\ude00"})");
  EXPECT_EQ(toJson(Record{{"a", List{1, Record{{"b", List{}}}}}, {"c", "é"}}, JsonStyle::indented),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    {\n"
            "      \"b\": []\n"
            "    }\n"
            "  ],\n"
            "  \"c\": \"é\"\n"
            "}");
  // Empty containers stay on one line even when indented.
  EXPECT_EQ(toJson(List{}, JsonStyle::indented), "[]");
}

TEST(JsonWriter, TextsOfOtherKindsAndBadBytes) {
  // Decimals and times have no JSON kind and become strings: 2.50 keeps its last zero, and 14:30
  // UTC shows as 09:30 at -05:00. The "b" is added separately because \xffb would be read as one
  // longer hex escape.
  const Value value = List{Decimal::fromText("2.50"), Date(2025y / 1 / 17),
                           ZonedTime{sys_days(2025y / 1 / 17) + 14h + 30min, fixedZone(-5h)},
                           std::string("a\x01\x7f\xff") + "b"};
  // Control character 01 must be escaped, 7f may stand as it is, and the invalid byte ff becomes
  // U+FFFD, whose UTF-8 bytes are ef bf bd.
  EXPECT_EQ(toJson(value), R"(["2.50","2025-01-17","2025-01-17T09:30:00-05:00","a\u0001)"
                           "\x7f\xef\xbf\xbd"
                           R"(b"])");
  EXPECT_EQ(toJson(value[3], JsonStyle::spaced), "\"a\\u0001\x7f\\ufffdb\"");
}

TEST(JsonWriter, NonFiniteNumbers) {
  const Value value = List{kNaN, HUGE_VAL, -HUGE_VAL, -0.0};
  // By default non-finite numbers become null, which keeps the text valid JSON but cannot be read
  // back as a number. Negative zero is finite and keeps its sign.
  EXPECT_EQ(toJson(value), "[null,null,null,-0.0]");
  EXPECT_EQ(toJson(value, JsonStyle::spaced, NonFinite::tokens),
            "[NaN, Infinity, -Infinity, -0.0]");
}

TEST(JsonReader, ReadsEveryKind) {
  const Value value = parseJson(
      R"( {"a": [1, -2, 2.5, 1e2, true, false, null, "x\u00e9\ud83d\ude00\n"], "b": {"c": {}},
          "big": -9223372036854775808} )");
  EXPECT_EQ(value.repr(),
            "{'a': [1, -2, 2.5, 100.0, True, False, None, 'xé😀\\n'], "
            "'b': {'c': {}}, 'big': -9223372036854775808}");
  // The spelling decides the kind: 1 is an integer, while 1e2 is a double although its value is
  // whole.
  EXPECT_TRUE(value["a"][0].is<std::int64_t>());
  EXPECT_TRUE(value["a"][3].is<double>());
  EXPECT_EQ(parseJson("0.1").asNumber(), 0.1);
  EXPECT_EQ(parseJson("\"top\""), Value("top"));
}

TEST(JsonReader, LastOfARepeatedKeyInTheFirstPlace) {
  EXPECT_EQ(parseJson(R"({"a": 1, "b": 2, "a": 3})").repr(), "{'a': 3, 'b': 2}");
  // Large objects take another path to the same rule.
  std::string text = "{";
  // Forty keys and then k0 again make 41 fields, of which 40 remain. k0 keeps its first place but
  // takes the last value.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  text += "\"k0\": \"last\"}";
  const Value big = parseJson(text);
  EXPECT_EQ(big.fields().size(), 40U);
  EXPECT_EQ(big.fields().begin()->key, "k0");
  EXPECT_EQ(big["k0"], Value("last"));
}

TEST(JsonReader, RoundTripsTheWriter) {
  for (const auto style : {JsonStyle::compact, JsonStyle::spaced, JsonStyle::indented})
    EXPECT_EQ(parseJson(toJson(kSample, style)), kSample);
  // This sum is 0.30000000000000004, so writing too few digits would read back as a different
  // double.
  const double awkward = 0.1 + 0.2;
  EXPECT_EQ(parseJson(toJson(awkward)).asNumber(), awkward);
}

TEST(JsonReader, NonFiniteTokensOnlyWhenAsked) {
  EXPECT_THROW(parseJson("[NaN]"), JsonError);
  EXPECT_THROW(parseJson("Infinity"), JsonError);

  // Only bare tokens are converted: the key "NaN" and the text "Infinity" stay strings. The nulls
  // around them must not be mistaken for tokens.
  const Value value = parseJson(
      R"([null, NaN, {"NaN": "Infinity", "x": -Infinity}, Infinity, null])", NonFinite::tokens);
  EXPECT_EQ(value.repr(), "[None, nan, {'NaN': 'Infinity', 'x': -inf}, inf, None]");
  // A token has to end where its name ends; NaNa is not NaN followed by something to ignore.
  EXPECT_THROW(parseJson("[NaNa]", NonFinite::tokens), JsonError);
}

TEST(JsonReader, NestingLimit) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // The limit is inclusive: 512 levels pass and 513 fail.
  EXPECT_NO_THROW(parseJson(nested(512)));
  EXPECT_THROW(parseJson(nested(513)), JsonError);
  try {
    parseJson(nested(100000));
    FAIL() << "no error";
  } catch (const JsonError& error) {
    EXPECT_STREQ(error.what(), "JSON nested more than 512 deep");
  }
  std::string objects;
  // Objects count towards the same limit as lists, so 600 of them are refused too.
  for (int i = 0; i < 600; ++i) objects += "{\"a\":";
  objects += "1" + std::string(600, '}');
  EXPECT_THROW(parseJson(objects), JsonError);
}

TEST(JsonReader, RefusesAReplyWhoseValuesWouldFillMemory) {
  // Small numbers take some forty times the bytes that spell them once read.
  const auto numbers = [](std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += "1,";
    text += "1]";
    return text;
  };
  const auto small = numbers(1'000'000);
  EXPECT_LT(jsonMemoryEstimate(small), kMostJsonMemory);
  EXPECT_EQ(parseOutsideJson(small).items().size(), 1'000'001u);
  const auto large = numbers(4'000'000);
  // Only the amount differs from the list that was accepted: about 8 MB of the same two-byte
  // pattern instead of 2 MB.
  EXPECT_GT(jsonMemoryEstimate(large), kMostJsonMemory);
  try {
    parseOutsideJson(large);
    FAIL() << "no error";
  } catch (const JsonError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("too large to read"));
  }
}

TEST(JsonReader, TheEstimateIsNeverShortOfWhatReadingTakes) {
  // Counted sixteen bytes at a time, and the rest one by one, strings included.
  std::string rows = "[";
  // Each row is 16 bytes, so the text is 1 + 160,000 + 3 bytes and leaves 4 over after the last
  // full block of sixteen. The comma and colon inside "x,:" are there to be counted.
  for (int i = 0; i < 10'000; ++i) rows += R"({"a":[1,"x,:"]},)";
  rows += "{}]";
  const auto shape = jsonShape(rows);
  EXPECT_EQ(shape.bytes, rows.size());
  EXPECT_EQ(shape.colons, 20'000u);
  // Parts are opening brackets, commas and colons: a row has two, three and two of them, seven in
  // all. The outer [ and the last { add one each.
  EXPECT_EQ(shape.parts, 1 + 10'000 * 7 + 1);
  EXPECT_EQ(shape.closes, 10'000 * 2 + 2);

  const auto repeated = [](std::string_view item, std::size_t bytes) {
    std::string text = "[";
    text.reserve(bytes + item.size() + 2);
    while (text.size() < bytes) text.append(item).append(",");
    text.append(item).append("]");
    return text;
  };
  const std::size_t bytes = std::size_t{2} << 20;
  // These strain the estimate in different ways: many tiny values, a few strings of 1 MiB, many
  // small records, and strings with escapes to decode.
  const std::string shapes[] = {
      repeated("1", bytes),
      repeated('"' + std::string(1 << 20, 'x') + '"', bytes),
      repeated(R"({"key": "value", "n": 1.5})", bytes),
      repeated(R"("a\n\u00e9")", bytes),
  };
  for (const auto& text : shapes) {
    SCOPED_TRACE(text.substr(0, 30));
    // Without a peak that can be reset there is nothing to measure, so the rest of the test is
    // skipped, including the refusal at its end.
    if (!support::restartPeakResident()) GTEST_SKIP() << "the platform does not say";
    const auto start = support::peakResidentBytes();
    const auto estimate = jsonMemoryEstimate(text);
    const auto value = parseOutsideJson(text);
    // The peak is a high-water mark since the reset, so less the start it covers working memory
    // already released as well as the value still held.
    const auto peak = support::peakResidentBytes();
    ASSERT_TRUE(start && peak);
    // The text was there before; the estimate counts it too.
    EXPECT_LE(*peak - *start + text.size(), estimate);
    EXPECT_FALSE(value.items().empty());
    // Read in place, the same values take less, and no more than the bound that guards them.
    auto copy = text;
    // The copy is made before the reset, so its own bytes are not charged to the read.
    ASSERT_TRUE(support::restartPeakResident());
    const auto before = support::peakResidentBytes();
    EXPECT_EQ(readOutsideValue(std::move(copy), "The text"), value);
    EXPECT_LT(*support::peakResidentBytes() - *before, *peak - *start);
  }
  // Refused before it is read, saying what and why.
  try {
    readOutsideValue(std::string(1 << 20, '[') + std::string(1 << 20, ']'), "The page");
    ADD_FAILURE() << "read";
  } catch (const JsonError& error) {
    EXPECT_STREQ(error.what(), "The page is nested more than 512 deep");
  }
}

TEST(JsonReader, RefusesDeepNestingBeforeReadingAndCountsNoBracketInAString) {
  // Refused at once, however deep: reading it would walk its inside once for each level.
  try {
    // A message about depth shows that nesting is what stopped this 16 MiB text.
    readOutsideValue(std::string(8 << 20, '[') + std::string(8 << 20, ']'), "The page");
    ADD_FAILURE() << "read";
  } catch (const JsonError& error) {
    EXPECT_STREQ(error.what(), "The page is nested more than 512 deep");
  }
  // Six hundred brackets would break the limit of 512 if they counted. The strings before them end
  // in an escaped quote and an escaped backslash, so a scan that misjudged either would lose track
  // of where strings begin.
  const std::string brackets(600, '[');
  const std::string text = R"({"a": ["\"", "\\", ")" + brackets + R"("], "b": [[1]]})";
  const Value read = readOutsideValue(text, "The page");
  EXPECT_EQ(read["a"][2], Value(brackets));
  EXPECT_EQ(read["b"][0][0], Value(1));
  EXPECT_NO_THROW(readOutsideValue(std::string(512, '[') + std::string(512, ']'), "The page"));
}

TEST(JsonReader, NamesANumberBeyondWhatItCanHold) {
  // The first case also holds the same digits as a string with one more in it, so the message must
  // name the number itself. 18446744073709551615 fits an unsigned 64-bit integer but not a signed
  // one.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"a": "1234567890123456789012345678901", "b": [1, 1234567890123456789012345678901]})",
       "JSON number 1234567890123456789012345678901 is beyond 64 bits"},
      {"-9223372036854775809", "JSON number -9223372036854775809 is beyond 64 bits"},
      {"18446744073709551615", "JSON number 18446744073709551615 is beyond 64 bits"},
      {R"({"e": [2.5, -1e400]})", "JSON number -1e400 is beyond a double's range"},
      {R"([1, 01])", "malformed JSON: Problem while parsing a number"},
  };
  for (const auto& c : cases) {
    try {
      parseJson(c.text);
      ADD_FAILURE() << c.text << " was read";
    } catch (const JsonError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.text;
    }
  }
  // Too small is not an error: 1e-400 reads as zero, unlike 1e400. The lowest int64 is still
  // accepted.
  EXPECT_EQ(parseJson("[1e-400, -9223372036854775808]"), parseJson("[0.0, -9223372036854775808]"));
}

TEST(JsonReader, ReadsANumberOfManyDigitsAsItsNearestDouble) {
  // simdjson's reader gives 0 or another figure for these; its document parser reads them right.
  const std::string text =
      R"({"a": [0.33333333333333333333, 12345678901234567890.5, -0.0000000000000000000001234,)"
      R"( 3.14159265358979323846264338327950288e2, 1.5, 123456789012345678, 1e-400]})";
  const auto expected = parseJson(text);
  // Anchors parseJson to the compiler's own reading of the literal, as the other readers are then
  // compared with its result.
  EXPECT_EQ(expected["a"][0], Value(0.33333333333333333333));
  EXPECT_EQ(readOutsideValue(text, "The text"), expected);
  // OutsideJson is given a copy, so the original text stays out of its reach.
  auto copy = text;
  OutsideJson reply(copy, "The text");
  const auto numbers = reply.read([](ondemand::document& document) {
    List out;
    for (ondemand::value item : document["a"].get_array()) out.push_back(numberOf(item, "a"));
    return out;
  });
  // Compared one by one as doubles, so a failure names the position of the number that differs.
  for (std::size_t at = 0; at < numbers.size(); ++at) {
    EXPECT_EQ(numbers[at].number(), expected["a"][at].number()) << at;
  }
  try {
    // This is about 1e400, beyond the largest double of roughly 1.8e308, so there is no nearest
    // finite value to fall back on.
    readOutsideValue("[1" + std::string(400, '0') + ".5]", "The text");
    ADD_FAILURE() << "read";
  } catch (const JsonError& error) {
    EXPECT_THAT(error.what(), ::testing::HasSubstr("The text holds a number no reader can"));
  }
}

TEST(JsonReader, RefusesBadInput) {
  // Besides broken syntax this holds valid JSON that cannot be represented: 1e400, and
  // 9223372036854775808, one past the largest int64. The byte ff is not UTF-8, and \x41 is no JSON
  // escape.
  for (const char* text : {"", "   ", "[1,]", "{\"a\" 1}", "{'a': 1}", "[1] x", "\"open", "01",
                           "1.", "+1", "[1e400]", "18446744073709551615", "9223372036854775808",
                           "123456789012345678901234567890", "\"\xff\"", "tru", "\"\\x41\""}) {
    EXPECT_THROW(parseJson(text), JsonError) << text;
  }
}

}  // namespace
}  // namespace base
