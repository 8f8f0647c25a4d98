// dealerscope: dealer gamma exposure of one expiration, strike by strike, from Tradier's open
// interest and a Black-Scholes gamma at the underlying's live price and volatility.
#include <cmath>
#include <variant>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/indicators/chain_target.h"
#include "tessaline/exposure.h"
#include "tessaline/host/symbols.h"
#include "tessaline/tradier.h"

namespace tessaline::cmds::indicators {
namespace {

constexpr std::string_view kHelp =
    R"(Calculate Dealer Gamma Exposure (DEALERSCOPE) for an options expiration.

    DEALERSCOPE = Gamma × OpenInterest × SpotPrice × 100
    Gamma is computed via Black-Scholes using ATM implied volatility from IBKR.
    OI comes from Tradier.

    Usage:
        dealerscope <SYMBOL> <EXPIRATION>

    Arguments:
        * symbol: Underlying symbol (e.g., AAPL, NVDA, SPY)
        * expiration: Expiration date (e.g., 04-17, 2026-04-17); a month and day
          is the next such date, today included

    Open interest that the service lists more than once for one strike and side
    is added up. An entry whose option type is neither "call" nor "put" fails
    the reply in words rather than counting as a put.

    Requires:
        - Symbol must be added via 'add <symbol>' first (for IBKR live quote + IV)
        - TRADIER_KEY env var set (for OI data)

    Examples:
        dealerscope AAPL 04-17
        dealerscope NVDA 05-01
    )";

// Names the figure for checkedSum, which run calls once for each usable entry.
constexpr std::string_view kOpenInterest = "Tradier's open interest";

/// One strike of one side: the strike as the reply wrote it, and its exposure.
struct StrikeExposure {
  // Kept in the reply's own form because it goes back out in the result as it is; `key` is the
  // numeric twin that lookups and the gamma use.
  Value strike;
  double key;
  // Starts with the first entry's exposure and grows whenever the same strike comes again.
  double exposure;
};

/// The strikes of one side in the order each first came; a strike seen again adds to its place.
struct Side {
  // Grows only by push_back in add, so the positions held in `placeOf` stay right. Sorting or
  // erasing here would make later additions land on the wrong strike.
  std::vector<StrikeExposure> strikes;
  std::map<double, std::size_t> placeOf;
  // Kept up by run and not by add, as is the flag below; a new caller of add has to maintain both
  // itself.
  std::int64_t openInterest = 0;
  bool wholeOpenInterest = true;  ///< Whether the reply wrote every count as an integer.

  // Merges entries by numeric strike. The place offered to try_emplace is the current size, which
  // is just where push_back then puts a new strike. Adding strikes 100, 105 and 100 with exposures
  // 5, 7 and 3 leaves two items, 100 with 8 and 105 with 7.
  void add(const Value& strike, double key, double exposure) {
    const auto [place, isNew] = placeOf.try_emplace(key, strikes.size());
    if (isNew) {
      strikes.push_back({strike, key, exposure});
    } else {
      strikes[place->second].exposure += exposure;
    }
  }

  // Stays unrounded so that run can subtract the two sides first and round once: 10.4 less 5.6
  // rounds to 5, while the rounded sides, 10 and 6, would differ by 4.
  double sum() const {
    double total = 0;
    for (const auto& item : strikes) total += item.exposure;
    return total;
  }

  /// The strike of the largest exposure, the first among equals.
  Value wall() const {
    const StrikeExposure* best = nullptr;
    for (const auto& item : strikes) {
      // The strict comparison is what keeps the earlier strike on a tie; `>=` would move the wall
      // to the last one.
      if (!best || item.exposure > best->exposure) best = &item;
    }
    // A side without strikes has no wall, and the result then carries an empty Value.
    return best ? best->strike : Value();
  }

