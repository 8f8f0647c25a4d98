#include "base/value.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/number.h"
#include "base/ordered_map.h"

namespace base {
namespace {

using namespace std::chrono;

TEST(Value, MessageForms) {
  const struct {
    Value value;
    const char* str;
    const char* repr;
  } cases[] = {
      {Value(), "None", "None"},
      {true, "True", "True"},
      {false, "False", "False"},
      {42, "42", "42"},
      {-1.5, "-1.5", "-1.5"},
      {1.0, "1.0", "1.0"},
      {kNaN, "nan", "nan"},
      {1e-05, "1e-05", "1e-05"},
      {Decimal::fromText("2.50"), "2.50", "2.50"},
      {"AAPL", "AAPL", "'AAPL'"},
      {"it's", "it's", "\"it's\""},
      {R"(a'b"c\)", R"(a'b"c\)", R"('a\'b"c\\')"},
      {"tab\there\n\x01", "tab\there\n\x01", R"('tab\there\n\x01')"},
      {"café", "café", "'café'"},
      {Date(2025y / 1 / 17), "2025-01-17", "2025-01-17"},
      {List{"a", "b"}, "['a', 'b']", "['a', 'b']"},
      {List{1, List{}, Value(), List{true, 0.5}}, "[1, [], None, [True, 0.5]]",
       "[1, [], None, [True, 0.5]]"},
      {Record{{"a", 1}, {"b's", List{"x"}}, {"c", Record{}}}, R"({'a': 1, "b's": ['x'], 'c': {}})",
       R"({'a': 1, "b's": ['x'], 'c': {}})"},
  };
  for (const auto& [value, str, repr] : cases) {
    EXPECT_EQ(value.str(), str);
    EXPECT_EQ(value.repr(), repr);
  }

  const ZonedTime open{sys_days(2025y / 1 / 17) + 14h + 30min, fixedZone(-5h)};
  EXPECT_EQ(Value(open).str(), "2025-01-17 09:30:00-05:00");

  std::ostringstream out;
  out << Value("plain") << ' ' << Record{{"k", "v"}};
  EXPECT_EQ(out.str(), "plain {'k': 'v'}");
  EXPECT_EQ(Value(errorRecord("No contract found")).repr(), "{'error': 'No contract found'}");
}

TEST(Value, ConvertsFromContainersAndOptionals) {
  EXPECT_TRUE(Value(std::optional<int>()).isNull());
  EXPECT_EQ(Value(std::optional<int>(3)), Value(3));
  EXPECT_EQ(Value(std::vector<std::string>{"a", "b"}), Value(List{"a", "b"}));
  EXPECT_EQ(Value(std::map<std::string, int>{{"b", 2}, {"a", 1}}).repr(), "{'a': 1, 'b': 2}");
  EXPECT_EQ(Value(OrderedMap<std::string, double>{{"z", 1.0}, {"a", 2.0}}).repr(),
            "{'z': 1.0, 'a': 2.0}");
  EXPECT_TRUE(Value(std::uint8_t{7}).is<std::int64_t>());
  EXPECT_TRUE(Value(1.5f).is<double>());
  EXPECT_TRUE(Value(std::string_view("x")).is<std::string>());
}

TEST(Value, EqualityNeedsTheSameKind) {
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_EQ(Value(kNaN), Value(kNaN));
  EXPECT_EQ(Value(List{kNaN, "a"}), Value(List{kNaN, "a"}));
  EXPECT_NE((Record{{"a", 1}, {"b", 2}}), (Record{{"b", 2}, {"a", 1}}));
  EXPECT_EQ(Value(Decimal::nan()), Value(Decimal::nan()));
}

TEST(Value, ReadersOfOneKind) {
  EXPECT_EQ(Value(3).asInteger(), 3);
  EXPECT_EQ(Value(3.0).asInteger(), 3);
  EXPECT_EQ(Value(3).asNumber(), 3.0);
  EXPECT_EQ(Value(1e19).integer(), std::nullopt);
  EXPECT_EQ(Value(kNaN).integer(), std::nullopt);
  EXPECT_EQ(Value(true).number(), std::nullopt);
  EXPECT_EQ(Value("3").number(), std::nullopt);
  EXPECT_EQ(Value("3").text(), "3");

  const auto complaint = [](auto read) -> std::string {
    try {
      read();
    } catch (const ValueError& error) {
      return error.what();
    }
    return "no error";
  };
  EXPECT_EQ(complaint([] { Value(3.5).asInteger(); }), "expected an integer, got a number 3.5");
  EXPECT_EQ(complaint([] { Value("x").asNumber(); }), "expected a number, got a text 'x'");
  EXPECT_EQ(complaint([] { Value().asRecord(); }), "expected a record, got nothing None");
  EXPECT_EQ(complaint([] { Value(1).asBool(); }), "expected a truth value, got an integer 1");
  EXPECT_EQ(complaint([] { Value(List{}).asText(); }), "expected a text, got a list []");
  EXPECT_EQ(complaint([] { Record{{"a", 1}}.at("price"); }), "missing key 'price'");
  // A long value is cut short in the message.
  EXPECT_LT(complaint([] { Value(std::string(500, 'x')).asList(); }).size(), 100U);
}

TEST(Value, ForgivingStepsNeverThrow) {
  const Value reply = Record{{"result", List{Record{{"price", 1.5}}}}, {"count", 2}};
  EXPECT_EQ(reply["result"][0]["price"].number(), 1.5);
  EXPECT_TRUE(reply["result"][1]["price"].isNull());
  EXPECT_TRUE(reply["count"]["x"][0].isNull());
  EXPECT_TRUE(reply["missing"].items().empty());
  EXPECT_TRUE(Value(5).fields().empty());
  EXPECT_EQ(reply.fields().keys(), (std::vector<std::string>{"result", "count"}));
}

TEST(Value, Truthiness) {
  const struct {
    Value value;
    bool truthy;
  } cases[] = {
      {Value(), false},
      {false, false},
      {0, false},
      {0.0, false},
      {"", false},
      {List{}, false},
      {Record{}, false},
      {Decimal(), false},
      {true, true},
      {-1, true},
      {kNaN, true},
      {"0", true},
      {List{0}, true},
      {Record{{"a", Value()}}, true},
      {Date(2025y / 1 / 1), true},
  };
  for (const auto& [value, truthy] : cases) EXPECT_EQ(value.truthy(), truthy) << value.repr();
}

TEST(Record, KeepsInsertionOrderAndPlaces) {
  Record record{{"symbol", "AAPL"}, {"last", 232.5}, {"symbol", "MSFT"}};
  EXPECT_EQ(Value(record).repr(), "{'symbol': 'MSFT', 'last': 232.5}");

  record.set("last", 233.0);
  record.set("bid", 232.9);
  record.append("ask", 233.1);
  EXPECT_EQ(record.keys(), (std::vector<std::string>{"symbol", "last", "bid", "ask"}));
  EXPECT_EQ(record["last"], Value(233.0));
  EXPECT_TRUE(record["volume"].isNull());
  EXPECT_FALSE(record.contains("volume"));

  EXPECT_TRUE(record.erase("symbol"));
  EXPECT_FALSE(record.erase("symbol"));
  record.update(Record{{"ask", 234.0}, {"symbol", "IBM"}});
  EXPECT_EQ(Value(record).repr(), "{'last': 233.0, 'bid': 232.9, 'ask': 234.0, 'symbol': 'IBM'}");

  Value holder = record;
  holder.asRecord().set("last", Value());
  EXPECT_TRUE(holder["last"].isNull());
  EXPECT_EQ(record["last"], Value(233.0));
}

TEST(Pretty, BreaksWhatDoesNotFit) {
  EXPECT_EQ(pretty(Record{{"a", 1}, {"b", List{1, 2}}}), "{'a': 1, 'b': [1, 2]}");
  EXPECT_EQ(pretty("a text is never broken", 5), "'a text is never broken'");

  const Value nested = Record{{"symbol", "AAPL"},
                              {"strikes", List{100.0, 105.0, 110.0}},
                              {"quote", Record{{"bid", 1.25}, {"ask", 1.3}}}};
  EXPECT_EQ(pretty(nested, 30),
            "{'symbol': 'AAPL',\n"
            " 'strikes': [100.0,\n"
            "             105.0,\n"
            "             110.0],\n"
            " 'quote': {'bid': 1.25,\n"
            "           'ask': 1.3}}");
  EXPECT_EQ(pretty(nested, 40),
            "{'symbol': 'AAPL',\n"
            " 'strikes': [100.0, 105.0, 110.0],\n"
            " 'quote': {'bid': 1.25, 'ask': 1.3}}");
}

}  // namespace
}  // namespace base
