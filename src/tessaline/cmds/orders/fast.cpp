// fast: buys calls or puts of one underlying for a dollar budget, over strikes chosen outward
// from the one nearest the live price; with extra words it only reports the plan.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "base/async.h"
#include "base/log.h"
#include "base/number.h"
#include "base/shell.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/orders/fast_plan.h"
#include "tessaline/host/contracts.h"
#include "tessaline/host/orders.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::orders {

namespace {

constexpr std::string_view kHelp =
    R"(Place a momentum scalping order using multiple strikes with active price tracking.

    Usage:
        fast <symbol> <direction> <amount> <gaps> <atm> <expirationAway> <percentageRun> [preview...]

    Arguments:
        * symbol: Underlying for contracts (or a quote row :N)
        * direction: side to buy / trade kind to execute (puts or calls)
        * amount: Maximum dollar amount to spend
        * gaps: pick strikes N apart (e.g. use 2 for room to lock gains with butterflies)
        * atm: Number of strikes away from ATM to target for starting. Can be negative to start ITM.
        * expirationAway: use N next expiration date (0 is NEAREST, 1 is NEXT, 2 is NEXT NEXT, ...)
        * percentageRun: percentage from current price for strikes to buy (0.03 => buy up to 3%
          OTM strikes, etc) — OR — if 1+ then SKIP N STRIKES FROM ATM for first buy
        * preview: If any other arguments present, order not placed, only order logic reported.

    Returns:
        True once the orders are submitted; with preview words, an error record saying that no
        orders were placed; an error record when no strikes, price or quotes are available.

    Each planned option is bought PRTMKT when its symbol holds SPXW ("fast SPXW ...") and
    AF otherwise: "fast SPX ..." names the same weekly options under the root SPX, so
    they go AF.

    Examples:
        # Up to $5,000 of the SPX call nearest the money, today's expiration
        fast SPX c 5000 0 0 0 0
        # $2,500 of QQQ puts one strike in the money, two expirations out, up to 3% away
        fast QQQ puts 2500 1 -1 2 0.03
        # Only show the plan
        fast SPX c 5000 0 0 0 0 preview)";

// Five readings with 140 ms after each, about 0.7 s in all, before the command gives up on a price
// for the underlying.
constexpr int kPriceAttempts = 5;
constexpr Duration kPriceWait = std::chrono::milliseconds(140);
// Counted for each option separately: 25 waits of 75 ms, just under 1.9 s, after which its market
// price is used instead of the ask.
constexpr int kAskPolls = 25;
constexpr Duration kAskWait = std::chrono::milliseconds(75);
/// A midpoint that does not arrive in this long means the plan is stale: nothing is sent.
constexpr Duration kMidpointLimit = std::chrono::seconds(10);
/// Far beyond any chain: keeps the index arithmetic in range.
constexpr std::int64_t kMostStrikesAway = 100'000;

// Throws for text that is no number, so a mistyped amount or percentage fails as an argument
// instead of being read as zero.
double readNumber(const std::string& word) {
  const auto value = parseNumber(word);
  if (!value) throw std::invalid_argument("could not convert text to a number: '" + word + "'");
  return *value;
}

// Each entry of `counts` pairs an index into `occs` with a number of contracts, so `occs` must be
// the list the plan was priced from. An empty plan gives an empty text.
std::string planText(const Allocation& plan, const std::vector<std::string>& occs) {
  std::string text;
  for (const auto& [at, count] : plan.counts) {
    if (!text.empty()) text += " ";
    text += fmt::format("{}={}", occs[at], count);
  }
  return text;
}

