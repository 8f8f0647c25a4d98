// value-band: where a stock's P/E and P/B stand within their own five-year range.
#include "tessaline/cmds/fundamentals/value_band.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <tuple>

#include "feeds/yahoo/ticker.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/fundamentals/yahoo_fields.h"

namespace tessaline::cmds::fundamentals {

namespace yahoo = feeds::yahoo;

namespace value_band_ops {

namespace {

constexpr std::string_view kHelp = R"(Valuation index — PE and PB percentiles over 5-year history.

    Computes daily trailing PE and PB ratios over the past 5 years,
    then calculates percentile rank, min, max, median, and std for each.

    Usage:
        value-band <symbol>

    Parameters:
        symbol - Stock symbol (e.g., AAPL, MSFT, NVDA)

    Examples:
        value-band AAPL
        value-band MSFT
    )";

// Order is preference: locateRow returns the first candidate that exactly equals a row label, so
// diluted counts win over basic ones when a statement carries both.
constexpr std::initializer_list<std::string_view> kShareRows = {
    "Diluted Average Shares", "Diluted Average", "Basic Average Shares",
    "Weighted Average Shares Diluted", "Weighted Average Shares Outstanding Diluted"};
constexpr std::initializer_list<std::string_view> kNetIncomeRows = {
    "Net Income", "Net income", "Net Income (Loss)", "NetIncome",
    "Net Income Attributable to Parent"};
constexpr std::initializer_list<std::string_view> kEquityRows = {
    "Stockholders Equity", "Total Equity", "Total Stockholder Equity", "Total stockholders equity"};

/// A statement's quarters, oldest first, with one row's figures in that order.
struct Quarterly {
  // Runs parallel to values: the same index means the same quarter in both. The dates must stay
  // ascending, since carryOntoPrices does a binary search over them.
  std::vector<std::string> dates;
  std::vector<double> values;
};

// Sorts column indices rather than the columns themselves, so that a row's figures can be picked
// in the same order. Dates compare as text, and equal ones keep their table order through the
// index.
std::vector<std::size_t> oldestFirst(const yahoo::Table& table) {
  std::vector<std::size_t> order(table.columns.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    return std::tie(table.columns[a], a) < std::tie(table.columns[b], b);
  });
  return order;
}

Quarterly quarterly(const yahoo::Table& table, std::string_view label) {
  // A missing cell arrives here as NaN, while one that is present but unreadable throws ValueError
  // out of this function.
  const auto figures = rowNumbers(table, label);
  Quarterly out;
  for (const auto at : oldestFirst(table)) {
    out.dates.push_back(table.columns[at]);
    out.values.push_back(figures[at]);
  }
  return out;
}

/// Each price date takes the value of the latest quarter on or before it; none before the first.
std::vector<double> carryOntoPrices(const std::vector<std::string>& priceDates,
                                    const Quarterly& values) {
  std::vector<double> out;
  out.reserve(priceDates.size());
  for (const auto& day : priceDates) {
    // upper_bound finds the first quarter after the day, so the one before it applies. With
    // quarters 2024-03-31 and 2024-06-30, the day 2024-05-10 takes the March value and 2024-06-30
    // already takes the June one; 2024-01-02 lands on begin() and gets NaN.
    const auto after = std::ranges::upper_bound(values.dates, day);
    out.push_back(after == values.dates.begin()
                      ? kNaN
                      : values.values[static_cast<std::size_t>(after - values.dates.begin() - 1)]);
  }
  return out;
}

/// close ÷ per-share figure a day, infinities and NaN dropped.
std::vector<double> dailyRatio(const std::vector<double>& closes,
                               const std::vector<double>& perShare) {
  std::vector<double> out;
  for (std::size_t day = 0; day < closes.size(); ++day) {
    // Negative ratios are finite and stay in, so loss-making periods count in the band. Dropping
    // days means the result no longer lines up with the price dates.
    const double ratio = closes[day] / perShare[day];
    if (std::isfinite(ratio)) out.push_back(ratio);
  }
  return out;
}

/// The band of a cleaned series of more than five values; nothing otherwise.
std::optional<Record> band(const std::vector<double>& series) {
  // At least six finite values also satisfy percentile's own minimum of five and keep the n - 1
  // divisor below above zero.
  if (series.size() <= 5) return std::nullopt;
  // Sorted as a copy because the original order is still needed: series.back() is the latest
  // usable day, which becomes "current".
  auto sorted = series;
  std::ranges::sort(sorted);
  const auto n = sorted.size();
  // An even count averages the two middle values: for 10, 12, 14, 16, 18, 20 these are sorted[2] =
  // 14 and sorted[3] = 16, giving 15.
  const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  const double mean = std::accumulate(series.begin(), series.end(), 0.0) / static_cast<double>(n);
  double squares = 0;
  for (const double value : series) squares += (value - mean) * (value - mean);
  // Sample standard deviation, hence the division by n - 1.
  const double std = std::sqrt(squares / static_cast<double>(n - 1));
  return Record{{"current", roundTo(series.back(), 2)},
                {"percentile_5yr", percentile(series, series.back())},
                {"min", roundTo(sorted.front(), 2)},
                {"max", roundTo(sorted.back(), 2)},
                {"median", roundTo(median, 2)},
                {"mean", roundTo(mean, 2)},
                {"std", roundTo(std, 2)}};
}

/// Trailing EPS a quarter: four quarters' net income over their mean share count.
Quarterly trailingEps(const Quarterly& income, const Quarterly& shares) {
  // The first three quarters keep this NaN, as no four-quarter window ends on them; dailyRatio
  // then drops the days that carry it.
  Quarterly out{income.dates, std::vector<double>(income.dates.size(), kNaN)};
  for (std::size_t at = 3; at < income.dates.size(); ++at) {
    double sum = 0;
    double count = 0;
    for (std::size_t back = at - 3; back <= at; ++back) {
      sum += income.values[back];  // NaN spreads: a gap leaves the window without a value.
      count += shares.values[back];
    }
    // Net income of 10, 20, 30 and 40 sums to 100; share counts of 40, 50, 50 and 60 average 50;
    // the trailing EPS is 2.
    out.values[at] = sum / (count / 4);
  }
  return out;
}

// A zero is reported as null, like an absent field. Text that does not read as a number throws,
// which computePePb catches around the whole P/E part.
Value forwardPe(const Record& info) {
  const auto& found = info["forwardPE"];
  if (found.isNull()) return {};
  const double number = toDouble(found);
  return number == 0 ? Value() : Value(number);
}

// Dereferences quarterlyFinancials unchecked, so the caller must have made sure it is there.
std::optional<Record> peBand(const Raw& raw, const std::vector<std::string>& dates,
                             const std::vector<double>& closes,
                             const std::optional<std::string>& sharesRow) {
  const auto& income = *raw.quarterlyFinancials;
  const auto netIncomeRow = locateRow(income, kNetIncomeRows);
  if (!netIncomeRow || !sharesRow) return std::nullopt;
  const auto netIncome = quarterly(income, *netIncomeRow);
  // Both rows come from the same table and so share one column order, which trailingEps relies on
  // when it pairs them by index.
  const auto shares = quarterly(income, *sharesRow);
  if (netIncome.dates.size() < 4) return std::nullopt;
  auto result = band(dailyRatio(closes, carryOntoPrices(dates, trailingEps(netIncome, shares))));
  if (result) result->append("forward_pe", forwardPe(raw.info));
  return result;
}

/// Each balance-sheet quarter's own share count from the income statement, gaps filled from the
/// quarter before, or after at the start; else the summary's count for every quarter.
std::vector<double> sharesByQuarter(const Raw& raw, const std::vector<std::string>& quarters,
                                    const std::optional<std::string>& sharesRow) {
  if (raw.quarterlyFinancials && sharesRow) {
    try {
      const auto byIncome = quarterly(*raw.quarterlyFinancials, *sharesRow);
      std::vector<double> out;
      for (const auto& date : quarters) {
        // Only an exact date match takes a share count; a balance-sheet date unknown to the income
        // statement becomes a gap for the two passes below.
        const auto found = std::ranges::find(byIncome.dates, date);
        out.push_back(
            found == byIncome.dates.end()
                ? kNaN
                : byIncome.values[static_cast<std::size_t>(found - byIncome.dates.begin())]);
      }
      // Forward pass first, so an earlier quarter is preferred over a later one. NaN, 100, NaN,
      // 120 becomes NaN, 100, 100, 120, and the backward pass then turns the leading NaN into 100.
      for (std::size_t at = 1; at < out.size(); ++at) {
        if (std::isnan(out[at])) out[at] = out[at - 1];
      }
      // The condition compares before it decrements, so the body sees at from size - 1 down to 1
      // and at - 1 never goes below zero. An empty or one-element vector skips the body.
      for (std::size_t at = out.size(); at-- > 1;) {
        if (std::isnan(out[at - 1])) out[at - 1] = out[at];
      }
      return out;
    } catch (const std::exception&) {
      // An unreadable share row leaves the summary's count.
    }
  }
  double outstanding = kNaN;
  if (const auto& found = raw.info["sharesOutstanding"]; !found.isNull()) {
    outstanding = toDouble(found);
    // Dividing equity by zero would give an infinite book value, and close over infinity is a
    // finite 0 that dailyRatio would keep. NaN makes those days drop out instead.
    if (outstanding == 0) outstanding = kNaN;
  }
  return std::vector<double>(quarters.size(), outstanding);
}

std::optional<Record> pbBand(const Raw& raw, const std::vector<std::string>& dates,
                             const std::vector<double>& closes,
                             const std::optional<std::string>& sharesRow) {
  const auto& balance = *raw.quarterlyBalanceSheet;
  const auto equityRow = locateRow(balance, kEquityRows);
  if (!equityRow) return std::nullopt;
  auto equity = quarterly(balance, *equityRow);
  const auto shares = sharesByQuarter(raw, equity.dates, sharesRow);
  // Turns equity into book value per share in place: equity of 1000 over 50 shares is 20, so a
  // close of 60 gives a P/B of 3.
  for (std::size_t at = 0; at < equity.values.size(); ++at) equity.values[at] /= shares[at];
  return band(dailyRatio(closes, carryOntoPrices(dates, equity)));
}

}  // namespace

