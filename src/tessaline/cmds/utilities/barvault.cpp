// barvault: a symbol's bar history with its indicator columns, printed, saved whole as a table
// file under $TESSALINE_DATA_DIR/bardb, and turned into level alerts on the live quote.
#include <fmt/format.h>

#include <filesystem>
#include <stdexcept>

#include "base/async.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/worker.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/utilities/bar_levels.h"
#include "tessaline/cmds/utilities/bar_table.h"
#include "tessaline/host/level_breacher.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::utilities {

namespace {

constexpr std::string_view kHelp = R"(Save bar history for a symbol to disk using IBKR data APIs.

    Usage:
        barvault <symbol> [back] [interval]

    Arguments:
        * symbol: Symbol to fetch historical data for
        * back: Number of days to look back (default: 7)
        * interval: Bar interval (default: '1 day')

    Returns:
        Record naming what was saved; the history and its analysis go to the bardb directory

    Examples:
        # Get 7 days of daily bars
        barvault AAPL

        # Get 30 days
        barvault AAPL 30

        # Get 5 minute bars for 10 days
        barvault /ES 10 "5 mins"
    )";

/// Days up to a year as days, longer as whole years rounded up.
std::string durationText(std::int64_t back) {
  if (back <= 365) return fmt::format("{} D", back);
  return fmt::format("{} Y", (back + 364) / 365);
}

/// A future's history runs across its expirations.
broker::Contract requestContract(const broker::Contract& original) {
  if (original.kind() != broker::Kind::future) return original;
  broker::Contract continuous = original;
  continuous.secType = "CONTFUT";
  return continuous;
}

std::string fileName(const std::string& printName, std::int64_t barDiffSec) {
  return fmt::format("{}.{}.table.json", replaceAll(printName, "/", ","), barDiffSec);
}

/// The most lines of the table printed in one go.
constexpr std::size_t kLinesAPiece = 500;

/// `text` in runs of at most `lines` lines, each without the line end that ends it.
std::vector<std::string_view> linePieces(std::string_view text, std::size_t lines) {
  std::vector<std::string_view> pieces;
  while (true) {
    std::size_t end = 0;
    for (std::size_t count = 0; count < lines; ++count) {
      end = text.find('\n', end);
      if (end == std::string_view::npos) break;
      if (count + 1 < lines) ++end;
    }
    if (end == std::string_view::npos) {
      pieces.push_back(text);
      return pieces;
    }
    pieces.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
}

struct IOpBarVault final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string symbol;
  std::int64_t back = 7;
  std::string interval;

  DArgs argmap() override {
    return {DArg("symbol", symbol).convert(toUpper),
            DArg("back", back)
                .verify([](std::int64_t days) { return days >= 1; })
                .errmsg("back must be >= 1")
                .orDefault(7),
            DArg("interval", interval).orDefault("1 day")};
  }

  Task<Value> run() override {
    // What would stop the run after the history came is looked at before the gateway is asked.
    const std::optional<std::string> dataDir = environmentValue("TESSALINE_DATA_DIR");
    if (!dataDir) throw std::out_of_range("TESSALINE_DATA_DIR is not set");
    const std::optional<std::int64_t> barDiffSec = barSeconds(interval);
    if (!barDiffSec) throw std::out_of_range("Unknown bar size: '" + interval + "'");

    const host::QuoteRef found = co_await state.positionalQuoteRepopulate(symbol);
    if (found.key.empty() || !found.contract) {
      log::error("Symbol not found? Can't perform a lookup!");
      co_return Record{{"error", "Symbol '" + symbol + "' not found"}};
    }
    symbol = found.key;
    const broker::Contract original = *found.contract;
    const broker::Contract contract = requestContract(original);

    const std::vector<broker::BarData> bars = co_await ib.reqHistoricalDataAsync(
        contract, "", durationText(back), interval, "TRADES", false, std::chrono::seconds(30));
    const int digits = state.decimals(original);
    if (bars.empty()) {
      log::error("No result?");
      co_return Record{{"error", "No historical data returned for '" + symbol + "'"}};
    }
    // The table and its text grow with the history, to the gateway's largest answer and its
    // hundred thousand rows: both are made off the loop, from what this run alone holds.
    struct Shown {
      BarTable table;
      std::string text;
    };
    // Ctrl-C waits for the worker: it stops between the steps.
    const Shown shown = co_await onWorker([&] {
      BarTable table = buildBarTable(bars, digits);
      throwIfWorkerStopped();
      const Frame frame = barFrame(table);
      throwIfWorkerStopped();
      std::string text = frame.render();
      return Shown{std::move(table), std::move(text)};
    });
    const BarTable& table = shown.table;
    log::debug("{}", broker::describe(contract));
    // At a terminal a write waits for the screen to keep up: the loop runs between the pieces.
    log::print(symbol + " History");
    for (const std::string_view piece : linePieces(shown.text, kLinesAPiece)) {
      log::print(piece);
      co_await yield();
    }

    log::info("Bar length: {} ({} seconds)", interval, *barDiffSec);

    const Path where = Path(*dataDir) / "bardb";
    std::filesystem::create_directories(where);
    const std::string printName = replaceAll(state.nameForContract(contract), " ", "_");
    const Path filename = where / fileName(printName, *barDiffSec);
    // Whole or not at all: a reader never finds half a table. Off the loop, as the text of a
    // long table takes a while and the write waits for the disk; the table is this run's own.
    co_await onWorker([&] { writeFileAtomically(filename, tableJson(table)); });
    log::info("Saved to: {}", filename.string());

    installLevels(table, *barDiffSec, contract, printName);
    co_return Record{{"symbol", symbol},
                     {"interval", convertTime(*barDiffSec)},
                     {"bars", table.size()},
                     {"saved", filename.string()}};
  }

  void installLevels(const BarTable& table, std::int64_t barDiffSec,
                     const broker::Contract& contract, const std::string& printName) {
    const std::vector<LevelLevels> levels = levelsFromTable(table, barDiffSec, today(localZone()));
    const std::string symkey = host::lookupKey(contract);
    std::vector<double> prices;
    List shown;
    for (const LevelLevels& level : levels) {
      prices.push_back(level.price);
      shown.push_back(level.record());
    }
    // A crossing is spoken as well as logged.
    host::State* console = &state;
    auto breacher = std::make_shared<host::LevelBreacher>(
        symkey, barDiffSec, std::move(prices), [console](const std::string& text) {
          spawn(console->executor, console->speak.say({.say = text}));
        });
    log::info("[{}] Created Level Breacher alerting hierarchy:\n{}", printName,
              pretty(Record{{"breacher", breacher->str()}, {"levels", std::move(shown)}}));

    const host::QuotePtr quote = state.quoteState.find(symkey);
    if (!quote) {
      log::warning(
          "[{}] Symbol not tracked in quoteState, skipping level update (run 'add {}' first to "
          "enable live tracking)",
          symkey, symbol);
      return;
    }
    quote->levels[barDiffSec] = std::move(breacher);
  }
};

}  // namespace

CommandClass barvault() {
  return command<IOpBarVault>({.names = {"barvault"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::utilities
