/*
 * Turns moments into wall-clock text and back, does arithmetic on dates, and tells on which days
 * the US exchanges trade. Formatting has one path: an instant and a zone become a WallTime through
 * a cctz lookup, and formatWallTime writes it out; a bare date takes the same path as midnight
 * UTC. Parsing moves one cursor through the text with readDigits and skip, and gives nothing on
 * bad input instead of throwing. Holidays are worked out anew for the year asked about, from
 * weekday rules, Easter and a table of single closures. The only state kept here is the Eastern
 * zone, loaded on first use.
 */
#include "base/calendar.h"

#include <cctz/civil_time.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "base/text.h"

namespace base {

namespace {

using std::chrono::days;
using std::chrono::sys_days;

// The old "US/..." names are links that some systems no longer install.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kUsZones{{
    {"US/Eastern", "America/New_York"},
    {"US/Central", "America/Chicago"},
    {"US/Mountain", "America/Denver"},
    {"US/Pacific", "America/Los_Angeles"},
    {"US/Alaska", "America/Anchorage"},
    {"US/Hawaii", "Pacific/Honolulu"},
    {"US/Arizona", "America/Phoenix"},
    {"US/East-Indiana", "America/Indiana/Indianapolis"},
    {"US/Indiana-Starke", "America/Indiana/Knox"},
    {"US/Michigan", "America/Detroit"},
    {"US/Aleutian", "America/Adak"},
    {"US/Samoa", "Pacific/Pago_Pago"},
    {"US/Pacific-New", "America/Los_Angeles"},
}};

