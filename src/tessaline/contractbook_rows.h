// The catalogue's constant rows, in their own source file. Private to the catalogue.
#pragma once

#include <array>
#include <string_view>

#include "tessaline/contractbook.h"

namespace tessaline::contractbook {

struct SymbolRow {
  std::string_view key;
  FutureSymbol record;
};

/// The amount of the value per tick is not written: it is the size's number times the tick.
struct TickRow {
  std::string_view symbol;
  std::string_view exchange;
  std::string_view name;
  std::string_view size;
  std::string_view months;
  std::string_view tick;
  std::string_view currencySign;
};

extern const std::array<SymbolRow, 359> kSymbolRows;
extern const std::array<TickRow, 150> kTickRows;

/// Products the broker lists that the rows leave out, each named after its own symbol.
inline constexpr std::string_view kGeneratedSymbols =
    "ECBTC ECCL ECNG ECES ECNQ ECRTY ECYM EC6E ECGC ECSI ECHG";

}  // namespace tessaline::contractbook
