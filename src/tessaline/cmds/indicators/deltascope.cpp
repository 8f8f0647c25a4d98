// deltascope: the dollars of shares dealers trade for a $1 move, from open interest and the
// deltas of the live option quotes.
#include "tessaline/cmds/indicators/greek_scope.h"

namespace tessaline::cmds::indicators {
namespace {

constexpr std::string_view kHelp =
    R"(Calculate Delta Exposure (DELTASCOPE) for an options expiration.

DELTASCOPE = Sum of (Delta * OI * 100 * S) for all strikes
Where S is the spot price of the underlying asset.
DELTASCOPE represents the dollar amount of shares dealers must trade
for a $1 move in the underlying.
It needs a live price of the underlying: without one it refuses before it
asks for the open interest (add the symbol first). The deltas are read from
the live quote table: unless the call and the put of every strike that the
open interest lists for the expiration are on it, with Greeks, the answer is
"Missing IBKR Greeks data" naming those that are not ("money" estimates them).

Usage:
    deltascope <symbol> <expiration> [method...]

Arguments:
    * symbol: Underlying symbol (e.g., AAPL, SPY)
    * expiration: Expiration date (MM-DD, YYYY-MM-DD, YYMMDD or an option symbol);
      MM-DD is the next such date, today included
    * method: Calculation method (optional). Use "money" for estimation when Greeks unavailable

Returns:
    Dictionary with keys:
        - symbol: Underlying symbol
        - expiration: Expiration used
        - deltascope: Total Delta Exposure
        - deltascope_by_call: Call contribution to DELTASCOPE
        - deltascope_by_put: Put contribution to DELTASCOPE
        - total_call_oi: Total call open interest
        - total_put_oi: Total put open interest
        - num_strikes: Number of strikes with OI
        - deltascope_per_strike: Top 20 strikes by DELTASCOPE

Examples:
    # Calculate DELTASCOPE for AAPL
    deltascope AAPL 04-17

    # Use moneyness-based estimation when IBKR Greeks unavailable
    deltascope SPY 04-17 money
)";

// The estimate pivots on the fixed strike 300, whatever the spot.
constexpr GreekScope kDelta{
    .name = "deltascope",
    .greek = "delta",
    .places = 4,
    .read = [](const broker::OptionComputation& greeks) { return greeks.delta; },
    .callFallback = [](double strike) { return strike >= 300 ? 0.5 : 0.3; },
    .putFallback = [](double strike) { return strike <= 300 ? -0.5 : -0.3; },
    .part = [](double greek, double oi, double s) { return greek * oi * 100 * s; },
    .netOfPuts = false,
};

struct IOpDeltaScope final : IOpGreekScope {
  // The base keeps a reference to the scope, not a copy, so what is passed must outlive the
  // operation. kDelta does, being a constant at namespace scope; a local GreekScope would dangle
  // by the time run reads it.
  explicit IOpDeltaScope(host::State& state) : IOpGreekScope(state, kDelta) {}
};

}  // namespace

// The one name visible outside; the operation and its settings stay private to the unnamed
// namespace.
CommandClass deltascope() {
  return command<IOpDeltaScope>({.names = {"deltascope"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::indicators
