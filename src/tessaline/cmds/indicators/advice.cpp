// advice: a market strength snapshot in the log: the SPX straddle legs' bids and VIX against
// their VWAPs, and the strength figures of the RTY, ES and NQ futures.
#include <cmath>
#include <stdexcept>

#include "base/log.h"
#include "base/number.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/indicators/strength.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::indicators {
namespace {

constexpr std::string_view kHelp = R"(Generate a market strength score based on active data metrics.

    Usage:
        advice [symbol ...]

    Arguments:
        * symbols: Run stats for specific symbol(s) plus default futures

    Reports, in the log:
        - the bid of the SPX at-the-money call and put against their VWAP, in percent
        - the last price of VIX against its VWAP, in percent
        - the strength figures of /RTY, /ES and /NQ: vwap, medium, long, butt, crown,
          buttscore, crownscore and quoteflow

    VIX and the three futures must be live quotes already ('add VIX /RTY /ES /NQ').
    Needs the gateway: the SPX legs come from straddle, which refuses while the
    connection is down.

    Examples:
        advice
        advice SPX SPY
)";

// Qualified together in run, which expects one contract back for each entry.
constexpr std::string_view kFutures[] = {"/RTY", "/ES", "/NQ"};

/// (price - vwap) / vwap; NaN without a VWAP to divide by.
double vwapDistance(double price, double vwap) {
  if (vwap == 0 || std::isnan(vwap)) return kNaN;
  // A signed fraction, which callers multiply by 100 for display: a price of 5.50 against a VWAP
  // of 5.00 gives 0.1, logged as 10.00 %.
  return (price - vwap) / vwap;
}

// The straddle command runs first because its result names the spreads whose legs are measured.
// Then come VIX and the futures, which must already be live quotes; a missing one throws, but
// lines logged before it remain.
struct IOpAdviceMode final : IOp {
  using IOp::IOp;

  Words symbols;

  DArgs argmap() override {
    return {DArg("*symbols", symbols)
                .convert(symbolsOfRows())
                .desc("Run stats for specific symbol(s) plus default futures")};
  }

  /// The legs of the spreads that straddle added, each a live quote, added when it is not yet.
  std::vector<host::QuotePtr> straddleLegs(const Value& added) {
    std::vector<host::QuotePtr> legs;
    for (const Value& name : added["added"].items()) {
      for (const auto& [key, spread] : state.quoteState) {
        // A spread is recognised by its name and by having combo legs; the first match ends the
        // search for that name.
        if (spread->name != name.str() || spread->contract.comboLegs.empty()) continue;
        for (const auto& leg : spread->contract.comboLegs) {
          // A leg that cannot be resolved to a quote is left out, so the result may be shorter
          // than the spread.
          if (auto entry = liveEntryFor(leg.conId)) legs.push_back(std::move(entry));
        }
        break;
      }
    }
    return legs;
  }

  // Looks among the live quotes first, then in the contract cache by id. A cached contract is
  // added as a quote; if adding returns nothing, the entry is looked up under the contract's key.
  // Gives nullptr when the id is in neither place, and possibly when that last lookup fails.
  host::QuotePtr liveEntryFor(broker::ConId conId) {
    for (const auto& [key, entry] : state.quoteState) {
      if (entry->contract.conId == conId) return entry;
    }
    const auto known = state.conIdCache().find(conId);
    if (known == state.conIdCache().end()) return nullptr;
    if (auto entry = state.addQuoteFromContract(known->second)) return entry;
    return state.quoteState.find(host::lookupKey(known->second));
  }

  void logLegs(const std::vector<host::QuotePtr>& legs) {
    double call = 0;
    double put = 0;
    for (const auto& leg : legs) {
      const bool isCall = leg->contract.right == "C";
      if (!isCall && leg->contract.right != "P") continue;
      // A leg that has not traded yet has no VWAP, and one without a bid has nothing to measure.
      if (leg->vwap() == 0 || std::isnan(leg->vwap()) || std::isnan(leg->bid())) {
        log::warning("SPX Strikes VWAP not populated yet... try again soon.");
        // One unready leg ends the report before either line is logged, so a call figure is not
        // shown without its put.
        return;
      }
      (isCall ? call : put) = vwapDistance(leg->bid(), leg->vwap());
    }
    log::info("SPX Call VWAP: {:,.2f} %", call * 100);
    log::info("SPX Put VWAP: {:,.2f} %", put * 100);
  }

  // Turns a missing quote into an error naming the key, so that callers can dereference the result
  // directly.
  host::QuotePtr liveOrThrow(const std::string& key) {
    auto entry = state.quoteState.find(key);
    if (!entry) throw std::runtime_error(formatted("{} is not a live quote: add it first", key));
    return entry;
  }

  Task<Value> run() override {
    const Value added = co_await runoplive("straddle", "SPX");
    const auto legs = straddleLegs(added);
    if (legs.empty()) {
      log::warning("SPX Strikes VWAP not populated yet... try again soon.");
    } else {
      logLegs(legs);
    }

    const auto vix = liveOrThrow("VIX");
    log::info("VIX vwap: {:,.2f} %", vwapDistance(vix->last(), vix->vwap()) * 100);

    std::vector<broker::Contract> futures;
    for (const auto symbol : kFutures) futures.push_back(host::contractForName(symbol));
    const auto qualified = co_await state.qualify(futures);
    // All or nothing: with fewer contracts than asked for, the result would lack a future without
    // saying so.
    if (qualified.size() != futures.size()) {
      throw std::runtime_error("the futures /RTY, /ES and /NQ did not all qualify");
    }
    Record stats;
    for (const auto& contract : qualified) {
      // The quote is looked up by the qualified contract's key, while the figures are filed under
      // its local symbol. Scores are logged only after the loop, so one future that is not live
      // means none are shown.
      stats.set(contract.localSymbol, tickerScores(*liveOrThrow(host::lookupKey(contract))));
    }
    log::info("Result: {}", pretty(stats));
    // The command's output is the log lines; there is no value to hand back.
    co_return nullptr;
  }
};

}  // namespace

CommandClass advice() {
  return command<IOpAdviceMode>({.names = {"advice"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::indicators
