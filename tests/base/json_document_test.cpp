/*
 * Checks a JSON document that is read once and then explored through light elements. Its full
 * value is compared with what readOutsideValue makes of the same text, so the two readers must
 * agree. Further tests step through elements by key and index, where a wrong step gives a null
 * element instead of an error, and check that bad, deep, large or dense text is refused with the
 * caller's name for it in the message.
 */
#include "base/json_document.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "base/json_reader.h"
#include "support/hostile.h"

namespace base {
namespace {

using ::testing::HasSubstr;

TEST(JsonDocument, HoldsWhatTheGeneralReaderReads) {
  for (const char* text : {
           R"({"symbol": "AAPL", "prices": [1.0, 232.5, 1e-05, 1e16, -0.0, 1e-400], "open": true,)"
           R"( "shut": false, "note": null, "size": -3, "empty": [], "nothing": {}})",
           R"({"name": "Caf\u00e9 \"R\u00e9\"\n😀", "a\"b": 1, "c\\": [2], "\\": {"\"": 3}})",
           R"({"k": 1, "x": 2, "k": [3], "k": {"k": 4}})",
           R"([-9223372036854775808, 9223372036854775807, 0, -0, 1E2, 4.9e-324,)"
           R"( 0.33333333333333333333, 12345678901234567890.5])",
           R"(  [ [ [ ] , { } ] ,  "a" ]  )",
           "17",
           "\"just text\"",
           "null",
           "[]",
       }) {
    SCOPED_TRACE(text);
    const auto document = JsonDocument::read(text, "The text");
    // Repeated keys are among the samples: in the third, k is given three times and both readers
    // must settle on the same value and place.
    EXPECT_EQ(document.value(), readOutsideValue(text, "The text"));
    EXPECT_EQ(document.text(), text);
  }
  // A record of many keys, one repeated far apart, and one of a size that asks for an index.
  std::string wide = "{";
  // With i % 30, keys k0 to k9 come twice, thirty fields apart: k0 is first 0 and later 30. The 40
  // fields hold 30 distinct keys.
  for (int i = 0; i < 40; ++i) wide += fmt::format(R"("k{}": {},)", i % 30, i);
  wide += R"("last": "x"})";
  EXPECT_EQ(JsonDocument::read(wide, "w").value(), readOutsideValue(wide, "w"));
}

TEST(JsonDocument, StepsIntoItsValuesForgivingly) {
  const auto page = JsonDocument::read(
      R"({"results": [{"price": 187.44, "size": 100, "id": "7\"x"}, {"price": 1e30}, [], 5],)"
      R"( "next_url": "https://x/p?cursor=c", "a\"b": true, "n": null, "dup": 1, "dup": 2})",
      "The page");
  const auto results = page["results"];
  ASSERT_TRUE(results.isList());
  EXPECT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["price"].number(), 187.44);
  EXPECT_EQ(results[0]["size"].integer(), 100);
  EXPECT_EQ(results[0]["id"].text(), "7\"x");
  EXPECT_EQ(results[1]["price"].number(), 1e30);
  // 1e30 is a number but does not fit 64 bits, so the integer reading is empty instead of cut
  // down.
  EXPECT_EQ(results[1]["price"].integer(), std::nullopt);
  EXPECT_EQ(results[3].integer(), 5);
  // Whatever is missing, or of another kind, reads as null.
  for (const auto& missing : {results[4], results[2][0], results[3]["x"], page["none"]["x"][1],
                              page["next_url"][0], JsonElement()}) {
    EXPECT_FALSE(missing.exists());
    EXPECT_TRUE(missing.isNull());
    EXPECT_EQ(missing.number(), std::nullopt);
    EXPECT_EQ(missing.value(), Value());
    EXPECT_EQ(missing.size(), 0u);
  }
  // isNull() is true both for a key holding null and for a missing key; contains() or exists()
  // tells them apart.
  EXPECT_TRUE(page.contains("n"));
  EXPECT_TRUE(page["n"].exists());
  EXPECT_TRUE(page["n"].isNull());
  EXPECT_FALSE(page.contains("nothing"));
  EXPECT_EQ(page["a\"b"].value(), Value(true));
  // Lookup gives the last of a repeated key, while walking fields() below shows both, in text
  // order.
  EXPECT_EQ(page["dup"].integer(), 2);
  EXPECT_EQ(page["next_url"].text(), "https://x/p?cursor=c");
  EXPECT_EQ(page["results"].text(), std::nullopt);

  std::vector<std::string> keys;
  for (const auto& [key, value] : page.root().fields()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("results", "next_url", "a\"b", "n", "dup", "dup"));
  std::vector<Value> prices;
  // The last two items are an empty list and the number 5. Asking them for a price gives null, so
  // the loop needs no check of kind.
  for (const auto item : results.items()) prices.push_back(item["price"].value());
  EXPECT_EQ(prices, (std::vector<Value>{187.44, 1e30, Value(), Value()}));

  // Copies share the document; an element stays good while one of them lives.
  JsonElement kept;
  {
    const auto copy = page;
    // The element is taken from the copy, which ends with this block. It stays readable because
    // page still holds the same document.
    kept = copy["results"][0];
  }
  EXPECT_EQ(kept["price"].number(), 187.44);
  // An empty document can be stepped into just like a missing key.
  EXPECT_EQ(JsonDocument()["results"].value(), Value());
}

