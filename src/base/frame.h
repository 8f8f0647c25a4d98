// A table to print or export. Figures are worked out elsewhere, in typed structs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/value.h"

namespace base {

/// Named columns in order, and rows with labels that may repeat. A null cell is missing.
/// Naming a column that is not there throws ValueError.
class Frame {
 public:
  struct SortKey {
    std::string column;
    bool ascending = true;
  };

  Frame() = default;
  explicit Frame(Words columns);

  /// Frames next to each other, each under its heading, with rows matched by label: the first
  /// frame's labels, then those that only later ones have.
  static Frame sideBySide(const std::vector<std::pair<std::string, Frame>>& frames);

  /// Appends a row labelled with its position. An unknown key adds a column at the right.
  void addRow(Record cells);
  /// Appends a labelled row, also when the label is taken.
  void addRowSafe(Value label, Record cells);

  /// Stable; missing cells and NaN come last in either direction. Labels move with their rows.
  void sortBy(const std::vector<SortKey>& keys);
  /// Replaces each cell of a column, missing ones too.
  void mapColumn(std::string_view column, const std::function<Value(const Value&)>& change);
  /// Puts `filler` into every missing cell.
  void fillMissing(const Value& filler);

  /// Adds up the column's numbers, skipping other cells and NaN.
  double sum(std::string_view column) const;
  const Value& cell(std::size_t row, std::string_view column) const;
  Words columns() const;
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }

  /// One record a row, with every column and without the label.
  List records() const;

  /// The aligned table, without a final line end. Columns that read as numbers stand to the right,
  /// others to the left; a missing cell is blank, and neither it nor an empty text decides.
  std::string render() const;

 private:
  struct Column {
    std::string heading;
    std::string name;
  };
  struct Row {
    Value label;
    List cells;
  };

  std::size_t indexOf(std::string_view column) const;

  std::vector<Column> columns_;
  std::vector<Row> rows_;
};

/// Prints the table as plain output, under its title if it has one.
void printFrame(const Frame& frame, std::string_view title = "");

}  // namespace base
