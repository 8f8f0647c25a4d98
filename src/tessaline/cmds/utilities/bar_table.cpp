/*
 * Turns broker bars into a table of columns and renders it as JSON or as a frame. buildBarTable()
 * splits the bars into one series per field, derives differences, averages, bands and ranges from
 * the unrounded series, and rounds the number columns at the end. A missing value is an empty
 * optional throughout: the calculations pass it on, and both renderings show it as null. Columns
 * run parallel to `dates`, with one entry for each bar in either their numbers or their texts.
 */
#include "tessaline/cmds/utilities/bar_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/calendar.h"
#include "base/json.h"
#include "base/number.h"

namespace tessaline::cmds::utilities {

namespace {

using Kind = BarColumn::Kind;

// Turns NaN into an empty optional, so later code has one form of "missing" to test. Infinities
// pass through.
std::optional<double> present(double value) {
  if (std::isnan(value)) return std::nullopt;
  return value;
}

// Indexed by the number of digits. A double holds each of these powers exactly, which the single
// division in roundPrice() relies on.
constexpr double kPowersOfTen[] = {1,   1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

/// roundTo(), without its exact decimal expansion where the scaled value lies clearly off a tie:
/// the nearest whole number of steps is then the same, and dividing it by an exact power of ten
/// gives the nearest double to the decimal, as roundTo() does.
double roundPrice(double value, int digits) {
  // The digits must be a valid index into the table above; other counts and non-finite values take
  // the general way.
  if (digits < 0 || digits > 15 || !std::isfinite(value)) return roundTo(value, digits);
  const double scale = kPowersOfTen[digits];
  const double scaled = value * scale;
  // From 2^52 on doubles are at least 1 apart, so the scaled value has no fraction left to judge.
  if (std::abs(scaled) >= 0x1p52) return roundTo(value, digits);
  const double whole = std::floor(scaled);
  // The multiplication may itself round across a tie: 1.005 * 100 comes out just below 100.5. So
  // close to a half, the exact method decides.
  if (std::abs(scaled - whole - 0.5) < 1e-6) return roundTo(value, digits);
  // 12.346 with two digits scales to about 1234.6; the fraction is above a half, so the steps are
  // 1235 and the result is 12.35.
  const double steps = scaled - whole < 0.5 ? whole : whole + 1;
  const double out = steps / scale;
  // Keeps the sign of a value that rounds to zero: -0.001 with two digits has floor -1 and
  // fraction 0.9, so the steps come to 0 and the result to -0.0.
  return out == 0 ? std::copysign(0.0, value) : out;
}

Series rounded(Series values, int digits) {
  for (std::optional<double>& value : values) {
    if (value) value = roundPrice(*value, digits);
  }
  return values;
}

/// Mean and population deviation of each full window, the deviation in a second pass over the
/// window so that large prices keep their small spreads.
struct WindowStats {
  Series mean;
  Series deviation;
};

WindowStats windowStats(const Series& values, std::size_t length) {
  // Both series start out missing and are filled for the same rows, so a present mean implies a
  // present deviation. The band functions rely on that.
  WindowStats stats{Series(values.size()), Series(values.size())};
  if (length == 0) return stats;
  std::size_t run = 0;  // present values in a row, ending here
  for (std::size_t row = 0; row < values.size(); ++row) {
    // A gap starts the count again. With length 3 and the values 1, 2, missing, 4, 5, 6, only the
    // last row has a full window.
    run = values[row] ? run + 1 : 0;
    if (run < length) continue;
    // Cannot wrap around, because a run of `length` values needs at least that many rows.
    const std::size_t first = row + 1 - length;
    double sum = 0;
    for (std::size_t at = first; at <= row; ++at) sum += *values[at];
    const double mean = sum / static_cast<double>(length);
    double squares = 0;
    for (std::size_t at = first; at <= row; ++at)
      squares += (*values[at] - mean) * (*values[at] - mean);
    stats.mean[row] = mean;
    // Divides by the length, not by one less: the values 2 and 4 have mean 3, squares adding up to
    // 2, and deviation 1.
    stats.deviation[row] = std::sqrt(squares / static_cast<double>(length));
  }
  return stats;
}

// A row that lacks either side stays missing. `right` must be at least as long as `left`.
Series difference(const Series& left, const Series& right) {
  Series out(left.size());
  for (std::size_t row = 0; row < left.size(); ++row) {
    if (left[row] && right[row]) out[row] = *left[row] - *right[row];
  }
  return out;
}

/// The multiplier as a column suffix: "2", "0", "-2", "1.5".
std::string multiplierText(double k) {
  // The bound keeps the cast within the range of long long. Whole multipliers lose their decimal
  // part, which gives names such as "bb_-2" that the level code matches.
  if (k == std::trunc(k) && std::abs(k) < 1e15) return fmt::format("{}", static_cast<long long>(k));
  return shortestText(k);
}

/// Zone-free: the clock time the bar's own zone shows.
std::string barTimeText(const broker::BarTime& time) {
  if (const Date* date = std::get_if<Date>(&time)) return isoDate(*date);
  return std::get<ZonedTime>(time).format("%Y-%m-%dT%H:%M:%S");
}

void appendJsonNumber(std::string& out, const std::optional<double>& value, Kind kind) {
  // JSON can express neither NaN nor infinity, so both become null like a missing value.
  if (!value || !std::isfinite(*value)) {
    out += "null";
  } else if (kind == Kind::integer) {
    fmt::format_to(std::back_inserter(out), "{}", static_cast<long long>(*value));
  } else {
    out += shortestText(*value);
  }
}

std::string_view schemaType(Kind kind) {
  switch (kind) {
    case Kind::number:
      return "number";
    case Kind::integer:
      return "integer";
    case Kind::text:
      return "string";
  }
  return "string";
}

}  // namespace

// The pointer leads into `columns` and is void once a column is added or removed. An unknown name
// gives null.
const BarColumn* BarTable::find(std::string_view name) const {
  const auto found = std::ranges::find(columns, name, &BarColumn::name);
  return found == columns.end() ? nullptr : &*found;
}

// Throws for an unknown name, where find() returns null. A text column is found too, but its
// series is empty.
const Series& BarTable::numbers(std::string_view name) const {
  const BarColumn* column = find(name);
  if (column == nullptr) throw std::out_of_range(fmt::format("No column '{}'", name));
  return column->numbers;
}

Words BarTable::columnNames() const {
  Words names{"date"};
  for (const BarColumn& column : columns) names.push_back(column.name);
  return names;
}

// Adds up each window afresh, so rounding errors do not build up from row to row, at a cost of
// rows times length. As in windowStats(), a gap suppresses the rows until a full window is present
// again.
Series rollingMean(const Series& values, std::size_t length) {
  Series out(values.size());
  if (length == 0) return out;
  std::size_t run = 0;
  for (std::size_t row = 0; row < values.size(); ++row) {
    run = values[row] ? run + 1 : 0;
    if (run < length) continue;
    double sum = 0;
    for (std::size_t at = row + 1 - length; at <= row; ++at) sum += *values[at];
    out[row] = sum / static_cast<double>(length);
  }
  return out;
}

// Exponential average with weight 1/n, seeded by the first present value and shown once n values
// were seen. With n = 2, the values 10, 20, 30 average to 10, 15, 22.5, of which the first is
// withheld. `n` must be at least 1.
Series wwma(const Series& values, std::size_t n) {
  Series out(values.size());
  const double alpha = 1.0 / static_cast<double>(n);
  std::optional<double> average;
  std::size_t seen = 0;
  for (std::size_t row = 0; row < values.size(); ++row) {
    if (values[row]) {
      average = average ? (1 - alpha) * *average + alpha * *values[row] : *values[row];
      ++seen;
    }
    // A row without a value leaves the average as it was and, after the warm-up, repeats it.
    if (seen >= n) out[row] = average;
  }
  return out;
}

Series atr(const Series& high, const Series& low, const Series& close, std::size_t n) {
  Series trueRange(close.size());
  for (std::size_t row = 0; row < close.size(); ++row) {
    // The first row has no earlier close, so its true range is high minus low alone.
    const std::optional<double> previous = row > 0 ? close[row - 1] : std::nullopt;
    std::optional<double> largest;
    const auto consider = [&](const std::optional<double>& a, const std::optional<double>& b) {
      // A pair with a missing side is skipped; the range is missing only when all three pairs are.
      // High 12, low 11 and previous close 9 give the distances 1, 3 and 2, so the true range is
      // 3.
      if (a && b) largest = std::max(largest.value_or(0.0), std::abs(*a - *b));
    };
    consider(high[row], low[row]);
    consider(high[row], previous);
    consider(low[row], previous);
    trueRange[row] = largest;
  }
  return wwma(trueRange, n);
}

// One series per multiplier, in the order given: the mean plus that many deviations, so 0 yields
// the mean itself.
std::vector<Series> bollingerBands(const Series& values, std::size_t length,
                                   const std::vector<double>& numStds) {
  const WindowStats stats = windowStats(values, length);
  std::vector<Series> bands;
  for (const double k : numStds) {
    Series band(values.size());
    for (std::size_t row = 0; row < values.size(); ++row) {
      if (stats.mean[row]) band[row] = *stats.mean[row] + k * *stats.deviation[row];
    }
    bands.push_back(std::move(band));
  }
  return bands;
}

Series bollingerZscore(const Series& values, std::size_t length) {
  const WindowStats stats = windowStats(values, length);
  Series out(values.size());
  for (std::size_t row = 0; row < values.size(); ++row) {
    // A window of equal values has no deviation; the score stays missing there instead of dividing
    // by zero. The value itself is present whenever the mean is, as the window ends on this row.
    if (stats.mean[row] && *stats.deviation[row] > 0) {
      out[row] = (*values[row] - *stats.mean[row]) / *stats.deviation[row];
    }
  }
  return out;
}

// "=" also covers a missing close or average, so the rows before the first full window show it.
std::string_view averageMarker(std::optional<double> close, std::optional<double> average) {
  if (close && average && *close > *average) return "+";
  if (close && average && *close < *average) return "-";
  return "=";
}

BarTable buildBarTable(const std::vector<broker::BarData>& bars, int digits) {
  BarTable table;
  const std::size_t rows = bars.size();
  Series open(rows), high(rows), low(rows), close(rows), volume(rows), average(rows), count(rows);
  table.dates.reserve(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    const broker::BarData& bar = bars[row];
    table.dates.push_back(bar.date);
    open[row] = present(bar.open);
    high[row] = present(bar.high);
    low[row] = present(bar.low);
    close[row] = present(bar.close);
    volume[row] = present(bar.volume);
    average[row] = present(bar.average);
    count[row] = bar.barCount;
  }

  auto& columns = table.columns;
  const auto add = [&](std::string name, Series values, Kind kind = Kind::number) {
    columns.push_back({std::move(name), kind, std::move(values), {}});
  };
  // The price series are copied into the table because the calculations below still need them
  // unrounded; the count is not used again and is moved.
  add("open", open);
  add("high", high);
  add("low", low);
  add("close", close);
  add("volume", volume);
  add("average", average);
  add("barCount", std::move(count), Kind::integer);

  Series previous(rows);
  // Shifts the closes down one row. Closes 10, 12, 11 give missing, 10, 12, and so differences of
  // missing, 2, -1. The conditions keep the iterators within range when there are no bars.
  std::copy(close.begin(), close.end() - (rows > 0 ? 1 : 0), previous.begin() + (rows > 0 ? 1 : 0));
  add("diff", difference(close, previous));

  for (const int length : kAverageLengths) {
    // The marker compares the close as it came with the average as it is shown.
    Series sma = rounded(rollingMean(close, static_cast<std::size_t>(length)), digits);
    Words markers(rows);
    for (std::size_t row = 0; row < rows; ++row) {
      markers[row] = std::string(averageMarker(close[row], sma[row]));
    }
    // Moved only now, after the markers have been read from it.
    add(fmt::format("sma_{}", length), std::move(sma));
    columns.push_back({fmt::format("{}±", length), Kind::text, {}, std::move(markers)});
  }

  const std::vector<double> multipliers{2, 0, -2};
  std::vector<Series> bands = bollingerBands(close, 20, multipliers);
  // bollingerBands() returns its bands in the order of the multipliers, so one index serves both.
  for (std::size_t at = 0; at < multipliers.size(); ++at) {
    add("bb_" + multiplierText(multipliers[at]), std::move(bands[at]));
  }
  add("bb_zscore", bollingerZscore(close, 20));
  add("range", difference(high, low));
  add("atr", atr(high, low, close, 6));

  // Rounded last, so that derived columns do not inherit rounding. With two digits, closes of
  // 1.004 and 1.016 differ by 0.01, whereas the rounded 1.00 and 1.02 would give 0.02.
  for (BarColumn& column : columns) {
    if (column.kind == Kind::number) column.numbers = rounded(std::move(column.numbers), digits);
  }
  return table;
}

std::string tableJson(const BarTable& table) {
  std::string out;
  // An estimate that saves reallocations; the string still grows if it falls short.
  out.reserve(table.size() * 64 * (table.columns.size() + 2) / 4);
  // The first bar decides the type for the whole column, so bars with dates and bars with times
  // should not be mixed. An empty table is given as "datetime".
  const bool dated = !table.dates.empty() && std::holds_alternative<Date>(table.dates.front());
  out += R"({"schema":{"fields":[{"name":"index","type":"integer"},{"name":"date","type":")";
  out += dated ? "date" : "datetime";
  out += "\"}";
  for (const BarColumn& column : table.columns) {
    out += R"(,{"name":)";
    out += toJson(Value(column.name));
    out += R"(,"type":")";
    out += schemaType(column.kind);
    out += "\"}";
  }
  out += R"(],"primaryKey":["index"]},"data":[)";

