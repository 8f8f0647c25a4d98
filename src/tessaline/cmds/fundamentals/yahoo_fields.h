// What the commands that show Yahoo Finance data share: the run frame, the source guard and a
// few readers of the service's fields and cells.
#pragma once

#include <cmath>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/calendar.h"
#include "base/log.h"
#include "base/number.h"
#include "base/task.h"
#include "base/text.h"
#include "base/value.h"
#include "base/worker.h"
#include "feeds/yahoo/client.h"
#include "feeds/yahoo/table.h"
#include "feeds/yahoo/ticker.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::fundamentals {

using namespace base;

/// A field that the service gives as a mapping or as plain text: the mapping's `key`, or the
/// value's text when it is anything else that is not empty, or null.
inline Value nestedOrText(const Value& value, std::string_view key) {
  if (value.is<Record>()) return value[key];
  if (!value.truthy()) return {};
  return value.str();
}

/// The first non-empty of the content's summary and description, else the empty text.
inline Value summaryOf(const Value& content) {
  for (const auto* key : {"summary", "description"}) {
    if (content[key].truthy()) return content[key];
  }
  return "";
}

/// Null, or a double that is NaN.
inline bool isMissing(const Value& cell) {
  const auto* number = cell.getIf<double>();
  return cell.isNull() || (number && std::isnan(*number));
}

/// A double from a number or from text that reads as one; nothing for anything else.
inline std::optional<double> asDouble(const Value& cell) {
  if (const auto number = cell.number()) return number;
  if (const auto text = cell.text()) return parseNumber(trim(*text));
  return std::nullopt;
}

/// As asDouble, but a value that does not convert is a failure of the source.
inline double toDouble(const Value& cell) {
  if (const auto number = asDouble(cell)) return *number;
  throw ValueError("could not convert " + cell.repr() + " to a number");
}

/// A count cut toward zero from a cell and the number its caller read from it: an integer cell is
/// kept exactly. Nothing when the number is missing or not finite; throws OutsideNumberError,
/// naming `what`, for one that is negative or beyond 64 bits.
inline std::optional<std::int64_t> truncatedCount(const Value& cell, std::optional<double> number,
                                                  std::string_view what) {
  if (const auto* whole = cell.getIf<std::int64_t>()) {
    return outsideInteger(*whole, IntegerKind::count, what);
  }
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return outsideInteger(std::trunc(*number), IntegerKind::count, what);
}

/// The first of `candidates` that is exactly a row label of the table, or nothing.
inline std::optional<std::string> locateRow(const feeds::yahoo::Table& table,
                                            std::initializer_list<std::string_view> candidates) {
  for (const auto candidate : candidates) {
    for (const auto& row : table.rows) {
      if (row == candidate) return std::string(candidate);
    }
  }
  return std::nullopt;
}

/// The cells of a row, by column, as doubles: NaN where a cell is missing.
inline std::vector<double> rowNumbers(const feeds::yahoo::Table& table, std::string_view label) {
  std::vector<double> out(table.columns.size(), kNaN);
  for (std::size_t row = 0; row < table.rows.size(); ++row) {
    if (table.rows[row] != label) continue;
    for (std::size_t column = 0; column < table.columns.size(); ++column) {
      const auto& cell = table.cells[row][column];
      out[column] = isMissing(cell) ? kNaN : toDouble(cell);
    }
    break;
  }
  return out;
}

/// The earnings calendar's figures: the next report date, and the EPS and revenue estimates for
/// it. A missing low or high is the average; one that is there but unreadable fails.
struct CalendarFigures {
  struct Estimate {
    double avg;
    double low;
    double high;

    Record record() const { return {{"avg", avg}, {"low", low}, {"high", high}}; }
  };
  std::optional<Value> nextDate;  ///< The first entry of "Earnings Date", as the service gives it.
  std::optional<Estimate> eps;
  std::optional<Estimate> revenue;

  bool empty() const { return !nextDate && !eps && !revenue; }
  /// The date as text: year, month and day joined by hyphens.
  std::string nextDateText() const {
    const auto* date = nextDate->getIf<Date>();
    return date ? isoDate(*date) : nextDate->str();
  }
};

