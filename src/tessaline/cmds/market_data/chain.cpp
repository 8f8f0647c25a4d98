// chain: the expirations and strikes of an underlying's options, from the gateway, kept in the
// cache for about ten days. The order and quote commands that need a chain run this one.
#include "tessaline/cmds/market_data/chain.h"

#include <set>

#include "base/async.h"
#include "base/log.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::market_data {

namespace {

constexpr std::string_view kHelp =
    R"(Print option chain for a symbol showing all strikes and expirations.

    Usage:
        chain <symbol> [expiration]

    Arguments:
        * symbol: Underlying symbol to show option chain
        * expiration: (optional) Specific expiration date (e.g., 04-17, 20260417)

    Returns:
        The option chain: the symbol to its expirations, each with its strikes. The chain is
        also written to the log.

    Examples:
        # Show AAPL option chain for all expirations
        chain AAPL

        # Show AAPL option chain for specific expiration
        chain AAPL 04-17)";

constexpr std::string_view kUsage = "Usage: chain <SYMBOL> [EXPIRATION] (e.g., chain NVDA 04-17)";

/// How long a fetch may take before the chain counts as not found.
constexpr auto kFetchLimit = std::chrono::seconds(180);
/// Trading days ahead whose months are fetched.
constexpr int kTradingDaysAhead = 40;

}  // namespace

// Dashes are dropped first, so "2026-04-17" and "20260417" read alike, and the number of digits
// left picks the form. A word that fits no form gives nullopt, which readChainWords passes on as
// no filter.
std::optional<std::string> expirationFilter(std::string_view word, Date today) {
  std::string digits = replaceAll(word, "-", "");
  if (digits.size() == 4) {
    // A month and day means the next such date, today included.
    const auto month = parseInteger(digits.substr(0, 2));
    const auto day = parseInteger(digits.substr(2));
    if (!allDigits(digits) || !month || !day) return std::nullopt;
    const auto next = nextMonthDay(static_cast<int>(*month), static_cast<int>(*day), today);
    if (!next) return std::nullopt;
    return formatDate(*next, "%Y%m%d");
  }
  // "260417" becomes "20260417". Six and eight digits are not checked against the calendar; an
  // impossible date simply matches no expiration in narrowed().
  if (digits.size() == 6 && allDigits(digits)) return "20" + digits;
  if (digits.size() == 8 && allDigits(digits)) return digits;
  return std::nullopt;
}

// Expects upper-cased words, which argmap() provides. Both flag words are removed before positions
// are read, so "REFRESH SPX 04-17" still finds its symbol and date.
std::optional<ChainRequest> readChainWords(Words words, Date today) {
  ChainRequest request;
  // Must be read before the erase below: PREVIEW counts only as the last word, while REFRESH
  // counts anywhere.
  request.preview = !words.empty() && words.back() == "PREVIEW";
  request.refresh = std::ranges::find(words, "REFRESH") != words.end();
  std::erase_if(words,
                [](const std::string& word) { return word == "PREVIEW" || word == "REFRESH"; });
  if (words.empty()) return std::nullopt;
  // Both names lead to one chain and therefore share one cache entry.
  request.symbol = words[0] == "SPXW" ? "SPX" : words[0];
  if (words.size() > 1) request.expiration = expirationFilter(words[1], today);
  return request;
}

// A single expiration without strikes makes the whole chain incomplete, which keeps run() from
// caching it.
bool isComplete(const host::ExpiryStrikes& chain) {
  if (chain.empty()) return false;
  for (const auto& [expiration, strikes] : chain) {
    if (strikes.empty()) return false;
  }
  return true;
}

// The entry ends ten calendar days later at 17:00 Eastern, plus the seconds of the fetch time. A
// fetch at 10:30:45 ends at 17:00:45, a lifetime of 10 days and 6.5 hours if the clocks do not
// change in between.
double cacheLifetime(const ZonedTime& fetched) {
  const TimeZone eastern = easternZone();
  const ZonedTime local = fetched.in(eastern);
  const Duration seconds = local.timeOfDay() % std::chrono::minutes(1);
  const ZonedTime until =
      ZonedTime::at(addDays(local.date(), 10), std::chrono::hours(17) + seconds, eastern);
  // Subtracting instants rather than local times keeps the lifetime right across a daylight saving
  // change.
  return toSeconds(until.instant - fetched.instant);
}

// The same test for a chain in its cached form. A value of another shape counts as incomplete, so
// run() fetches instead of using it.
bool isComplete(const Value& chain) {
  if (!chain.is<Record>() || chain.fields().empty()) return false;
  return std::ranges::all_of(chain.fields(), [](const Field& expiration) {
    return expiration.value.is<List>() && !expiration.value.items().empty();
  });
}