  // The escaped names with their comma and colon are built once, because each row repeats them. A
  // leading comma always fits, as "index" and "date" come before.
  std::vector<std::string> keys;
  keys.reserve(table.columns.size());
  for (const BarColumn& column : table.columns)
    keys.push_back("," + toJson(Value(column.name)) + ":");
  for (std::size_t row = 0; row < table.size(); ++row) {
    if (row > 0) out += ',';
    // Doubled braces are fmt's way of writing a literal one. The object stays open until the
    // columns are added.
    fmt::format_to(std::back_inserter(out), R"({{"index":{},"date":"{}")", row,
                   barTimeText(table.dates[row]));
    for (std::size_t at = 0; at < table.columns.size(); ++at) {
      const BarColumn& column = table.columns[at];
      out += keys[at];
      if (column.kind == Kind::text) {
        out += '"';
        out += column.texts[row];  // markers: "+", "-" or "="
        out += '"';
      } else {
        appendJsonNumber(out, column.numbers[row], column.kind);
      }
    }
    out += '}';
  }
  out += "]}";
  return out;
}

Frame barFrame(const BarTable& table) {
  Frame frame(table.columnNames());
  for (std::size_t row = 0; row < table.size(); ++row) {
    Record cells;
    cells.reserve(table.columns.size() + 1);
    // The cells follow the order of columnNames(), which made the frame's header: the date, then
    // the columns.
    cells.append("date", barTimeText(table.dates[row]));
    for (const BarColumn& column : table.columns) {
      if (column.kind == Kind::text) {
        cells.append(column.name, column.texts[row]);
      } else if (!column.numbers[row]) {
        // The cell is kept as null, so each row has the same columns.
        cells.append(column.name, nullptr);
      } else if (column.kind == Kind::integer) {
        cells.append(column.name, static_cast<std::int64_t>(*column.numbers[row]));
      } else {
        cells.append(column.name, *column.numbers[row]);
      }
    }
    frame.addRow(std::move(cells));
  }
  return frame;
}

}  // namespace tessaline::cmds::utilities