TEST(JsonDocument, RefusesWhatIsNotJsonNamingTheText) {
  for (const char* text : {"",
                           "   ",
                           "[1,]",
                           "{\"a\" 1}",
                           "{'a': 1}",
                           "[1] x",
                           "\"open",
                           "01",
                           "1.",
                           "+1",
                           "[1e400]",
                           "18446744073709551615",
                           "9223372036854775808",
                           "123456789012345678901234567890",
                           "\"\xff\"",
                           "tru",
                           "[nul]",
                           R"(["\x41"])",
                           R"({"\q": 1})",
                           "<html>Bad Gateway</html>"}) {
    try {
      // Reading has to throw for each text; if it returns, the failure is recorded and the
      // remaining texts still run.
      JsonDocument::read(text, "The page");
      ADD_FAILURE() << text << " was read";
    } catch (const JsonError& error) {
      EXPECT_THAT(error.what(), HasSubstr("The page")) << text;
    }
  }
  // Both depths are well formed, so only the nesting can decide: 500 is within the limit and
  // 100,000 is far beyond it.
  EXPECT_THROW(JsonDocument::read(support::nestedJson(100'000), "The page"), JsonError);
  EXPECT_NO_THROW(JsonDocument::read(support::nestedJson(500), "The page"));
  // Refused before it is read when the text, the reader's index and this one's could fill
  // memory, and when one-byte values would have the reader's index alone take more than twice
  // the text: nothing could then hold it within three times its size.
  const auto manyOf = [](std::string_view item, std::size_t bytes) {
    std::string many = "[";
    while (many.size() < bytes) (many += item) += ',';
    return many += "1]";
  };
  // Each text trips one limit. "1111" with its comma spends five bytes on a value, so it is
  // refused for total size; "1" spends two, so it is refused for density at only 2 MiB.
  const std::pair<std::string, std::string> refused[] = {
      {manyOf("1111", kMostJsonMemory / 3), "The page is too large to read"},
      {manyOf("1", std::size_t{2} << 20), "The page is too dense to read"}};
  for (const auto& [text, told] : refused) {
    try {
      JsonDocument::read(text, "The page");
      ADD_FAILURE() << told;
    } catch (const JsonTooLarge& error) {
      EXPECT_THAT(error.what(), HasSubstr(told));
    }
  }
  // Numbers of a few digits index at less than twice their text.
  EXPECT_EQ(JsonDocument::read(manyOf("12.5", std::size_t{2} << 20), "The page")[0].number(), 12.5);
}

}  // namespace
}  // namespace base
