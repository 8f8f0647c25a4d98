// The catalogue's maintenance tools: they read the published tables that the catalogue's rows
// come from and give rows in the catalogue's own form, for a developer to review and paste in.
// Nothing here changes the catalogue.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/decimal.h"
#include "base/ordered_map.h"
#include "tessaline/prelude.h"

namespace tessaline {

/// The fields of a FutureSymbol, owning their text.
struct SymbolListing {
  std::string symbol;
  std::string exchange;
  std::string name;
  std::string tradingClass;
  std::string currency;
  bool hasOptions = false;
};

/// The fields of a FutureDetail, owning their text.
struct TickListing {
  std::string symbol;
  std::string exchange;
  std::string name;
  std::string size;
  std::string months;
  Decimal tick;
  int decimals = 0;
  std::string valuePerTick;
};

/// A page that cannot give rows: no table, a table without one of the columns read, or a tick
/// that is not a number.
struct PageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The broker's futures margin tables, every table of the page, by root symbol. A row's exchange
/// is its first cell, and rows of exchanges the broker's API does not trade here are dropped; the
/// other cells come from the columns "Underlying", "Product description", "Trading Class",
/// "Currency" and "Has Options" (anything but "No" counts as listed options), whose headings may
/// be in any letter case. The first row of a
/// symbol wins. A row of trading class "VX" also gives the weekly classes "VX01" to "VX52" of
/// "VIX", each replacing what an earlier such row gave.
OrderedMap<std::string, SymbolListing> generateFuturesMapping(std::string_view html);

/// A futures specification page, every table but the first, by the "Symbol" column; a later row
/// of a symbol replaces the earlier one in its place. The "Tick" cell gives the tick as its first
/// word and the value per tick as its last.
OrderedMap<std::string, TickListing> buildTickDetail(std::string_view html);

/// The row as the catalogue's source writes it. A tick row whose value per tick is not the size's
/// number times the tick, as the catalogue derives it, says so in a comment.
std::string sourceRow(const std::string& key, const SymbolListing& listing);
std::string sourceRow(const TickListing& listing);

}  // namespace tessaline
