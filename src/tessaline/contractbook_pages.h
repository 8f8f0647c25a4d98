// The catalogue's maintenance tools: they read the published tables that the catalogue's rows
// come from and give rows in the catalogue's own form, for a developer to review and paste in.
// Nothing here changes the catalogue.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tessaline/prelude.h"

namespace tessaline {

/// One product of the broker's futures margin tables.
struct SymbolListing {
  std::string symbol;
  std::string exchange;
  std::string name;
  std::string tradingClass;
  std::string currency;
  bool hasOptions = false;
};

/// One product of an exchange's contract specifications.
struct TickListing {
  std::string symbol;
  std::string exchange;
  std::string name;
  std::string size;
  std::string months;
  std::string tick;
  /// What the value per tick is written with: "$", "€", "CHF".
  std::string currencySign;
};

/// A page with no table of the kind that was asked for.
struct PageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Reads every table whose heading row names the exchange, the underlying (or symbol), the
/// description, the trading class and the currency; a column whose heading mentions options marks
/// them with "Yes" or "Y". Rows that lack a symbol or an exchange are skipped.
std::vector<SymbolListing> generateFuturesMapping(std::string_view html);

/// Reads every table whose heading row names the symbol, the exchange, the size, the months and
/// the tick; the currency sign comes from a tick value column when there is one, else "$".
std::vector<TickListing> buildTickDetail(std::string_view html);

/// The row as the catalogue's source writes it.
std::string sourceRow(const SymbolListing& listing);
std::string sourceRow(const TickListing& listing);

}  // namespace tessaline