// The filter holds bare digits, so dashes are removed from each expiration before comparing. No
// match gives an empty record.
Record narrowed(const Record& chain, const std::string& filter) {
  Record only;
  for (const auto& [expiration, strikes] : chain) {
    if (replaceAll(expiration, "-", "") == filter) only.append(expiration, strikes);
  }
  return only;
}

namespace {

using broker::Contract;
using broker::Kind;

/// The distinct months of `dates`, as "202604", ascending.
Words monthsOf(const std::vector<Date>& dates) {
  // The set drops repeats, and year-first text with a two-digit month sorts in calendar order.
  std::set<std::string> months;
  for (const Date& date : dates) months.insert(formatDate(date, "%Y%m"));
  return {months.begin(), months.end()};
}

struct IOpOptionChain final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Words args;

  DArgs argmap() override {
    return {DArg("*args", args).convert([](const Words& words) {
      Words upper;
      for (const std::string& word : words) upper.push_back(toUpper(word));
      return upper;
    })};
  }

  // Looks in the cache, fetches on a miss, and narrows to one expiration last, so that the cache
  // entry holds the full fetched chain whatever date was asked for.
  Task<Value> run() override {
    const auto request = readChainWords(args, today(easternZone()));
    if (!request) co_return errorRecord(std::string(kUsage));
    std::string symbol = request->symbol;

    std::optional<Contract> found;
    // A leading colon refers to a quote row. The row's key then replaces the symbol for both the
    // cache and the result, and its contract, if it has one, saves the lookup by name.
    if (symbol.starts_with(':')) {
      const host::QuoteRef row = state.quoteResolve(symbol);
      if (row.key.empty()) throw std::invalid_argument(fmt::format("No quote in row {}", symbol));
      symbol = row.key;
      found = row.contract;
    }

    // Kept as the cache gives it: a large chain is not worth converting twice.
    Record result;
    const host::CacheKey key{"chains", symbol};
    // REFRESH skips the read only; a complete fetch below still replaces the stored entry.
    if (!request->refresh) {
      if (Value cached = cache.get(key); isComplete(cached)) {
        if (request->preview) log::info("[{}] Already cached: {}", symbol, pretty(cached));
        result.append(symbol, std::move(cached));
      }
    }

    if (!result.contains(symbol)) {
      Contract contract = found ? *found : state.contractForName(symbol);
      std::vector<Date> dates;
      switch (contract.kind()) {
        case Kind::stock:
          contract.secType = "OPT";
          // The id belongs to the underlying itself, so it is cleared once the type asks for
          // options on it.
          contract.conId = 0;
          break;
        case Kind::future:
          contract.secType = "FOP";
          contract.conId = 0;
          break;
        case Kind::index:
          contract = (co_await state.qualify({contract})).front();
          break;
        case Kind::option:
        case Kind::futuresOption: {
          const auto expiry = parseDate(contract.lastTradeDateOrContractMonth.substr(0, 8));
          if (!expiry) {
            throw std::invalid_argument(
                fmt::format("[{}] No expiration date in the option", symbol));
          }
          // An option brings its own date, so one month is fetched instead of the default span.
          // Its strike is cleared so the request is not tied to that one strike.
          dates.push_back(*expiry);
          contract.strike = 0;
          break;
        }
        // An unknown kind is logged and still tried with its contract unchanged.
        default:
          log::error("Unknown contract type requested for chain? Got: {}", describe(contract));
          break;
      }
      log::debug("[chains] Fetching for {} using {}", symbol, describe(contract));
      if (dates.empty()) dates = state.tradingDays(kTradingDaysAhead);
      const Words fetchDates = monthsOf(dates);
      log::info("Fetching for dates: {}", Value(fetchDates).repr());
      log::info("[{}{}] Fetching strikes...", symbol, Value(fetchDates).repr());

      try {
        host::ExpiryStrikes chain =
            co_await withTimeout(kFetchLimit, state.fetchContractExpirations(contract, fetchDates));
        // An incomplete chain is still returned to the caller but not stored, so the next run
        // fetches again.
        if (isComplete(chain)) {
          cache.set(key, host::toValue(chain), cacheLifetime(ZonedTime::now(easternZone())));
        }
        result.set(symbol, chain);
      } catch (const std::exception& failure) {
        // A stop lands here too: the caller gets what there is, and stops at its next wait.
        log::error("[{}] Error while fetching contract details... {}", symbol, failure.what());
      }
      log::info("Strikes: {}", pretty(result));
    }

    if (request->expiration) {
      // After a failed fetch the symbol has no entry, so there is nothing to narrow and the caller
      // gets an empty record.
      if (Value* chain = result.find(symbol))
        *chain = narrowed(chain->fields(), *request->expiration);
    }
    co_return result;
  }
};

}  // namespace

CommandClass chain() {
  return command<IOpOptionChain>(
      {.names = {"chain"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::market_data
