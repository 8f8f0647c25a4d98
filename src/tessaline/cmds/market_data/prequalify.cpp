// prequalify: qualifies an underlying's near options ahead of time, so that the contract cache
// holds them on their expiration day, when the broker no longer qualifies futures options.
#include <fmt/format.h>

#include "base/calendar.h"
#include "base/log.h"
#include "base/occ.h"
#include "base/shell.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::market_data {

namespace {

constexpr std::string_view kHelp =
    R"(Pre-qualify FOP contracts ahead of time for same-day expiration trading.

    IBKR refuses to qualify valid FOP contracts on the day they expire, but we can cache them ahead of time.

    Usage:
        prequalify <symbol> [days] [--verbose] [--overwrite] [tradingClass]

    Arguments:
        * symbol: Underlying symbol
        * days: Days ahead to prequalify (default: 15)
        * --verbose: Verbose output
        * --overwrite: Overwrite existing cache
        * tradingClass: If you need to disambiguate your contracts, you can add a custom trading class. Default: unused

    Returns:
        Contracts pre-qualified and cached. No return value.

    Examples:
        # Pre-qualify for 15 days
        prequalify AAPL

        # Pre-qualify for 30 days
        prequalify AAPL 30)";

constexpr std::string_view kTradingClassDesc =
    "If you need to disambiguate your contracts, you can add a custom trading class. Default: "
    "unused";

/// Any word at all turns a flag on, "false" too: they are switches by position.
bool flagWord(const std::string& word) { return !word.empty(); }

// Takes the expirations from the `chain` command, builds a put and a call for each strike of those
// within the window, and hands them to state.qualify() one expiration at a time.
struct IOpPreQualify final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string symbol;
  std::int64_t days = 15;
  bool overwrite = false;
  bool verbose = false;
  std::string tradingClass;

  DArgs argmap() override {
    return {
        DArg("symbol", symbol).convert([](const std::string& word) { return toUpper(word); }),
        DArg("days", days).orDefault(15),
        DArg("verbose", verbose).convert(flagWord).orDefault(false),
        DArg("overwrite", overwrite).convert(flagWord).orDefault(false),
        DArg("tradingClass", tradingClass).orDefault("", "").desc(std::string(kTradingClassDesc))};
  }

  Task<Value> run() override {
    const Date first = today(easternZone());
    // Both ends count: from 2 March with 15 days the window runs to 17 March, which is 16 calendar
    // dates.
    const Date last = addDays(first, static_cast<int>(days));
    // Quoted so that a symbol with a space or a shell character in it stays one word when the
    // command line is read.
    const Value chained = co_await runoplive("chain", shellQuote(symbol));
    if (!chained.is<Record>()) co_return nullptr;
    // Has to come before the loop, which would otherwise take the "error" key for an underlying
    // and its text for a chain.
    if (const Value* failure = chained.asRecord().find("error")) {
      log::error("[{}] No option chain: {}", symbol, *failure);
      co_return nullptr;
    }

    // The record holds a chain under each underlying's name, and each chain maps expirations to
    // strikes.
    for (const auto& [underlying, value] : chained.asRecord()) {
      const host::ExpiryStrikes chain = host::expiryStrikesFromValue(value);
      // A row stands for its quote: its options are named after the symbol that chain found.
      const std::string root = symbol.starts_with(':') ? underlying : symbol;
      Words expirations;
      // Collected for the log line only. It lists every expiration of the chain, including those
      // outside the window that the next loop passes over.
      for (const auto& [expiration, strikes] : chain) expirations.push_back(expiration);
      log::info("[{}] Qualifying contracts for dates between {} and {}: {}", underlying,
                isoDate(first), isoDate(last), Value(expirations).repr());

      for (const auto& [expiration, strikes] : chain) {
        const auto date = parseDate(expiration);
        // Ends the command here; expirations handled earlier in the loop have already been through
        // qualify().
        if (!date) throw std::invalid_argument("Not an expiration date: " + expiration);
        if (*date < first || *date > last) continue;
        // A fresh batch for each expiration, holding two contracts a strike: 40 strikes make 80
        // contracts.
        std::vector<broker::Contract> contracts;
        for (const double strike : strikes) {
          for (const char right : {'P', 'C'}) {
            // Contracts are made by way of the option's OCC name, built from the root, date, side
            // and strike. The trading class is empty unless one was given.
            const OccSymbol option{root, *date, right, strike, tradingClass};
            contracts.push_back(state.contractForName(option.str()));
          }
        }
        // Logged before the call below, which moves the batch away and with it the size shown
        // here.
        log::info(
            "[{} :: {}] Qualifying {} {} (overwrite: {})...", symbol, expiration, contracts.size(),
            plural(static_cast<long long>(contracts.size()), "contract", "contracts"), overwrite);
        // Awaited before the next expiration starts, so there is one request at a time.
        // `overwrite` is passed on unchanged.
        const auto qualified = co_await state.qualify(std::move(contracts), overwrite);
        // The returned contracts serve only this log; without the flag they are dropped.
        if (verbose) {
          List described;
          for (const auto& contract : qualified) described.push_back(describe(contract));
          log::info("{}", Value(described).repr());
        }
      }
    }
    co_return nullptr;
  }
};

}  // namespace

CommandClass prequalify() {
  return command<IOpPreQualify>(
      {.names = {"prequalify"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::market_data
