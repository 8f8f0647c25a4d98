// pinstrike: the strike at which settlement would pay the holders of open options the least.
#include <cmath>
#include <variant>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/indicators/chain_target.h"
#include "tessaline/exposure.h"
#include "tessaline/host/symbols.h"
#include "tessaline/tradier.h"

namespace tessaline::cmds::indicators {
namespace {

constexpr std::string_view kHelp = R"(Calculate pin strike for an options expiration.

    The pin strike is where the open calls and puts would be worth the least at expiry, if the
    underlying settled exactly there.

    Usage:
        pinstrike <symbol> <expiration>

    Arguments:
        * symbol: Underlying symbol (e.g., NVDA, SPY, /ES)
        * expiration: Expiration date (MM-DD, YYYY-MM-DD, YYMMDD or an option symbol);
          MM-DD is the next such date, today included

    Returns:
        Dictionary with keys:
            - symbol, expiration, tradier_expiration
            - underlying_price: Last price of the underlying, if live
            - pin_strike_strike: The strike of least payout
            - min_buyer_loss: The payout at that strike
            - total_call_oi, total_put_oi, num_strikes
            - top_strikes_by_loss: The five strikes of least payout

    A Tradier answer outside 2xx fails the command with its status, whatever its body.

    Examples:
        pinstrike NVDA 04-17
        pinstrike SPY 2026-04-17
)";

// Needs the underlying's contract to go on, but not its price: the pin comes from open interest
// alone, and the price is only reported beside it.
struct IOpPinStrike final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  // Raw words, of which the first two are read: symbol, then expiration.
  Words args;

  DArgs argmap() override { return {DArg("*args", args)}; }

  Task<Value> run() override {
    // Guards the two index reads below.
    if (args.size() < 2) {
      co_return errorRecord("Usage: pinstrike <SYMBOL> <EXPIRATION> (e.g., pinstrike NVDA 04-17)");
    }
    // argmap attaches no converter to the words, so the row conversion is applied here, followed
    // by the upper-casing.
    const auto symbol = toUpper(symbolOfRow()(args[0]));
    const auto resolved =
        typedExpiry("pinstrike", symbol, args[1], exposure::ExpiryStyle::shortYear);
    // The error record from typedExpiry is returned as it is; after this the variant is known to
    // hold an Expiry.
    if (const auto* failure = std::get_if<Record>(&resolved)) co_return *failure;
    const auto& expiry = std::get<exposure::Expiry>(resolved);

    const auto contract = co_await underlyingOf(state, symbol);
    if (!contract) co_return errorRecord("Could not find contract for " + symbol);
    // Stays empty when there is no quote, no ticker, or a last price that is absent or zero. That
    // is no error here, and the result then shows no price.
    std::optional<double> price;
    if (const auto entry = state.quoteState.find(host::lookupKey(*contract));
        entry && entry->ticker && hasPrice(entry->ticker->last) && entry->ticker->last != 0) {
      price = entry->ticker->last;
      log::info("[pinstrike] Underlying price: ${:.2f}", *price);
    }

    // Tradier is asked for a future without its slash, so "/ES" goes out as "ES". The contract
    // lookup above and the symbol in the result keep the slash.
    const auto tradierSymbol = symbol.starts_with('/') ? symbol.substr(1) : symbol;
    const auto answer =
        co_await tradier::getOptionChainOIFromTradier(state.tradier, tradierSymbol, expiry.service);
    // An empty answer ends here, so tabulate always has at least one entry to work on.
    if (answer.empty()) {
      co_return errorRecord(formatted("Could not fetch OI data for {} {} from Tradier",
                                      tradierSymbol, expiry.service));
    }
    const auto table = exposure::tabulate(answer);
    log::info("[pinstrike] Strikes: {} total, Call OI: {:,}, Put OI: {:,}", table.allStrikes.size(),
              table.totalCalls, table.totalPuts);

    // Holds the payout for the strikes of the table; the pin and the short list below are both
    // drawn from this one result, so their figures agree.
    const auto losses = exposure::lossesByStrike(table);
    const auto pin = exposure::pinStrike(losses);
    // Must be tested before use: without a finite loss there is no pin, and reading through the
    // empty result would be undefined.
    if (!pin) co_return errorRecord("No strike has a finite loss for " + symbol);
    log::info("[pinstrike] Pin strike strike: ${:.2f} with min loss: ${:,.0f}", pin->strike,
              pin->totalLoss);

    List top;
    // Asks for five at most, and each record splits the total into its call and put shares, which
    // shows which side weighs on a strike.
    for (const auto& loss : exposure::leastLosses(losses, 5)) {
      top.push_back(Record{{"strike", loss.strike},
                           {"call_loss", loss.callLoss},
                           {"put_loss", loss.putLoss},
                           {"total_loss", loss.totalLoss}});
    }
    // The two dates differ in form on purpose: one is the display form, the other is what was sent
    // to Tradier.
    co_return Record{
        {"symbol", symbol},
        {"expiration", expiry.display},
        {"tradier_expiration", expiry.service},
        {"underlying_price", price},
        {"pin_strike_strike", pin->strike},
        {"min_buyer_loss", pin->totalLoss},
        {"total_call_oi", table.totalCalls},
        {"total_put_oi", table.totalPuts},
        {"num_strikes", table.allStrikes.size()},
        {"top_strikes_by_loss", top},
    };
  }
};

}  // namespace

CommandClass pinstrike() {
  return command<IOpPinStrike>({.names = {"pinstrike"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::indicators
