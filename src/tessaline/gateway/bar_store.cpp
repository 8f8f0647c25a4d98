/*
 * Builds the text keys of cached bar lists and decides when a stored list is too old to serve.
 * set() puts the bars beside a cached_at stamp; get() hands the entry and its key to isStale(),
 * which reads the period back out of the key, so the key builders and periodOfKey() must agree on
 * the field order. tryLargerCount() and invalidate() find entries by key prefix, which ties them
 * to the same layout.
 */
#include "tessaline/gateway/bar_store.h"

#include <array>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/number.h"
#include "base/text.h"

namespace tessaline::gateway {

namespace {

constexpr double kDefaultAge = 86400;

// Limits in seconds; isStale() applies them once to the age of the entry and doubled to its newest
// bar. A 1m entry goes when it was stored more than 60 seconds ago, or when its newest bar is over
// 120 seconds old.
constexpr std::array<std::pair<std::string_view, double>, 10> kStaleAfter = {{
    {"1m", 60},
    {"5m", 300},
    {"15m", 900},
    {"30m", 1800},
    {"1h", 3600},
    {"day", 86400},
    {"week", 259200},
    {"month", 604800},
    {"year", 604800},
    {"intraday", 120},
}};

const std::pair<std::string_view, double>* knownPeriod(std::string_view period) {
  for (const auto& entry : kStaleAfter)
    if (entry.first == period) return &entry;
  return nullptr;
}

Path dataDirectory(std::optional<Path> given) {
  if (given) return *given;
  if (auto fromEnvironment = environmentValue("TESSALINE_DATA_DIR")) return *fromEnvironment;
  return homeDirectory() / ".tessaline";
}

TimeZone exchangeZone() {
  const std::string name = environmentValue("TESSALINE_EXCHANGE_TZ").value_or("America/New_York");
  const auto zone = findZone(name);
  // A misspelt zone stops construction here instead of shifting the midnights that isStale()
  // computes for dated bars.
  require(zone.has_value(), "TESSALINE_EXCHANGE_TZ names no time zone: " + name);
  return *zone;
}

}  // namespace

double staleAfter(std::string_view period) {
  const auto* known = knownPeriod(period);
  return known != nullptr ? known->second : kDefaultAge;
}

std::optional<std::string> periodOfKey(std::string_view key) {
  bool first = true;
  for (const auto field : std::views::split(key, ':')) {
    const std::string_view text(field.begin(), field.end());
    // The first field is the symbol and is skipped even when it spells a period:
    // day:1m:none:count_5 gives 1m.
    if (!std::exchange(first, false) && knownPeriod(text) != nullptr) return std::string(text);
  }
  return std::nullopt;
}

BarStore::BarStore(std::optional<Path> dataDir)
    : exchangeZone_(exchangeZone()),
      cache_("kline", (dataDirectory(std::move(dataDir)) / "cache-").string()) {}

std::string BarStore::countKey(std::string_view symbol, std::string_view period,
                               std::string_view adjust, std::int64_t count) {
  return std::string(symbol) + ":" + std::string(period) + ":" + std::string(adjust) + ":count_" +
         std::to_string(count);
}

std::string BarStore::rangeKey(std::string_view symbol, std::string_view period,
                               std::string_view adjust, std::string_view start,
                               std::string_view end) {
  return std::string(symbol) + ":" + std::string(period) + ":" + std::string(adjust) + ":" +
         std::string(start) + "_" + std::string(end);
}

std::string BarStore::intradayKey(std::string_view symbol) {
  return toUpper(symbol) + ":intraday:full";
}

bool BarStore::isStale(const Value& entry, std::string_view key) const {
  // An entry whose cached_at is no number counts as stored at the epoch, and so is stale.
  const double cachedAt = entry["cached_at"].number().value_or(0.0);
  const double limit = staleAfter(periodOfKey(key).value_or("day"));
  if (toEpochSeconds(now()) - cachedAt > limit) return true;
  const List& bars = entry["bars"].items();
  // An empty list has no newest bar to judge, so only the age test above can retire it.
  if (bars.empty()) return false;
  const Value& date = bars.back()["date"];
  Instant newest;
  if (const auto* time = date.getIf<ZonedTime>()) {
    newest = time->instant;
  } else if (const auto* day = date.getIf<Date>()) {
    newest = ZonedTime::at(*day, Duration::zero(), exchangeZone_).instant;
  } else {
    return false;
  }
  return toSeconds(now() - newest) > 2 * limit;
}

std::optional<List> BarStore::get(const std::string& key) {
  const Value* entry = cache_.find(key);
  if (entry == nullptr) return std::nullopt;
  if (isStale(*entry, key)) {
    cache_.erase(key);
    return std::nullopt;
  }
  if (const Value* bars = entry->fields().find("bars"); bars != nullptr && bars->is<List>())
    return bars->asList();
  return std::nullopt;
}

void BarStore::set(const std::string& key, List bars) {
  cache_.set(key, Record{{"bars", std::move(bars)}, {"cached_at", toEpochSeconds(now())}});
}

std::optional<List> BarStore::tryLargerCount(std::string_view symbol, std::string_view period,
                                             std::string_view adjust, std::int64_t count) {
  require(count >= 1, "a request for bars asks for at least one");
  const std::string prefix =
      std::string(symbol) + ":" + std::string(period) + ":" + std::string(adjust) + ":count_";
  std::int64_t bestCount = 0;
  std::optional<std::string> bestKey;
  for (const std::string& key : cache_.keys()) {
    if (!key.starts_with(prefix)) continue;
    const auto number = parseInteger(std::string_view(key).substr(key.rfind('_') + 1));
    if (!number) continue;
    // Picks the tightest fit: for a count of 100 among entries of 50, 250 and 500 this settles on
    // 250. A bestCount of zero means none found yet, which no match can be mistaken for because
    // count is at least one.
    if (*number >= count && (bestCount == 0 || *number < bestCount)) {
      bestCount = *number;
      bestKey = key;
    }
  }
  if (!bestKey) return std::nullopt;
  const auto bars = get(*bestKey);
  // get() may have found the entry stale and deleted it, and an entry can hold fewer bars than its
  // key names, say 80 under count_250; neither can fill the request.
  if (!bars || bars->empty() || static_cast<std::int64_t>(bars->size()) < count)
    return std::nullopt;
  return List(bars->end() - count, bars->end());
}

std::int64_t BarStore::invalidate(std::string_view symbol) {
  // The colon keeps SPY from also matching the keys of SPYG.
  const std::string prefix = std::string(symbol) + ":";
  const std::string intraday = intradayKey(symbol);
  std::vector<std::string> doomed;
  for (const std::string& key : cache_.keys())
    if (key.starts_with(prefix) || key == intraday) doomed.push_back(key);
  for (const std::string& key : doomed) cache_.erase(key);
  return static_cast<std::int64_t>(doomed.size());
}

}  // namespace tessaline::gateway
