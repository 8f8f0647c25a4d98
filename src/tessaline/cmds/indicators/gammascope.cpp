// gammascope: the dollars dealers trade for a 1% move, from open interest and the gammas of the
// live option quotes.
#include "tessaline/cmds/indicators/greek_scope.h"

namespace tessaline::cmds::indicators {
namespace {

constexpr std::string_view kHelp =
    R"(Calculate Gamma Exposure (GAMMASCOPE) for an options expiration.

GAMMASCOPE = Sum of (Gamma * OI * 100 * S^2 * 0.01) for all strikes
Where S is the spot price of the underlying asset.
GAMMASCOPE represents the dollar amount dealers must trade
for a 1% move in the underlying.
It needs a live price of the underlying: without one it refuses before it
asks for the open interest (add the symbol first). The gammas are read from
the live quote table: unless the call and the put of every strike that the
open interest lists for the expiration are on it, with Greeks, the answer is
"Missing IBKR Greeks data" naming those that are not ("money" estimates them).

Usage:
    gammascope <symbol> <expiration> [method...]

Arguments:
    * symbol: Underlying symbol (e.g., AAPL, SPY)
    * expiration: Expiration date (MM-DD, YYYY-MM-DD, YYMMDD or an option symbol);
      MM-DD is the next such date, today included
    * method: Calculation method (optional). Use "money" for estimation when Greeks unavailable

Returns:
    Dictionary with keys:
        - symbol: Underlying symbol
        - expiration: Expiration used
        - gammascope: Total Gamma Exposure
        - gammascope_by_call: Call contribution to GAMMASCOPE
        - gammascope_by_put: Put contribution to GAMMASCOPE
        - total_call_oi: Total call open interest
        - total_put_oi: Total put open interest
        - num_strikes: Number of strikes with OI
        - gammascope_per_strike: Top 20 strikes by GAMMASCOPE

Examples:
    # Calculate GAMMASCOPE for AAPL
    gammascope AAPL 04-17

    # Use moneyness-based estimation when IBKR Greeks unavailable
    gammascope SPY 04-17 money
)";

// The put part counts against the strike's exposure; the put sum adds it as it is.
constexpr GreekScope kGamma{
    .name = "gammascope",
    .greek = "gamma",
    .places = 6,
    .read = [](const broker::OptionComputation& greeks) { return greeks.gamma; },
    .callFallback = [](double) { return 0.01; },
    .putFallback = [](double) { return 0.01; },
    .part = [](double greek, double oi, double s) { return greek * oi * 100 * s * s * 0.01; },
    .netOfPuts = true,
};

// Supplies only the settings for the shared procedure. Gamma carries no sign to tell a put from a
// call, so netOfPuts makes the subtraction explicit. At a spot of 200 and gamma 0.02, 100 calls
// give 0.02 × 100 × 100 × 200 × 200 × 0.01 = 80,000 and 50 puts give 40,000, so the strike nets
// 40,000. The put sum still reports 40,000 as a positive figure, so here the total is the call sum
// less the put sum.
struct IOpGammaScope final : IOpGreekScope {
  // kGamma is held by reference in the base, which works because it is a namespace constant that
  // lives as long as the program.
  explicit IOpGammaScope(host::State& state) : IOpGreekScope(state, kGamma) {}
};

}  // namespace

// With "money", both missing Greeks become 0.01 at whatever strike, so an estimated strike is
// ranked by its call and put open interest alone.
CommandClass gammascope() {
  return command<IOpGammaScope>({.names = {"gammascope"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::indicators