// A zone name becomes a path below the zone directory, so a typed one must stay inside it.
bool isZoneName(std::string_view name) {
  // A leading slash would make the name an absolute path.
  if (name.empty() || name.front() == '/') return false;
  for (const char c : name) {
    if (!isLetter(c) && !isDigit(c) && std::string_view("/_+-").find(c) == std::string_view::npos) {
      return false;
    }
  }
  for (const auto& part : split(name, "/")) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// For zones the program can't do without: a missing one throws here, where findZone only gives
// nothing.
TimeZone requiredZone(std::string_view name) {
  auto zone = findZone(name);
  if (!zone) throw std::runtime_error(fmt::format("The time zone {} is not installed", name));
  return *zone;
}

// cctz normalises fields that are out of range, so an invalid date is not refused here but moves
// on: 2023-02-30 becomes March 2.
cctz::civil_day civilDay(Date date) {
  return cctz::civil_day(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                         static_cast<unsigned>(date.day()));
}

Date fromCivil(const cctz::civil_day& day) {
  return Date{std::chrono::year(static_cast<int>(day.year())),
              std::chrono::month(static_cast<unsigned>(day.month())),
              std::chrono::day(static_cast<unsigned>(day.day()))};
}

/// A moment as a wall clock in some zone shows it: everything a format code may ask for.
struct WallTime {
  cctz::civil_second civil;
  // What is left after the whole second, from 0 to 999999, also for moments before 1970.
  std::int64_t microseconds = 0;
  // Seconds east of UTC, so New York in winter is -18000.
  int offset = 0;
  std::string abbreviation;
  std::int64_t epochSeconds = 0;
};

WallTime wallTimeOf(Instant instant, const TimeZone& zone) {
  // Rounds down, not towards zero: a quarter second before 1970 is second -1 plus 750000
  // microseconds, so the fraction is never negative.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  const auto lookup = zone.lookup(seconds);
  return {lookup.cs, (instant - seconds).count(), lookup.offset, lookup.abbr,
          seconds.time_since_epoch().count()};
}

// Indexed by weekdayNumber, so Sunday must stay first.
constexpr std::array<std::string_view, 7> kWeekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths{"January",   "February", "March",    "April",
                                                   "May",       "June",     "July",     "August",
                                                   "September", "October",  "November", "December"};

int weekdayNumber(const cctz::civil_day& day) {  // 0 for Sunday
  return static_cast<int>(std::chrono::weekday(sys_days(fromCivil(day))).c_encoding());
}

// The ISO 8601 week-numbering year and week of a day.
std::pair<std::int64_t, int> isoWeek(const cctz::civil_day& day) {
  // p gives the weekday of December 31, with 0 for Sunday. A year has 53 weeks when it ends on a
  // Thursday, or when the year before ended on a Wednesday and it therefore starts on a Thursday.
  // For 2020, p is 2510 % 7 = 4, so it has 53.
  const auto weeksIn = [](std::int64_t year) {
    const auto p = [](std::int64_t y) { return (y + y / 4 - y / 100 + y / 400) % 7; };
    return 52 + ((p(year) == 4 || p(year - 1) == 3) ? 1 : 0);
  };
  const int isoWeekday = weekdayNumber(day) == 0 ? 7 : weekdayNumber(day);
  // Can give 0 or one week too many near the turn of the year, which the next two lines put right.
  // Friday 2021-01-01 gives (1 - 5 + 10) / 7 = 0, so it belongs to week 53 of 2020. Tuesday
  // 2024-12-31 gives 374 / 7 = 53, but 2024 has 52 weeks, so it is week 1 of 2025.
  const int week = (cctz::get_yearday(day) - isoWeekday + 10) / 7;
  if (week < 1) return {day.year() - 1, weeksIn(day.year() - 1)};
  if (week > weeksIn(day.year())) return {day.year() + 1, 1};
  return {day.year(), week};
}

std::string offsetText(int offset, bool withColon) {
  const char sign = offset < 0 ? '-' : '+';
  // The sign is taken off first so that the divisions see a positive number: -12600 gives 3 hours
  // and 30 minutes, written as -0330.
  const int magnitude = offset < 0 ? -offset : offset;
  const int hours = magnitude / 3600;
  const int minutes = magnitude / 60 % 60;
  const int seconds = magnitude % 60;
  std::string text = withColon ? fmt::format("{}{:02}:{:02}", sign, hours, minutes)
                               : fmt::format("{}{:02}{:02}", sign, hours, minutes);
  // Seconds appear only when there are some, as in the local mean times of the 19th century:
  // -17762 is -04:56:02.
  if (seconds != 0)
    text += withColon ? fmt::format(":{:02}", seconds) : fmt::format("{:02}", seconds);
  return text;
}

// strftime's codes, free of the C library's locale: names are English and "%c" is the C form.
std::string formatWallTime(std::string_view pattern, const WallTime& wall) {
  const cctz::civil_day day(wall.civil);
  const int hour = wall.civil.hour();
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  const int weekday = weekdayNumber(day);
  const int yearday = cctz::get_yearday(day);
  const std::string_view weekdayName = kWeekdays[static_cast<std::size_t>(weekday)];
  const std::string_view monthName = kMonths[static_cast<std::size_t>(wall.civil.month() - 1)];
  const auto secondsWithDigits = [&](int digits) {
    std::string text = fmt::format("{:02}", wall.civil.second());
    if (digits > 0) {
      // Six digits of microseconds and three zeros allow for up to nine places. The text is cut,
      // not rounded: 7.9996 seconds with three digits is 07.999.
      const std::string fraction = fmt::format("{:06}", wall.microseconds) + std::string(3, '0');
      text += "." + fraction.substr(0, static_cast<std::size_t>(std::min(digits, 9)));
    }
    return text;
  };

  std::string out;
  for (std::size_t at = 0; at < pattern.size(); ++at) {
    // A lone % at the end of the pattern is copied as it stands.
    if (pattern[at] != '%' || at + 1 == pattern.size()) {
      out.push_back(pattern[at]);
      continue;
    }
    // Remembers where the % was, so that an unknown code can be copied whole further down.
    const std::size_t start = at++;
    char code = pattern[at];
    // %E and %O only choose alternative digits and eras elsewhere; here they select seconds
    // with a fraction (%E6S, %E*S) and the offset with a colon (%Ez).
    if (code == 'E' && at + 1 < pattern.size()) {
      const char next = pattern[at + 1];
      if (next == 'z') {
        out += offsetText(wall.offset, true);
        ++at;
        continue;
      }
      if ((isDigit(next) || next == '*') && at + 2 < pattern.size() && pattern[at + 2] == 'S') {
        if (next == '*') {
          // Drops trailing zeros, and the point too when nothing is left: 7.25 seconds give 07.25
          // and 7 seconds give 07.
          std::string fraction = fmt::format("{:06}", wall.microseconds);
          while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
          out += fmt::format("{:02}", wall.civil.second());
          if (!fraction.empty()) out += "." + fraction;
        } else {
          out += secondsWithDigits(next - '0');
        }
        // Passes the digit or star; the loop's own step then passes the S.
        at += 2;
        continue;
      }
      // With any other code the modifier has no effect, so %EY is the same as %Y.
      code = pattern[++at];
    } else if (code == 'O' && at + 1 < pattern.size()) {
      code = pattern[++at];
    }
    switch (code) {
      case '%':
        out += '%';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'Y':
        out += fmt::format("{:04}", wall.civil.year());
        break;
      case 'C':
        out += fmt::format("{:02}", wall.civil.year() / 100);
        break;
      case 'y':
        out += fmt::format("{:02}", wall.civil.year() % 100);
        break;
      case 'G':
        // Goes with %V, not with %m and %d: 2024-12-31 is in year 2025 here, while %Y gives 2024.
        out += fmt::format("{:04}", isoWeek(day).first);
        break;
      case 'g':
        out += fmt::format("{:02}", isoWeek(day).first % 100);
        break;
      case 'V':
        out += fmt::format("{:02}", isoWeek(day).second);
        break;
      case 'm':
        out += fmt::format("{:02}", wall.civil.month());
        break;
      case 'd':
        out += fmt::format("{:02}", wall.civil.day());
        break;
      case 'e':
        out += fmt::format("{:2}", wall.civil.day());
        break;
      case 'j':
        out += fmt::format("{:03}", yearday);
        break;
      case 'H':
        out += fmt::format("{:02}", hour);
        break;
      case 'k':
        out += fmt::format("{:2}", hour);
        break;
      case 'I':
        out += fmt::format("{:02}", hour12);
        break;
      case 'l':
        out += fmt::format("{:2}", hour12);
        break;
      case 'M':
        out += fmt::format("{:02}", wall.civil.minute());
        break;
      case 'S':
        out += fmt::format("{:02}", wall.civil.second());
        break;
      case 'p':
        out += hour < 12 ? "AM" : "PM";
        break;
      case 'P':
        out += hour < 12 ? "am" : "pm";
        break;
      case 'a':
        out += weekdayName.substr(0, 3);
        break;
      case 'A':
        out += weekdayName;
        break;
      case 'b':
      case 'h':
        out += monthName.substr(0, 3);
        break;
      case 'B':
        out += monthName;
        break;
      case 'u':
        out += fmt::format("{}", weekday == 0 ? 7 : weekday);
        break;
      case 'w':
        out += fmt::format("{}", weekday);
        break;
      case 'U':
        // Weeks start on Sunday, and the days before the first Sunday are week 0. In 2024,
        // Saturday January 6 gives (6 + 6 - 6) / 7 = 0 and Sunday January 7 gives 13 / 7 = 1.
        out += fmt::format("{:02}", (yearday + 6 - weekday) / 7);
        break;
      case 'W':
        // The same with weeks from Monday: (weekday + 6) % 7 renumbers the days so that Monday is
        // 0 and Sunday 6.
        out += fmt::format("{:02}", (yearday + 6 - (weekday + 6) % 7) / 7);
        break;
      case 'z':
        out += offsetText(wall.offset, false);
        break;
      case 'Z':
        out += wall.abbreviation;
        break;
      case 's':
        out += fmt::format("{}", wall.epochSeconds);
        break;
      case 'D':
      case 'x':
        // The combined codes call this function again with patterns of simple codes only, so the
        // recursion is one level deep.
        out += formatWallTime("%m/%d/%y", wall);
        break;
      case 'F':
        out += formatWallTime("%Y-%m-%d", wall);
        break;
      case 'T':
      case 'X':
        out += formatWallTime("%H:%M:%S", wall);
        break;
      case 'R':
        out += formatWallTime("%H:%M", wall);
        break;
      case 'r':
        out += formatWallTime("%I:%M:%S %p", wall);
        break;
      case 'c':
        out += formatWallTime("%a %b %e %H:%M:%S %Y", wall);
        break;
      default:
        // An unknown code stays in the text with its % and any modifier, so a mistyped pattern
        // shows in the output.
        out += pattern.substr(start, at - start + 1);
        break;
    }
  }
  return out;
}

// Reads exactly `count` digits at `at`.
std::optional<int> readDigits(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // The cursor moves only when all the digits were there; after a failure it is where it was.
  at += count;
  return value;
}

// Moves on only when the character matches, so a caller can try several in turn, as
// ZonedTime::parse does with the separator between date and time.
bool skip(std::string_view text, std::size_t& at, char expected) {
  if (at < text.size() && text[at] == expected) {
    ++at;
    return true;
  }
  return false;
}

}  // namespace

