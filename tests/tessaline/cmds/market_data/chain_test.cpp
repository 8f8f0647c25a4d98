/*
 * Checks the parts of the chain command that need no gateway: reading its words, turning a typed
 * expiration into YYYYMMDD, judging whether a chain is complete, timing its stay in the cache and
 * narrowing it to one expiration. Dates are reckoned from a fixed day, so the results don't depend
 * on when the tests run.
 */
#include "tessaline/cmds/market_data/chain.h"

#include <gtest/gtest.h>

namespace tessaline::cmds::market_data {
namespace {

const Date kToday = *makeDate(2025, 1, 15);

TEST(ChainWords, ControlWordsGoWhereverTheyStand) {
  EXPECT_FALSE(readChainWords({}, kToday));
  EXPECT_FALSE(readChainWords({"PREVIEW"}, kToday));
  // Control words alone leave no symbol, so there is no request.
  EXPECT_FALSE(readChainWords({"REFRESH", "PREVIEW"}, kToday));

  const auto request = readChainWords({"AAPL", "2026-04-17", "PREVIEW"}, kToday);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->symbol, "AAPL");
  EXPECT_EQ(request->expiration, "20260417");
  EXPECT_TRUE(request->preview);
  EXPECT_FALSE(request->refresh);

  // PREVIEW counts only as the last word.
  const auto early = readChainWords({"PREVIEW", "AAPL"}, kToday);
  EXPECT_EQ(early->symbol, "AAPL");
  EXPECT_FALSE(early->preview);

  EXPECT_EQ(readChainWords({"SPXW"}, kToday)->symbol, "SPX");
  EXPECT_TRUE(readChainWords({"AAPL", "REFRESH"}, kToday)->refresh);
  // Words after the expiration are ignored, not refused.
  EXPECT_EQ(readChainWords({"AAPL", "04-17", "X", "Y"}, kToday)->expiration, "20250417");
}

TEST(ChainWords, ExpirationForms) {
  // A form without a year takes the next such date from today on. 02-29 passes over 2025, 2026 and
  // 2027, which have no such day, and lands in 2028.
  const struct {
    std::string word;
    std::optional<std::string> filter;
  } cases[] = {
      {"04-17", "20250417"},  {"0115", "20250115"},  // today counts
      {"01-14", "20260114"},                         // passed this year: next year's
      {"02-29", "20280229"},  {"260417", "20260417"},      {"2026-04-17", "20260417"},
      {"4-17", std::nullopt}, {"2604A7", std::nullopt},    {"13-01", std::nullopt},
      {"ABCD", std::nullopt}, {"123456789", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(expirationFilter(c.word, kToday), c.filter) << c.word;
}

TEST(ChainCache, OnlyAChainWithStrikesForEveryExpirationIsComplete) {
  EXPECT_FALSE(isComplete(host::ExpiryStrikes{}));
  // One expiration without strikes spoils the whole chain.
  EXPECT_FALSE(isComplete({{"20250117", {100, 105}}, {"20250124", {}}}));
  EXPECT_TRUE(isComplete({{"20250117", {100, 105}}, {"20250124", {100}}}));

  // The same rule on the Value form, where null, an empty record and strikes that are no list also
  // count as incomplete.
  EXPECT_FALSE(isComplete(Value()));
  EXPECT_FALSE(isComplete(Value(Record{})));
  EXPECT_FALSE(isComplete(Value(Record{{"20250117", List{100.0}}, {"20250124", List{}}})));
  EXPECT_FALSE(isComplete(Value(Record{{"20250117", 100.0}})));
  EXPECT_TRUE(isComplete(Value(Record{{"20250117", List{100.0}}})));
}

TEST(ChainCache, LivesUntilFiveInTheAfternoonTenDaysOnKeepingTheFetchsSeconds) {
  const TimeZone eastern = easternZone();
  const auto at = [&](int year, int month, int day, Duration time) {
    return ZonedTime::at(*makeDate(year, month, day), time, eastern);
  };
  // Monday 09:30:15 to the Thursday of the next week at 17:00:15.
  EXPECT_DOUBLE_EQ(cacheLifetime(at(2025, 1, 13, 9h + 30min + 15s)), 891'000);
  // Fetched after five, the chain still ends at five on the tenth day: 864,000 seconds less one
  // hour. The quarter second below moves both ends alike, so the lifetime stays the same.
  EXPECT_DOUBLE_EQ(cacheLifetime(at(2025, 1, 13, 18h)), 860'400);
  EXPECT_DOUBLE_EQ(cacheLifetime(at(2025, 1, 13, 18h + 250ms)), 860'400);
  // Across the start of daylight-saving time the wall clock holds, so the day is an hour short.
  EXPECT_DOUBLE_EQ(cacheLifetime(at(2025, 3, 3, 17h)), 10 * 86'400 - 3'600);
}

TEST(ChainCache, NarrowsToOneExpirationOrNone) {
  const Record chain{{"20250117", List{100.0}}, {"20250124", List{105.0}}};
  EXPECT_EQ(narrowed(chain, "20250124"), (Record{{"20250124", List{105.0}}}));
  // An expiration the chain lacks gives an empty record, not a failure.
  EXPECT_TRUE(narrowed(chain, "20250131").empty());
}

}  // namespace
}  // namespace tessaline::cmds::market_data
