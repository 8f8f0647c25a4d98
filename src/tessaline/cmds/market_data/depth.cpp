// depth: the order book of one contract as bid and ask ladders, grouped by price, taken a number
// of times one second apart.
#include "tessaline/cmds/market_data/depth.h"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "base/async.h"
#include "base/log.h"
#include "base/number.h"
#include "base/scope_exit.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::market_data {

namespace {

constexpr std::string_view kHelp = R"(Display market depth (order book) for a symbol.

    Usage:
        depth <symbol> [count]

    Arguments:
        * symbol: Symbol to show market depth
        * count: Iterations to take, one second apart (default: 3, from 1 to 299)

    Returns:
        A record with "depth", each iteration with its bid and ask ladders, and "count".

    A cell without a figure (the sum row's price, exchanges and market makers, a shorter
    side's rungs) is empty in the table, as it is null in the result, rather than -1.

    Examples:
        # Show depth three times
        depth AAPL

        # Show depth five times
        depth AAPL 5)";

// The number of rows asked for in the subscription. Several of them can share one price, so a
// printed ladder may have fewer rungs than this.
constexpr int kRows = 55;
// Given both when subscribing and when cancelling, so that the two calls describe the same
// subscription.
constexpr bool kSmartDepth = true;
/// Empty books tolerated after subscribing before giving up.
constexpr int kWarmUpChecks = 20;

// What gathers at one price. Each level adds one to `levels` and one name to `makers`, so the two
// stay equal in length and a maker quoting twice at a price is listed twice.
struct Rung {
  double size = 0;
  std::int64_t levels = 0;
  List makers;
};

}  // namespace

// The flag belongs to the whole side, not to this number, so that a column keeps one form: 1500 is
// "1,500" on a whole side and "1,500.0" on a fractional one. The first branch drops decimals, so
// the caller has to pass true as soon as one size has a fraction. Rounding to 8 places removes the
// noise of binary addition: 0.1 + 0.2 shows as "0.3".
std::string sizeText(double size, bool fractionalSide) {
  if (!fractionalSide) return groupDigits(fmt::format("{:.0f}", size));
  return groupDigits(shortestText(roundTo(size, 8)));
}

// Sums the levels into a map ordered by price, then walks it forwards or backwards. Bids of 100
// and 200 at 10.5 and 50 at 10.4 give row 0 at 10.5 with size "300" and two xchanges, row 1 at
// 10.4 with "50", and a sum of "350".
Frame becomeDepth(const std::vector<broker::DomLevel>& side, bool ascending, int decimals) {
  // This early result has neither a "price" column nor a "sum" row, so a reader of the records
  // can't count on either being there.
  if (side.empty()) {
    Frame empty(Words{"size"});
    empty.addRowSafe(0, Record{{"size", 0}});
    return empty;
  }
  // Prices are matched as exact doubles; two that differ in the last bit make two rungs.
  std::map<double, Rung> rungs;
  for (const broker::DomLevel& level : side) {
    Rung& rung = rungs[level.price];
    rung.size += level.size;
    rung.levels += 1;
    rung.makers.push_back(level.marketMaker);
  }
  // The sizes need a pass of their own before any text is made, because a single fractional rung
  // changes how all of them are written. The test is on the summed rung: two levels of 0.5 at one
  // price make 1 and count as whole.
  bool fractional = false;
  double total = 0;
  for (const auto& [price, rung] : rungs) {
    fractional = fractional || rung.size != std::trunc(rung.size);
    total += rung.size;
  }

  Frame ladder(Words{"price", "size", "xchanges", "marketMaker"});
  std::int64_t label = 0;
  // Labels follow the order of the calls, so whichever rung is added first becomes row 0.
  const auto addRung = [&](double price, const Rung& rung) {
    ladder.addRowSafe(label++, Record{{"price", groupedText(price, decimals)},
                                      {"size", sizeText(rung.size, fractional)},
                                      {"xchanges", rung.levels},
                                      {"marketMaker", rung.makers}});
  };
  if (ascending) {
    for (const auto& [price, rung] : rungs) addRung(price, rung);
  } else {
    for (auto it = rungs.rbegin(); it != rungs.rend(); ++it) addRung(it->first, it->second);
  }
  ladder.addRowSafe("sum", Record{{"size", sizeText(total, fractional)}});
  return ladder;
}

namespace {

using broker::Contract;

// One filled side is enough for a book to count as there, which is why becomeDepth() must cope
// with an empty side.
bool emptyBook(const broker::Ticker& ticker) {
  return ticker.domBids.empty() && ticker.domAsks.empty();
}

// Finds the contract, subscribes, waits for the first levels and then samples the book. A contract
// that can't be found, a spread and a book that stays empty each end in an error record, not an
// exception.
struct IOpDepth final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string sym;
  std::int64_t count = 3;

