// align: quotes the at-the-money straddle, a strangle and a put and a call vertical, all at one
// distance from the money, by running straddle four times at once.
#include <fmt/format.h>

#include <cmath>

#include "base/async.h"
#include "base/log.h"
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

struct IOpQuotesAlign final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string symbol;
  // Decimals keep a number as it was typed: 5 stays 5, and 5.0 stays 5.0.
  Decimal points{10};
  Decimal width{20};
  std::string tradingClass;

  Decimal strikeWidthOffset() const { return width + points; }

  // straddle reads the distances as doubles, so one beyond a double's range is no distance.
  static bool isDistance(const Decimal& number) { return std::isfinite(number.toDouble()); }

  DArgs argmap() override {
    return {
        DArg("symbol", symbol).convert([](const std::string& word) { return toUpper(word); }),
        // A negative number goes through as typed too: straddle judges the distances.
        DArg("points", points)
            .verify(isDistance)
            .errmsg("a finite distance in points")
            .orDefault(Decimal(10), "10"),
        DArg("width", width)
            .verify(isDistance)
            .errmsg("a finite width in points")
            .orDefault(Decimal(20), "20"),
        DArg("tradingClass", tradingClass).orDefault("", "").desc(std::string(kTradingClassDesc))};
  }

  Task<Value> run() override {
    const std::string pts = points.plain();
    const std::string outer = strikeWidthOffset().plain();
    log::info("[{}] Using ATM width: {} and strike width: {}", symbol, pts,
              (strikeWidthOffset() - points).plain());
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
