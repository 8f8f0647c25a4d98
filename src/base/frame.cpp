/*
 * Keeps a table as labelled rows of cells under named columns, and joins, sorts, totals and prints
 * it. Each row holds one cell per column, in column order, so code that adds a column must also
 * lengthen the rows already there. A column may sit under a heading, and its key is then the
 * heading, a point and the name; indexOf turns such a key into the position that the other methods
 * use on the cells. render measures the texts first, then settles alignment and widths, and builds
 * the lines last.
 */
#include "base/frame.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "base/log.h"
#include "base/number.h"

namespace base {
namespace {

constexpr std::string_view kGap = "  ";

/// Null, or a NaN of either kind of number.
bool isMissing(const Value& cell) {
  if (cell.isNull()) return true;
  const auto number = cell.number();
  return number && std::isnan(*number);
}

/// Kinds that compare with each other; cells of different kinds order by their rank.
int rankOf(const Value& cell) {
  // In a column of mixed kinds, numbers and booleans come first, then texts, dates, times and
  // whatever is left. compareCells relies on these ranks to know which type it may take out of
  // both cells.
  if (cell.number() || cell.is<bool>()) return 0;
  if (cell.is<std::string>()) return 1;
  if (cell.is<Date>()) return 2;
  if (cell.is<ZonedTime>()) return 3;
  return 4;
}

/// Negative, zero or positive as `a` comes before, with or after `b`; both are present.
int compareCells(const Value& a, const Value& b) {
  const int rankA = rankOf(a);
  const int rankB = rankOf(b);
  if (rankA != rankB) return rankA < rankB ? -1 : 1;
  // Uses nothing but "less than", and gives 0 when neither side is less. A NaN would thus equal
  // any number, which is why sortBy sets missing cells aside before comparing.
  const auto order = [](const auto& x, const auto& y) { return x < y ? -1 : y < x ? 1 : 0; };
  switch (rankA) {
    case 0: {
      const auto* wholeA = a.getIf<std::int64_t>();
      const auto* wholeB = b.getIf<std::int64_t>();
      // Two integers compare exactly, beyond the 53 bits of a double.
      if (wholeA && wholeB) return order(*wholeA, *wholeB);
      // Booleans count as 1 and 0, so true sorts beside 1.0.
      const auto asDouble = [](const Value& v) {
        return v.is<bool>() ? double(v.asBool()) : *v.number();
      };
      return order(asDouble(a), asDouble(b));
    }
    case 1:
      return order(a.asText(), b.asText());
    case 2:
      return order(*a.getIf<Date>(), *b.getIf<Date>());
    case 3:
      return order(a.getIf<ZonedTime>()->instant, b.getIf<ZonedTime>()->instant);
    default:
      // The remaining kinds have no order of their own here, so their repr texts decide.
      return order(a.repr(), b.repr());
  }
}

/// A number, or a text such as "5,001.25", "$12.00" or "25.0%".
bool readsAsNumber(const Value& cell) {
  if (cell.number()) return true;
  const auto* text = cell.getIf<std::string>();
  if (!text) return false;
  // "$5,001.25" loses the sign and the comma and is parsed as "5001.25". The result only says
  // whether it parses; render uses it to align the column.
  std::string_view word = trim(*text);
  if (!word.empty() && word.front() == '$') word.remove_prefix(1);
  if (!word.empty() && word.back() == '%') word.remove_suffix(1);
  return parseNumber(replaceAll(word, ",", "")).has_value();
}

/// How a column is named from outside: "size", or "Bids.size" under a heading.
const auto keyOf = [](const auto& column) {
  return column.heading.empty() ? column.name : column.heading + "." + column.name;
};

/// Whether `key` names the column, without building its name.
template <class Column>
bool isKeyOf(const Column& column, std::string_view key) {
  if (column.heading.empty()) return column.name == key;
  // Comparing the sizes first keeps the index of the point inside the key. For "Bids.size" that is
  // 4 + 1 + 4 = 9 characters, with the point at index 4.
  return key.size() == column.heading.size() + 1 + column.name.size() &&
         key.starts_with(column.heading) && key[column.heading.size()] == '.' &&
         key.ends_with(column.name);
}

std::string shownCell(const Value& cell) { return cell.isNull() ? "" : cell.str(); }

std::string_view trimRight(std::string_view line) {
  const auto end = line.find_last_not_of(' ');
  // A line of nothing but spaces becomes empty.
  return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

}  // namespace

Frame::Frame(Words columns) {
  for (auto& name : columns) {
    // A repeated name is skipped, so "a", "b", "a" gives two columns.
    if (std::ranges::none_of(columns_, [&](const Column& c) { return c.name == name; }))
      columns_.push_back({"", std::move(name)});
  }
}

// Puts each frame's columns under its heading and matches rows by label. Labels x, y in the first
// frame and y, z in the second give the rows x, y, z; x has blank cells under the second heading
// and z under the first.
Frame Frame::sideBySide(const std::vector<std::pair<std::string, Frame>>& frames) {
  Frame joined;
  // The rows that each label has so far, so that a repeated label pairs up by occurrence.
  std::map<std::string, std::vector<std::size_t>> rowsOf;
  for (const auto& [heading, frame] : frames) {
    // This frame's cells start at this position in the joined rows.
    const std::size_t first = joined.columns_.size();
    for (const auto& column : frame.columns_) {
      // A heading that the column already has is kept below the new one: "Bids" inside "Monday"
      // becomes "Monday.Bids".
      const auto heads = column.heading.empty() ? heading : heading + "." + column.heading;
      joined.columns_.push_back({heads, column.name});
    }
    // Rows from earlier frames get blank cells for the new columns. It has to happen before the
    // copying below, which writes into those places.
    for (auto& row : joined.rows_) row.cells.resize(joined.columns_.size());

    // Counts how often each label has come up in this frame alone, so it starts empty for each
    // one.
    std::map<std::string, std::size_t> used;
    for (const auto& row : frame.rows_) {
      const std::string key = row.label.repr();
      auto& rows = rowsOf[key];
      std::size_t& taken = used[key];
      // True when this frame repeats the label more often than the frames before it. If they had
      // "a" once, the first "a" here joins that row and the second opens a new one.
      if (taken == rows.size()) {
        rows.push_back(joined.rows_.size());
        joined.rows_.push_back({row.label, List(joined.columns_.size())});
      }
      auto& cells = joined.rows_[rows[taken++]].cells;
      std::ranges::copy(row.cells, cells.begin() + static_cast<std::ptrdiff_t>(first));
    }
  }
  return joined;
}

void Frame::addRow(Record cells) {
  // The label is the row's position at the time of adding, counted from 0. It belongs to the row
  // and moves with it when the table is sorted.
  addRowSafe(static_cast<std::int64_t>(rows_.size()), std::move(cells));
}

void Frame::addRowSafe(Value label, Record cells) {
  Row row{std::move(label), List(columns_.size())};
  // Cells mostly come in column order: look at the next column first.
  std::size_t next = 0;
  for (auto& [key, value] : cells) {
    std::size_t at = next;
    if (at >= columns_.size() || !isKeyOf(columns_[at], key)) {
      // The guess failed, so the search covers the columns from the start. Ending at
      // columns_.size() means that the key is new.
      at = 0;
      while (at < columns_.size() && !isKeyOf(columns_[at], key)) ++at;
    }
    next = at + 1;
    if (at == columns_.size()) {
      // The new column has no heading, and the whole key becomes its name, even with a point in
      // it. The rows before and the one being built grow together to keep one cell per column.
      columns_.push_back({"", key});
      for (auto& other : rows_) other.cells.emplace_back();
      row.cells.emplace_back();
    }
    row.cells[at] = std::move(value);
  }
  rows_.push_back(std::move(row));
}

void Frame::sortBy(const std::vector<SortKey>& keys) {
  std::vector<std::pair<std::size_t, bool>> order;
  order.reserve(keys.size());
  // Names are looked up before anything moves, so an unknown column throws and leaves the table as
  // it was.
  for (const auto& key : keys) order.emplace_back(indexOf(key.column), key.ascending);
  // Sorting positions with the position as the last key keeps it stable.
  std::vector<std::size_t> positions(rows_.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  std::ranges::sort(positions, [&](std::size_t a, std::size_t b) {
    for (const auto& [column, ascending] : order) {
      const Value& x = rows_[a].cells[column];
      const Value& y = rows_[b].cells[column];
      const bool missingX = isMissing(x);
      const bool missingY = isMissing(y);
      if (missingX || missingY) {
        // Missing cells go last whether the key is ascending or descending. Two missing ones count
        // as equal, and the next key decides.
        if (missingX != missingY) return missingY;
        continue;
      }
      const int sign = compareCells(x, y);
      if (sign != 0) return ascending ? sign < 0 : sign > 0;
    }
    return a < b;
  });
  std::vector<Row> sorted;
  sorted.reserve(rows_.size());
  // The positions are all different, so each row is moved from exactly once.
  for (const auto position : positions) sorted.push_back(std::move(rows_[position]));
  rows_ = std::move(sorted);
}

void Frame::mapColumn(std::string_view column, const std::function<Value(const Value&)>& change) {
  const auto at = indexOf(column);
  // Null cells are handed to `change` as well, so it must cope with them.
  for (auto& row : rows_) row.cells[at] = change(row.cells[at]);
}

// Fills null cells alone. A NaN stays, although sortBy treats it as missing too.
void Frame::fillMissing(const Value& filler) {
  for (auto& row : rows_) {
    for (auto& cell : row.cells)
      if (cell.isNull()) cell = filler;
  }
}

double Frame::sum(std::string_view column) const {
  const auto at = indexOf(column);
  double total = 0;
  for (const auto& row : rows_) {
    // Cells without a number and NaN add nothing, so a column with no numbers sums to 0.
    if (const auto number = row.cells[at].number(); number && !std::isnan(*number))
      total += *number;
  }
  return total;
}

const Value& Frame::cell(std::size_t row, std::string_view column) const {
  // The column is looked up first, so an unknown name is reported even if the row is out of range
  // too. The result refers into the table and lasts no longer than that cell.
  const auto at = indexOf(column);
  if (row >= rows_.size()) {
    throw std::out_of_range(fmt::format("row {} of a table of {}", row, rows_.size()));
  }
  return rows_[row].cells[at];
}

Words Frame::columns() const {
  Words names;
  for (const auto& column : columns_) names.push_back(keyOf(column));
  return names;
}

List Frame::records() const {
  // The keys are built once and then copied into each record.
  const Words names = columns();
  List records;
  records.reserve(rows_.size());
  for (const auto& row : rows_) {
    Record record;
    record.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) record.append(names[i], row.cells[i]);
    records.emplace_back(std::move(record));
  }
  return records;
}

std::size_t Frame::indexOf(std::string_view column) const {
  // Full keys are tried on all columns before names alone. With "Bids.size" followed by a plain
  // "size", the key "size" finds the second; without the plain one it finds "Bids.size".
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (keyOf(columns_[i]) == column) return i;
  }
  // A name alone also finds a column under a heading, the first one that has it.
  for (std::size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].name == column) return i;
  throw ValueError(fmt::format("no column '{}'", column));
}