  DArgs argmap() override {
    return {DArg("sym", sym),
            DArg("*count", count)
                .convert([](const Words& words) -> std::int64_t {
                  // An absent count arrives as no words. The 3 repeats the field's initial value,
                  // so change both together, along with the help text. Words after the first are
                  // ignored.
                  if (words.empty()) return 3;
                  const auto number = parseInteger(words.front());
                  if (!number) throw std::invalid_argument("Not a count: " + words.front());
                  return *number;
                })
                .verify([](const std::int64_t& n) { return n > 0 && n < 300; })
                .errmsg("depth checking iterations should be more than zero and less than a lot")
                .desc("depth checking iterations should be more than zero and less than a lot")};
  }

  Task<Value> run() override {
    Contract contract;
    try {
      const host::QuoteRef found = co_await state.positionalQuoteRepopulate(sym);
      // Thrown into the handler below, so that a symbol without a quote and a failed lookup end in
      // the same error record; "details" is then empty.
      if (!found) throw std::invalid_argument("");
      sym = found.key;
      // Copied, because `found` ends with this block while the contract is needed until the
      // subscription is cancelled.
      contract = *found.contract;
    } catch (const std::exception& failure) {
      // Comes before the logging so that a cancelled command isn't reported as a missing contract.
      rethrowIfCancelled(failure);
      log::error("No contract found for: {} ({})", sym, failure.what());
      co_return Record{{"error", "No contract found for: " + sym}, {"details", failure.what()}};
    }

    if (contract.kind() == broker::Kind::bag) {
      log::error("Market depth does not support spreads!");
      co_return errorRecord("Market depth does not support spreads");
    }

    // The subscription is made once. The loops below read this same ticker again after each sleep
    // and see whatever has reached it by then.
    const broker::TickerPtr ticker = ib.reqMktDepth(contract, kRows, kSmartDepth);
    // Every way out ends the subscription: a failure or a stop in the middle included.
    const ScopeExit unsubscribe([this, contract] { ib.cancelMktDepth(contract, kSmartDepth); });

    // Each failed round sleeps 1 ms and then 150 ms, and the 21st gives up, so the wait lasts
    // about 20 x 151 ms, or three seconds.
    for (int check = 1; emptyBook(*ticker); ++check) {
      // Lets the event loop run, so that levels already on their way can land before the round is
      // counted as failed.
      co_await sleep(std::chrono::milliseconds(1));
      if (!emptyBook(*ticker)) break;
      log::warning("[{}] Depth not populated. Failing warm-up check {}", contract.localSymbol,
                   check);
      if (check > kWarmUpChecks) {
        log::error("Depth not populated in expected time?");
        co_return errorRecord("Depth not populated in expected time");
      }
      co_await sleep(std::chrono::milliseconds(150));
    }

    const int decimals = state.decimals(contract);
    List iterations;
    for (std::int64_t i = 0; i < count; ++i) {
      // A book that empties midway uses up its turn. With a count of 3 and the second look empty,
      // the result holds iterations 1 and 3 and its "count" is 2.
      if (emptyBook(*ticker)) {
        log::error("{} :: {} of {} :: Result Empty...", contract.symbol, i + 1, count);
        co_await sleep(std::chrono::seconds(1));
        continue;
      }
      // Highest bid first and lowest ask first, which puts the best price of each side in row 0 of
      // the joined table.
      const Frame bids = becomeDepth(ticker->domBids, false, decimals);
      const Frame asks = becomeDepth(ticker->domAsks, true, decimals);
      Frame joined = Frame::sideBySide({{"Bids", bids}, {"Asks", asks}});
      // A cell that has no figure (the sum row's price, a shorter side's rung) shows empty, as
      // the null it is in the result.
      joined.fillMissing("");
      // The records come from `bids` and `asks`, not from `joined`, whose gaps have just been
      // filled with empty text.
      iterations.push_back(Record{{"iteration", i + 1},
                                  {"total", count},
                                  {"symbol", contract.symbol},
                                  {"localSymbol", contract.localSymbol},
                                  {"bids", bids.records()},
                                  {"asks", asks.records()}});
      printFrame(joined, fmt::format("{} :: {} of {} :: {} Grouped by Price", contract.symbol,
                                     i + 1, count, contract.localSymbol));
      // No pause after the last iteration, since nothing is left to wait for.
      if (i + 1 < count) {
        // C++ doesn't allow co_await inside a catch handler, so the flag carries the stop out to
        // where the cancellation can be reset.
        bool stopped = false;
        try {
          co_await sleep(std::chrono::seconds(1));
        } catch (const std::exception&) {
          stopped = true;
        }
        if (stopped) {
          // A stop between iterations ends the command with what it has.
          co_await resetCancellation();
          log::warning("Stopped during sleep!");
          break;
        }
      }
    }
    // Counted before the next line moves the list away.
    const auto taken = static_cast<std::int64_t>(iterations.size());
    co_return Record{{"depth", std::move(iterations)}, {"count", taken}};
  }
};

}  // namespace

CommandClass depth() {
  return command<IOpDepth>({.names = {"depth"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::market_data
