/*
 * Reads a typed date and time word by word into a Reading, then fills the gaps from today and
 * places the result in the zone. parseMoment splits the text and hands each word to readWord,
 * which tries a separate "am" or "pm", a month name, a plain number, an ISO form, a time and a
 * numeric date in that order. Each reader writes into the shared Reading and returns false for a
 * word it cannot take, which refuses the whole text. Words may mostly come in any order, but a
 * separate "am" or "pm" must directly follow its time.
 */
#include "tessaline/cmds/automation/moment.h"

#include <array>

#include "base/number.h"
#include "base/text.h"

namespace tessaline::cmds::automation {

namespace {

constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

// Takes a full name or its first three letters or more, in any case: "Apr" gives 4, while "ma" is
// too short to tell March from May and gives nothing.
std::optional<int> monthNamed(std::string_view word) {
  const auto lower = toLower(word);
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    const auto& name = kMonths[i];
    if (lower == name || (lower.size() >= 3 && name.starts_with(lower)) ||
        (lower == "sept" && i == 8)) {
      return static_cast<int>(i + 1);
    }
  }
  return std::nullopt;
}

// The limit of four digits keeps the value within 9999, so the cast to int cannot overflow.
std::optional<int> whole(std::string_view digits) {
  if (digits.empty() || digits.size() > 4 || !allDigits(digits)) return std::nullopt;
  return static_cast<int>(*parseInteger(digits));
}

// What the words read so far have settled. An empty field has not been named yet, which is how the
// readers notice a second year, day or time.
struct Reading {
  std::optional<int> year, month, day;
  std::optional<Duration> time;
  // A clock time that still waits for its "am" or "pm": hours as typed.
  std::optional<int> twelveHour;
  // True only right after a time word without its own marker. The next word clears it, so "4:30
  // pm" reads but "4:30 April 15 pm" does not.
  bool meridiemAllowed = false;
};

/// "16:00", "4:30", "16:00:30.5", optionally followed by "am" or "pm".
bool readTime(std::string_view word, Reading& out) {
  std::string_view meridiem;
  const auto lower = toLower(word);
  std::string_view text = lower;
  if (text.ends_with("am") || text.ends_with("pm")) {
    meridiem = text.substr(text.size() - 2);
    text.remove_suffix(2);
  }
  const auto parts = split(text, ":");
  // A lone number is a time only with a marker: "4pm" reads here, "16" does not.
  if (parts.size() > 3 || (parts.size() == 1 && meridiem.empty())) return false;
  std::array<double, 3> hms{0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    if (i == 2) {
      const auto seconds = parseNumber(part);
      // Seconds need two leading digits and may carry a fraction: "30.5" passes, "5" and "60" do
      // not.
      if (part.size() < 2 || !isDigit(part[0]) || !isDigit(part[1]) || !seconds || *seconds >= 60)
        return false;
      hms[2] = *seconds;
      continue;
    }
    if ((i == 1 && part.size() != 2) || (i == 0 && part.size() > 2)) return false;
    const auto number = whole(part);
    if (!number) return false;
    hms[i] = *number;
  }
  if (hms[0] > 23 || hms[1] > 59 || out.time) return false;
  if (!meridiem.empty()) {
    if (hms[0] < 1 || hms[0] > 12) return false;
    // The remainder turns 12 into 0 before the afternoon is added: 12am is 0, 12pm is 12 and 4pm
    // is 4 + 12 = 16.
    hms[0] = static_cast<int>(hms[0]) % 12 + (meridiem == "pm" ? 12 : 0);
  }
  out.time = fromSeconds(hms[0] * 3600 + hms[1] * 60 + hms[2]);
  // Only hours 1 to 12 typed without seconds can wait for a separate marker, so "16:00 pm" is
  // refused when its second word is read.
  out.twelveHour = meridiem.empty() && hms[0] >= 1 && hms[0] <= 12 && parts.size() <= 2
                       ? std::optional(static_cast<int>(hms[0]))
                       : std::nullopt;
  out.meridiemAllowed = meridiem.empty();
  return true;
}

/// "2025-04-15", "2025/04/15", "04/15/2025", "4/15/25", "4/15".
bool readNumericDate(std::string_view word, Reading& out) {
  const char separator = word.find('/') != std::string_view::npos ? '/' : '-';
  const auto parts = split(word, std::string_view(&separator, 1));
  if (parts.size() < 2 || parts.size() > 3 || out.day) return false;
  std::vector<int> numbers;
  for (const auto& part : parts) {
    const auto number = whole(part);
    if (!number) return false;
    numbers.push_back(*number);
  }
  // Four digits in front mean year, month, day, and all three parts are then required.
  if (parts[0].size() == 4) {
    if (parts.size() != 3) return false;
    out.year = numbers[0];
    out.month = numbers[1];
    out.day = numbers[2];
    return true;
  }
  // Two parts read as a date only with slashes: "4/15" passes, "4-15" does not.
  if (separator == '-' && parts.size() != 3) return false;
  // "4/15" is April 15. In "15/4" the 15 cannot be a month, so the two swap and it is April 15 as
  // well. "13/14" becomes month 14, which is left for makeDate to refuse.
  const bool monthFirst = numbers[0] <= 12;
  out.month = monthFirst ? numbers[0] : numbers[1];
  out.day = monthFirst ? numbers[1] : numbers[0];
  if (parts.size() == 3) {
    if (parts[2].size() == 2) {
      out.year = 2000 + numbers[2];
    } else if (parts[2].size() == 4) {
      out.year = numbers[2];
    } else {
      return false;
    }
  }
  return true;
}

bool readWord(std::string_view word, Reading& out) {
  const auto lower = toLower(word);
  if ((lower == "am" || lower == "pm") && out.twelveHour && out.meridiemAllowed) {
    // The time already stored is shifted by the difference. For "4:30 pm" the hour becomes 16, a
    // shift of 12 hours; for "12:30 am" it becomes 0, a shift of -12 hours, giving 00:30.
    const int hour = *out.twelveHour % 12 + (lower == "pm" ? 12 : 0);
    *out.time += std::chrono::hours(hour - *out.twelveHour);
    out.twelveHour.reset();
    out.meridiemAllowed = false;
    return true;
  }
  out.meridiemAllowed = false;
  if (const auto month = monthNamed(word)) {
    if (out.month) return false;
    out.month = month;
    return true;
  }
  if (const auto number = whole(word)) {
    // The number of digits decides: four are the year, so "1600" is never a time, and one or two
    // are the day. Three digits, or a second year or day, refuse the text.
    if (word.size() == 4 && !out.year) {
      out.year = number;
    } else if (word.size() <= 2 && !out.day && *number >= 1 && *number <= 31) {
      out.day = number;
    } else {
      return false;
    }
    return true;
  }
  // ISO 8601 with a "T" between date and time.
  if (lower.size() > 11 && lower[10] == 't') {
    if (!readNumericDate(word.substr(0, 10), out) || !readTime(word.substr(11), out)) return false;
    out.twelveHour.reset();  // a time after "T" is on the 24-hour clock
    return true;
  }
  if (word.find(':') != std::string_view::npos || lower.ends_with("am") || lower.ends_with("pm"))
    return readTime(word, out);
  if (word.find('/') != std::string_view::npos || word.find('-') != std::string_view::npos)
    return readNumericDate(word, out);
  return false;
}

}  // namespace

std::optional<ZonedTime> parseMoment(std::string_view text, Date today, const TimeZone& zone) {
  Reading reading;
  // Commas count as spaces, so "April 15, 2025" gives three words.
  const auto words = splitWords(replaceAll(text, ",", " "));
  if (words.empty()) return std::nullopt;
  for (const auto& word : words) {
    if (!readWord(word, reading)) return std::nullopt;
  }
  // A day and a month need each other, except in a numeric date.
  if (reading.day.has_value() != reading.month.has_value()) return std::nullopt;
  // Day and month are both set or both missing by now, so this refuses a year standing alone, as
  // in "2025 16:00".
  if (reading.year && !reading.month) return std::nullopt;
  // Month and day come from today together or not at all. "4/15" takes this year even when that
  // day has already passed.
  const auto date = makeDate(reading.year.value_or(static_cast<int>(today.year())),
                             reading.month.value_or(static_cast<int>(unsigned(today.month()))),
                             reading.day.value_or(static_cast<int>(unsigned(today.day()))));
  if (!date) return std::nullopt;
  return ZonedTime::at(*date, reading.time.value_or(Duration::zero()), zone, Fold::later);
}

}  // namespace tessaline::cmds::automation
