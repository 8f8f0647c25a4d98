/*
 * Turns the typed expiration and symbol into an expiry and a broker contract, handing input that
 * cannot be read back to the caller as an error record or as nothing.
 */
#include "tessaline/cmds/indicators/chain_target.h"

#include "base/log.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::indicators {

std::variant<exposure::Expiry, Record> typedExpiry(std::string_view tag, const std::string& symbol,
                                                   std::string_view typed,
                                                   exposure::ExpiryStyle style) {
  auto resolved = exposure::resolveExpiration(typed, style, today(easternZone()));
  if (const auto* failure = std::get_if<std::string>(&resolved)) return errorRecord(*failure);
  auto& expiry = std::get<exposure::Expiry>(resolved);
  log::info("[{}] Symbol: {}, Expiration: {} (Tradier: {})", tag, symbol, expiry.display,
            expiry.service);
  // expiry refers into the local variant, so the move avoids a copy.
  return std::move(expiry);
}

Task<std::optional<broker::Contract>> underlyingOf(host::State& state, std::string symbol) {
  auto contract = host::contractForName(symbol);
  if (contract.symbol.empty()) co_return std::nullopt;
  const auto qualified = co_await state.qualify({contract});
  // When nothing qualifies, the contract built from the name is returned as it is.
  if (!qualified.empty()) contract = qualified.front();
  co_return contract;
}

}  // namespace tessaline::cmds::indicators
