// range: writes the option symbols near an underlying's price to a strike list file, one a line.
#include "tessaline/cmds/market_data/range.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/async.h"
#include "base/calendar.h"
#include "base/files.h"
#include "base/log.h"
#include "base/number.h"
#include "base/occ.h"
#include "base/shell.h"
#include "base/worker.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::market_data {

namespace {

constexpr std::string_view kHelp =
    R"(Print OCC option symbols for an underlying with specified strike width range.

    Usage:
        range <symbol> <width> [rename]

    Arguments:
        * symbol: Underlying symbol
        * width: Points on each side of the current price (5 means the strikes strictly between
          price - 5 and price + 5)
        * rename: Optionally rename the generated strike with a different symbol name (e.g.
          'range SPX 20 SPXW'); also names the file

    Returns:
        No return value. The symbols are logged and written to strikes-<name>.txt.

    Needs the gateway: the price and the chain come from it through add and chain,
    which refuse while the connection is down.

    Examples:
        # Strikes within 5 points of the price of AAPL
        range AAPL 5

        # Strikes of SPX within 20 points, written as SPXW symbols
        range SPX 20 SPXW)";

// Together with the limit below this makes a wait of at most 40 x 250 ms, or ten seconds.
constexpr auto kPricePause = std::chrono::milliseconds(250);
/// How long to wait for the last and close prices before going on with what there is.
constexpr int kPriceChecks = 40;

}  // namespace

// Works on its arguments alone, with no clock or connection. With low 95 and high 105, strikes 95,
// 97.5, 100, 102.5 and 105 keep the middle three and give six symbols; the bounds themselves are
// left out.
StrikeRange strikeRange(const host::ExpiryStrikes& chain, const std::string& today, double low,
                        double high, const std::string& root) {
  Words expirations;
  for (const auto& [expiration, strikes] : chain) expirations.push_back(expiration);
  // The search stops at the first expiration that hasn't passed, so they must be ascending. Plain
  // text order is date order here because each is written as eight digits, year first.
  std::ranges::sort(expirations);
  StrikeRange range;
  for (const std::string& expiration : expirations) {
    // Today's own expiration isn't skipped: on "20260417", "20260416" has passed and "20260417" is
    // used.
    if (expiration < today) {
      range.skipped.push_back(expiration);
      continue;
    }
    // Set before the strikes are looked at, so `used` can name an expiration while `symbols` stays
    // empty because no strike lies in between.
    range.used = expiration;
    const auto date = parseDate(expiration);
    // Only the chosen expiration is parsed; the skipped ones are compared as text and never reach
    // this check.
    if (!date) throw std::invalid_argument("Not an expiration date: " + expiration);
    // The lookup can't miss, as the name was collected from this same chain.
    for (const double strike : *chain.find(expiration)) {
      if (!(low < strike && strike < high)) continue;
      range.symbols.push_back(OccSymbol{root, *date, 'P', strike, ""}.str());
      range.symbols.push_back(OccSymbol{root, *date, 'C', strike, ""}.str());
    }
    // One expiration only, even when none of its strikes was kept.
    break;
  }
  return range;
}

// "/ES" becomes "strikes-_ES.txt".
std::string strikeFileName(const std::string& name) {
  return "strikes-" + replaceAll(name, "/", "_") + ".txt";
}

namespace {

// Puts the symbol on the quote table for its price, fetches its chain, and gives both to
// strikeRange(). The order matters: the live quote is looked up only after `add` has run.
struct IOpOptionChainRange final : IOp {
  using IOp::IOp;

  std::string symbol;
  double width = 0;
  std::optional<std::string> rename;

  DArgs argmap() override {
    // The row lookup gets the word as typed and its result is then upper-cased, since run() uses
    // `symbol` as the key for both the quote and the chain.
    return {DArg("symbol", symbol).convert([rows = symbolOfRow()](const std::string& word) {
              return toUpper(rows(word));
            }),
            // Any number: zero or less keeps no strike, inf keeps all of them.
            DArg("width", width),
            DArg("*rename", rename)
                .convert([](const Words& words) -> std::optional<std::string> {
                  if (words.empty()) return std::nullopt;
                  return toUpper(words.front());
                })
                .desc("Optionally rename the generated strike with a different symbol name (e.g. "
                      "'range SPX 20 SPXW')")};
  }

  Task<Value> run() override {
    // The result isn't looked at; if no quote came of it, the lookup after the chain request finds
    // none and ends the command.
    co_await runoplive("add", doubleQuoted(symbol));
    const Value chained = co_await runoplive("chain", shellQuote(symbol));

    const host::QuotePtr quote = state.quoteState.find(symbol);
    if (!quote) co_return failed(fmt::format("[{}] No live quote to take the price from", symbol));
    // An answer that isn't a record and a record without this symbol, such as an error, both end
    // in the same message below.
    const Value* entry = chained.is<Record>() ? chained.asRecord().find(symbol) : nullptr;
    if (!entry || !entry->is<Record>()) {
      co_return failed(fmt::format("[{}] No option chain found", symbol));
    }
    const host::ExpiryStrikes chain = host::expiryStrikesFromValue(*entry);

    // Stops early only when both prices are there. A quote that has just one of them waits the
    // full ten seconds and then goes on with it.
    for (int check = 0;
         check < kPriceChecks && !(hasPrice(quote->last()) && hasPrice(quote->close())); ++check) {
      log::info("[{}] Waiting for price to populate...", symbol);
      co_await sleep(kPricePause);
    }
    // The last trade is preferred and the close stands in for it; the check below catches the case
    // where neither arrived.
    const double price = hasPrice(quote->last()) ? quote->last() : quote->close();
    if (!hasPrice(price)) co_return failed(fmt::format("[{}] No price arrived", symbol));

    // A price of 100 and a width of 5 give 95 and 105.
    const double low = price - width;
    const double high = price + width;
    log::info(
        "[{} :: {}] Providing option chain range between [{}, {}] using current price {:,.2f}",
        symbol, width, low, high, price);

    const std::string name = rename.value_or(symbol);
    // The date is written in the form of the chain's keys, because strikeRange() compares the two
    // as text. It is the Eastern date, whatever the machine's own zone.
    const StrikeRange range =
        strikeRange(chain, formatDate(today(easternZone()), "%Y%m%d"), low, high, name);
    // strikeRange() doesn't log; what it passed over and what it chose are reported from here.
    for (const std::string& skipped : range.skipped) {
      log::warning("[{}] Skipping date because it's in the past...", skipped);
    }
    if (range.used) log::info("[{}] Using date as basis for strike generation...", *range.used);
    for (const std::string& line : range.symbols) log::info("Got: {}", line);

    const std::string file = strikeFileName(name);
    // Off the loop: the write waits for the disk, which under load takes its time.
    const std::string text = join(range.symbols, "\n") + "\n";
    // The lambda holds references to `file` and `text`. They stay valid because the coroutine
    // waits here, with both still in its frame, until the write is done.
    co_await onWorker([&] { writeFileAtomically(file, text); });
    log::info("[{} :: {}] Saved strikes to: {}", symbol, width, file);
    co_return nullptr;
  }

  // Logs first, since the message is moved into the record afterwards.
  static Value failed(std::string message) {
    log::error("{}", message);
    return errorRecord(std::move(message));
  }
};

}  // namespace

CommandClass range() {
  return command<IOpOptionChainRange>(
      {.names = {"range"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::market_data
