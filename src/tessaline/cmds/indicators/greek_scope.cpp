/*
 * Turns one expiration's open interest into dealers' exposure per strike, using the Greeks already
 * on the live quote table. Control runs from the typed expiration to a live spot, then to
 * Tradier's chain, and last through a loop that looks up a call and a put quote for each strike. A
 * GreekScope supplies the Greek to read, its estimates and the formula, so the procedure itself
 * knows nothing of delta or gamma. Missing Greeks either end the command with a list or, when the
 * words ask for it, are estimated.
 */
#include "tessaline/cmds/indicators/greek_scope.h"

#include <fmt/format.h>

#include <cmath>
#include <variant>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "tessaline/cmds/indicators/chain_target.h"
#include "tessaline/exposure.h"
#include "tessaline/tradier.h"

namespace tessaline::cmds::indicators {
namespace {

/// The first of last, bid and ask that is there and not zero; 0 for none.
double spotOf(const host::QuotePtr& entry) {
  if (!entry || !entry->ticker) return 0;
  // The order is the preference: a usable last price wins even when bid and ask are there too.
  for (const double price : {entry->ticker->last, entry->ticker->bid, entry->ticker->ask}) {
    if (hasPrice(price) && price != 0) return price;
  }
  return 0;
}

/// "SPY260417C00500000": the quote key of one option of the expiration.
std::string optionKey(std::string_view symbol, std::string_view expiry, char right, double strike) {
  // The strike is written in thousandths and padded to eight digits, so 172.5 becomes 00172500.
  // Rounding rather than truncating matters because the product can fall a hair under the whole
  // number, which would give the key of another strike.
  return fmt::format("{}{}{}{:08d}", symbol, expiry, right, std::llround(strike * 1000));
}

// Looks for the letters anywhere in a word and in either case, so "Moneyness" asks for the
// estimate as well.
bool wantsEstimate(const Words& method) {
  return std::ranges::any_of(method, [](const std::string& word) {
    return toLower(word).find("money") != std::string::npos;
  });
}

// A strike that could not be computed; `side` points at a string literal, so the view stays valid.
struct Missing {
  double strike;
  std::string_view side;
};

// Builds text like "[(172.5, 'call'), (180.5, 'put')]". A length above 1 means that an item
// already follows the bracket, so a comma is due.
std::string listed(const std::vector<Missing>& missing) {
  std::string text = "[";
  for (const auto& item : missing) {
    if (text.size() > 1) text += ", ";
    text += fmt::format("({}, '{}')", shortestText(item.strike), item.side);
  }
  return text + "]";
}

}  // namespace

Task<Value> IOpGreekScope::run() {
  const auto& scope = scope_;
  const auto name = scope.name;
  const auto ticker = toUpper(symbol);
  const bool estimate = wantsEstimate(method);
  const auto resolved = typedExpiry(name, ticker, expiration, exposure::ExpiryStyle::shortYear);
  if (const auto* failure = std::get_if<Record>(&resolved)) co_return *failure;
  const auto& expiry = std::get<exposure::Expiry>(resolved);

  // The underlying's quote is looked up by the upper-case ticker itself, not through a resolved
  // contract.
  const double spot = spotOf(state.quoteState.find(ticker));
  log::info("[{}] Spot price: ${}", name, spot);
  // Without a spot every exposure would read zero, so the open interest is not worth a request.
  if (spot == 0) {
    co_return errorRecord(
        formatted("No live price for {}. Add with 'add {}' first.", ticker, ticker));
  }
  const auto answer =
      co_await tradier::getOptionChainOIFromTradier(state.tradier, ticker, expiry.service);
  if (answer.empty()) {
    co_return errorRecord(
        formatted("Could not fetch OI data for {} {} from Tradier", ticker, expiry.service));
  }
  const auto table = exposure::tabulate(answer);
  log::info("[{}] Strikes: {}, Call OI: {:,}, Put OI: {:,}", name, table.allStrikes.size(),
            table.totalCalls, table.totalPuts);

  // Gives no value when the quote, its ticker or its model Greeks are absent, or when the figure
  // is not finite. The last case matters because a single NaN would turn every running sum into
  // NaN.
  const auto greekAt = [&](char right, double strike) -> std::optional<double> {
    // Quote keys use the display form of the date, the Tradier request the service form; swapping
    // them would find no quotes.
    const auto entry = state.quoteState.find(optionKey(ticker, expiry.display, right, strike));
    if (!entry || !entry->ticker || !entry->ticker->modelGreeks) return std::nullopt;
    const double value = scope.read(*entry->ticker->modelGreeks);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  };
  // A strike can be listed on one side only; the other side then counts as 0 contracts.
  const auto openInterestAt = [](const std::map<double, std::int64_t>& side, double strike) {
    const auto found = side.find(strike);
    return found == side.end() ? std::int64_t{0} : found->second;
  };

  double total = 0;
  double callSum = 0;
  double putSum = 0;
  std::vector<Record> perStrike;
  std::vector<Missing> missing;
  const auto exposureKey = std::string(name);
  for (const double strike : table.allStrikes) {
    const auto callOi = openInterestAt(table.calls, strike);
    const auto putOi = openInterestAt(table.puts, strike);
    auto callGreek = greekAt('C', strike);
    auto putGreek = greekAt('P', strike);
    // Both Greeks are required, even for a side with no open interest.
    if (!callGreek || !putGreek) {
      if (!estimate) {
        missing.push_back({strike, callGreek ? "put" : "call"});
        // Goes on to the next strike instead of returning, so that the error can list them all.
        // The sums are incomplete from here on, but the check after the loop returns before they
        // are used.
        continue;
      }
      // Fills only the gap: a live Greek on the other side is kept.
      if (!callGreek) callGreek = scope.callFallback(strike);
      if (!putGreek) putGreek = scope.putFallback(strike);
    }
    const double callPart = scope.part(*callGreek, static_cast<double>(callOi), spot);
    const double putPart = scope.part(*putGreek, static_cast<double>(putOi), spot);
    const double strikeExposure = scope.netOfPuts ? callPart - putPart : callPart + putPart;
    total += strikeExposure;
    callSum += callPart;
    putSum += putPart;
    // A strike without open interest adds nothing to the sums and would only take up room in the
    // ranking.
    if (callOi > 0 || putOi > 0) {
      perStrike.push_back(Record{
          {"strike", strike},
          {"call_oi", callOi},
          {"put_oi", putOi},
          {fmt::format("call_{}", scope.greek), roundTo(*callGreek, scope.places)},
          {fmt::format("put_{}", scope.greek), roundTo(*putGreek, scope.places)},
          {exposureKey, roundTo(strikeExposure, 0)},
      });
    }
  }
  if (!missing.empty()) {
    co_return errorRecord(fmt::format(
        "Missing IBKR Greeks data for {} {}. Use 'money' parameter for estimation. "
        "Full list: {}",
        missing.size(), plural(static_cast<long long>(missing.size()), "contract", "contracts"),
        listed(missing)));
  }

  // Ranks by the rounded exposure, since that is the figure the record holds.
  exposure::orderByAbsoluteExposure(
      perStrike, [&](const Record& entry) { return entry[exposureKey].asNumber(); });
  // The cut must follow the sort, or it would keep the lowest strikes rather than the largest
  // exposures. The totals were summed before it and still cover all strikes.
  if (perStrike.size() > 20) perStrike.resize(20);
  log::info("[{}] Total {}: {:,.0f} (Call: {:,.0f}, Put: {:,.0f})", name, toUpper(name), total,
            callSum, putSum);
  co_return Record{
      {"symbol", ticker},
      {"expiration", expiry.display},
      {"tradier_expiration", expiry.service},
      {exposureKey, roundTo(total, 0)},
      {exposureKey + "_by_call", roundTo(callSum, 0)},
      {exposureKey + "_by_put", roundTo(putSum, 0)},
      {"total_call_oi", table.totalCalls},
      {"total_put_oi", table.totalPuts},
      {"num_strikes", table.allStrikes.size()},
      {exposureKey + "_per_strike", perStrike},
  };
}

}  // namespace tessaline::cmds::indicators
