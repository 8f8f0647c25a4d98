/*
 * Turns the service's replies about one symbol into tables, records and price bars. What comes
 * from the quote summary goes through modules(), which keeps each module once fetched and is the
 * one place that takes the lock; quotes, charts, time series and news are asked of the client at
 * each call. Tables mostly mark a missing number as NaN, while records leave a missing entry out.
 * Where a first source fails, earningsDates() and news() turn to a second one, but pass a rate
 * limit on to the caller.
 */
#include "feeds/yahoo/ticker.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "base/calendar.h"
#include "base/clock.h"
#include "base/decimal.h"
#include "base/log.h"
#include "base/number.h"

namespace feeds::yahoo {

namespace {

constexpr std::int64_t kDay = 86400;

/// The figures of the summary and the quote that are read as numbers, whatever form they come in.
constexpr std::string_view kInfoFigures[] = {
    "marketCap",          "trailingPE",        "forwardPE",
    "dividendYield",      "dividendRate",      "beta",
    "trailingEps",        "forwardEps",        "targetMeanPrice",
    "targetHighPrice",    "targetLowPrice",    "targetMedianPrice",
    "currentPrice",       "sharesOutstanding", "previousClose",
    "regularMarketPrice", "fiftyTwoWeekHigh",  "fiftyTwoWeekLow",
    "priceToBook",        "enterpriseValue"};

// The order here is the order of the statement's rows. Each key is asked for with its frequency in
// front and labelled by splitWords, so "GrossProfit" is requested as "annualGrossProfit" and shown
// as "Gross Profit".
const std::vector<std::string_view> kIncomeKeys = {"TotalRevenue",
                                                   "OperatingRevenue",
                                                   "CostOfRevenue",
                                                   "GrossProfit",
                                                   "OperatingExpense",
                                                   "ResearchAndDevelopment",
                                                   "SellingGeneralAndAdministration",
                                                   "OperatingIncome",
                                                   "InterestExpense",
                                                   "PretaxIncome",
                                                   "TaxProvision",
                                                   "NetIncome",
                                                   "NetIncomeCommonStockholders",
                                                   "BasicEPS",
                                                   "DilutedEPS",
                                                   "BasicAverageShares",
                                                   "DilutedAverageShares",
                                                   "EBIT",
                                                   "EBITDA"};
const std::vector<std::string_view> kBalanceKeys = {"TotalAssets",
                                                    "CurrentAssets",
                                                    "CashAndCashEquivalents",
                                                    "AccountsReceivable",
                                                    "Inventory",
                                                    "TotalLiabilitiesNetMinorityInterest",
                                                    "CurrentLiabilities",
                                                    "LongTermDebt",
                                                    "TotalDebt",
                                                    "NetDebt",
                                                    "StockholdersEquity",
                                                    "CommonStockEquity",
                                                    "RetainedEarningsDeficit",
                                                    "WorkingCapital",
                                                    "OrdinarySharesNumber",
                                                    "ShareIssued"};
const std::vector<std::string_view> kCashflowKeys = {
    "OperatingCashFlow",      "InvestingCashFlow",      "FinancingCashFlow",
    "CapitalExpenditure",     "FreeCashFlow",           "RepurchaseOfCapitalStock",
    "CashDividendsPaid",      "StockBasedCompensation", "DepreciationAndAmortization",
    "ChangeInWorkingCapital", "EndCashPosition"};
// Asked for twice each, as "quarterly" and as "trailing" figures; valuation() puts the two side by
// side in one row.
const std::vector<std::string_view> kValuationKeys = {
    "MarketCap", "EnterpriseValue", "PeRatio", "ForwardPeRatio", "PegRatio", "PsRatio", "PbRatio"};
// The periods trendTable() lets through; growthEstimates() takes whatever periods come.
const std::vector<std::string_view> kEstimatePeriods = {"0q", "+1q", "0y", "+1y"};

std::int64_t nowSeconds() { return static_cast<std::int64_t>(toEpochSeconds(now())); }

// The zone decides the day: second 0 is 1970-01-01 in UTC but 1969-12-31 in New York.
Date dateIn(double epochSeconds, const TimeZone& zone) {
  return ZonedTime{fromEpochSeconds(epochSeconds), zone}.date();
}

/// A number, or NaN for anything else.
Value numberOrNaN(const Value& cell) {
  // The cell is returned as it is, so an integer stays an integer; a number sent as text counts as
  // missing.
  if (cell.is<std::int64_t>() || cell.is<double>()) return cell;
  return kNaN;
}

// The zone in which a chart's stamps become dates. A chart that names no zone, or one that
// findZone does not know, is read in Eastern time.
TimeZone exchangeZone(const Value& chart) {
  const auto name = chart["meta"]["exchangeTimezoneName"].text();
  if (name) {
    if (auto zone = findZone(*name)) return *zone;
  }
  return easternZone();
}

}  // namespace

Ticker::Ticker(std::string symbol, Client client)
    : symbol_(std::move(symbol)), client_(std::move(client)) {}

// Gives copies of the named modules, fetching in one request those not seen before. The lock is
// held during the request, so a second caller waits and then finds the modules kept instead of
// fetching them again. If the request throws, nothing has been recorded and the next call asks
// anew.
Record Ticker::modules(const std::vector<std::string>& names) {
  std::lock_guard guard(lock_);
  std::vector<std::string> wanted;
  for (const auto& name : names) {
    if (!modules_.contains(name) && std::ranges::find(absent_, name) == absent_.end()) {
      wanted.push_back(name);
    }
  }
  if (!wanted.empty()) {
    auto fetched = client_.quoteSummary(symbol_, wanted);
    for (const auto& name : wanted) {
      // A module that is missing or null is noted as absent, so that later calls do not ask for it
      // again.
      if (auto* found = fetched.find(name); found && !found->isNull()) {
        modules_.set(name, std::move(*found));
      } else {
        absent_.push_back(name);
      }
    }
  }
  Record out;
  for (const auto& name : names) {
    // Copied, because the kept module must stay intact for later calls once the lock is released.
    // An absent module is simply not in the result.
    if (const auto* found = modules_.find(name)) out.set(name, *found);
  }
  return out;
}

Value Ticker::module(const std::string& name) {
  // Taken from the copy, not copied again: a module of holders runs to megabytes.
  auto parts = modules({name});
  auto* found = parts.find(name);
  return found ? std::move(*found) : Value();
}

// Flattens the modules into one record, then lays the quote over it. Where two sources share a
// field name, the later one's value stands.
Record Ticker::info() {
  const auto parts = modules(
      {"assetProfile", "summaryDetail", "defaultKeyStatistics", "financialData", "quoteType"});
  Record out;
  for (const auto& part : parts) {
    for (const auto& field : part.value.fields()) {
      if (field.key == "maxAge" || field.value.is<List>() || field.value.is<Record>()) continue;
      out.set(field.key, field.value);
    }
  }
  // Rewrites in place those of kInfoFigures that the record holds; a figure that is not there is
  // not added.
  const auto figures = [&](Record& fields, std::string_view what) {
    for (const auto key : kInfoFigures) {
      if (auto* value = fields.find(key)) *value = figureOf(*value, key, what);
    }
  };
  // Has to run before the yield is scaled, as the scaling needs it as a number.
  figures(out, fmt::format("quoteSummary of {}", symbol_));
  // The summary gives the yield as a fraction; the quote, laid over below, as a percentage.
  // Rounded so that 0.0041 reads 0.41 and not 0.41000000000000003.
  if (const auto yield = out["dividendYield"].number()) {
    out.set("dividendYield", roundTo(*yield * 100, 8));
  }
  // With nothing in the summary no quote is asked for, and the result stays empty.
  if (out.empty()) return out;
  Record quote;
  try {
    // After a failure the quote is still an empty record, so the steps below change nothing and
    // the summary stands alone.
    quote = client_.quote(symbol_);
  } catch (const YahooError& failure) {
    // Here and in the other fallbacks below, the caller's warnings are the trader's: the feed's
    // own choice of a second source is only worth a line when debugging.
    log::debug("yahoo: no quote for {}: {}", symbol_, failure.what());
  }
  // A quote that came is read as the summary is: a figure it garbles fails them both.
  figures(quote, fmt::format("quote of {}", symbol_));
  for (auto& field : quote) out.set(field.key, std::move(field.value));
  return out;
}

// Lists only what is there: without an earnings record the result is empty, and a figure or date
// list that is missing gets no entry.
Record Ticker::calendar() {
  const auto earnings = module("calendarEvents")["earnings"];
  Record out;
  if (earnings.isNull()) return out;
  if (earnings["earningsDate"].is<List>()) {
    List dates;
    for (const auto& stamp : earnings["earningsDate"].items()) {
      // The day is taken in the local zone, unlike the quarters and holders' reports further down,
      // which are read in UTC. Stamps that are not numbers are skipped.
      if (const auto seconds = stamp.number()) dates.emplace_back(dateIn(*seconds, localZone()));
    }
    if (!dates.empty()) out.set("Earnings Date", std::move(dates));
  }
  const std::pair<std::string_view, std::string_view> labels[] = {
      {"earningsAverage", "Earnings Average"}, {"earningsLow", "Earnings Low"},
      {"earningsHigh", "Earnings High"},       {"revenueAverage", "Revenue Average"},
      {"revenueLow", "Revenue Low"},           {"revenueHigh", "Revenue High"}};
  for (const auto& [key, label] : labels) {
    // The number is only a test; the value itself is stored, so it keeps the type it came with.
    if (const auto number = earnings[key].number()) out.set(label, earnings[key]);
  }
  return out;
}

// Renames the figures to short keys and reads them through figureOf, as info() does, so both give
// the same number for the same field. A target that comes out null is left out.
Record Ticker::priceTargets() {
  const auto data = module("financialData");
  Record out;
  const std::pair<std::string_view, std::string_view> keys[] = {{"currentPrice", "current"},
                                                                {"targetHighPrice", "high"},
                                                                {"targetLowPrice", "low"},
                                                                {"targetMeanPrice", "mean"},
                                                                {"targetMedianPrice", "median"}};
  const auto what = fmt::format("quoteSummary of {}", symbol_);
  for (const auto& [key, name] : keys) {
    if (auto figure = figureOf(data[key], key, what); !figure.isNull()) {
      out.set(name, std::move(figure));
    }
  }
  return out;
}

// Makes one row for each known period that has a record named `part`; other entries are skipped.
// The four estimate tables differ only in that name and in the fields they list, which also become
// the column labels.
Table Ticker::trendTable(std::string_view part, const std::vector<std::string_view>& fields) {
  Table table;
  // Held in a variable so that it outlives the loop: under C++20 a temporary module in the range
  // expression would be destroyed before the first pass.
  const auto earningsTrendModule = module("earningsTrend");
  for (const auto& row : earningsTrendModule["trend"].items()) {
    const auto period = row["period"].text();
    if (!period || std::ranges::find(kEstimatePeriods, *period) == kEstimatePeriods.end()) {
      continue;
    }
    const auto& figures = row[part];
    if (!figures.is<Record>()) continue;
    Record cells;
    // Each listed field gets a cell even when the service left it out, so the columns are there in
    // the given order from the first row on.
    for (const auto field : fields) cells.append(std::string(field), numberOrNaN(figures[field]));
    // Each table names its currency field after itself; one name serves every reader.
    for (const auto& field : figures.fields()) {
      if (field.key.ends_with("Currency")) cells.append("currency", field.value);
    }
    table.addRow(*period, cells);
  }
  return table;
}

Table Ticker::earningsEstimate() {
  return trendTable("earningsEstimate",
                    {"avg", "low", "high", "yearAgoEps", "numberOfAnalysts", "growth"});
}

Table Ticker::revenueEstimate() {
  return trendTable("revenueEstimate",
                    {"avg", "low", "high", "numberOfAnalysts", "yearAgoRevenue", "growth"});
}

Table Ticker::epsTrend() {
  return trendTable("epsTrend", {"current", "7daysAgo", "30daysAgo", "60daysAgo", "90daysAgo"});
}

// The names are looked up exactly as written, capitals included; one that matches nothing in the
// reply yields a column of NaN.
Table Ticker::epsRevisions() {
  return trendTable("epsRevisions",
                    {"upLast7days", "upLast30days", "downLast7Days", "downLast30days"});
}

// Joins the stock's and the index's growth by period, keeping periods that only one side has, with
// NaN for the other. Both modules are asked for together, so that at most one request is made.
Table Ticker::growthEstimates() {
  const auto parts = modules({"earningsTrend", "indexTrend"});
  std::map<std::string, Value> index;
  for (const auto& row : parts["indexTrend"]["estimates"].items()) {
    // If a period comes twice, the later growth replaces the earlier.
    if (const auto period = row["period"].text()) index[*period] = numberOrNaN(row["growth"]);
  }
  Table table;
  std::set<std::string> seen;
  for (const auto& row : parts["earningsTrend"]["trend"].items()) {
    const auto period = row["period"].text();
    if (!period) continue;
    // Remembered so that the last loop adds just the periods the stock's trend lacks.
    seen.insert(*period);
    const auto found = index.find(*period);
    table.addRow(*period,
                 Record{{"stockTrend", numberOrNaN(row["growth"])},
                        {"indexTrend", found == index.end() ? Value(kNaN) : found->second}});
  }
  // These rows follow the stock's own and come in the text order of the map, where "+1y" stands
  // before "0q".
  for (const auto& [period, growth] : index) {
    if (!seen.contains(period))
      table.addRow(period, Record{{"stockTrend", kNaN}, {"indexTrend", growth}});
  }
  return table;
}

Table Ticker::earningsHistory() {
  Table table;
  const auto earningsHistoryModule = module("earningsHistory");
  for (const auto& row : earningsHistoryModule["history"].items()) {
    const auto quarter = row["quarter"].number();
    if (!quarter) continue;
    // Read in UTC: a stamp at midnight UTC would fall on the previous day in New York and shift
    // the row's label.
    table.addRow(isoDate(dateIn(*quarter, utcZone())),
                 Record{{"epsActual", numberOrNaN(row["epsActual"])},
                        {"epsEstimate", numberOrNaN(row["epsEstimate"])},
                        {"epsDifference", numberOrNaN(row["epsDifference"])},
                        {"surprisePercent", numberOrNaN(row["surprisePercent"])}});
  }
  return table;
}

Table Ticker::recommendations() {
  Table table;
  // The rows have no natural label, so they are numbered from "0" in the order sent.
  std::size_t row = 0;
  const auto recommendationTrendModule = module("recommendationTrend");
  for (const auto& period : recommendationTrendModule["trend"].items()) {
    Record cells{{"period", period["period"]}};
    for (const auto* key : {"strongBuy", "buy", "hold", "sell", "strongSell"}) {
      // Only null becomes NaN; any other value is kept as sent, without the number test used in
      // the other tables.
      cells.append(key, period[key].isNull() ? Value(kNaN) : period[key]);
    }
    table.addRow(std::to_string(row++), cells);
  }
  return table;
}

// Gives the same three columns from either of two sources: the client's list of earnings dates or,
// when that fails or is null, the earningsHistory module. Row labels carry a time of day, in
// Eastern time for the first source and in UTC for the second.
Table Ticker::earningsDates(int limit) {
  Value found;
  try {
    found = client_.earningsDates(symbol_, limit);
  } catch (const RateLimited&) {
    // Handlers are tried in order, so this one stands ahead of the YahooError handler to keep a
    // rate limit from ending in the fallback.
    throw;
  } catch (const YahooError& failure) {
    log::debug("yahoo: earnings dates of {} failed, using the earnings history: {}", symbol_,
               failure.what());
  }
  Table table;
  // Null after a failure caught above, and also when the client itself answered with null.
  if (found.isNull()) {
    const auto earningsHistoryModule = module("earningsHistory");
    for (const auto& row : earningsHistoryModule["history"].items()) {
      const auto quarter = row["quarter"].number();
      if (!quarter) continue;
      // A fraction in this module, so it is multiplied by 100 for its cell: 0.052 becomes 5.2. The
      // first source's surprise is taken over unscaled.
      const auto surprise = row["surprisePercent"].number();
      table.addRow(
          ZonedTime{fromEpochSeconds(*quarter), utcZone()}.iso(' '),
          Record{{"EPS Estimate", numberOrNaN(row["epsEstimate"])},
                 {"Reported EPS", numberOrNaN(row["epsActual"])},
                 {"Surprise(%)", surprise ? Value(decimalProduct(*surprise, 100)) : Value(kNaN)}});
    }
    // Turns the module's order round. Labels and cells are separate lists and must be reversed
    // together, or each label would stand beside another row's figures.
    std::ranges::reverse(table.rows);
    std::ranges::reverse(table.cells);
    return table;
  }
  std::vector<std::string> names;
  for (const auto& column : found["columns"].items()) {
    // A column is either a record with a label or a bare text. One that is neither still adds an
    // empty name, because a name's place in this list is used as the index into each row.
    names.push_back(column["label"].text().value_or(column.text().value_or("")));
  }
  const auto position = [&](std::string_view name) -> std::optional<std::size_t> {
    for (std::size_t at = 0; at < names.size(); ++at) {
      if (names[at] == name) return at;
    }
    return std::nullopt;
  };
  // Looked up once for all rows. Without this column no row has a label, so the table comes out
  // empty.
  const auto start = position("startdatetime");
  for (const auto& row : found["rows"].items()) {
    const auto cell = [&](std::string_view name) -> Value {
      // A column the reply does not have gives NaN instead of failing the row.
      const auto at = position(name);
      return at ? numberOrNaN(row[*at]) : Value(kNaN);
    };
    const auto when = start ? row[*start].text() : std::nullopt;
    if (!when) continue;
    const auto moment = ZonedTime::parse(*when, utcZone());
    // Moves the time to Eastern: 20:30 UTC on a day in May becomes 16:30. A text that cannot be
    // parsed becomes the label unchanged, so its figures are not lost.
    table.addRow(moment ? moment->in(easternZone()).iso(' ') : *when,
                 Record{{"EPS Estimate", cell("epsestimate")},
                        {"Reported EPS", cell("epsactual")},
                        {"Surprise(%)", cell("epssurprisepct")}});
  }
  return table;
}

// Builds a table with one row per line item and one column per reporting date. It fills the
// table's lists directly instead of calling addRow, since the dates must be gathered from all
// series before any row can be sized.
Ticker::Statement Ticker::statement(Frequency frequency,
                                    const std::vector<std::string_view>& keys) {
  const std::string prefix = frequency == Frequency::annual ? "annual" : "quarterly";
  std::vector<std::string> types;
  types.reserve(keys.size());
  for (const auto key : keys) types.push_back(prefix + std::string(key));
  // Reaches back 7 * 366 = 2562 days, enough for seven years whatever leap days they hold, and
  // ends a day ahead of now.
  const auto series =
      client_.timeseries(symbol_, types, nowSeconds() - kDay * 7 * 366, nowSeconds() + kDay);
  Statement out;
  // Sorted downwards as text, which puts ISO dates newest first: "2024-12-31" comes before
  // "2023-12-31". A date shared by several series makes one column.
  std::set<std::string, std::greater<>> periods;
  for (const auto& [type, points] : series) {
    for (const auto& point : points) {
      // Taken even when the point has no value, so a date can have a column that is NaN all the
      // way down.
      if (!point.asOfDate.empty()) periods.insert(point.asOfDate);
      // One currency stands for the whole statement: the last one met that is not empty.
      if (!point.currencyCode.empty()) out.currency = point.currencyCode;
    }
  }
  out.table.columns.assign(periods.begin(), periods.end());
  for (const auto key : keys) {
    const auto points = series.find(prefix + std::string(key));
    // An item the reply has no series for gets no row, while a series without usable values still
    // gets one, filled with NaN.
    if (points == series.end()) continue;
    std::vector<Value> row(out.table.columns.size(), Value(kNaN));
    for (const auto& point : points->second) {
      if (point.asOfDate.empty() || !point.reportedValue) continue;
      const auto at = out.table.column(point.asOfDate);
      // If a series has two values for one date, the later one stays.
      if (at) row[*at] = *point.reportedValue;
    }
    out.table.rows.push_back(splitWords(key));
    out.table.cells.push_back(std::move(row));
  }
  return out;
}

Ticker::Statement Ticker::income(Frequency frequency) { return statement(frequency, kIncomeKeys); }
Ticker::Statement Ticker::balanceSheet(Frequency frequency) {
  return statement(frequency, kBalanceKeys);
}
Ticker::Statement Ticker::cashflow(Frequency frequency) {
  return statement(frequency, kCashflowKeys);
}

// Gives one row per measure: its quarterly figures under their dates, newest first, and its
// trailing figure under "Current". A measure with neither gets no row, unlike in statement().
Table Ticker::valuation() {
  std::vector<std::string> types;
  for (const auto key : kValuationKeys) {
    types.push_back("quarterly" + std::string(key));
    types.push_back("trailing" + std::string(key));
  }
  const auto series =
      client_.timeseries(symbol_, types, nowSeconds() - kDay * 2 * 366, nowSeconds() + kDay);
  const auto pointsOf = [&](std::string_view kind,
                            std::string_view key) -> const std::vector<SeriesPoint>& {
    // Static because the lambda returns a reference, which must stay valid after the call when the
    // series is missing.
    static const std::vector<SeriesPoint> none;
    const auto found = series.find(std::string(kind) + std::string(key));
    return found == series.end() ? none : found->second;
  };
  std::set<std::string, std::greater<>> periods;
  for (const auto key : kValuationKeys) {
    // Only quarterly points make date columns; the date of a trailing point is not used.
    for (const auto& point : pointsOf("quarterly", key)) {
      if (!point.asOfDate.empty()) periods.insert(point.asOfDate);
    }
  }
  Table table;
  table.columns.assign(periods.begin(), periods.end());
  // Added after the sorted dates, so it is the last column; row.back() below relies on that.
  table.columns.push_back("Current");
  for (const auto key : kValuationKeys) {
    std::vector<Value> row(table.columns.size(), Value(kNaN));
    bool any = false;
    for (const auto& point : pointsOf("quarterly", key)) {
      // A point without a date finds no column here, as empty dates were kept out of the list.
      const auto at = table.column(point.asOfDate);
      if (at && point.reportedValue) row[*at] = *point.reportedValue, any = true;
    }
    for (const auto& point : pointsOf("trailing", key)) {
      // Of several trailing points, the last that has a value is shown.
      if (point.reportedValue) row.back() = *point.reportedValue, any = true;
    }
    if (!any) continue;
    table.rows.push_back(splitWords(key));
    table.cells.push_back(std::move(row));
  }
  return table;
}

// Merges dividends and splits into one row per exchange day, oldest first. Events are first joined
// by their exact stamp and then by date, since two stamps can fall on the same day.
Table Ticker::actions() {
  const auto chart =
      client_.chart(symbol_, {{"range", "max"}, {"interval", "1mo"}, {"events", "div,splits"}});
  Table table;
  if (chart.isNull()) return table;
  const auto zone = exchangeZone(chart);
  // A new entry starts as 0 and 0, so a stamp with only a dividend has a split of 0, which stands
  // for none.
  std::map<double, std::pair<double, double>> byTime;  // dividend, split
  for (const auto& event : chart["events"]["dividends"].fields()) {
    const auto when = event.value["date"].number();
    const auto amount = event.value["amount"].number();
    if (when && amount) byTime[*when].first = *amount;
  }
  for (const auto& event : chart["events"]["splits"].fields()) {
    const auto when = event.value["date"].number();
    const auto numerator = event.value["numerator"].number();
    const auto denominator = event.value["denominator"].number();
    // A zero denominator would make the ratio infinite or NaN, so such a split is skipped. A
    // 4-for-1 split gives 4, a 1-for-10 gives 0.1.
    if (when && numerator && denominator && *denominator != 0) {
      byTime[*when].second = *numerator / *denominator;
    }
  }
  std::map<std::string, std::pair<double, double>> byDate;
  for (const auto& [when, figures] : byTime) {
    auto& merged = byDate[isoDate(dateIn(when, zone))];
    // Dividends of one day add up: 0.25 and 0.5 give 0.75. Ratios are not added; the latest one on
    // that day stands.
    merged.first += figures.first;
    // Without this test, a dividend stamped later on the same day would overwrite the split with
    // 0.
    if (figures.second != 0) merged.second = figures.second;
  }
  for (const auto& [date, figures] : byDate) {
    table.addRow(date, Record{{"Dividends", figures.first}, {"Stock Splits", figures.second}});
  }
  return table;
}

Table Ticker::history5y() {
  const auto chart = client_.chart(symbol_, {{"range", "5y"}, {"interval", "1d"}});
  Table table;
  if (chart.isNull()) return table;
  const auto zone = exchangeZone(chart);
  const auto& stamps = chart["timestamp"].items();
  const auto& closes = chart["indicators"]["quote"][0]["close"].items();
  // Stamps and closes belong together by position, so the loop ends with the shorter list. A day
  // without a close is left out, where history() would keep it with NaN.
  for (std::size_t at = 0; at < stamps.size() && at < closes.size(); ++at) {
    const auto when = stamps[at].number();
    const auto close = closes[at].number();
    if (!when || !close) continue;
    table.addRow(isoDate(dateIn(*when, zone)), Record{{"Close", *close}});
  }
  return table;
}

// Gives full bars for a period. chartSpan turns the period into the query to send and the session
// count to which the answer is then cut.
std::vector<Ticker::Bar> Ticker::history(std::string_view period, std::string_view interval) {
  const auto span = chartSpan(period, now());
  // Copied because the interval and the trading-hours choice are added to it.
  auto query = span.query;
  query.emplace_back("interval", std::string(interval));
  query.emplace_back("includePrePost", "false");
  const auto chart = client_.chart(symbol_, query);
  std::vector<Bar> bars;
  if (chart.isNull()) return bars;
  const auto zone = exchangeZone(chart);
  const auto& quote = chart["indicators"]["quote"][0];
  const auto& stamps = chart["timestamp"].items();
  const auto figure = [&](const char* name, std::size_t at) {
    // Null and other values that are not numbers become NaN, so a bar with a gap in one figure
    // keeps the rest. Only a missing stamp drops a bar.
    return quote[name][at].number().value_or(kNaN);
  };
  for (std::size_t at = 0; at < stamps.size(); ++at) {
    const auto when = stamps[at].number();
    if (!when) continue;
    bars.push_back({ZonedTime{fromEpochSeconds(*when), zone}, figure("open", at),
                    figure("high", at), figure("low", at), figure("close", at),
                    figure("volume", at)});
  }
  // Comes last, when each bar already carries its time in the exchange's zone.
  keepLatestSessions(bars, span.sessions);
  return bars;
}

// One "Value" column with the service's own keys as row labels, in the order listed here. A null
// figure gets no row, so callers should look rows up by label and not by position.
Table Ticker::majorHolders() {
  const auto breakdown = module("majorHoldersBreakdown");
  Table table;
  for (const auto* key : {"insidersPercentHeld", "institutionsPercentHeld",
                          "institutionsFloatPercentHeld", "institutionsCount"}) {
    if (!breakdown[key].isNull()) table.addRow(key, Record{{"Value", breakdown[key]}});
  }
  return table;
}

Table Ticker::institutionalHolders() {
  Table table;
  std::size_t row = 0;
  const auto institutionOwnershipModule = module("institutionOwnership");
  for (const auto& holder : institutionOwnershipModule["ownershipList"].items()) {
    // A holder without a report date keeps its row; the date cell is null, not NaN, as it is no
    // number.
    const auto reported = holder["reportDate"].number();
    table.addRow(std::to_string(row++),
                 Record{{"Date Reported", reported ? Value(dateIn(*reported, utcZone())) : Value()},
                        {"Holder", holder["organization"]},
                        {"pctHeld", numberOrNaN(holder["pctHeld"])},
                        {"Shares", numberOrNaN(holder["position"])},
                        {"Value", numberOrNaN(holder["value"])},
                        {"pctChange", numberOrNaN(holder["pctChange"])}});
  }
  return table;
}

// Numbers go through numberOrNaN, while texts are passed on as they came. As with the holders,
// rows are numbered and the day is read in UTC.
Table Ticker::insiderTransactions() {
  Table table;
  std::size_t row = 0;
  const auto insiderTransactionsModule = module("insiderTransactions");
  for (const auto& deal : insiderTransactionsModule["transactions"].items()) {
    const auto start = deal["startDate"].number();
    table.addRow(std::to_string(row++),
                 Record{{"Shares", numberOrNaN(deal["shares"])},
                        {"Value", numberOrNaN(deal["value"])},
                        {"URL", deal["filerUrl"]},
                        {"Text", deal["transactionText"]},
                        {"Insider", deal["filerName"]},
                        {"Position", deal["filerRelation"]},
                        {"Start Date", start ? Value(dateIn(*start, utcZone())) : Value()},
                        {"Ownership", deal["ownership"]}});
  }
  return table;
}

// Returns the news stream as the client gives it. If that fails for another reason than a rate
// limit, up to ten search results are asked for and rebuilt into nested records; an error from the
// search itself reaches the caller.
List Ticker::news() {
  try {
    return client_.newsStream(symbol_);
  } catch (const RateLimited&) {
    throw;
  } catch (const YahooError& failure) {
    log::debug("yahoo: news stream of {} failed, using the search: {}", symbol_, failure.what());
  }
  List items;
  for (const auto& item : client_.searchNews(symbol_, 10)) {
    // Formatted below in UTC, which the literal Z in the format depends on: second 0 gives
    // 1970-01-01T00:00:00Z.
    const auto published = item["providerPublishTime"].number();
    Record content{
        {"title", item["title"]},
        {"summary", item["summary"]},
        {"pubDate", published ? Value(ZonedTime{fromEpochSeconds(*published), utcZone()}.format(
                                    "%Y-%m-%dT%H:%M:%SZ"))
                              : Value()},
        {"provider", Record{{"displayName", item["publisher"]}}},
        {"clickThroughUrl", Record{{"url", item["link"]}}}};
    // These two members are left out when they are not of the expected kind, whereas a missing
    // publishing time stays in the record as null.
    if (item["type"].text()) content.set("type", item["type"]);
    if (item["relatedTickers"].is<List>()) content.set("relatedTickers", item["relatedTickers"]);
    items.emplace_back(Record{{"id", item["uuid"]}, {"content", std::move(content)}});
  }
  return items;
}

}  // namespace feeds::yahoo