std::string Frame::render() const {
  const std::size_t count = columns_.size();
  std::vector<std::vector<std::string>> texts(rows_.size(), std::vector<std::string>(count));
  std::vector<std::string> labels;
  std::vector<std::size_t> widths(count);
  std::vector<bool> numeric(count, true);
  std::vector<bool> seen(count, false);
  std::size_t labelWidth = 0;

  for (std::size_t r = 0; r < rows_.size(); ++r) {
    labels.push_back(shownCell(rows_[r].label));
    labelWidth = std::max(labelWidth, displayWidth(labels.back()));
    for (std::size_t c = 0; c < count; ++c) {
      const Value& cell = rows_[r].cells[c];
      texts[r][c] = shownCell(cell);
      widths[c] = std::max(widths[c], displayWidth(texts[r][c]));
      // A blank, missing or empty, does not decide how its column aligns.
      if (!texts[r][c].empty()) {
        seen[c] = true;
        // One cell that does not read as a number turns the column to the left for good.
        numeric[c] = numeric[c] && readsAsNumber(cell);
      }
    }
  }
  for (std::size_t c = 0; c < count; ++c) {
    // A column with nothing but blanks has not been shown to be numeric and aligns to the left.
    numeric[c] = numeric[c] && seen[c];
    widths[c] = std::max(widths[c], displayWidth(columns_[c].name));
  }

  // A heading spans its run of columns; the last of them widens when the heading is longer.
  const bool headed =
      std::ranges::any_of(columns_, [](const Column& c) { return !c.heading.empty(); });
  std::string headingLine;
  if (headed) {
    headingLine = std::string(labelWidth, ' ');
    for (std::size_t c = 0; c < count;) {
      auto end = c;
      std::size_t span = 0;
      // Neighbouring columns with the same heading form one run, and so do those without any.
      while (end < count && columns_[end].heading == columns_[c].heading) {
        // The gaps inside a run belong to its span: widths 3 and 4 make 3 + 2 + 4 = 9. A heading
        // 10 wide then widens the last column from 4 to 5.
        span += widths[end] + (end > c ? kGap.size() : 0);
        ++end;
      }
      const auto& heading = columns_[c].heading;
      const auto need = displayWidth(heading);
      if (need > span) widths[end - 1] += need - span;
      headingLine += kGap;
      headingLine += padRight(heading, std::max(need, span));
      c = end;
    }
  }

  // Reads the widths when called, so it must not be used before the headings have widened them.
  const auto cellText = [&](std::string_view text, std::size_t c) {
    return numeric[c] ? padLeft(text, widths[c]) : padRight(text, widths[c]);
  };
  std::vector<std::string> lines;
  if (headed) lines.emplace_back(trimRight(headingLine));
  // The header leaves the label column blank, as labels have no name.
  std::string header(labelWidth, ' ');
  for (std::size_t c = 0; c < count; ++c)
    header += std::string(kGap) + cellText(columns_[c].name, c);
  lines.emplace_back(trimRight(header));
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    std::string line = padRight(labels[r], labelWidth);
    for (std::size_t c = 0; c < count; ++c) line += std::string(kGap) + cellText(texts[r][c], c);
    // Padding at the end of a line is cut off, so a blank last cell leaves no trailing spaces.
    lines.emplace_back(trimRight(line));
  }
  return join(lines, "\n");
}

void printFrame(const Frame& frame, std::string_view title) {
  if (!title.empty()) log::print(title);
  log::print(frame.render());
}

}  // namespace base