// Works in three stages that must keep their order: choose the strikes, price them and share out
// the budget, then wait for quotes and send. Each planned option goes out as its own `buy`
// command, and the early returns all come before the first of these.
struct IOpOrderFast final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  // Starts as typed, in capitals; `run` replaces a row reference with the key of that row.
  std::string symbol;
  std::string direction;
  double amount = 0;
  std::int64_t gaps = 0;
  std::int64_t atm = 0;
  std::int64_t expirationAway = 0;
  double percentageRun = 0;
  // Any extra word stops the orders, whatever it says; the text is not looked at.
  Words preview;

  DArgs argmap() override {
    return {
        DArg("symbol", symbol)
            .convert([](const std::string& word) { return toUpper(word); })
            .verify([](const std::string& value) { return value.find(' ') == std::string::npos; })
            .desc("Underlying for contracts"),
        DArg("direction", direction)
            .convert([](const std::string& word) {
              if (word.empty()) throw std::invalid_argument("no direction");
              // Only the first letter counts, so "c", "calls" and "CALL" all become "C". A word
              // starting with anything but P or C fails the check below.
              return toUpper(word.substr(0, 1));
            })
            .verify([](const std::string& value) { return value == "P" || value == "C"; })
            .desc("side to buy / trade kind to execute (puts or calls)"),
        DArg("amount", amount).convert(readNumber).desc("Maximum dollar amount to spend"),
        DArg("gaps", gaps)
            .desc("pick strikes N apart (e.g. use 2 for room to lock gains with butterflies)"),
        DArg("atm", atm)
            .desc("Number of strikes away from ATM to target for starting. Can be "
                  "negative to start ITM."),
        DArg("expirationAway", expirationAway)
            .desc("use N next expiration date (0 is NEAREST, 1 is NEXT, 2 is NEXT NEXT, ...)"),
        DArg("percentageRun", percentageRun)
            .convert(readNumber)
            .verify([](double value) { return value >= 0; })
            .desc("percentage from current price for strikes to buy (0.03 => buy up to 3% OTM "
                  "strikes, etc) — OR —\u00a0if 1+ then SKIP N STRIKES FROM ATM for first buy"),
        DArg("*preview", preview)
            .desc("If any other arguments present, order not placed, only order logic "
                  "reported.")};
  }

  static Record failed(std::string text) { return Record{{"error", std::move(text)}}; }

  Task<Value> run() override {
    // Which strikes.
    if (symbol.starts_with(':')) {
      const host::QuoteRef ref = state.quoteResolve(symbol);
      if (ref.key.empty()) {
        log::error("[{}] Symbol not found for mapping?", symbol);
        co_return failed("Symbol not found in mapping");
      }
      symbol = ref.key;
    }
    const Value chain = co_await runoplive("chain", symbol);
    if (!chain.truthy()) {
      log::error("[{}] No strikes found?", symbol);
      co_return failed("No option strikes available");
    }
    // SPXW options are looked up in the chain under SPX. `symbol` itself stays SPXW, because the
    // option symbols built later take their root from it.
    const std::string initSym = toUpper(symbol) == "SPXW" ? "SPX" : symbol;
    if (!chain.fields().contains(initSym)) {
      throw PlanError(fmt::format("[{}] The chain has no entry for {}", symbol, initSym));
    }
    const host::ExpiryStrikes strikes = host::expiryStrikesFromValue(chain[initSym]);
    // Awaited before the price is read, since the loop further down takes it from a quote entry
    // that has to exist by then.
    co_await runoplive("add", doubleQuoted(initSym));

    std::vector<std::string> sstrikes;
    for (const auto& [expiration, listed] : strikes) sstrikes.push_back(expiration);
    // The log line below searches this list with `lower_bound`, which needs ascending order.
    std::ranges::sort(sstrikes);
    if (sstrikes.empty()) {
      log::error("[{}] No strikes found? Does this symbol have options?", symbol);
      co_return failed("No option strikes for symbol");
    }
    // The cutoff comes from the Eastern time zone's clock, not the machine's local one, so the
    // same moment gives the same expiration wherever the console runs.
    const std::string cutoff = expirationCutoff(ZonedTime::now(easternZone()));
    const std::string useExp = chooseExpiration(sstrikes, cutoff, expirationAway);
    std::vector<double> useChain = strikes.at(useExp);
    // Strikes are picked by index from here on; sorted, one index up is the next higher strike.
    std::ranges::sort(useChain);
    log::info("[{} :: {} :: {}] Using expiration {} having chain: {}", initSym, direction,
              std::ranges::lower_bound(sstrikes, cutoff) - sstrikes.begin(), useExp,
              Value(useChain).str());

    const host::QuotePtr quote = state.quoteState.at(priceQuoteSymbol(symbol));
    double currentPrice = kNaN;
    for (int attempt = 0; attempt < kPriceAttempts; ++attempt) {
      // The last trade comes first and the close fills in while there is none. Both are read anew
      // in each round, so a price arriving during the sleep is picked up.
      currentPrice = std::isnan(quote->last()) ? quote->close() : quote->last();
      if (!std::isnan(currentPrice)) {
        log::info("[{} :: {}] Using quote last price: {}", symbol, direction, currentPrice);
        break;
      }
      log::warning("[{} :: {}] [{}] Quotes not all populated ({}). Waiting for activity...", symbol,
                   direction, attempt, shortestText(quote->last()));
      co_await sleep(kPriceWait);
    }
    // Reached with NaN only when every attempt found neither price. It must not go on, as no
    // strike can be nearest to NaN.
    if (std::isnan(currentPrice)) {
      log::error("No current price found, can't continue.");
      co_return failed("Cannot determine current price");
    }
    if (atm > kMostStrikesAway || atm < -kMostStrikesAway) {
      throw PlanError(fmt::format("{} strikes from the money is beyond any chain", atm));
    }
    const bool calls = direction == "C";
    const auto nearest = static_cast<std::int64_t>(host::find_nearest(useChain, currentPrice));
    // A positive `atm` moves out of the money on either side: up the chain for calls, down for
    // puts. With strikes 95, 100, 105 and a price of 101 the nearest index is 1; `atm` 1 starts
    // calls at index 2 (105) and puts at index 0 (95), while -1 swaps the two.
    const std::int64_t first = nearest + (calls ? 1 : -1) * atm;
    // Handed to `selectStrikes` by pointer to be set there; it starts at the current price and
    // serves only the summary line in the log.
    double boundaryPrice = currentPrice;
    const auto buyStrikes =
        selectStrikes(useChain, first, calls, percentageRun, gaps, currentPrice, &boundaryPrice);
    log::info("[{} :: {}] Selected strikes to purchase: {}", symbol, direction,
              Value(buyStrikes).str());
    // An option's position in this list is its identity from here on: `costs` is filled in the
    // same order and the plan's counts refer to it by index. Reordering or dropping an entry later
    // would buy the wrong option.
    std::vector<std::string> occs;
    occs.reserve(buyStrikes.size());
    for (const double strike : buyStrikes) {
      occs.push_back(occSymbol(symbol, useExp, direction.front(), strike));
    }

    // How many of each.
    const std::string joined = join(occs, " ");
    log::info("Adding quotes for: {}", joined);
    co_await runoplive("add", joined);
    // Both infinities are refused here, before any pricing. Zero, negative and NaN amounts all
    // fail the `amount > 0` test below and leave nothing to price.
    if (std::isinf(amount)) {
      log::error("[{} :: {}] An infinite amount cannot be spent", symbol, direction);
      co_return failed("An infinite amount cannot be spent");
    }
    // With nothing to spend no pass runs, so no option is priced or waited for.
    const std::span<const std::string> toPrice =
        amount > 0 ? std::span<const std::string>(occs) : std::span<const std::string>();
    std::vector<double> costs;
    for (const auto& occ : toPrice) {
      const host::QuotePtr entry = state.quoteState.find(occ);
      // One missing quote ends the whole command. Skipping the option would shift the later costs
      // against `occs`.
      if (!entry) {
        log::error("[{}] Quote doesn't exist? Can't continue!", occ);
        co_return failed("Quote data not available");
      }
      const double multiplier = state.multiplier(entry->contract);
      try {
        int polls = 0;
        // The ask is tested before the first sleep, so an option already quoted costs no waiting.
        while (!host::isQuotePrice(entry->ask()) && polls < kAskPolls) {
          log::warning("Ask not populated. Waiting...");
          co_await sleep(kAskWait);
          ++polls;
        }
      } catch (const std::exception& failure) {
        // Only a cancellation is turned into an error record; other exceptions travel on to the
        // caller.
        if (!isCancellation(failure)) throw;
        log::error(
            "[FAST Order] Request termination received. Abandoning! No orders were "
            "placed.");
        co_return failed("Fast order cancelled by user");
      }
      // Tested again because the loop ends in two ways, with a price or with its polls used up.
      const bool asked = host::isQuotePrice(entry->ask());
      if (!asked) log::warning("Failed to populate quote, so using market price...");
      // The cost of one whole contract, not the quoted price: an ask of 2.50 with a multiplier of
      // 100 enters the plan as 250.
      costs.push_back((asked ? entry->ask() : entry->marketPrice()) * multiplier);
    }
    // This callback and the next only write to the log; the plan is decided inside `allocate`.
    const auto onPass = [&](double remaining, const Allocation& sofar) {
      const std::string text = planText(sofar, occs);
      log::info("[{} :: {}] Remaining: ${} plan {}", symbol, direction, groupedText(remaining, 2),
                text.empty() ? "[none yet]" : text);
    };
    const auto onVisit = [&](std::size_t at, double cost) {
      log::info("Iterating [cost ${}]: {}", hasPrice(cost) ? groupedText(cost, 2) : "?", occs[at]);
    };
    const Allocation plan = allocate(costs, amount, onPass, onVisit);
    // Passes beyond `kShownPasses` are summed up in one line, with the money left after the last
    // of them.
    if (plan.passes > kShownPasses) {
      log::info("[{} :: {}] Remaining: ${} after {} more passes", symbol, direction,
                groupedText(amount - plan.spend, 2),
                groupedText(static_cast<double>(plan.passes - kShownPasses), 0));
    }
    std::int64_t contracts = 0;
    for (const auto& [at, count] : plan.counts) contracts += count;
    log::info("[{} :: {}] Buying plan for {} {} (est ${}): {}", symbol, direction, contracts,
              plural(contracts, "contract", "contracts"), groupedText(plan.spend, 2),
              planText(plan, occs));
    log::info("{}[{} :: {}] Ordering ${} of {} apart between {} and {} ({})",
              preview.empty() ? "" : "[PREVIEW] ", symbol, direction, groupedText(amount, 2), gaps,
              groupedText(currentPrice, 2), groupedText(boundaryPrice, 2),
              groupedText(std::abs(currentPrice - boundaryPrice), 2));
    // A preview leaves here with the full plan logged. The quotes added on the way stay added, and
    // the answer is an error record, so a caller cannot take it for orders placed.
    if (!preview.empty()) co_return failed("Preview only — no orders placed");

    // Each planned option needs a two-sided quote before it is ordered (a bid of zero is one: a
    // far option nobody bids for); a plan that waits too long for them, all told, is stale and
    // sends nothing.
    std::vector<std::string> texts;
    // One deadline for all the options together, not a fresh one for each: if the first takes 7 of
    // the 10 seconds, the rest have 3 between them.
    const auto deadline = now() + kMidpointLimit;
    for (const auto& [at, count] : plan.counts) {
      // The quote may be held under another key than the option symbol, so `midpointKey` is given
      // a way to ask which keys exist.
      const std::string key = midpointKey(
          occs[at], [this](std::string_view key) { return state.quoteState.contains(key); });
      const host::QuotePtr entry = state.quoteState.at(key);
      // The quote is tested before the clock, so an option that already has both sides passes even
      // once the deadline is over.
      while (!host::twoSided(entry->contract, {entry->bid(), entry->ask()})) {
        if (now() >= deadline) {
          log::error("[{}] No midpoint after {}s: no orders placed", key,
                     toSeconds(kMidpointLimit));
          co_return failed("Quote data not available");
        }
        co_await sleep(kAskWait);
      }
      // Texts are only collected here. If a later option runs out of time, the return above drops
      // them all and no partial plan is sent.
      texts.push_back(fastOrderText(occs[at], count));
    }
    std::vector<Task<Value>> orders;
    orders.reserve(texts.size());
    for (const auto& text : texts) orders.push_back(runoplive("buy", text));
    // The orders are awaited as a group, so the command returns true only after the `buy` commands
    // have come back; their results go to the log.
    const std::vector<Value> placed = co_await gather(std::move(orders));
    log::info("Placed results: {}", pretty(Value(List(placed.begin(), placed.end()))));
    co_return true;
  }
};

}  // namespace

CommandClass fast() {
  return command<IOpOrderFast>({.names = {"fast"}, .category = "Order Management", .help = kHelp});
}

}  // namespace tessaline::cmds::orders
