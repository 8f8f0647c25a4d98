// operating: how a stock's operating figures moved from quarter to quarter.
#include "tessaline/cmds/fundamentals/operating.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "feeds/yahoo/ticker.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/fundamentals/yahoo_fields.h"

namespace tessaline::cmds::fundamentals {

namespace yahoo = feeds::yahoo;

namespace operating_ops {

namespace {

constexpr std::string_view kHelp = R"(Operating KPI trends over multiple quarters.

    Derives key metrics — revenue, margins, EPS, ROE, ROA — from
    yahoo quarterly financial statements.

    Usage:
        operating <symbol> [periods]

    Parameters:
        symbol   - Stock symbol (e.g., AAPL, MSFT, NVDA)
        periods  - Number of quarters: p4 (default), p8, p12, etc.

    The quarters are the oldest ones the statement holds, oldest first.

    Examples:
        operating AAPL
        operating AAPL p8
        operating MSFT p4
    )";

constexpr int kDefaultQuarters = 4;
constexpr std::string_view kNoStatement = "No quarterly financial data available";
/// The unit the result names, whatever the statement's own.
constexpr std::string_view kUnit = "USD million";

/// One line item across the statement's quarters, read from the chosen row; absent when none of
/// its labels is there.
struct Line {
  // When this is empty, byColumn is empty too, so readers have to test the label before indexing.
  std::optional<std::string> label;
  // Indexed by the table's own column number, not by the position in a sorted list of quarters.
  std::vector<double> byColumn;