// Ties count as at or below. In 10, 12, 14, 16, 18 the value 14 has three of five, giving 60.0;
// the series maximum gives 100.0.
std::optional<double> percentile(const std::vector<double>& series, double value) {
  std::size_t n = 0;
  std::size_t atOrBelow = 0;
  for (const double item : series) {
    if (std::isnan(item)) continue;
    ++n;
    if (item <= value) ++atOrBelow;
  }
  if (n < 5 || std::isnan(value)) return std::nullopt;
  return roundTo(static_cast<double>(atOrBelow) / static_cast<double>(n) * 100, 1);
}

// An empty history returns an empty record before closes.back() is reached, which needs at least
// one row. The rows must run oldest to newest, since the last close is taken as the current price.
Record computePePb(const Raw& raw) {
  if (raw.history.empty()) return {};
  const auto& dates = raw.history.rows;
  std::vector<double> closes;
  for (std::size_t day = 0; day < dates.size(); ++day) {
    const auto& close = raw.history.at(day, "Close");
    // A missing close is kept as NaN instead of being skipped, so closes and dates keep matching
    // indices.
    closes.push_back(isMissing(close) ? kNaN : toDouble(close));
  }
  Record out{{"current_price", roundTo(closes.back(), 2)}};
  const auto& income = raw.quarterlyFinancials;
  // Looked up once here because both bands use it: P/E for trailing EPS, P/B for the share count
  // of each quarter.
  const auto sharesRow = income ? locateRow(*income, kShareRows) : std::nullopt;
  if (income && !income->empty()) {
    // Each band has its own try, so a failure in one is logged and still leaves the price and the
    // other band in the result.
    try {
      if (auto pe = peBand(raw, dates, closes, sharesRow)) out.append("pe", std::move(*pe));
    } catch (const std::exception& failure) {
      log::warning("[value-band] PE computation failed: {}", failure.what());
    }
  }
  if (raw.quarterlyBalanceSheet && !raw.quarterlyBalanceSheet->empty()) {
    try {
      if (auto pb = pbBand(raw, dates, closes, sharesRow)) out.append("pb", std::move(*pb));
    } catch (const std::exception& failure) {
      log::warning("[value-band] PB computation failed: {}", failure.what());
    }
  }
  return out;
}

