// A small labelled table: what the Yahoo sources give, before a command shapes it into records.
// Labels are text (row numbers "0", "1"; dates ISO); a cell is null, an integer, a double, a text
// or a date. A missing number is NaN.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "feeds/prelude.h"

namespace feeds::yahoo {

struct Table {
  std::vector<std::string> columns;
  std::vector<std::string> rows;
  std::vector<std::vector<Value>> cells;  ///< cells[row][column]

  /// No rows or no columns.
  bool empty() const { return rows.empty() || columns.empty(); }
  std::optional<std::size_t> column(std::string_view label) const;
  /// The cell, or null when the table has no such column.
  const Value& at(std::size_t row, std::string_view column) const;

  /// Appends a row; a field whose column is new adds that column, empty cells in other rows
  /// being null.
  void addRow(std::string label, const Record& fields);
};

/// Column label -> row label -> cell, cells unchanged.
Record columnForm(const Table& table);

/// As columnForm, but a missing cell (null or NaN) becomes null.
Record frameToRecord(const Table& table);

/// "TotalRevenue" -> "Total Revenue", "BasicEPS" -> "Basic EPS".
std::string splitWords(std::string_view key);

}  // namespace feeds::yahoo
