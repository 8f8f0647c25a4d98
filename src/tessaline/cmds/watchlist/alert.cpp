// alert: shows the price-level alerts of a live quote and switches them on or off.
#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/log.h"
#include "base/number.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::watchlist {

namespace {

constexpr std::string_view kHelp = R"(Configure alert settings for crossovers and level breaches.

    Usage:
        alert <symbol> <mode> [data ...]

    Arguments:
        * symbol: Symbol to configure alerts for
        * mode: How to configure ('on', 'off', 'show', etc.)
        * data: Which alerts to act on: "bar" selects the bar-size level alerts, and the bar
          lengths in seconds after it choose among them (all of them when none follow)

    Returns:
        {"symbol": symbol, "enabled": True or False}, or {"symbol": symbol, "levels": levels}
        when showing

    A level alert speaks once for each crossing: when the last price goes from one side
    of a level to the other. A price that rests on a level and turns back has not
    crossed it.

    Examples:
        # Show the level alerts
        alert AAPL show bar

        # Switch all level alerts on
        alert AAPL on bar

        # Switch all level alerts off
        alert AAPL off bar

        # Switch off only the one-minute and five-minute levels
        alert AAPL off bar 60 300)";

constexpr std::array kSwitchOff = {"off", "no", "false", "0", "disable"};

// The match is exact and relies on argmap having lowered the mode, so "OFF" arrives as "off". A
// mode outside the list counts as switching on, "show" included, which is why run has to handle
// "show" separately.
bool switchesOff(std::string_view mode) {
  return std::ranges::find(kSwitchOff, mode) != kSwitchOff.end();
}

// Called word by word as run reaches each one, so a word that is no whole number throws at its
// turn in the loop.
std::int64_t barLength(const std::string& word) {
  const auto seconds = parseInteger(word);
  if (!seconds) throw std::invalid_argument(fmt::format("Not a bar length in seconds: '{}'", word));
  return *seconds;
}

// The levels as results show them: bar length to the alert's text form.
Record levelsRecord(const host::QuoteEntry& entry) {
  Record levels;
  for (const auto& [seconds, level] : entry.levels) {
    // A bar length whose alert is null keeps its entry with an empty value, so it still shows in
    // the record.
    levels.append(std::to_string(seconds), level ? Value(level->str()) : Value());
  }
  return levels;
}

void setEnabled(host::LevelAlert& level, bool enable) {
  level.enabled = enable;
  log::info("Now enabled={} for {}", Value(enable).str(), level.str());
}

struct IOpAlert final : IOp {
  using IOp::IOp;

  std::string symbol;
  std::string mode;
  Words data;

  DArgs argmap() override {
    // Symbols go to upper case, mode and data to lower case, so run can compare with "show" and
    // "bar" directly: `alert aapl SHOW Bar` works like `alert AAPL show bar`.
    return {DArg("symbol", symbol).convert([](const std::string& word) { return toUpper(word); }),
            DArg("mode", mode)
                .convert([](const std::string& word) { return toLower(word); })
                .desc("How to configure ('on', 'off', 'show', etc.)"),
            DArg("*data", data)
                .convert([](const Words& words) {
                  Words lowered;
                  for (const std::string& word : words) lowered.push_back(toLower(word));
                  return lowered;
                })
                .desc("Which field of data to edit alert settings for")};
  }

  Task<Value> run() override {
    const host::QuoteRef found = co_await state.positionalQuoteRepopulate(symbol);
    // An unknown symbol is an ordinary outcome and gives an error record. A key without a contract
    // breaks what the code below relies on, since it dereferences the contract, so that case
    // throws.
    if (found.key.empty()) {
      log::error("Symbol not found? Can't update alert state!");
      co_return errorRecord(fmt::format("Symbol '{}' not found", symbol));
    }
    if (!found.contract) {
      throw std::logic_error(fmt::format("[{}] Resolved without a contract", found.key));
    }
    // From here on the logs and the result carry the resolved key instead of the word typed. The
    // two lambdas below capture `symbol` by reference and report it too.
    symbol = found.key;
    log::info("[{}] Updating alert settings...", symbol);

    const bool enable = !switchesOff(mode);
    const bool show = mode == "show";
    const host::QuotePtr iticker = state.quoteState.at(host::lookupKey(*found.contract));
    // Reports the state asked for, not how many levels changed.
    const auto switched = [&] { return Record{{"symbol", symbol}, {"enabled", enable}}; };
    const auto shown = [&] {
      return Record{{"symbol", symbol}, {"levels", levelsRecord(*iticker)}};
    };

    // Without data no level is touched, and the mode decides just the shape of the answer.
    if (data.empty()) co_return show ? shown() : switched();
    if (data.front() != "bar") co_return switched();
    // Must return before the loops below: `enable` is true for "show", so falling through would
    // switch every level on.
    if (show) {
      log::info("{}", pretty(Value(levelsRecord(*iticker))));
      co_return shown();
    }
    if (data.size() > 1) {
      // The first word is "bar", so the lengths start at the second: `off bar 60 300` visits 60
      // and 300 and leaves the other levels alone. A length without an entry, or with a null
      // alert, is skipped silently and the result stays the same.
      for (auto word = data.begin() + 1; word != data.end(); ++word) {
        const auto level = iticker->levels.find(barLength(*word));
        if (level != iticker->levels.end() && level->second) setEnabled(*level->second, enable);
      }
    } else {
      for (const auto& [seconds, level] : iticker->levels) {
        if (level) setEnabled(*level, enable);
      }
    }
    co_return switched();
  }
};

}  // namespace

CommandClass alert() {
  return command<IOpAlert>({.names = {"alert"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::watchlist
