/*
 * Reads published HTML tables into listings and prints listings back as C++ initializer rows. Both
 * page readers go through tablesOrRefuse, which reduces the page to tables of plain cell text, and
 * then use Columns to find cells by the headings in a table's first row. A missing table, a
 * missing column or an unreadable tick throws PageError and ends the whole reading, so no partial
 * result comes back. The sourceRow overloads each format one listing, and no state is kept between
 * calls.
 */
#include "tessaline/contractbook_pages.h"

#include <fmt/format.h>
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>

#include "base/text.h"

namespace tessaline {

namespace {

using Table = std::vector<Words>;

// Walks the tree depth first, so the text comes out in page order. A line break element adds a
// space, which keeps the words on its two sides apart. Nodes that are neither text nor elements,
// such as comments, add nothing.
void appendText(const GumboNode* node, std::string& text) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
      node->type == GUMBO_NODE_CDATA) {
    text += node->v.text.text;
    return;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return;
  if (node->v.element.tag == GUMBO_TAG_BR) text += ' ';
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    appendText(static_cast<const GumboNode*>(children.data[i]), text);
  }
}

std::string cellText(const GumboNode* cell) {
  std::string text;
  appendText(cell, text);
  return join(splitWords(text), " ");
}

// Descends through whatever wraps the rows, such as a table body, and stops at each row. A table
// nested in a cell therefore gives no rows here, though its text still becomes part of that cell.
// A row without cells is kept as an empty entry.
void collectRows(const GumboNode* node, Table& rows) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboVector& children = node->v.element.children;
  if (node->v.element.tag == GUMBO_TAG_TR) {
    Words cells;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT &&
          (child->v.element.tag == GUMBO_TAG_TD || child->v.element.tag == GUMBO_TAG_TH)) {
        cells.push_back(cellText(child));
      }
    }
    rows.push_back(std::move(cells));
    return;
  }
  // The table test below is made on the child and not on `node`, because the first call passes the
  // table element itself, which must not be skipped.
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    // A table inside a table is a table of its own.
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_TABLE) continue;
    collectRows(child, rows);
  }
}

// An outer table is stored before the search goes on into its children, so tables stand in the
// order in which they open on the page. buildTickDetail depends on that order when it skips the
// first one.
void collectTables(const GumboNode* node, std::vector<Table>& tables) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  if (node->v.element.tag == GUMBO_TAG_TABLE) {
    Table rows;
    collectRows(node, rows);
    tables.push_back(std::move(rows));
  }
  const GumboVector& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    collectTables(static_cast<const GumboNode*>(children.data[i]), tables);
  }
}

std::vector<Table> tablesOf(std::string_view html) {
  // The parse tree owns the text its nodes point to. The tables hold copies of it, so they stay
  // valid after the tree is destroyed on return.
  const std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
      [](GumboOutput* parsed) { gumbo_destroy_output(&kGumboDefaultOptions, parsed); });
  std::vector<Table> tables;
  collectTables(output->root, tables);
  return tables;
}

/// The header row's labels, looked up in any letter case.
class Columns {
 public:
  // Each label is resolved once per table, before a data row is read. An empty table counts as an
  // empty header and so fails on its first label. When a heading occurs twice, the leftmost column
  // is taken.
  Columns(const Table& table, std::initializer_list<std::string_view> labels) {
    const Words none;
    const Words& header = table.empty() ? none : table.front();
    for (const auto label : labels) {
      const auto found = std::ranges::find_if(
          header, [&](const std::string& heading) { return equalsIgnoreCase(heading, label); });
      if (found == header.end()) {
        throw PageError(fmt::format("A table has no \"{}\" column", label));
      }
      at_.emplace(std::string(label), static_cast<std::size_t>(found - header.begin()));
    }
  }

  /// The row's cell under `label`; empty when the row is short.
  std::string cell(const Words& row, std::string_view label) const {
    // The label must be spelled as it was given to the constructor: letter case is ignored only
    // against the page's headings, and an unknown label makes `at` throw std::out_of_range.
    const auto column = at_.at(std::string(label));
    return column < row.size() ? row[column] : "";
  }

 private:
  std::map<std::string, std::size_t> at_;
};

std::vector<Table> tablesOrRefuse(std::string_view html) {
  auto tables = tablesOf(html);
  if (tables.empty()) throw PageError("The page holds no table");
  return tables;
}

/// The exchanges whose products the catalogue lists.
constexpr std::array<std::string_view, 12> kListedExchanges{
    "CBOT",   "CFE",   "CME",   "COMEX",     "ENDEX",     "EUREX",
    "GLOBEX", "ICEUS", "NYBOT", "QBALGOIUS", "NYSELIFFE", "NYMEX"};

constexpr int kVolatilityWeeks = 52;

/// The weekly expirations of the volatility future, named after the row that lists it.
void addVolatilityWeeks(const SymbolListing& listing,
                        OrderedMap<std::string, SymbolListing>& symbols) {
  for (int week = 1; week <= kVolatilityWeeks; ++week) {
    const auto weekly = fmt::format("VX{:02}", week);
    // Key and trading class carry the padded week while the symbol stays "VIX": week 7 is stored
    // under "VX07" with a name ending in "EXPIRATION WEEK 7". Options are set to false whatever
    // the listing says.
    symbols.set(weekly, {.symbol = "VIX",
                         .exchange = listing.exchange,
                         .name = fmt::format("{} EXPIRATION WEEK {}", listing.name, week),
                         .tradingClass = weekly,
                         .currency = listing.currency,
                         .hasOptions = false});
  }
}

