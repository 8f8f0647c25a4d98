/*
 * Checks date arithmetic, US exchange holidays and the mapping between wall times and instants
 * against results written out by hand. Tables of cases feed most tests, and a loop reports the
 * failing row by its text. The zone tests compare two things: the instant, built with plain
 * calendar arithmetic by a local helper, and the ISO text, which shows the offset in force. Dates
 * are optional where input can be wrong, so an empty result stands for refusal.
 */
#include "base/calendar.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace base {
namespace {

using namespace std::chrono;

// Midnight UTC of the date is widened from whole days to the resolution of Duration, then the time
// of day is added. No time zone code takes part, so expected instants stay independent of what is
// being tested.
Instant utc(Date date, Duration timeOfDay) {
  return time_point_cast<Duration>(sys_days(date)) + timeOfDay;
}

TEST(Calendar, FindsZonesByNameOnly) {
  const auto eastern = findZone("US/Eastern");
  // Stops the test here if the lookup fails, because the next lines dereference the result.
  ASSERT_TRUE(eastern);
  EXPECT_EQ(eastern->name(), "America/New_York");
  EXPECT_EQ(easternZone(), *eastern);
  EXPECT_EQ(findZone("US/Pacific")->name(), "America/Los_Angeles");
  EXPECT_TRUE(findZone("Europe/London"));
  EXPECT_TRUE(findZone("UTC"));
  // Several of these would reach a real file if the name were simply joined to a directory of
  // zones, and the last differs from a valid name only by its newline.
  for (const std::string_view name :
       {"", "Nowhere/City", "/etc/localtime", "../../../etc/localtime", "America/../UTC",
        "America//New_York", "UTC\n"}) {
    EXPECT_FALSE(findZone(name)) << name;
  }
}

TEST(Calendar, MakesAndReadsDates) {
  EXPECT_EQ(makeDate(2024, 2, 29), 2024y / 2 / 29);
  EXPECT_EQ(makeDate(9999, 12, 31), 9999y / 12 / 31);
  // The first row names std::tuple so that the loop can deduce its element type; the other rows
  // are converted to it. Years 0 and 10000 lie just outside the accepted range, and 2025 is not a
  // leap year.
  for (const auto& [year, month, day] : {std::tuple{2025, 2, 29},
                                         {2025, 13, 1},
                                         {2025, 4, 31},
                                         {0, 1, 1},
                                         {10000, 1, 1},
                                         {2025, 0, 1},
                                         {2025, 1, 0}}) {
    EXPECT_FALSE(makeDate(year, month, day)) << year << "-" << month << "-" << day;
  }
  EXPECT_EQ(parseDate("2025-01-17"), 2025y / 1 / 17);
  EXPECT_EQ(parseDate("20250117"), 2025y / 1 / 17);
  // Length alone does not decide: "+2025-01-1" has ten characters, as a dashed date does, and must
  // still fail on its sign. A trailing space or a ninth digit is refused too, not ignored.
  for (const std::string_view bad : {"", "2025-1-17", "2025/01/17", "2025011", "2025-02-30",
                                     "20250117 ", "+2025-01-1", "202501170"}) {
    EXPECT_FALSE(parseDate(bad)) << bad;
  }
  EXPECT_EQ(isoDate(2025y / 1 / 7), "2025-01-07");
  EXPECT_EQ(formatDate(2025y / 1 / 7, "%Y%m%d"), "20250107");
  // %e pads with a space where %d pads with a zero, hence the two spaces before the 7.
  EXPECT_EQ(formatDate(2025y / 1 / 7, "%a %A %b %B %d %e %j %y"),
            "Tue Tuesday Jan January 07  7 007 25");
}

TEST(Calendar, CountsDays) {
  EXPECT_EQ(addDays(2024y / 12 / 31, 1), 2025y / 1 / 1);
  EXPECT_EQ(addDays(2024y / 3 / 1, -1), 2024y / 2 / 29);
  // The count runs from the first date to the second and is signed, so going back from the 17th to
  // the 10th gives -7.
  EXPECT_EQ(daysBetween(2025y / 1 / 17, 2025y / 1 / 10), -7);
  EXPECT_EQ(daysBetween(2024y / 1 / 1, 2025y / 1 / 1), 366);
  EXPECT_TRUE(isWeekend(2025y / 1 / 18));
  EXPECT_TRUE(isWeekend(2025y / 1 / 19));
  EXPECT_FALSE(isWeekend(2025y / 1 / 17));

  struct Case {
    int month, day;
    Date from;
    std::optional<Date> next;
  };
  // The start date itself counts as a match, while a day already past moves to the next year. From
  // 2097 the next 29 February is in 2104, since 2100 is not a leap year, so looking only four
  // years ahead is not enough. Days that no year has give nothing, and so does 1 January after
  // 9999-01-02, which would fall in year 10000.
  for (const auto& [month, day, from, next] : {
           Case{1, 17, 2025y / 1 / 17, 2025y / 1 / 17},
           Case{1, 16, 2025y / 1 / 17, 2026y / 1 / 16},
           Case{12, 31, 2025y / 1 / 17, 2025y / 12 / 31},
           Case{2, 29, 2025y / 3 / 1, 2028y / 2 / 29},
           Case{2, 29, 2097y / 1 / 1, 2104y / 2 / 29},
           Case{2, 30, 2025y / 1 / 1, std::nullopt},
           Case{4, 31, 2025y / 1 / 1, std::nullopt},
           Case{1, 1, 9999y / 1 / 2, std::nullopt},
       }) {
    EXPECT_EQ(nextMonthDay(month, day, from), next) << month << "-" << day;
  }
}

TEST(Calendar, KnowsTheDaysTheUsExchangesAreClosed) {
  // The exchanges' own lists, with each holiday moved off its weekend and one day of mourning.
  const std::map<int, std::vector<Date>> closed{
      {2025,
       {2025y / 1 / 1, 2025y / 1 / 9, 2025y / 1 / 20, 2025y / 2 / 17, 2025y / 4 / 18,
        2025y / 5 / 26, 2025y / 6 / 19, 2025y / 7 / 4, 2025y / 9 / 1, 2025y / 11 / 27,
        2025y / 12 / 25}},
      {2026,
       {2026y / 1 / 1, 2026y / 1 / 19, 2026y / 2 / 16, 2026y / 4 / 3, 2026y / 5 / 25,
        2026y / 6 / 19, 2026y / 7 / 3, 2026y / 9 / 7, 2026y / 11 / 26, 2026y / 12 / 25}},
      {2027,
       {2027y / 1 / 1, 2027y / 1 / 18, 2027y / 2 / 15, 2027y / 3 / 26, 2027y / 5 / 31,
        2027y / 6 / 18, 2027y / 7 / 5, 2027y / 9 / 6, 2027y / 11 / 25, 2027y / 12 / 24}},
      // New Year's Day on a Saturday is not made up; on a Sunday it is kept on Monday.
      {2022,
       {2022y / 1 / 17, 2022y / 2 / 21, 2022y / 4 / 15, 2022y / 5 / 30, 2022y / 6 / 20,
        2022y / 7 / 4, 2022y / 9 / 5, 2022y / 11 / 24, 2022y / 12 / 26}},
      {2023,
       {2023y / 1 / 2, 2023y / 1 / 16, 2023y / 2 / 20, 2023y / 4 / 7, 2023y / 5 / 29,
        2023y / 6 / 19, 2023y / 7 / 4, 2023y / 9 / 4, 2023y / 11 / 23, 2023y / 12 / 25}},
  };
  // Visiting each day of the year makes a surplus holiday fail as well as a missing one. The days
  // are found in ascending order, so the lists above must be kept sorted.
  for (const auto& [year, days] : closed) {
    std::vector<Date> found;
    for (Date day = *makeDate(year, 1, 1); day.year() == std::chrono::year(year);
         day = addDays(day, 1)) {
      if (isMarketHoliday(day)) found.push_back(day);
      EXPECT_EQ(isTradingDay(day), !isWeekend(day) && !isMarketHoliday(day));
    }
    EXPECT_EQ(found, days) << year;
  }
  // This is the Friday before a New Year's Day that falls on a Saturday, and it stays a trading
  // day.
  EXPECT_TRUE(isTradingDay(2021y / 12 / 31));
  EXPECT_FALSE(isMarketHoliday(2026y / 12 / 26));  // a Saturday is no holiday, only a weekend
  // From Sunday the 27th the search passes Saturday and then Christmas on Friday, and ends at
  // Thursday the 24th. A date that is itself a trading day is returned unchanged.
  EXPECT_EQ(tradingDayOnOrBefore(2026y / 12 / 27), 2026y / 12 / 24);
  EXPECT_EQ(tradingDayOnOrBefore(2026y / 12 / 29), 2026y / 12 / 29);
}

TEST(ZonedTime, PlacesWallTimesAcrossGapsAndOverlaps) {
  const TimeZone eastern = easternZone();
  struct Case {
    Date date;
    Duration timeOfDay;
    Fold fold;
    Instant expected;
    std::string_view iso;
  };
  for (const auto& c : {
           Case{2025y / 1 / 15, 9h + 30min, Fold::earlier, utc(2025y / 1 / 15, 14h + 30min),
                "2025-01-15T09:30:00-05:00"},
           Case{2025y / 7 / 1, 16h + 123456us, Fold::earlier, utc(2025y / 7 / 1, 20h + 123456us),
                "2025-07-01T16:00:00.123456-04:00"},
           // 02:30 does not exist on 9 March: read with the winter offset, it is 03:30 EDT.
           Case{2025y / 3 / 9, 2h + 30min, Fold::earlier, utc(2025y / 3 / 9, 7h + 30min),
                "2025-03-09T03:30:00-04:00"},
           // 01:30 happens twice on 2 November.
           Case{2025y / 11 / 2, 1h + 30min, Fold::earlier, utc(2025y / 11 / 2, 5h + 30min),
                "2025-11-02T01:30:00-04:00"},
           Case{2025y / 11 / 2, 1h + 30min, Fold::later, utc(2025y / 11 / 2, 6h + 30min),
                "2025-11-02T01:30:00-05:00"},
       }) {
    // The fold picks between the two readings of a repeated time: the first 01:30 is at -04:00,
    // which is 05:30 UTC, and the second at -05:00, which is 06:30 UTC.
    const ZonedTime time = ZonedTime::at(c.date, c.timeOfDay, eastern, c.fold);
    EXPECT_EQ(time.instant, c.expected) << c.iso;
    EXPECT_EQ(time.iso(), c.iso);
  }
  const ZonedTime close = ZonedTime::at(2025y / 1 / 17, 16h, eastern);
  EXPECT_EQ(close.date(), 2025y / 1 / 17);
  EXPECT_EQ(close.timeOfDay(), 16h);
  EXPECT_EQ(close.in(utcZone()).date(), 2025y / 1 / 17);
  // 16:00 in New York is 21:00 UTC in January, and ten hours more make it 07:00 on the following
  // day.
  EXPECT_EQ(close.in(fixedZone(10h)).date(), 2025y / 1 / 18);
  EXPECT_EQ(close.in(utcZone()).iso(' '), "2025-01-17 21:00:00+00:00");
  // Equality and order go by the instant, not by the zone or the clock reading.
  EXPECT_EQ(close, close.in(utcZone()));
  EXPECT_GT(close, ZonedTime::at(2025y / 1 / 17, 16h, utcZone()));
}

TEST(ZonedTime, ParsesIsoTexts) {
  const TimeZone eastern = easternZone();
  struct Case {
    std::string_view text;
    Instant instant;
    std::string_view iso;
  };
  // An offset in the text wins over the default zone and is kept for output; without one, the
  // zone's offset on that date applies, so the July row gets -04:00. Digits past the microsecond
  // are cut, not rounded: .1234567 becomes .123456. A date alone means local midnight, which is
  // 05:00 UTC here.
  for (const auto& c : {
           Case{"2025-01-17T09:30:00-05:00", utc(2025y / 1 / 17, 14h + 30min),
                "2025-01-17T09:30:00-05:00"},
           Case{"2025-01-17 09:30:00.5Z", utc(2025y / 1 / 17, 9h + 30min + 500ms),
                "2025-01-17T09:30:00.500000+00:00"},
           Case{"2025-01-17T09:30:00.1234567+0530", utc(2025y / 1 / 17, 4h + 123456us),
                "2025-01-17T09:30:00.123456+05:30"},
           Case{"2025-01-17T09:30", utc(2025y / 1 / 17, 14h + 30min), "2025-01-17T09:30:00-05:00"},
           Case{"2025-07-17T09:30:15", utc(2025y / 7 / 17, 13h + 30min + 15s),
                "2025-07-17T09:30:15-04:00"},
           Case{"2025-01-17", utc(2025y / 1 / 17, 5h), "2025-01-17T00:00:00-05:00"},
       }) {
    const auto time = ZonedTime::parse(c.text, eastern);
    ASSERT_TRUE(time) << c.text;
    EXPECT_EQ(time->instant, c.instant) << c.text;
    EXPECT_EQ(time->iso(), c.iso) << c.text;
  }
  // The whole text must be used up, so a bare "T", a sign without an offset, a point without
  // digits and trailing words each make it fail.
  for (const std::string_view bad :
       {"", "2025-01-17T", "2025-01-17T25:00", "2025-01-17T09:60", "2025-02-30T09:30",
        "2025-01-17T09:30:00+", "2025-01-17T09:30:00X", "2025-01-17T09:30:00.Z",
        "2025-01-17T09:30:00Z junk", "17/01/2025"}) {
    EXPECT_FALSE(ZonedTime::parse(bad, eastern)) << bad;
  }
}

TEST(ZonedTime, FormatsInEnglish) {
  const ZonedTime time =
      ZonedTime::at(2025y / 1 / 5, 21h + 7min + 3s + 45000us, easternZone());  // a Sunday
  struct Case {
    std::string_view pattern, text;
  };
  // For this Sunday %u gives 7 and %w gives 0. It opens the first Sunday-based week (%U is 01),
  // but no Monday has come yet (%W is 00). %E*S prints as many fraction digits as are needed, %E3S
  // a fixed three. An unknown letter and a lone percent sign at the end are copied as they stand.
  for (const auto& [pattern, text] : {
           Case{"%Y-%m-%d %H:%M:%S", "2025-01-05 21:07:03"},
           Case{"%E6S", "03.045000"},
           Case{"%E3S|%E*S", "03.045|03.045"},
           Case{"%I:%M %p %Z %z %Ez", "09:07 PM EST -0500 -05:00"},
           Case{"%a %b %e, %c", "Sun Jan  5, Sun Jan  5 21:07:03 2025"},
           Case{"%F %T %R %D", "2025-01-05 21:07:03 21:07 01/05/25"},
           Case{"%j %u %w %U %W %V %G", "005 7 0 01 00 01 2025"},
           Case{"100%% %s", "100% 1736129223"},
           Case{"%Q%", "%Q%"},
       }) {
    EXPECT_EQ(time.format(pattern), text) << pattern;
  }
  // Around the new year the ISO week belongs to the neighbouring year.
  EXPECT_EQ(ZonedTime::at(2024y / 12 / 30, 12h, utcZone()).format("%G-W%V-%u"), "2025-W01-1");
  // 1 January 2027 is a Friday, so the Thursday of its week is still in 2026, and ISO numbering
  // gives it to that year's week 53.
  EXPECT_EQ(ZonedTime::at(2027y / 1 / 1, 12h, utcZone()).format("%G-W%V-%u"), "2026-W53-5");
}

}  // namespace
}  // namespace base
