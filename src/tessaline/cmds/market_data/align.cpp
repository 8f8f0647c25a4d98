// align: quotes the at-the-money straddle, a strangle and a put and a call vertical, all at one
// distance from the money, by running straddle four times at once.
#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>

#include "base/async.h"
#include "base/log.h"
#include "base/number.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::market_data {

namespace {

constexpr std::string_view kHelp = R"(Add a preset group of aligned quotes and spreads.

    Adds ATM strangle, straddle, call spread, and put spread at specified widths.

    Usage:
        align <symbol> [points] [width] [tradingClass]

    Arguments:
        * symbol: Underlying symbol
        * points: ATM width, in strike points from ATM (default: 10)
        * width: Strike width of the spreads beyond the points (default: 20)
        * tradingClass: If you need to disambiguate your contracts, you can add a custom trading class. Default: unused

    Returns:
        Quotes added to live display. No return value.

    Examples:
        # Add aligned quotes
        align AAPL

        # Add with custom width
        align AAPL 10)";

constexpr std::string_view kTradingClassDesc =
    "If you need to disambiguate your contracts, you can add a custom trading class. Default: "
    "unused";

/// A distance from the money as straddle reads it. A typed one is a double and reads back as
/// typed ("5.0"); a default is a whole number and carries no fraction ("10"), and a sum with a
/// typed one is typed.
struct Distance {
  double points = 0;
  bool typed = false;

  Distance operator+(Distance other) const { return {points + other.points, typed || other.typed}; }
  Distance operator-(Distance other) const { return {points - other.points, typed || other.typed}; }
  std::string text() const { return typed ? shortestText(points) : fixedText(points, 0); }
};

/// straddle cannot read a distance beyond a double's range, so such a word fails to convert.
std::optional<Distance> typedDistance(const std::string& word) {
  const auto number = parseNumber(word);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return Distance{*number, true};
}

struct IOpQuotesAlign final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string symbol;
  Distance points{10};
  Distance width{20};
  std::string tradingClass;

  Distance strikeWidthOffset() const { return width + points; }

  DArgs argmap() override {
    return {
        DArg("symbol", symbol).convert([rows = symbolOfRow()](const std::string& word) {
          return toUpper(rows(word));
        }),
        // A negative number goes through as typed too: straddle judges the distances.
        DArg("points", points).convert(typedDistance).orDefault(Distance{10}, "10"),
        DArg("width", width).convert(typedDistance).orDefault(Distance{20}, "20"),
        DArg("tradingClass", tradingClass).orDefault("", "").desc(std::string(kTradingClassDesc))};
  }

  Task<Value> run() override {
    const std::string pts = points.text();
    const std::string outer = strikeWidthOffset().text();
    log::info("[{}] Using ATM width: {} and strike width: {}", symbol, pts,
              (strikeWidthOffset() - points).text());
    const std::string underlying =
        tradingClass.empty() ? symbol : fmt::format("{}-{}", symbol, tradingClass);

    std::vector<Task<Value>> runs;
    for (const std::string& words :
         {fmt::format("{} 0", underlying), fmt::format("{} {}", underlying, pts),
          fmt::format("{} v p -{} -{}", underlying, pts, outer),
          fmt::format("{} v c {} {}", underlying, pts, outer)}) {
      runs.push_back(runoplive("straddle", words));
    }
    co_await gather(std::move(runs));
    co_await runoplive("wlfreeze");
    co_return nullptr;
  }
};

}  // namespace

CommandClass align() {
  return command<IOpQuotesAlign>(
      {.names = {"align"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::market_data
