// The level alert that the live quote table feeds with last prices.
#include "tessaline/host/level_breacher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace tessaline::host {
namespace {

using ::testing::ElementsAre;

TEST(LevelBreacher, TellsEachCrossingOnce) {
  support::LogCapture log;
  Words said;
  LevelBreacher levels("AAPL", 60, {235, 230, kNaN},
                       [&](const std::string& text) { said.push_back(text); });
  EXPECT_EQ(levels.str(), "LevelBreacher(AAPL 60s: 230.0, 235.0)");
  for (const double last : {228.0, kNaN, 229.0, 230.0, 230.0, 231.0, 236.0, 229.5}) {
    levels.onPrice(last);
  }
  EXPECT_THAT(
      said, ElementsAre("AAPL crossed above 230.0 at 230.0", "AAPL crossed above 235.0 at 236.0",
                        "AAPL crossed below 235.0 at 229.5", "AAPL crossed below 230.0 at 229.5"));
  EXPECT_TRUE(log.has("INFO [AAPL] Level breached (60s bars): AAPL crossed above 230.0 at 230.0"));
}

TEST(LevelBreacher, SwitchedOffFollowsThePriceWithoutTellingAndAfterwardsTellsOnlyNewCrossings) {
  Words said;
  LevelBreacher levels("AAPL", 60, {230}, [&](const std::string& text) { said.push_back(text); });
  levels.onPrice(228);
  levels.enabled = false;
  levels.onPrice(231);
  levels.enabled = true;
  levels.onPrice(232);
  EXPECT_TRUE(said.empty());
  levels.onPrice(229);
  EXPECT_THAT(said, ElementsAre("AAPL crossed below 230.0 at 229.0"));
}

}  // namespace
}  // namespace tessaline::host
