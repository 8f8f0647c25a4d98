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
  LevelBreacher levels("AAPL", 60, {235, 230, kNaN, 230},
                       [&](const std::string& text) { said.push_back(text); });
  EXPECT_EQ(levels.str(), "LevelBreacher(AAPL 60s: 230.0, 235.0)");
  for (const double last : {228.0, kNaN, 229.0, 230.0, 230.0, 231.0, 236.0, 229.5}) {
    levels.onPrice(last);
  }
  EXPECT_THAT(
      said, ElementsAre("AAPL crossed above 230.0 at 231.0", "AAPL crossed above 235.0 at 236.0",
                        "AAPL crossed below 235.0 at 229.5", "AAPL crossed below 230.0 at 229.5"));
  EXPECT_TRUE(log.has("INFO [AAPL] Level breached (60s bars): AAPL crossed above 230.0 at 231.0"));
}

// A price that reaches a level and turns back has not crossed it; one that rests on it and
// wavers round it crosses once, when it leaves for the other side.
TEST(LevelBreacher, APriceRestingOnItsLevelIsNoCrossing) {
  struct Case {
    std::vector<double> prices;
    Words said;
  };
  const std::vector<Case> cases = {
      {{135.25, 135.26, 135.25, 135.26, 135.24}, {}},
      {{135.25, 135.26, 135.26, 135.28, 135.26, 135.28, 135.26, 135.27},
       {"NVDA crossed above 135.26 at 135.28"}},
      {{135.26, 135.27, 135.26, 135.25, 135.26, 135.25}, {"NVDA crossed below 135.26 at 135.25"}},
      {{135.3, 135.2, 135.3, 135.2},
       {"NVDA crossed below 135.26 at 135.2", "NVDA crossed above 135.26 at 135.3",
        "NVDA crossed below 135.26 at 135.2"}},
  };
  for (const Case& c : cases) {
    Words said;
    LevelBreacher levels("NVDA", 300, {135.26},
                         [&](const std::string& text) { said.push_back(text); });
    for (const double last : c.prices) levels.onPrice(last);
    EXPECT_EQ(said, c.said) << ::testing::PrintToString(c.prices);
  }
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