  // Returns at most `count` records, largest absolute exposure first, and fewer when the side has
  // fewer strikes.
  List top(std::size_t count) const {
    // The sort works on a copy: the method is const, and reordering `strikes` would break the
    // positions in `placeOf` and the first-among-equals rule of wall.
    auto ordered = strikes;
    exposure::orderByAbsoluteExposure(ordered, [](const StrikeExposure& s) { return s.exposure; });
    List list;
    for (std::size_t i = 0; i < ordered.size() && i < count; ++i) {
      list.push_back(
          Record{{"strike", ordered[i].strike}, {"dealerscope", roundTo(ordered[i].exposure, 0)}});
    }
    return list;
  }

  // An empty side answers with the integer 0 and skips the rounding.
  Value roundedSum() const { return strikes.empty() ? Value(0) : Value(roundTo(sum(), 0)); }
  Value totalOpenInterest() const {
    // One count that was not written as an integer turns the whole total into a double, so the
    // result mirrors the number style of the reply.
    if (wholeOpenInterest) return openInterest;
    return static_cast<double>(openInterest);
  }
};

/// Years to the reply's date from today: at least a day, 30 days when the date does not read.
double yearsToExpiry(const Value& date, Date today) {
  // The length test admits only full dates of ten characters such as 2026-04-17. Text of another
  // length, or ten characters that parseDate refuses, falls back to 30/365, about 0.082 years.
  const auto text = date.text();
  const auto expiry = text && text->size() == 10 ? parseDate(*text) : std::nullopt;
  if (!expiry) return 30.0 / 365;
  // Counts calendar days, not trading days: 73 days ahead gives 0.2. Today gives 0 and a past date
  // a negative number, and both become 1/365, since Black-Scholes gamma divides by the square root
  // of the time.
  const double years = daysBetween(today, *expiry) / 365.0;
  return years > 0 ? years : 1.0 / 365;
}

/// A price or volatility that is there: finite and not zero.
std::optional<double> present(double value) {
  if (!std::isfinite(value) || value == 0) return std::nullopt;
  return value;
}

// Checks what is cheap first: the words, the expiration, the contract and the live quote, and only
// then asks Tradier for the chain. Each failed check ends the command with its own error record,
// so the arithmetic below can rely on a spot, a volatility and at least one entry.
struct IOpDealerScope final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  // Raw words: run reads the first two and ignores any that follow.
  Words args;

  DArgs argmap() override { return {DArg("*args", args)}; }

