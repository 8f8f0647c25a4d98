// The futures catalogue: what the broker lists under each futures root symbol, and the exchanges'
// contract terms of each product. It is display data, fixed when first read and shared by every
// thread: never price or size an order from it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/decimal.h"
#include "base/ordered_map.h"
#include "base/value.h"
#include "tessaline/prelude.h"

namespace tessaline {

/// One futures product as the broker lists it.
struct FutureSymbol {
  std::string_view symbol;  ///< The broker's root symbol.
  std::string_view exchange;
  std::string_view name;
  std::string_view tradingClass;
  std::string_view currency;
  bool hasOptions = false;

  bool operator==(const FutureSymbol&) const = default;
};

/// The contract terms of one futures product, as its exchange publishes them.
struct FutureDetail {
  std::string_view symbol;  ///< The exchange's product code.
  std::string_view exchange;
  std::string_view name;
  std::string_view size;     ///< As published: "50 X Index Value", "100000 AUD".
  std::string_view months;   ///< Month codes in calendar order: "HMUZ".
  Decimal tick;              ///< The smallest price step, with the digits it is written with.
  int decimals = 0;          ///< The digits after the point of `tick`.
  std::string valuePerTick;  ///< The sign and the amount of one tick: "$12.5", "€10".

  bool operator==(const FutureDetail&) const = default;
};

/// "FutureSymbol(symbol='ES', exchange='CME', ...)": the type, then every field in order.
std::string describe(const FutureSymbol& row);
std::string describe(const FutureDetail& row);
Record toRecord(const FutureSymbol& row);
Record toRecord(const FutureDetail& row);

/// Keys to rows, in the catalogue's order. The rows outlive every table.
using FutureSymbolTable = OrderedMap<std::string, const FutureSymbol*>;
using FutureDetailTable = OrderedMap<std::string, const FutureDetail*>;

/// Root symbols, then every trading class that differs from its root symbol, to the broker's
/// listing. A trading class leads to the very row of its root symbol.
const FutureSymbolTable& FUTS_EXCHANGE();
/// Exchange product codes to contract terms. Keyed by the exchange's code: "6A", not "AUD".
const FutureDetailTable& FUTS_TICK_DETAIL();

/// Keys match exactly; null for a key that has no row.
const FutureSymbol* futureSymbol(std::string_view key);
const FutureDetail* futureDetail(std::string_view key);

/// A trading class that is also a key of the table it would be added to.
struct CatalogueClash : std::logic_error {
  using std::logic_error::logic_error;
};

/// The trading classes of `table` that differ from their keys, in table order, each to its row;
/// a later row with the same class wins. Throws CatalogueClash naming every such class that is
/// itself a key of `table`. Changes nothing.
FutureSymbolTable addTradingClassToTopLevel(const FutureSymbolTable& table);

}  // namespace tessaline