std::optional<TimeZone> findZone(std::string_view name) {
  for (const auto& [old, current] : kUsZones) {
    // No current name in the table is also an old one, so a name is replaced at most once.
    if (name == old) name = current;
  }
  if (!isZoneName(name)) return std::nullopt;
  TimeZone zone;
  // On failure cctz leaves UTC in `zone`, so the result must be checked or a mistyped name would
  // pass for UTC.
  if (!cctz::load_time_zone(std::string(name), &zone)) return std::nullopt;
  return zone;
}

TimeZone utcZone() { return cctz::utc_time_zone(); }

TimeZone easternZone() {
  // Loaded once, even with several threads calling. If the zone is missing, the exception leaves
  // it unset and the next call tries again.
  static const TimeZone zone = requiredZone("America/New_York");
  return zone;
}

TimeZone localZone() { return cctz::local_time_zone(); }

TimeZone fixedZone(std::chrono::seconds offsetFromUtc) {
  // cctz gives UTC for an offset of more than 24 hours. Those that ZonedTime::parse passes stay
  // below that, at 23:59 or less.
  return cctz::fixed_time_zone(offsetFromUtc);
}

std::optional<Date> makeDate(int year, int month, int day) {
  // The ranges are checked before the conversions to unsigned, where a negative number would turn
  // into a large one. ok() then refuses days the month lacks, such as 2023-02-29.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  const Date date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                  std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<Date> parseDate(std::string_view text) {
  std::size_t at = 0;
  // The length alone picks the form: ten characters for 2024-01-05, eight for 20240105.
  const bool dashed = text.size() == 10;
  if (!dashed && text.size() != 8) return std::nullopt;
  const auto year = readDigits(text, at, 4);
  if (dashed && !skip(text, at, '-')) return std::nullopt;
  const auto month = readDigits(text, at, 2);
  if (dashed && !skip(text, at, '-')) return std::nullopt;
  const auto day = readDigits(text, at, 2);
  // The reads above are not checked one by one; a part that failed is still empty here, whatever
  // the later ones gave.
  if (!year || !month || !day) return std::nullopt;
  return makeDate(*year, *month, *day);
}