inline CalendarFigures readCalendar(const Record& calendar) {
  CalendarFigures out;
  if (const auto& dates = calendar["Earnings Date"]; dates.is<List>() && !dates.items().empty()) {
    out.nextDate = dates.items().front();
  }
  const auto estimate = [&](const std::string& label) -> std::optional<CalendarFigures::Estimate> {
    const auto& average = calendar[label + " Average"];
    if (average.isNull()) return std::nullopt;
    const auto orAverage = [&](const char* which) {
      const auto* found = calendar.find(label + " " + which);
      return toDouble(found ? *found : average);
    };
    return CalendarFigures::Estimate{toDouble(average), orAverage("Low"), orAverage("High")};
  };
  out.eps = estimate("Earnings");
  out.revenue = estimate("Revenue");
  return out;
}

/// The symbol as the service knows it: upper case, no surrounding blanks.
inline std::string normalSymbol(std::string_view typed) {
  return std::string(trim(toUpper(typed)));
}

/// symbol, source and as_of: how every result of these commands begins.
inline Record resultHead(const std::string& symbol) {
  return {{"symbol", symbol},
          {"source", feeds::yahoo::kSourceName},
          {"as_of", isoDate(today(localZone()))}};
}

/// Whether a source's failure ends the whole fetch rather than only that source: an answer the
/// client did not understand, since the service has changed its replies and what is left would
/// read as no data; or a pause the service asked for, which every later source would meet too.
inline bool endsTheFetch(const std::exception& failure) {
  if (dynamic_cast<const feeds::yahoo::UnreadableReply*>(&failure)) return true;
  const auto* limited = dynamic_cast<const feeds::yahoo::RateLimited*>(&failure);
  return limited && limited->wait();
}

/// Runs one source of a fetch. Its failure is logged as "[tag] yahoo source failed: why", and
/// the fetch goes on with the next source, unless the failure ends the fetch.
template <class Body>
void guardSource(std::string_view tag, std::string_view source, Body body) {
  try {
    body();
  } catch (const std::exception& failure) {
    rethrowIfCancelled(failure);
    if (endsTheFetch(failure)) throw;
    log::warning("[{}] {} {} failed: {}", tag, feeds::yahoo::kSourceName, source, failure.what());
  }
}

/// The frame of a run: the symbol checked, the blocking fetch on a worker with the console's
/// client, and the record built from what it found. `fetch` gives a raw record; an empty one
/// means nothing was found.
template <class Fetch, class Build>
Task<Value> runFetch(feeds::yahoo::Client client, std::string command, std::string typed,
                     std::string nothingFound, Fetch fetch, Build build) {
  const auto symbol = normalSymbol(typed);
  if (symbol.empty()) {
    co_return errorRecord("Symbol is required. Usage: " + command + " <symbol>");
  }
  Record raw = co_await onWorker([fetch, symbol, client] {
    feeds::yahoo::Ticker ticker(symbol, client);
    return fetch(ticker);
  });
  if (raw.empty()) {
    // Nothing found because nothing answered is not the service having nothing.
    if (const auto waited = client.unanswered()) {
      nothingFound += ": yahoo did not answer in time (within " + net::waitText(*waited) + ")";
    }
    co_return Record{{"symbol", symbol}, {"error", nothingFound}};
  }
  co_return build(symbol, std::move(raw));
}

/// A command that takes one symbol and reports on it from one raw record: `Fetch` reads the
/// record (blocking, on a worker) and `Build` shapes the result. The command's name is also the
/// word of its messages.
template <Record (*Fetch)(feeds::yahoo::Ticker&),
          Record (*Build)(const std::string&, const Record&)>
class SymbolReportOp : public IOp {
 public:
  SymbolReportOp(host::State& state, std::string_view name) : IOp(state), name_(name) {}

  std::string symbol;

  DArgs argmap() override {
    return {DArg("symbol", symbol)
                .convert(symbolOfRow())
                .desc("Stock symbol (e.g., AAPL, MSFT, NVDA)")
                .orDefault("")};
  }

  Task<Value> run() override {
    const std::string name(name_);
    return runFetch(
        state.yahooClient(), name, symbol, "No " + name + " data available", Fetch,
        [](const std::string& symbol, const Record& raw) { return Value(Build(symbol, raw)); });
  }

 private:
  std::string_view name_;
};

}  // namespace tessaline::cmds::fundamentals
