/*
 * Builds tables row by row, looks cells up by column label and turns a finished table into nested
 * records, column first. Rows, cells and columns run in parallel and the conversion indexes them
 * unchecked, so a table filled by hand must keep each row as wide as the column list.
 */
#include "feeds/yahoo/table.h"

#include <cmath>

#include "base/text.h"

namespace feeds::yahoo {

namespace {
// At namespace scope, since at() returns a reference to it when there is no such cell.
const Value kNull;

bool missing(const Value& cell) {
  const auto* number = cell.getIf<double>();
  return cell.isNull() || (number && std::isnan(*number));
}
}  // namespace

std::optional<std::size_t> Table::column(std::string_view label) const {
  for (std::size_t at = 0; at < columns.size(); ++at) {
    if (columns[at] == label) return at;
  }
  return std::nullopt;
}

const Value& Table::at(std::size_t row, std::string_view label) const {
  const auto index = column(label);
  if (!index || row >= cells.size() || *index >= cells[row].size()) return kNull;
  return cells[row][*index];
}

void Table::addRow(std::string label, const Record& fields) {
  std::vector<Value> row(columns.size());
  for (const auto& field : fields) {
    auto index = column(field.key);
    if (!index) {
      columns.push_back(field.key);
      // Earlier rows and the one being built grow together with the column list, so that all keep
      // its full width.
      for (auto& earlier : cells) earlier.emplace_back();
      row.emplace_back();
      index = columns.size() - 1;
    }
    row[*index] = field.value;
  }
  rows.push_back(std::move(label));
  cells.push_back(std::move(row));
}

namespace {
Record convert(const Table& table, bool nullForMissing) {
  Record out;
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    Record column;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      const auto& cell = table.cells[r][c];
      column.set(table.rows[r], nullForMissing && missing(cell) ? Value() : cell);
    }
    out.set(table.columns[c], std::move(column));
  }
  return out;
}
}  // namespace

Record columnForm(const Table& table) { return convert(table, false); }
Record frameToRecord(const Table& table) { return convert(table, true); }

std::string splitWords(std::string_view key) {
  std::string out;
  for (std::size_t at = 0; at < key.size(); ++at) {
    const char c = key[at];
    const bool upper = c >= 'A' && c <= 'Z';
    if (upper && at > 0) {
      const char before = key[at - 1];
      const bool afterLower = (before >= 'a' && before <= 'z') || isDigit(before);
      const bool beforeUpper = before >= 'A' && before <= 'Z';
      // Ends a run of capitals before the word that follows: "EPSTrend" splits at the T into "EPS
      // Trend", while "EBITDA" stays whole.
      const bool nextLower = at + 1 < key.size() && key[at + 1] >= 'a' && key[at + 1] <= 'z';
      if (afterLower || (beforeUpper && nextLower)) out += ' ';
    }
    out += c;
  }
  return out;
}

}  // namespace feeds::yahoo
