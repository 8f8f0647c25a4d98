// What the trader types for a contract, and the names the console gives contracts back. These are
// pure functions: nothing here asks the gateway.
//
// Typed forms, in any letter case: a stock ("AAPL"); an index ("I:SPX", and the bare SPX, NDX,
// VIX and the like); a future's front month ("/ES"); an OCC option ("AAPL250117C00232500",
// "/ESH5 ...", a "-CLASS" after the strike digits); and spreads, "BUY 1 X SELL 1 Y" or
// "bto 1 X sto 2 Y".
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/value.h"
#include "broker/contract.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

/// One leg of a typed spread, before its contract is known.
struct SpreadLeg {
  std::string action;  ///< "BUY" or "SELL"
  int ratio = 1;
  std::string symbol;  ///< Upper case, as typed.
};

/// The legs of "BUY 1 X SELL 2 Y" or "bto 1 X sto 2 Y"; nothing when the text is no spread.
std::optional<std::vector<SpreadLeg>> parseSpread(std::string_view text);

/// The unqualified contract that a typed symbol names. A spread's legs carry no id yet: the
/// contract is a "BAG" whose `comboLegs` are empty and whose symbol holds the typed text, and
/// the quote service qualifies the legs. A word that names nothing gives a stock of that name,
/// which fails to qualify; this never throws.
broker::Contract contractForName(std::string_view text);

/// The exchange of a futures root in the futures catalogue ("ES" -> "CME"); CME for a root it
/// does not list.
std::string futuresExchange(std::string_view root);

/// The key of a contract in the live quote table: upper case, without blanks, one for each
/// contract, and itself a symbol that contractForName() reads back. A stock or index is its bare
/// symbol, an option its OCC text ("SPXW250117C05900000"), a future "/" and its local symbol, a
/// spread its legs ("BUY 1 <conId> SELL 1 <conId>"). A "CONTFUT" gives the key of its future.
std::string lookupKey(const broker::Contract& contract);

/// The name the trader reads: the symbol first, then what tells the contract apart
/// ("AAPL", "SPXW 2025-01-17 5900.0 C", "/ESH5").
std::string nameForContract(const broker::Contract& contract);

/// A spread as the trader reads it, by its legs in their order, each signed by its side and
/// ratio: "SPY 261230 -1 590C +1 595C" (the symbol and expiration once when the option legs
/// share them), "+100 AAPL -1 AAPL 250117 230C". `legOf` gives a leg's contract by id, or
/// nothing when it is not known, and the leg then shows its id. Anything but a spread gives
/// nameForContract().
std::string legsName(const broker::Contract& contract,
                     const std::function<const broker::Contract*(broker::ConId)>& legOf);

/// Puts "PC" ("P" or "C"), "date" (YYYY-MM-DD) and "strike" into `row` for an option; leaves it
/// alone for anything else.
void parseContractOptionFields(const broker::Contract& contract, Record& row);

/// False for NaN, the infinities and the gateway's unset number.
bool isset(double number);

/// The index of the value nearest to `price` in an ascending list, clamped at the ends; on a tie
/// the lower one. Throws std::invalid_argument for an empty list.
std::size_t find_nearest(std::span<const double> ascending, double price);

/// The gateway's generic tick list for a contract's live quote: volumes, volatility and, for
/// stocks, shortability; nothing extra for spreads.
std::string tickFieldsForContract(const broker::Contract& contract);

/// Each text with its braces and ranges expanded ("AAPL{1..3}", "{SPY,QQQ}"), in order. Globs
/// and ":N" row references pass unchanged. Throws halvo::ExpandError for a bad range or when
/// there would be more than `limit` texts.
Words expand_symbols(const Words& texts, std::size_t limit = 10'000);

}  // namespace tessaline::host
