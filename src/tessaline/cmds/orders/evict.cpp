// evict: closes all or part of the positions that match a symbol or pattern, each through one
// order entry, all started together once every position has been looked at.
#include <fmt/format.h>

#include <cmath>

#include "base/async.h"
#include "base/log.h"
#include "base/number.h"
#include "base/shell.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/orders/evict_plan.h"
#include "tessaline/host/orders.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::orders {

namespace {

constexpr std::string_view kHelp =
    R"(Evict a position using automatic MIDPRICE sell order for equity or ADAPTIVE FAST for options/futures.

    Usage:
        evict <symbol> [qty] [delta] [algo]
        evict *  (evict all positions)

    Arguments:
        * symbol: the symbol or a pattern with wildcards such as AAPL*; futures by a pattern
          such as MES* rather than MES
        * qty: the exact quantity to evict, or -1 (the default) for the entire position;
          never 0 nor below -1
        * delta: only evict options whose delta, without its sign, is at least this (0 to 1;
          0, the default, evicts regardless)
        * algo: your own algorithm word for every order in place of the default choice

    Returns:
        Nothing once the orders are submitted; an error record when no position matches or
        when this client's working orders already close every one that does.

    Examples:
        # The whole AAPL position
        evict AAPL
        # 50 shares of it
        evict AAPL 50
        # Every position
        evict *
        # Futures, by pattern
        evict MES*)";

/// How long a position waits for its option's delta before it is left alone.
constexpr Duration kDeltaWait = std::chrono::seconds(5);
constexpr Duration kDeltaPoll = std::chrono::milliseconds(3);

struct IOpPositionEvict final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string sym;
  double qty = -1;
  double delta = 0;
  Words algo;

  DArgs argmap() override {
    return {
        DArg("sym", sym).convert(symbolOfRow()),
        DArg("qty", qty)
            .verify([](double value) { return std::isfinite(value) && value != 0 && value >= -1; })
            .desc("qty is the exact quantity to evict (or -1 to evict entire position)")
            .orDefault(-1.0, "-1"),
        DArg("delta", delta)
            .verify([](double value) { return value >= 0 && value <= 1; })
            .desc("only evict matching contracts with current delta >= X (not used if "
                  "symbol isn't an option). deltas are positive for all contracts in this "
                  "case (so asking for 0.80 will evict calls with delta >= 0.80 and puts "
                  "with delta <= -0.80)")
            .orDefault(0.0, "0"),
        // One word: a second one ("LMT preview") would otherwise go unread, and a preview
        // go out live.
        DArg("*algo", algo)
            .verify([](const Words& words) { return words.size() <= 1; })
            .desc("Optionally provide your own evict algo name to override the default "
                  "choice")};
  }

  /// Why no order goes out: no position matches, or working orders close each one that does
  /// (each was logged as it was left alone).
  Record nothingToClose(const host::PositionsToClose& matched) const {
    if (matched.closedByOrders > 0) {
      return Record{{"error", "Working orders already close every position of " + sym}};
    }
    log::error("No contracts found for: {}", sym);
    return Record{{"error", "No positions found for symbol: " + sym}};
  }

  /// The option's model delta, NaN when none arrives in time.
  Task<double> awaitDelta(broker::Contract contract, std::string key) {
    if (!state.quoteExists(contract)) {
      log::info("Quote didn't exist, adding now...");
      co_await runoplive("add", doubleQuoted(key));
    }
    const auto deadline = now() + kDeltaWait;
    while (true) {
      const host::QuotePtr entry = state.quoteState.find(key);
      if (entry && entry->modelGreeks()) {
        const double value = entry->modelGreeks()->delta;
        if (std::isfinite(value) && value != 0) co_return value;
      }
      if (now() >= deadline) co_return kNaN;
      co_await sleep(kDeltaPoll);
    }
  }

  Task<Value> run() override {
    const auto matched = host::contractsForPosition(
        state, sym, qty == -1 ? std::nullopt : std::optional<double>(qty));
    if (matched.positions.empty()) co_return nothingToClose(matched);

    std::vector<std::string> orders;
    for (const auto& position : matched.positions) {
      broker::Contract contract = position.contract;
      const std::string key = host::lookupKey(contract);
      // A position without a two-sided quote is still closed; its mid is only logged, as None
      // when there is none.
      double mid = kNaN;
      if (const auto quote = state.currentQuote(key, false);
          quote && host::twoSided(contract, *quote)) {
        mid = (quote->bid + quote->ask) / 2;
      }
      if (deltaApplies(contract, delta)) {
        const double model = co_await awaitDelta(contract, key);
        if (std::isnan(model)) {
          log::warning("[{}] No delta for {} after {}s; leaving it alone", sym, key,
                       toSeconds(kDeltaWait));
          continue;
        }
        if (!passesDelta(contract, delta, model)) continue;
      }
      if (!contract.qualified()) {
        const auto qualified = co_await state.qualify({contract});
        if (!qualified.empty()) contract = qualified.front();
      }
      const std::string word = evictAlgoWord(contract, algo);
      log::info("[{}] [('{}', {}, {})] Submitting through spread tracking order automation...", sym,
                contract.localSymbol, shortestText(position.qty),
                hasPrice(mid) ? shortestText(mid) : "None");
      orders.push_back(evictOrderText(key, position.qty, word));
    }

    // Every entry starts once all positions are looked at; one failing stops none of the others.
    std::vector<Task<>> entries;
    entries.reserve(orders.size());
    for (const auto& text : orders) {
      entries.push_back([](IOpPositionEvict* self, std::string text) -> Task<> {
        co_await self->runoplive("buy", std::move(text));
      }(this, text));
    }
    const auto failures = co_await gatherFailures(std::move(entries));
    for (const auto& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
    co_return Value();
  }
};

}  // namespace

CommandClass evict() {
  return command<IOpPositionEvict>(
      {.names = {"evict"}, .category = "Order Management", .help = kHelp});
}

}  // namespace tessaline::cmds::orders
