// The order language: one line that says what to trade, how many, and how to work the order.
//
//   symbol qty [algo] [@ price] [key=value ...] [preview]
//
//   AAPL 100                      a limit order at the middle of the quote
//   AAPL -100.0 MIDPRICE          sell 100 at the broker's midpoint
//   SPXW250117C05800000 3 PRTMKT  a market order the broker protects against wide quotes
//   AAPL 100 LMT @ 150.00         a limit order at 150
//   "sto 1 A bto 1 B" 1 @ -1.55   a spread bought for a credit of at least 1.55
//   /ES 1 AF ticklow=0.25 preview checks everything and sends nothing
//
// Words are split like a shell line, so a spread or a multi-word symbol travels in quotes. The
// algorithm words and "preview" may be written in any case. Any word the language does not know
// stops the line, so a mistyped "preview" can never go live.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/decimal.h"
#include "base/ordered_map.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

/// A line that is not an order.
struct RequestError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

/// How an order is worked at the broker.
enum class Algo {
  limit,            ///< LMT, and no word at all
  market,           ///< MKT
  protectedMarket,  ///< PRTMKT: "MKT PRT"
  midprice,         ///< MID, MIDPRICE
  adaptiveFast,     ///< AF: a limit worked by the broker's adaptive algorithm, urgently
};

/// The word that names the algorithm in the language ("LMT", "AF", ...).
std::string_view algoWord(Algo algo);

struct OrderRequest {
  /// As typed: a symbol, a quote key, a ":N" row or a spread.
  std::string symbol;
  /// Signed: negative sells its magnitude. Finite and non-zero.
  Decimal qty;
  Algo algo = Algo::limit;
  /// The "@" price: the limit, or a cap for MIDPRICE. Finite; zero or below only reaches an
  /// order on a combination, whose price is a credit there (the entry refuses it otherwise).
  std::optional<Decimal> price;
  /// Settings by lower-case key ("ticklow", "tickhigh"), each an exact decimal.
  OrderedMap<std::string, Decimal> config;
  bool preview = false;

  /// The setting, or nothing when the line did not give it.
  std::optional<Decimal> setting(std::string_view key) const;
  bool isBuy() const { return !qty.isNegative(); }
  /// The line in its normal form, which parse() reads back to the same request.
  std::string str() const;
};

/// A number as the language reads it, for a quantity, a price or a setting: plain decimal text
/// (a sign, digits and one point, 32 characters at most), never an exponent, "nan" or "inf".
/// Nothing for any other word.
std::optional<Decimal> parseOrderNumber(std::string_view word);

/// Reads one line. Throws RequestError naming what is wrong: no symbol, a quantity that is no
/// finite non-zero number, a price that is no finite number, a setting that is no decimal, or
/// any word the language does not know.
OrderRequest parseRequest(std::string_view text);

/// The parser as the console state offers it: `state.requestlang.parse(text)`.
struct RequestLang {
  OrderRequest parse(std::string_view text) const { return parseRequest(text); }
};

}  // namespace tessaline::host
