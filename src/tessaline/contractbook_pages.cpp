#include "tessaline/contractbook_pages.h"

#include <fmt/format.h>
#include <gumbo.h>

#include <map>
#include <memory>
#include <optional>

#include "base/text.h"

namespace tessaline {

namespace {

using Table = std::vector<Words>;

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
  for (unsigned i = 0; i < children.length; ++i) {
    const auto* child = static_cast<const GumboNode*>(children.data[i]);
    // A table inside a table is a table of its own.
    if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_TABLE) continue;
    collectRows(child, rows);
  }
}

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
  const std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
      [](GumboOutput* parsed) { gumbo_destroy_output(&kGumboDefaultOptions, parsed); });
  std::vector<Table> tables;
  collectTables(output->root, tables);
  return tables;
}

/// The columns of a heading row, found by words their headings hold.
struct Columns {
  std::map<std::string, std::size_t> found;

  std::optional<std::string> in(const Words& row, const std::string& name) const {
    const auto column = found.find(name);
    if (column == found.end() || column->second >= row.size()) return std::nullopt;
    return row[column->second];
  }
};

/// For each wanted name, the first heading that holds one of its words; nothing unless all the
/// required ones are there.
std::optional<Columns> headingsOf(const Words& row,
                                  const std::vector<std::pair<std::string, Words>>& wanted,
                                  std::size_t required) {
  Columns columns;
  for (std::size_t w = 0; w < wanted.size(); ++w) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string heading = toLower(row[i]);
      bool taken = false;
      for (const auto& [name, column] : columns.found) taken = taken || column == i;
      if (taken) continue;
      const bool matches = std::ranges::any_of(
          wanted[w].second, [&](const std::string& word) { return contains(heading, word); });
      if (matches) {
        columns.found[wanted[w].first] = i;
        break;
      }
    }
    if (w < required && !columns.found.contains(wanted[w].first)) return std::nullopt;
  }
  return columns;
}

template <class Listing, class Read>
std::vector<Listing> readTables(std::string_view html,
                                const std::vector<std::pair<std::string, Words>>& wanted,
                                std::size_t required, Read read, std::string_view kind) {
  std::vector<Listing> listings;
  bool anyTable = false;
  for (const auto& table : tablesOf(html)) {
    std::optional<Columns> columns;
    for (const auto& row : table) {
      if (!columns) {
        columns = headingsOf(row, wanted, required);
        anyTable = anyTable || columns.has_value();
        continue;
      }
      if (auto listing = read(*columns, row)) listings.push_back(std::move(*listing));
    }
  }
  if (!anyTable) throw PageError(fmt::format("The page has no table of {}", kind));
  return listings;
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

std::vector<SymbolListing> generateFuturesMapping(std::string_view html) {
  const std::vector<std::pair<std::string, Words>> wanted{
      {"exchange", {"exchange"}},        {"symbol", {"underlying", "symbol"}},
      {"name", {"description", "name"}}, {"class", {"trading class", "class"}},
      {"currency", {"currency"}},        {"options", {"option"}}};
  return readTables<SymbolListing>(
      html, wanted, 5,
      [](const Columns& columns, const Words& row) -> std::optional<SymbolListing> {
        SymbolListing listing;
        listing.symbol = columns.in(row, "symbol").value_or("");
        listing.exchange = columns.in(row, "exchange").value_or("");
        if (listing.symbol.empty() || listing.exchange.empty()) return std::nullopt;
        listing.name = toUpper(columns.in(row, "name").value_or(""));
        listing.tradingClass = columns.in(row, "class").value_or("");
        if (listing.tradingClass.empty()) listing.tradingClass = listing.symbol;
        listing.currency = columns.in(row, "currency").value_or("USD");
        const std::string options = toLower(columns.in(row, "options").value_or(""));
        listing.hasOptions = options == "yes" || options == "y" || options == "true";
        return listing;
      },
      "futures margins");
}

std::vector<TickListing> buildTickDetail(std::string_view html) {
  const std::vector<std::pair<std::string, Words>> wanted{
      {"symbol", {"symbol", "code"}},
      {"exchange", {"exchange"}},
      {"size", {"size"}},
      {"months", {"month"}},
      {"tick", {"tick size", "minimum tick", "min tick", "tick"}},
      {"name", {"name", "description", "product"}},
      {"value", {"value"}}};
  return readTables<TickListing>(
      html, wanted, 5,
      [](const Columns& columns, const Words& row) -> std::optional<TickListing> {
        TickListing listing;
        listing.symbol = columns.in(row, "symbol").value_or("");
        listing.exchange = columns.in(row, "exchange").value_or("");
        listing.tick = columns.in(row, "tick").value_or("");
        if (listing.symbol.empty() || listing.exchange.empty() || listing.tick.empty()) {
          return std::nullopt;
        }
        listing.name = columns.in(row, "name").value_or("");
        listing.size = columns.in(row, "size").value_or("");
        listing.months = columns.in(row, "months").value_or("");
        const std::string value = columns.in(row, "value").value_or("$");
        const auto digits = value.find_first_of("0123456789.");
        listing.currencySign = value.substr(0, digits);
        if (listing.currencySign.empty()) listing.currencySign = "$";
        return listing;
      },
      "contract specifications");
}

std::string sourceRow(const SymbolListing& l) {
  return fmt::format("    {{{}, {{{}, {}, {}, {}, {}, {}}}}},", literal(l.symbol),
                     literal(l.symbol), literal(l.exchange), literal(l.name),
                     literal(l.tradingClass), literal(l.currency), l.hasOptions ? "true" : "false");
}

std::string sourceRow(const TickListing& l) {
  return fmt::format("    {{{}, {}, {}, {}, {}, {}, {}}},", literal(l.symbol), literal(l.exchange),
                     literal(l.name), literal(l.size), literal(l.months), literal(l.tick),
                     literal(l.currencySign));
}

}  // namespace tessaline