  Task<Value> run() override {
    // Has to come before args[0] and args[1] are touched, because indexing past the end of the
    // words is undefined.
    if (args.size() < 2) {
      co_return errorRecord(
          "Usage: dealerscope <SYMBOL> <EXPIRATION> (e.g., dealerscope AAPL 04-17)");
    }
    // The conversion is called by hand because argmap binds plain words here, without a converter
    // on the symbol.
    const auto symbol = toUpper(symbolOfRow()(args[0]));
    const auto resolved =
        typedExpiry("dealerscope", symbol, args[1], exposure::ExpiryStyle::keepCentury);
    // A failure from typedExpiry is already a finished error record and is passed on unchanged.
    // Past this line the variant holds an Expiry, so the std::get below cannot throw.
    if (const auto* failure = std::get_if<Record>(&resolved)) co_return *failure;
    const auto& expiry = std::get<exposure::Expiry>(resolved);

    const auto contract = co_await underlyingOf(state, symbol);
    if (!contract) co_return errorRecord("Could not find contract for " + symbol);
    // The quote table is keyed by the contract's lookup key, not by the typed symbol, which is why
    // the contract is resolved first.
    const auto entry = state.quoteState.find(host::lookupKey(*contract));
    if (!entry || !entry->ticker) {
      co_return errorRecord(
          formatted("Symbol {} not found. Add it first with 'add {}'.", symbol, symbol));
    }
    const auto spot = present(entry->ticker->last);
    const auto iv = present(entry->ticker->impliedVolatility);
    if (!spot) {
      co_return errorRecord(
          formatted("No live price for {}. Add with 'add {}' first.", symbol, symbol));
    }
    if (!iv) {
      co_return errorRecord(
          formatted("No implied volatility for {}. Add with 'add {}' first.", symbol, symbol));
    }
    log::info("[dealerscope] Spot: ${:.2f}, IV: {:.2%}", *spot, *iv);

    // The service's form of the date goes into the request, while the display form is kept for the
    // result.
    const auto chain = co_await tradier::fetchChainOi(state.tradier, symbol, expiry.service);
    if (!chain.answered) {
      co_return errorRecord(
          formatted("Could not fetch OI from Tradier for {} {}.", symbol, expiry.service));
    }
    // Tests the number of entries in the reply, not `usable`. With entries but nothing usable the
    // command still answers, with zero sums and empty walls.
    if (chain.entries == 0) {
      co_return errorRecord(
          formatted("No options returned from Tradier for {} {}.", symbol, expiry.service));
    }
    if (chain.expirationDate.empty()) {
      co_return errorRecord(formatted("No expiration_date in Tradier response for {}.", symbol));
    }
    // Time runs to the date Tradier reports, not to the one typed, and starts from today in the
    // local zone.
    const double years = yearsToExpiry(Value(chain.expirationDate), today(localZone()));
    log::info("[dealerscope] T = {:.4f} years, {} {} in chain", years, chain.entries,
              plural(static_cast<long long>(chain.entries), "contract", "contracts"));

    Side calls;
    Side puts;
    for (const auto& usable : chain.usable) {
      // One volatility, the underlying's, serves every strike, so strikes differ here only by
      // their distance from the spot and their open interest.
      const double gamma = exposure::bsmGamma(*spot, usable.strike, *iv, years);
      // For example, gamma 0.02 with 1,000 open contracts at a spot of 50 gives 0.02 × 1,000 × 50
      // × 100 = 100,000.
      const double dealer = gamma * static_cast<double>(usable.openInterest) * *spot * 100;
      // Relies on `usable` holding nothing but calls and puts, since every kind other than "call"
      // lands on the put side.
      Side& side = usable.kind == "call" ? calls : puts;
      side.add(usable.strikeAsSent(), usable.strike, dealer);
      side.openInterest = checkedSum(side.openInterest, usable.openInterest, kOpenInterest);
      // Once false it stays false for that side, whatever later entries say.
      side.wholeOpenInterest = side.wholeOpenInterest && usable.wholeOpenInterest;
    }

    const double callSum = calls.sum();
    const double putSum = puts.sum();
    // Put exposures are summed with their own sign and count against the calls here: 500,000 of
    // calls and 300,000 of puts net to 200,000.
    const double net = callSum - putSum;
    log::info(
        "[dealerscope] Done. Call DEALERSCOPE: {:,.0f}, Put DEALERSCOPE: {:,.0f}, Net: {:,.0f}",
        callSum, putSum, net);
    log::info("[dealerscope] Gamma wall - Call: {}, Put: {}", calls.wall(), puts.wall());
    co_return Record{
        {"symbol", symbol},
        {"expiration", expiry.display},
        {"tradier_expiration", expiry.service},
        {"underlying_price", roundTo(*spot, 2)},
        {"implied_volatility", roundTo(*iv, 4)},
        {"time_to_expiry_years", roundTo(years, 4)},
        {"total_call_dealerscope", calls.roundedSum()},
        {"total_put_dealerscope", puts.roundedSum()},
        {"net_dealerscope",
         calls.strikes.empty() && puts.strikes.empty() ? Value(0) : Value(roundTo(net, 0))},
        {"total_call_oi", calls.totalOpenInterest()},
        {"total_put_oi", puts.totalOpenInterest()},
        {"gamma_wall_call", calls.wall()},
        {"gamma_wall_put", puts.wall()},
        {"call_dealerscope_by_strike", calls.top(10)},
        {"put_dealerscope_by_strike", puts.top(10)},
    };
  }
};

}  // namespace

CommandClass dealerscope() {
  return command<IOpDealerScope>(
      {.names = {"dealerscope"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::indicators
