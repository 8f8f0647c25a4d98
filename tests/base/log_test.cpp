/*
 * Checks logging from level names to finished lines. Most tests put a LogCapture in place, log
 * through the free functions and read back the kept lines; one installs its own sink to see the
 * raw entry. The active sink and level are shared by the whole process, so a capture has to be
 * alive while its test logs.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/sandbox.h"

namespace base {
namespace {

using namespace std::chrono;

TEST(Log, NamesLevels) {
  struct Case {
    std::string_view name;
    std::optional<log::Level> level;
  };
  for (const auto& [name, level] : {
           Case{"TRACE", log::Level::trace},
           Case{"debug", log::Level::debug},
           Case{"Info", log::Level::info},
           Case{"WARNING", log::Level::warning},
           Case{"error", log::Level::error},
           Case{"fatal", std::nullopt},
           Case{"", std::nullopt},
       }) {
    // Names match in any case, and an unknown or empty name gives no level instead of a default.
    EXPECT_EQ(log::parseLevel(name), level) << name;
    if (level) EXPECT_TRUE(equalsIgnoreCase(log::nameOf(*level), name));
  }
}

TEST(Log, LineShowsLocalTimeLevelAndMessage) {
  const support::ScopedEnv zone("TZ", "America/New_York");
  // January is standard time in New York, five hours behind UTC, so 14:30 shows as 09:30. The
  // 125,999 microseconds are cut to .125, not rounded up, and INFO is padded to the width of
  // WARNING.
  const Instant time = time_point_cast<Duration>(sys_days{2025y / 1 / 15}) + 14h + 30min + 125999us;
  EXPECT_EQ((log::Entry{log::Level::info, "[AAPL] Added", time, {}}.line()),
            "09:30:00.125 INFO    [AAPL] Added");
  EXPECT_EQ((log::Entry{log::Level::warning, "w", time, {}}.line()), "09:30:00.125 WARNING w");
}

TEST(Log, DropsEntriesBelowTheLevel) {
  const support::LogCapture capture(log::Level::info);
  log::debug("hidden {}", "detail");
  log::info("[{}] Added at {}", "AAPL", "232.50");
  log::error("failed: {}", std::string("timeout"));
  // print() is not an entry: it has no level and lands in printed(), not in lines().
  log::print("plain");
  EXPECT_EQ(capture.lines(), (Words{"INFO [AAPL] Added at 232.50", "ERROR failed: timeout"}));
  EXPECT_TRUE(capture.has("timeout"));
  EXPECT_FALSE(capture.has("hidden"));
  EXPECT_EQ(capture.printed(), "plain\n");
  EXPECT_FALSE(log::enabled(log::Level::debug));
  {
    // The inner capture takes over output and level until its block ends. Then the outer one is
    // back at info, so the later trace is dropped and its count stays at two.
    const support::LogCapture inner(log::Level::trace);
    log::trace("deep");
    EXPECT_EQ(inner.lines(), Words{"TRACE deep"});
  }
  log::trace("gone");
  EXPECT_EQ(capture.lines().size(), 2u);
}

// Whatever a message carries from outside, no line drives the terminal that shows it.
TEST(Log, WritesOutControlCharactersOfEveryMessage) {
  using namespace std::string_literals;
  const support::LogCapture capture;
  // The s suffix keeps the zero byte at the end, which a plain C string would lose. Escape, bell
  // and zero are written out as \x codes, while line breaks and tabs pass through.
  log::info("[{}] Configuring predicate...", "if SPY > 1: say \x1b]0;owned\x07\0"s);
  log::warning("two\nlines\tand a tab");
  EXPECT_EQ(capture.lines(), (Words{"INFO [if SPY > 1: say \\x1b]0;owned\\x07\\x00] Configuring "
                                    "predicate...",
                                    "WARNING two\nlines\tand a tab"}));
}

TEST(Log, RemembersWhereAnEntryWasWritten) {
  struct Where final : log::Sink {
    std::source_location where;
    void write(const log::Entry& entry) override { where = entry.where; }
    void print(std::string_view) override {}
  };
  // Created before the sink is replaced, so that its end puts back what was there before this
  // test.
  const support::LogCapture restore;
  const auto sink = std::make_shared<Where>();
  log::setSink(sink);
  // Must stay directly above the warning, as the expected line is counted from here.
  const int line = __LINE__ + 1;
  log::warning("here");
  EXPECT_EQ(sink->where.line(), static_cast<unsigned>(line));
  EXPECT_TRUE(contains(sink->where.file_name(), "log_test"));
}

TEST(Log, TakesEntriesFromManyThreads) {
  const support::LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 250; ++i) log::info("entry");
    });
  }
  // All threads must finish before the lines are read: 4 times 250 entries make 1000, with none
  // lost.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(capture.lines().size(), 1000u);
}

}  // namespace
}  // namespace base
