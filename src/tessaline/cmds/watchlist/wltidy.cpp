// wltidy: finds the option symbols of a group that have expired and hands them to wldrop.
#include "tessaline/cmds/watchlist/wltidy.h"

#include <fmt/format.h>

#include "base/log.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/watchlist/groups.h"

namespace tessaline::cmds::watchlist {

namespace {

// Reads the members of the named group, picks those whose option expiry is not after the cut-off
// date, and passes them to wldrop in one line. Expiry and cut-off are both YYMMDD texts, so they
// compare as plain strings.
constexpr std::string_view kHelp = R"(Drop the expired option quotes of a quote group.

    Usage:
        wltidy <group>

    Arguments:
        * group: Quote group whose expired option symbols leave the live quotes

    Returns:
        No return value.

    Examples:
        wltidy mygroup
    )";

// Options of the day stop counting once the closing prints are in.
constexpr Duration kCutoff = 16h + 15min;
// Expired symbols leave the group of this name, or the live quotes when there is none.
constexpr std::string_view kDropGroup = "global";

bool isRight(char c) { return c == 'P' || c == 'C' || c == 'p' || c == 'c'; }

}  // namespace

std::string expiryCutoff(const ZonedTime& moment) {
  // Converted first, so the caller may pass a moment in any zone.
  const ZonedTime eastern = moment.in(easternZone());
  // Minutes count, seconds do not: 16:15:59 is already past the cut-off.
  const auto minutes = std::chrono::floor<std::chrono::minutes>(eastern.timeOfDay());
  // On 12 April 2024, 16:14:59 floors to 16:14 and gives 240411, while 16:15:00 gives 240412.
  const Date day = minutes < kCutoff ? addDays(eastern.date(), -1) : eastern.date();
  const std::chrono::year_month_day ymd(day);
  // The year is not padded, so the text has its six digits only for the years 2010 to 2099.
  return fmt::format("{}{:02}{:02}", static_cast<int>(ymd.year()) - 2000,
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::optional<std::string> optionExpiry(std::string_view symbol) {
  if (const auto dash = symbol.rfind('-'); dash != std::string_view::npos) {
    const std::string_view tradingClass = symbol.substr(dash + 1);
    // A dash followed by text with a blank belongs to a written-out spread, not to a class, and
    // stays.
    if (!tradingClass.empty() && tradingClass.find(' ') == std::string_view::npos) {
      symbol = symbol.substr(0, dash);
    }
  }
  constexpr std::size_t kTail = 6 + 1 + 8;
  // Without this check the subtraction below would wrap around on a short text and substr would
  // throw.
  if (symbol.size() < kTail) return std::nullopt;
  // For "SPY240412C00500000" the last 15 characters are "240412C00500000": the date, the right at
  // index 6, then eight digits.
  const std::string_view tail = symbol.substr(symbol.size() - kTail);
  if (!allDigits(tail.substr(0, 6)) || !isRight(tail[6]) || !allDigits(tail.substr(7))) {
    return std::nullopt;
  }
  return std::string(tail.substr(0, 6));
}

namespace {

struct IOpQuoteClean final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string group;

  DArgs argmap() override { return {DArg("group", group)}; }

  Task<Value> run() override {
    if (refusedAsSnapshot(group)) co_return nullptr;
    const auto symbols = storedMembers(cache, groupKey(group));
    if (!symbols) {
      log::error("No quote group found for name: {}", group);
      co_return nullptr;
    }
    const std::string datecompare = expiryCutoff(ZonedTime::now(easternZone()));
    Words expired;
    for (const std::string& x : *symbols) {
      const auto expiry = optionExpiry(x);
      // An expiry equal to the cut-off counts as expired: with 240412, a symbol of 240412 goes and
      // one of 240413 stays. Members that are no options are skipped.
      if (!expiry || *expiry > datecompare) continue;
      log::info("Removing expired quote: {}", x);
      expired.push_back(x);
    }
    co_await runoplive("wldrop", fmt::format("{} {}", kDropGroup, quotedWords(expired)));
    co_return nullptr;
  }
};

}  // namespace

CommandClass wltidy() {
  return command<IOpQuoteClean>(
      {.names = {"wltidy"}, .category = "Quote Management", .help = kHelp});
}

}  // namespace tessaline::cmds::watchlist