std::string isoDate(Date date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string formatDate(Date date, std::string_view pattern) {
  // UTC has no clock changes, so the day can't shift. Time codes in the pattern show midnight.
  const auto midnight = std::chrono::time_point_cast<Duration>(sys_days(date));
  return formatWallTime(pattern, wallTimeOf(midnight, utcZone()));
}

Date today(const TimeZone& zone) { return ZonedTime::now(zone).date(); }

// Counts in days since 1970, so month ends and leap years come out right: 2024-02-28 plus 2 is
// 2024-03-01.
Date addDays(Date date, int days) { return Date{sys_days(date) + std::chrono::days(days)}; }

// Negative when `to` is the earlier date.
int daysBetween(Date from, Date to) {
  return static_cast<int>((sys_days(to) - sys_days(from)).count());
}

bool isWeekend(Date date) {
  const std::chrono::weekday weekday(sys_days{date});
  return weekday == std::chrono::Saturday || weekday == std::chrono::Sunday;
}

namespace {

// Every month has at least four of each weekday, so `nth` from 1 to 4 always gives a day in that
// month.
Date nthWeekday(int year, unsigned month, std::chrono::weekday weekday, unsigned nth) {
  return Date{sys_days(std::chrono::year_month_weekday{std::chrono::year(year),
                                                       std::chrono::month(month), weekday[nth]})};
}

Date lastWeekday(int year, unsigned month, std::chrono::weekday weekday) {
  return Date{sys_days(std::chrono::year_month_weekday_last{
      std::chrono::year(year), std::chrono::month(month), std::chrono::weekday_last(weekday)})};
}

/// Easter Sunday of the Gregorian calendar (the anonymous algorithm of 1876).
Date easter(int year) {
  // For 2024: a = 10, b = 20, c = 24, d = 5, e = 0, f = 1, g = 6, h = 4, i = 6, k = 0, l = 5 and m
  // = 0. Then 4 + 5 + 114 = 123 gives month 123 / 31 = 3 and day 123 % 31 + 1 = 31, so March 31.
  const int a = year % 19, b = year / 100, c = year % 100, d = b / 4, e = b % 4;
  const int f = (b + 8) / 25, g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30;
  const int i = c / 4, k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7;
  const int m = (a + 11 * h + 22 * l) / 451;
  const int month = (h + l - 7 * m + 114) / 31, day = (h + l - 7 * m + 114) % 31 + 1;
  return *makeDate(year, month, day);
}

/// A fixed-date holiday on a Saturday is kept the Friday before, on a Sunday the Monday after.
Date observed(Date date) {
  const std::chrono::weekday weekday(sys_days{date});
  // July 4, 2026 is a Saturday and is kept on July 3. The dates passed in here are far enough from
  // New Year that the shift stays within the year.
  if (weekday == std::chrono::Saturday) return addDays(date, -1);
  if (weekday == std::chrono::Sunday) return addDays(date, 1);
  return date;
}

// Days the exchanges closed once: attacks, storms and national days of mourning.
constexpr std::array<std::array<int, 3>, 10> kClosedOnce{{{2001, 9, 11},
                                                          {2001, 9, 12},
                                                          {2001, 9, 13},
                                                          {2001, 9, 14},
                                                          {2004, 6, 11},
                                                          {2007, 1, 2},
                                                          {2012, 10, 29},
                                                          {2012, 10, 30},
                                                          {2018, 12, 5},
                                                          {2025, 1, 9}}};

}  // namespace

// Gives false on weekends, even when the holiday itself falls on one, so it does not tell by
// itself whether the exchanges are open.
bool isMarketHoliday(Date date) {
  const int year = static_cast<int>(date.year());
  // Outside the calendar's years no holiday is known.
  if (isWeekend(date) || !makeDate(year, 1, 1) || !makeDate(year, 12, 31)) return false;
  using std::chrono::Monday, std::chrono::Thursday;
  // Dereferences without a check, which relies on the year having been tested above and on the
  // days asked for existing in every year.
  const auto on = [&](int month, int day) { return *makeDate(year, month, day); };
  // New Year's Day on a Sunday is kept on Monday; on a Saturday it is not made up, and the
  // Friday before, the year's last day, stays open.
  const bool sundayNewYear = std::chrono::weekday(sys_days{on(1, 1)}) == std::chrono::Sunday;
  // In 2023, January 1 was a Sunday, so Monday the 2nd counts.
  if (date == on(1, 1) || (sundayNewYear && date == on(1, 2))) return true;
  const Date holidays[] = {
      nthWeekday(year, 1, Monday, 3),     // Martin Luther King Jr. Day
      nthWeekday(year, 2, Monday, 3),     // Washington's Birthday
      addDays(easter(year), -2),          // Good Friday
      lastWeekday(year, 5, Monday),       // Memorial Day
      observed(on(7, 4)),                 // Independence Day
      nthWeekday(year, 9, Monday, 1),     // Labor Day
      nthWeekday(year, 11, Thursday, 4),  // Thanksgiving
      observed(on(12, 25)),               // Christmas
  };
  if (std::ranges::find(holidays, date) != std::end(holidays)) return true;
  // Counts from 2022 on. That year June 19 was a Sunday, so the holiday was June 20.
  if (year >= 2022 && date == observed(on(6, 19))) return true;  // Juneteenth
  return std::ranges::any_of(
      kClosedOnce, [&](const auto& day) { return date == *makeDate(day[0], day[1], day[2]); });
}

// Both tests are needed, since isMarketHoliday answers false for a weekend.
bool isTradingDay(Date date) { return !isWeekend(date) && !isMarketHoliday(date); }

Date tradingDayOnOrBefore(Date date) {
  while (!isTradingDay(date)) date = addDays(date, -1);
  // The date itself if it is a trading day. From Sunday 2001-09-16 the loop goes back over the
  // weekend and four closed days to Monday the 10th.
  return date;
}

std::optional<Date> nextMonthDay(int month, int day, Date from) {
  // February 29 can be eight years away (2096 to 2104); other days are at most one year away.
  const int first = static_cast<int>(from.year());
  for (int year = first; year <= first + 8; ++year) {
    // Empty in years without that day, which are passed over: February 29 asked for from
    // 2096-03-01 skips 2100 and gives 2104. A day that no year has, such as February 30, ends with
    // nothing.
    const auto candidate = makeDate(year, month, day);
    // `from` itself counts as the next one.
    if (candidate && *candidate >= from) return candidate;
  }
  return std::nullopt;
}

ZonedTime ZonedTime::now(const TimeZone& zone) { return {base::now(), zone}; }

ZonedTime ZonedTime::at(Date date, Duration timeOfDay, const TimeZone& zone, Fold fold) {
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(timeOfDay);
  // Adds on the wall clock, not in elapsed time, so 09:30 stays 09:30 on a day when the clocks
  // change. A time of day that is negative or over 24 hours runs into the neighbouring day.
  const cctz::civil_second civil = cctz::civil_second(civilDay(date)) + wholeSeconds.count();
  // In New York, 02:30 on 2024-03-10 does not exist and becomes 03:30 summer time. 01:30 on
  // 2024-11-03 comes twice: `pre` is 05:30 UTC and `post` 06:30 UTC.
  const auto lookup = zone.lookup(civil);
  // A skipped wall time read with the offset from before the gap lands after it; a repeated one
  // has both moments, pre and post.
  const auto moment = lookup.kind == cctz::time_zone::civil_lookup::REPEATED && fold == Fold::later
                          ? lookup.post
                          : lookup.pre;
  // The lookup works in whole seconds, so the fraction is added back here.
  return {std::chrono::time_point_cast<Duration>(moment) + (timeOfDay - wholeSeconds), zone};
}

std::optional<ZonedTime> ZonedTime::parse(std::string_view text, const TimeZone& assumed) {
  text = trim(text);
  std::size_t at = 0;
  const auto year = readDigits(text, at, 4);
  if (!year || !skip(text, at, '-')) return std::nullopt;
  const auto month = readDigits(text, at, 2);
  if (!month || !skip(text, at, '-')) return std::nullopt;
  const auto day = readDigits(text, at, 2);
  if (!day) return std::nullopt;
  const auto date = makeDate(*year, *month, *day);
  if (!date) return std::nullopt;

  // A date without a time means midnight.
  Duration timeOfDay{0};
  if (at < text.size()) {
    if (!skip(text, at, 'T') && !skip(text, at, 't') && !skip(text, at, ' ')) return std::nullopt;
    const auto hour = readDigits(text, at, 2);
    if (!hour || *hour > 23 || !skip(text, at, ':')) return std::nullopt;
    const auto minute = readDigits(text, at, 2);
    if (!minute || *minute > 59) return std::nullopt;
    int second = 0;
    if (skip(text, at, ':')) {
      const auto read = readDigits(text, at, 2);
      // Second 60, a leap second, is refused.
      if (!read || *read > 59) return std::nullopt;
      second = *read;
    }
    std::int64_t microseconds = 0;
    if (skip(text, at, '.') || skip(text, at, ',')) {
      std::size_t digits = 0;
      for (; at < text.size() && isDigit(text[at]); ++at, ++digits) {
        // Digits after the sixth are read but dropped, so .1234567 gives 123456 microseconds.
        if (digits < 6) microseconds = microseconds * 10 + (text[at] - '0');
      }
      if (digits == 0) return std::nullopt;
      // Fills up to six places: .5 is read as 5 and becomes 500000.
      for (; digits < 6; ++digits) microseconds *= 10;
    }
    timeOfDay = std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                std::chrono::seconds(second) + Duration(microseconds);
  }

  // Only text without an offset of its own uses the assumed zone, and goes through at() for
  // skipped and repeated times.
  if (at == text.size()) return ZonedTime::at(*date, timeOfDay, assumed);
  std::optional<TimeZone> zone;
  std::chrono::seconds offset{0};
  if ((text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) {
    zone = utcZone();
  } else if (text[at] == '+' || text[at] == '-') {
    const int sign = text[at++] == '-' ? -1 : 1;
    const auto hours = readDigits(text, at, 2);
    if (!hours || *hours > 23) return std::nullopt;
    int minutes = 0;
    if (at < text.size()) {
      // The colon may be missing, so the result is ignored: +05:30, +0530 and +05 are all
      // accepted.
      skip(text, at, ':');
      const auto read = readDigits(text, at, 2);
      if (!read || *read > 59) return std::nullopt;
      minutes = *read;
    }
    if (at != text.size()) return std::nullopt;
    // The sign covers the minutes as well: -03:30 is -12600 seconds.
    offset = sign * (std::chrono::hours(*hours) + std::chrono::minutes(minutes));
    zone = offset == std::chrono::seconds{0} ? utcZone() : fixedZone(offset);
  } else {
    return std::nullopt;
  }
  const auto midnight = std::chrono::time_point_cast<Duration>(sys_days(*date));
  // Subtracting the offset gives UTC: 10:00+02:00 is 08:00 UTC. A fixed offset has no skipped or
  // repeated times, so no lookup is needed.
  return ZonedTime{midnight + timeOfDay - offset, *zone};
}

// The day in the value's own zone: 02:00 UTC on January 5 is still January 4 in New York.
Date ZonedTime::date() const {
  return fromCivil(
      cctz::civil_day(zone.lookup(std::chrono::floor<std::chrono::seconds>(instant)).cs));
}

// What the clock shows, not the time since midnight: at noon on the day the clocks go forward an
// hour it is 12 hours, though 11 have passed.
Duration ZonedTime::timeOfDay() const {
  const WallTime wall = wallTimeOf(instant, zone);
  return std::chrono::hours(wall.civil.hour()) + std::chrono::minutes(wall.civil.minute()) +
         std::chrono::seconds(wall.civil.second()) + Duration(wall.microseconds);
}

std::string ZonedTime::iso(char separator) const {
  const WallTime wall = wallTimeOf(instant, zone);
  std::string text =
      formatWallTime("%Y-%m-%d", wall) + separator + formatWallTime("%H:%M:%S", wall);
  // All six digits or none, as in 2024-01-05T09:30:00.250000-05:00. ZonedTime::parse reads this
  // back if the separator is T, t or a space and the offset has no seconds.
  if (wall.microseconds != 0) text += fmt::format(".{:06}", wall.microseconds);
  return text + offsetText(wall.offset, true);
}

std::string ZonedTime::format(std::string_view pattern) const {
  return formatWallTime(pattern, wallTimeOf(instant, zone));
}

}  // namespace base
