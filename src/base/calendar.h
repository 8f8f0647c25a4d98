// Dates, time zones and moments as a person in some zone reads them.
#pragma once

#include <cctz/time_zone.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace base {

using Date = std::chrono::year_month_day;
using TimeZone = cctz::time_zone;

/// A zone by its IANA name; the "US/Eastern" family of names is understood everywhere.
std::optional<TimeZone> findZone(std::string_view name);
TimeZone utcZone();
/// US Eastern: the zone of the trading day.
TimeZone easternZone();
/// The machine's own zone.
TimeZone localZone();
TimeZone fixedZone(std::chrono::seconds offsetFromUtc);

/// Nothing unless the three make a real date in the years 1 to 9999.
std::optional<Date> makeDate(int year, int month, int day);
/// Reads "2025-01-17" or "20250117".
std::optional<Date> parseDate(std::string_view text);
/// "2025-01-17".
std::string isoDate(Date date);
/// Formats with strftime's codes, in English: "%Y%m%d".
std::string formatDate(Date date, std::string_view pattern);

Date today(const TimeZone& zone);
Date addDays(Date date, int days);
/// Negative when `to` comes first.
int daysBetween(Date from, Date to);
bool isWeekend(Date date);

/// Whether the US stock exchanges are closed on the date for a holiday: the regular ones, each
/// moved off a weekend as the exchanges observe it (a New Year's Day on a Saturday is not made
/// up), and the days they closed once for an event. Weekends are not holidays.
bool isMarketHoliday(Date date);
/// A weekday on which the US stock exchanges are open.
bool isTradingDay(Date date);
/// The trading day on or before `date`.
Date tradingDayOnOrBefore(Date date);

/// The first date on or after `from` with that month and day; nothing when no year has one.
std::optional<Date> nextMonthDay(int month, int day, Date from);

/// Which of the two moments is meant by a wall time in the hour that a zone repeats.
enum class Fold { earlier, later };

/// A moment together with the zone it is read in. Comparisons look at the moment only.
struct ZonedTime {
  Instant instant;
  TimeZone zone;

  static ZonedTime now(const TimeZone& zone);

  /// The moment when the zone's clocks show `timeOfDay` on `date`. A wall time that the zone
  /// skips takes the offset from before the gap (02:30 becomes 03:30).
  static ZonedTime at(Date date, Duration timeOfDay, const TimeZone& zone,
                      Fold fold = Fold::earlier);

  /// Reads ISO 8601 ("T" or a blank between date and time, optional fraction). A text with "Z" or
  /// an offset keeps that offset as its zone; one without is placed in `assumed`.
  static std::optional<ZonedTime> parse(std::string_view text, const TimeZone& assumed);

  ZonedTime in(const TimeZone& other) const { return {instant, other}; }
  Date date() const;
  /// What the wall clock shows, as a span since 00:00.
  Duration timeOfDay() const;

  /// "2025-01-17T09:30:00-05:00", with microseconds only when there are any.
  std::string iso(char separator = 'T') const;
  /// Formats with strftime's codes, in English; "%E6S" gives seconds with microseconds.
  std::string format(std::string_view pattern) const;

  bool operator==(const ZonedTime& other) const { return instant == other.instant; }
  auto operator<=>(const ZonedTime& other) const { return instant <=> other.instant; }
};

}  // namespace base