/// A tick cell's first word, as written, and its last word.
std::pair<Decimal, std::string> tickAndValue(const std::string& symbol, const std::string& cell) {
  // "0.25 = $12.50" gives the tick 0.25 and the value "$12.50"; the words between are ignored. A
  // cell of one word gives that word as both.
  const auto words = splitWords(cell);
  if (words.empty()) throw PageError(fmt::format("The tick of \"{}\" is empty", symbol));
  const auto tick = Decimal::parse(words.front());
  if (!tick || !tick->isFinite()) {
    throw PageError(
        fmt::format("The tick of \"{}\" is not a number: \"{}\"", symbol, words.front()));
  }
  return {*tick, words.back()};
}

/// The size's number times the tick, as the catalogue's rows derive the value per tick; nothing
/// when the size does not begin with a number.
std::optional<Decimal> derivedAmount(const TickListing& listing) {
  // For "50 X Index Value" and a tick of 0.25 this gives 50 * 0.25 = 12.5. Without a space, `find`
  // returns npos and the whole text is tried as the number.
  const auto number = Decimal::parse(listing.size.substr(0, listing.size.find(' ')));
  if (!number || !number->isFinite()) return std::nullopt;
  return *number * listing.tick;
}

std::string literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

OrderedMap<std::string, SymbolListing> generateFuturesMapping(std::string_view html) {
  OrderedMap<std::string, SymbolListing> symbols;
  for (const auto& table : tablesOrRefuse(html)) {
    // Looked up again for each table, so tables on one page may order their columns differently.
    const Columns columns(
        table, {"Underlying", "Product description", "Trading Class", "Currency", "Has Options"});
    for (std::size_t r = 1; r < table.size(); ++r) {
      const Words& row = table[r];
      const std::string exchange = row.empty() ? "" : row.front();
      // The match is exact. It also drops rows without cells, whose exchange is empty, and heading
      // rows repeated further down.
      if (std::ranges::find(kListedExchanges, exchange) == kListedExchanges.end()) continue;
      const SymbolListing listing{.symbol = columns.cell(row, "Underlying"),
                                  .exchange = exchange,
                                  .name = columns.cell(row, "Product description"),
                                  .tradingClass = columns.cell(row, "Trading Class"),
                                  .currency = columns.cell(row, "Currency"),
                                  .hasOptions = columns.cell(row, "Has Options") != "No"};
      // The weekly rows are outside this test, so a "VX" row whose symbol is already held still
      // replaces them. They share the map with the root symbols, so a later row with the symbol
      // "VX07" would find its key taken.
      if (!symbols.contains(listing.symbol)) symbols.set(listing.symbol, listing);
      if (listing.tradingClass == "VX") addVolatilityWeeks(listing, symbols);
    }
  }
  return symbols;
}

OrderedMap<std::string, TickListing> buildTickDetail(std::string_view html) {
  OrderedMap<std::string, TickListing> details;
  const auto tables = tablesOrRefuse(html);
  // The page opens with a table of its own that lists no product.
  for (std::size_t t = 1; t < tables.size(); ++t) {
    const Table& table = tables[t];
    const Columns columns(table, {"Symbol", "Name", "Exchange", "Size", "Months", "Tick"});
    for (std::size_t r = 1; r < table.size(); ++r) {
      const Words& row = table[r];
      const auto symbol = columns.cell(row, "Symbol");
      // A row too short to have a tick cell reads as empty here, and tickAndValue then throws.
      auto [tick, value] = tickAndValue(symbol, columns.cell(row, "Tick"));
      // The exponent counts the digits after the point as a negative number: 0.25 has exponent -2
      // and gives 2 decimals, while 5 has exponent 0 and gives none.
      const int decimals = tick.exponent() < 0 ? static_cast<int>(-tick.exponent()) : 0;
      details.set(symbol, {.symbol = symbol,
                           .exchange = columns.cell(row, "Exchange"),
                           .name = columns.cell(row, "Name"),
                           .size = columns.cell(row, "Size"),
                           .months = columns.cell(row, "Months"),
                           .tick = tick,
                           .decimals = decimals,
                           .valuePerTick = std::move(value)});
    }
  }
  return details;
}

std::string sourceRow(const std::string& key, const SymbolListing& l) {
  // The values are positional, so their order must follow SymbolRow and then FutureSymbol. Doubled
  // braces print as single ones.
  return fmt::format("    {{{}, {{{}, {}, {}, {}, {}, {}}}}},", literal(key), literal(l.symbol),
                     literal(l.exchange), literal(l.name), literal(l.tradingClass),
                     literal(l.currency), l.hasOptions ? "true" : "false");
}

std::string sourceRow(const TickListing& l) {
  // The rows keep the sign and derive the amount.
  const auto digits = l.valuePerTick.find_first_of("0123456789.");
  // "$12.5" splits into the sign "$" and the amount "12.5". With no digit or point, `digits` is
  // npos, the whole text becomes the sign and there is no amount to compare.
  const std::string sign = l.valuePerTick.substr(0, digits);
  auto row = fmt::format("    {{{}, {}, {}, {}, {}, {}, {}}},", literal(l.symbol),
                         literal(l.exchange), literal(l.name), literal(l.size), literal(l.months),
                         literal(l.tick.str()), literal(sign));
  const auto written =
      digits == std::string::npos ? std::nullopt : Decimal::parse(l.valuePerTick.substr(digits));
  const auto derived = derivedAmount(l);
  // The remark is added in three cases: the published amount cannot be read, the size does not
  // begin with a number, or the two amounts differ. With size 50 and tick 0.25, "$12.5" adds
  // nothing and "$10" adds the remark.
  if (!written || !derived || *written != *derived) {
    row += fmt::format("  // the page says {}", l.valuePerTick);
  }
  return row;
}

}  // namespace tessaline