namespace {

/// The price history, then the statements and the summary, each left out when it fails, unless
/// the failure ends the fetch.
Raw fetch(const std::string& symbol, const yahoo::Client& client) {
  yahoo::Ticker ticker(symbol, client);
  Raw raw{.history = ticker.history5y()};
  // The history is read outside the optional wrapper, so its failure reaches the caller. When it
  // is empty, the three further requests are spared.
  if (raw.history.empty()) return raw;
  const auto optional = [&](std::string_view source, auto read) {
    try {
      return read();
    } catch (const std::exception& failure) {
      // Must come before the logging, or a cancelled run would be treated as one more failed
      // source and carry on.
      rethrowIfCancelled(failure);
      if (endsTheFetch(failure)) throw;
      log::warning("[value-band] {} failed: {}", source, failure.what());
      // A failed source yields the default of whatever its reader returns: nullopt for the
      // statements, an empty record for the summary.
      return decltype(read())();
    }
  };
  using enum yahoo::Frequency;
  // An empty table becomes nullopt, so a statement without data looks the same as one that failed
  // to load.
  const auto table = [](yahoo::Table found) {
    return found.empty() ? std::optional<yahoo::Table>() : std::optional(std::move(found));
  };
  raw.quarterlyFinancials =
      optional("quarterly_financials", [&] { return table(ticker.income(quarterly).table); });
  raw.quarterlyBalanceSheet = optional("quarterly_balance_sheet",
                                       [&] { return table(ticker.balanceSheet(quarterly).table); });
  raw.info = optional("info", [&] { return ticker.info(); });
  return raw;
}

struct IOpValueBand final : IOp {
  using IOp::IOp;