  Line(const yahoo::Table& table, std::initializer_list<std::string_view> candidates)
      : label(locateRow(table, candidates)) {
    if (label) byColumn = rowNumbers(table, *label);
  }
  std::optional<double> at(std::size_t column) const {
    // The test keeps the indexing below off an empty vector. The column itself is not checked and
    // must come from the same table.
    if (!label) return std::nullopt;
    return byColumn[column];
  }
};

/// part ÷ whole × 100 when the whole is above zero (never for NaN).
void appendRatio(Record& out, std::string key, std::optional<double> part,
                 std::optional<double> whole, int places = 2) {
  // A part of 30 and a whole of 120 give 25. A negative part is allowed and gives a negative
  // ratio; without a usable whole the key is left out rather than set to null.
  if (part && whole && *whole > 0)
    out.append(std::move(key), roundTo(*part / *whole * 100, places));
}

/// A balance-sheet figure at the quarter's own date, when it can be read.
std::optional<double> balanceAt(const std::optional<yahoo::Table>& balance, const Line* line,
                                const std::string& quarter) {
  if (!balance || !line || !line->label) return std::nullopt;
  // The column is looked up by the quarter's heading because the two statements need not hold the
  // same quarters in the same places. A quarter the balance sheet lacks gives no figure.
  const auto column = balance->column(quarter);
  if (!column) return std::nullopt;
  return line->byColumn[*column];
}

}  // namespace

int parsePeriods(std::string_view word) {
  const auto text = std::string(trim(toLower(word)));
  // The prefix is required: " P8 " is trimmed and lowered to "p8" and gives 8, while a bare "8"
  // gives the default of 4.
  if (text.empty() || text.front() != 'p') return kDefaultQuarters;
  const auto number = std::string(trim(std::string_view(text).substr(1)));
  // The sign is set aside only for the digit check, so "p-3" passes as a number and is clamped to
  // 1, while "p-" has no digits and gives 4.
  const auto digits = std::string_view(number).substr(
      !number.empty() && (number.front() == '+' || number.front() == '-') ? 1 : 0);
  if (digits.empty() || !allDigits(digits)) return kDefaultQuarters;
  const auto parsed = parseInteger(number);
  const bool negative = number.front() == '-';
  if (!parsed) return negative ? 1 : 20;  // beyond 64 bits: still out of range
  // Clamped while still 64 bits wide, so the narrowing to int cannot change the value: "p0" gives
  // 1 and "p99" gives 20.
  return static_cast<int>(std::clamp<std::int64_t>(*parsed, 1, 20));
}

Record computeOperating(const std::optional<yahoo::Table>& income,
                        const std::optional<yahoo::Table>& balance, int quarters) {
  if (!income || income->empty()) return errorRecord(std::string(kNoStatement));
  const auto& statement = *income;

  // Column numbers are sorted instead of the table, so that they stay valid as indexes into each
  // Line's values. Oldest first depends on headings whose sort order is date order, as it is for
  // year-month-day text.
  std::vector<std::size_t> columns(statement.columns.size());
  for (std::size_t at = 0; at < columns.size(); ++at) columns[at] = at;
  std::ranges::sort(columns, [&](std::size_t a, std::size_t b) {
    return statement.columns[a] < statement.columns[b];
  });
  // The oldest quarters the statement holds, oldest first.
  if (columns.size() > static_cast<std::size_t>(quarters)) {
    // With six columns and four quarters asked for, the two latest are dropped. The count must not
    // be negative, which parsePeriods ensures with its lower bound of 1.
    columns.erase(columns.begin() + quarters, columns.end());
  }

  // The income rows are read unguarded, so an exception from any of them ends the whole
  // computation, unlike the balance-sheet rows further down.
  const Line revenue(statement, {"Total Revenue", "Revenue", "Operating Revenue"});
  const Line grossProfit(statement, {"Gross Profit"});
  const Line operatingIncome(statement,
                             {"Operating Income", "Operating income", "Operating Income (Loss)"});
  const Line netIncome(statement, {"Net Income", "Net income", "Net Income (Loss)"});
  const Line shares(statement, {"Diluted Average Shares", "Diluted Average", "Basic Average Shares",
                                "Weighted Average Shares Diluted"});
  // Both stay empty without a balance sheet; the loop then passes null pointers and the returns
  // are left out.
  std::optional<Line> equity;
  std::optional<Line> assets;
  if (balance && !balance->empty()) {
    // An unreadable balance-sheet row only takes away its return.
    const auto tolerant = [&](std::optional<Line>& line,
                              std::initializer_list<std::string_view> candidates) {
      try {
        line.emplace(*balance, candidates);
      } catch (const ValueError&) {
        line.reset();
      }
    };
    tolerant(equity, {"Stockholders Equity", "Total Equity", "Total Stockholder Equity",
                      "Total stockholders equity"});
    tolerant(assets, {"Total Assets"});
  }

  List kpis;
  for (const auto column : columns) {
    const auto& quarter = statement.columns[column];
    const auto sales = revenue.at(column);
    Record record{{"quarter", quarter}};
    if (sales) record.append("revenue", roundTo(*sales, 3));
    // A missing line adds neither key. An amount without positive sales adds the amount alone.
    // With sales of 200 and a gross profit of 90 the margin is 45.
    const auto withMargin = [&](const Line& line, const char* key, const char* margin) {
      const auto amount = line.at(column);
      if (!amount) return;
      record.append(key, roundTo(*amount, 3));
      appendRatio(record, margin, amount, sales);
    };
    withMargin(grossProfit, "gross_profit", "gross_margin_pct");
    withMargin(operatingIncome, "operating_income", "operating_margin_pct");
    withMargin(netIncome, "net_income", "net_margin_pct");
    const auto earned = netIncome.at(column);
    const auto count = shares.at(column);
    // Earnings per share are worked out from the two rows, not read from the statement: 2400 over
    // 1500 shares gives 1.6. Both rows have to be in matching units for the result to be per
    // share.
    if (earned && count && *count > 0) record.append("eps_diluted", roundTo(*earned / *count, 4));
    // The return sets this one quarter's net income against the balance at the same date and is
    // not annualised: 50 on an equity of 1000 gives 5.
    appendRatio(record, "roe_pct", earned,
                balanceAt(balance, equity ? &*equity : nullptr, quarter));
    appendRatio(record, "roa_pct", earned,
                balanceAt(balance, assets ? &*assets : nullptr, quarter));
    kpis.emplace_back(std::move(record));
  }

  // Growth goes by position: four records back is the same quarter a year before.
  if (kpis.size() > 4 && revenue.label) {
    for (std::size_t at = 4; at < kpis.size(); ++at) {
      const auto current = kpis[at]["revenue"].number();
      const auto earlier = kpis[at - 4]["revenue"].number();
      // Revenue of 110 against 100 gives 10. The earlier figure has to be positive, since it is
      // the divisor and a negative base would turn the sign round. The figures compared are the
      // rounded ones already in the records.
      if (current && *current != 0 && earlier && *earlier > 0) {
        kpis[at].asRecord().append("revenue_yoy_pct",
                                   roundTo((*current - *earlier) / *earlier * 100, 2));
      }
    }
  }
  // The number of records produced, which is lower than the number asked for when the statement
  // holds fewer quarters.
  const auto periods = static_cast<std::int64_t>(kpis.size());
  return {{"periods", periods},
          {"kpis", std::move(kpis)},
          {"currency", std::string(kUnit)},
          {"is_quarterly", true}};
}

namespace {

Record fetchAndCompute(const std::string& symbol, int quarters, const yahoo::Client& client) {
  yahoo::Ticker ticker(symbol, client);
  using enum yahoo::Frequency;
  auto income = ticker.income(quarterly);
  // Checked before the balance sheet is requested, so a symbol without an income statement costs
  // no second read.
  if (income.table.empty()) return errorRecord(std::string(kNoStatement));
  auto balance = ticker.balanceSheet(quarterly).table;
  // An empty balance sheet arrives as a present but empty table, which is why computeOperating
  // tests for both.
  return computeOperating(std::move(income.table), std::move(balance), quarters);
}

struct IOpOperating final : IOp {
  using IOp::IOp;

  std::string symbol;
  std::string periods_str;

  DArgs argmap() override {
    return {DArg("symbol", symbol)
                .convert(symbolOfRow())
                .desc("Stock symbol (e.g., AAPL, MSFT, NVDA)")
                .orDefault(""),
            DArg("periods_str", periods_str).desc("Periods: p4 (default), p8, p12").orDefault("")};
  }

  Task<Value> run() override {
    const auto wanted = normalSymbol(symbol);
    if (wanted.empty()) {
      co_return errorRecord("Symbol is required. Usage: operating <symbol> [periods]");
    }
    const int quarters = parsePeriods(periods_str);
    // The client is held by the closure itself, so the worker does not reach back into the
    // command's state.
    auto figures = co_await onWorker([wanted, quarters, client = state.yahooClient()] {
      return fetchAndCompute(wanted, quarters, client);
    });
    auto out = resultHead(wanted);
    // An error is copied under the result's usual head, so failed and successful answers begin
    // alike.
    if (const auto* error = figures.find("error")) {
      out.append("error", *error);
      co_return out;
    }
    for (auto& field : figures) out.append(std::move(field.key), std::move(field.value));
    co_return out;
  }
};

}  // namespace
}  // namespace operating_ops

CommandClass operating() {
  return command<operating_ops::IOpOperating>(
      {.names = {"operating"}, .category = "Live Market Quotes", .help = operating_ops::kHelp});
}

}  // namespace tessaline::cmds::fundamentals
