/*
 * Builds the tables of futures once, from constant rows, and answers look-ups with pointers into
 * them. The symbol table takes the written rows first, then the generated symbols, then a second
 * key for rows whose trading class differs from their key. The tick table is separate and is keyed
 * by symbol alone, so a trading class found by futureSymbol() need not be found by futureDetail().
 */
#include "tessaline/contractbook.h"

#include <fmt/format.h>

#include <deque>
#include <vector>

#include "base/text.h"
#include "tessaline/contractbook_rows.h"

namespace tessaline {

namespace {

using contractbook::kGeneratedSymbols;
using contractbook::kSymbolRows;
using contractbook::kTickRows;

std::string describeFields(std::string_view type, const Record& fields) {
  std::vector<std::string> shown;
  for (const auto& field : fields) shown.push_back(field.key + "=" + field.value.repr());
  return fmt::format("{}({})", type, join(shown, ", "));
}

FutureDetail detailOf(const contractbook::TickRow& row) {
  FutureDetail detail;
  detail.symbol = row.symbol;
  detail.exchange = row.exchange;
  detail.name = row.name;
  detail.size = row.size;
  detail.months = row.months;
  detail.tick = Decimal::fromText(row.tick);
  // The tick's own digits give the decimals: 0.25 has exponent -2 and so 2 decimals, a whole tick
  // has 0.
  detail.decimals = detail.tick.exponent() < 0 ? static_cast<int>(-detail.tick.exponent()) : 0;
  // The leading number of the size; a size without a space is taken whole. A size starting with 50
  // and a tick of 0.25 give 12.50, reduced to 12.5 behind the currency sign.
  const std::string_view number = row.size.substr(0, row.size.find(' '));
  const Decimal amount = (Decimal::fromText(number) * detail.tick).reduced();
  detail.valuePerTick = std::string(row.currencySign) + amount.plain();
  return detail;
}

// The tables hold pointers into the deques, which keep their elements in place as they grow; a
// vector would move them and leave the pointers dangling.
struct Catalogue {
  std::deque<FutureSymbol> generated;
  std::deque<FutureDetail> details;
  FutureSymbolTable symbols;
  FutureDetailTable ticks;

  Catalogue() {
    for (const auto& row : kSymbolRows) symbols.set(std::string(row.key), &row.record);
    for (const auto& word : splitWords(kGeneratedSymbols)) {
      // Views into the constant text, which lives as long as the program.
      const auto at = kGeneratedSymbols.find(word);
      // The match may lie inside an earlier, longer word, which does no harm: the characters are
      // the same.
      const std::string_view symbol = kGeneratedSymbols.substr(at, word.size());
      generated.push_back({symbol, "CME", symbol, symbol, "USD", false});
      symbols.set(word, &generated.back());
    }
    // Runs after both loops above, so that generated symbols are checked for clashes too. The new
    // keys come in a table of their own, so adding them does not disturb the walk.
    for (const auto& [tradingClass, row] : addTradingClassToTopLevel(symbols)) {
      symbols.set(tradingClass, row);
    }
    for (const auto& row : kTickRows) {
      details.push_back(detailOf(row));
      ticks.set(std::string(row.symbol), &details.back());
    }
  }
};

const Catalogue& catalogue() {
  // Built at the first call, and once even with several threads. If a clash throws, the caller
  // gets the exception and the next call tries again.
  static const Catalogue built;
  return built;
}

}  // namespace

Record toRecord(const FutureSymbol& row) {
  return Record{{"symbol", row.symbol},     {"exchange", row.exchange},
                {"name", row.name},         {"tradingClass", row.tradingClass},
                {"currency", row.currency}, {"hasOptions", row.hasOptions}};
}

Record toRecord(const FutureDetail& row) {
  return Record{{"symbol", row.symbol},     {"exchange", row.exchange},
                {"name", row.name},         {"size", row.size},
                {"months", row.months},     {"tick", row.tick},
                {"decimals", row.decimals}, {"valuePerTick", row.valuePerTick}};
}

std::string describe(const FutureSymbol& row) {
  return describeFields("FutureSymbol", toRecord(row));
}

std::string describe(const FutureDetail& row) {
  return describeFields("FutureDetail", toRecord(row));
}

const FutureSymbolTable& FUTS_EXCHANGE() { return catalogue().symbols; }

const FutureDetailTable& FUTS_TICK_DETAIL() { return catalogue().ticks; }

const FutureSymbol* futureSymbol(std::string_view key) {
  const auto* found = FUTS_EXCHANGE().find(key);
  // The table's values are themselves pointers, hence the second step. The row lasts as long as
  // the program.
  return found ? *found : nullptr;
}

const FutureDetail* futureDetail(std::string_view key) {
  const auto* found = FUTS_TICK_DETAIL().find(key);
  return found ? *found : nullptr;
}

FutureSymbolTable addTradingClassToTopLevel(const FutureSymbolTable& table) {
  FutureSymbolTable classes;
  for (const auto& [key, row] : table) {
    // A row whose class equals its key can be found already.
    if (row->tradingClass != key) classes.set(std::string(row->tradingClass), row);
  }
  std::vector<std::string> clashes;
  for (const auto& [tradingClass, row] : classes) {
    if (table.contains(tradingClass)) clashes.push_back(tradingClass);
  }
  // Always checked: a clash would hide one product behind another.
  if (!clashes.empty()) {
    // All clashes are gathered first, so that one message names every one.
    throw CatalogueClash("Trading Class and Futures Symbols have conflicting names: " +
                         join(clashes, ", "));
  }
  return classes;
}

}  // namespace tessaline