  std::string symbol;

  DArgs argmap() override {
    return {DArg("symbol", symbol)
                .convert(symbolOfRow())
                .desc("Stock symbol (e.g., AAPL, MSFT, NVDA)")
                .orDefault("")};
  }

  Task<Value> run() override {
    const auto wanted = normalSymbol(symbol);
    if (wanted.empty()) co_return errorRecord("Symbol is required. Usage: value-band <symbol>");
    // The fetch blocks, so it runs on a worker. The symbol and client are captured by value, which
    // leaves the lambda independent of this coroutine's locals.
    const auto raw =
        co_await onWorker([wanted, client = state.yahooClient()] { return fetch(wanted, client); });
    if (raw.history.empty()) {
      auto out = resultHead(wanted);
      out.append("error", "No price history available");
      co_return out;
    }
    auto figures = computePePb(raw);
    auto out = resultHead(wanted);
    // Fields are moved over in computePePb's order, after the symbol, source and as_of of the
    // head.
    for (auto& field : figures) out.append(std::move(field.key), std::move(field.value));
    co_return out;
  }
};

}  // namespace
}  // namespace value_band_ops

CommandClass value_band() {
  return command<value_band_ops::IOpValueBand>(
      {.names = {"value-band"}, .category = "Live Market Quotes", .help = value_band_ops::kHelp});
}

}  // namespace tessaline::cmds::fundamentals
