// financial (fin, yf): one report type of Yahoo Finance data for one symbol.
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/number.h"
#include "base/worker.h"
#include "feeds/yahoo/ticker.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/fundamentals/yahoo_fields.h"

namespace tessaline::cmds::fundamentals {

namespace {

namespace yahoo = feeds::yahoo;

constexpr std::string_view kHelp = R"(Get financial data using yahoo.

    Usage:
        financial <symbol> [report_type]

    Arguments:
        * symbol: Stock symbol
        * report_type: Type of report (info, statements, actions, estimates, recommendations, ownership, news)

    Returns:
        Dictionary with financial data.

    Examples:
        financial AAPL
        financial AAPL info
        financial AAPL statements
    )";

// These names are the accepted words, the help for the argument and the "valid_types" of an error.
// A name added here also needs a branch in YFinanceData::fetch, or it would be answered with news.
constexpr std::array<std::string_view, 7> kReportTypes = {
    "info", "statements", "actions", "estimates", "recommendations", "ownership", "news"};

List reportTypes() { return List(kReportTypes.begin(), kReportTypes.end()); }

/// A count cut toward zero; what is not a number cannot be counted, and what is negative or
/// beyond 64 bits is no count.
std::int64_t wholeNumber(const Value& cell) {
  constexpr std::string_view kWhat = "count";
  // An empty result means the cell could not be read as a number. The exception ends the
  // conversion of the whole table, so one such cell costs the report and not just its row.
  if (const auto count = truncatedCount(cell, cell.number(), kWhat)) return *count;
  throw ValueError("cannot convert " + cell.str() + " to an integer");
}

// The cell must be stored as a number: text that merely reads as one does not count. Zero,
// negative values and NaN fail the comparison, and a null cell fails the type test.
bool counts(const Value& cell) {
  const auto number = cell.number();
  return (cell.is<std::int64_t>() || cell.is<double>()) && number && *number > 0;
}

/// One symbol's Yahoo data by report type. Each getter blocks, logs its own failure and returns
/// it as an error record; news returns no items instead.
class YFinanceData {
 public:
  // `symbol` is copied first and moved second. That relies on symbol_ being declared before
  // ticker_, because members are initialised in the order of declaration.
  YFinanceData(std::string symbol, yahoo::Client client)
      : symbol_(symbol), ticker_(std::move(symbol), std::move(client)) {}

  // The last return takes "news" and every name not matched above it, so callers must check the
  // type first, as IOpFinancial::run does against kReportTypes.
  Value fetch(std::string_view type) {
    if (type == "info") return get_info();
    if (type == "statements") return get_statements();
    if (type == "actions") return get_actions();
    if (type == "estimates") return get_estimates();
    if (type == "recommendations") return get_recommendations();
    if (type == "ownership") return get_ownership();
    return get_news();
  }

  Value get_info() {
    return guarded("info", [&] { return Value(ticker_.info()); });
  }

  Value get_statements() {
    return guarded("statements", [&] {
      using enum yahoo::Frequency;
      // All six tables are fetched, in this order, before the first is looked at. If any fetch
      // throws, the report fails as a whole and the tables already read are dropped.
      const std::pair<const char*, yahoo::Table> tables[] = {
          {"income", ticker_.income(annual).table},
          {"balance", ticker_.balanceSheet(annual).table},
          {"cashflow", ticker_.cashflow(annual).table},
          {"income_quarterly", ticker_.income(quarterly).table},
          {"balance_quarterly", ticker_.balanceSheet(quarterly).table},
          {"cashflow_quarterly", ticker_.cashflow(quarterly).table}};
      Record out;
      for (const auto& [key, table] : tables) {
        // An empty table leaves its key out. When all six are empty the record is empty too, which
        // `usable` turns into a count of 0.
        if (!table.empty()) out.append(key, yahoo::frameToRecord(table));
      }
      return Value(std::move(out));
    });
  }

  Value get_actions() {
    return guarded("actions", [&] {
      const auto table = ticker_.actions();
      // No table gives an empty record. A table with rows gives both keys even if neither list has
      // entries, so `usable` accepts it.
      return table.empty() ? Value(Record()) : Value(filterZeroActions(table));
    });
  }

  Value get_estimates() {
    return guarded("estimates", [&] {
      const std::pair<const char*, yahoo::Table> tables[] = {
          {"earnings", ticker_.earningsEstimate()},
          {"revenue", ticker_.revenueEstimate()},
          {"eps_trend", ticker_.epsTrend()},
          {"growth", ticker_.growthEstimates()}};
      Record out;
      for (const auto& [key, table] : tables) {
        // As with the statements, empty tables are left out, but these are written by columnForm
        // and not by frameToRecord.
        if (!table.empty()) out.append(key, yahoo::columnForm(table));
      }
      return Value(std::move(out));
    });
  }

  Value get_recommendations() {
    return guarded("recommendations", [&] {
      Record out;
      // The three sources are read one after another and each adds its key only when it has data.
      // A throw from a later one still discards what the earlier ones added.
      if (const auto table = ticker_.recommendations(); !table.empty()) {
        out.append("recommendations", formatRecommendations(table));
      }
      if (auto targets = ticker_.priceTargets(); !targets.empty()) {
        out.append("price_targets", std::move(targets));
      }
      if (const auto table = ticker_.valuation(); !table.empty()) {
        out.append("valuation", yahoo::frameToRecord(table));
      }
      return Value(std::move(out));
    });
  }

  Value get_ownership() {
    return guarded("ownership", [&] {
      Record out;
      // Only the major holders go through formatHolders, which turns rows into category and value
      // pairs; the other two tables keep their columns.
      if (const auto table = ticker_.majorHolders(); !table.empty()) {
        out.append("major_holders", formatHolders(table));
      }
      if (const auto table = ticker_.institutionalHolders(); !table.empty()) {
        out.append("institutional_holders", yahoo::columnForm(table));
      }
      if (const auto table = ticker_.insiderTransactions(); !table.empty()) {
        out.append("insider_transactions", yahoo::columnForm(table));
      }
      return Value(std::move(out));
    });
  }

  /// Unlike the other getters, a failure gives no news rather than an error record.
  Value get_news() {
    // The empty list is the fallback given to `guarded`. `usable` rejects an empty list, so a
    // failed fetch and a symbol without news both end with a count of 0, and only the log tells
    // them apart.
    return guarded("news", [&] { return Value(flattenNews(ticker_.news())); }, List());
  }

  static Record filterZeroActions(const yahoo::Table& table) {
    List dividends;
    List splits;
    // Dividend and split are judged separately, so one date can appear in both lists. A row with
    // 0.24 under "Dividends" and 0 under "Stock Splits" adds one dividend and no split. The
    // dividend is stored as a number, the split as text.
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
      const auto& date = table.rows[row];
      if (const auto& cell = table.at(row, "Dividends"); counts(cell)) {
        dividends.emplace_back(Record{{"date", date}, {"dividend", *cell.number()}});
      }
      if (const auto& cell = table.at(row, "Stock Splits"); counts(cell)) {
        splits.emplace_back(Record{{"date", date}, {"stockSplit", cell.str()}});
      }
    }
    return {{"dividends", std::move(dividends)}, {"splits", std::move(splits)}};
  }

  static List formatRecommendations(const yahoo::Table& table) {
    List out;
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
      Record entry{{"period", table.at(row, "period")}};
      for (const auto* key : {"strongBuy", "buy", "hold", "sell", "strongSell"}) {
        // A column the table lacks counts as 0, while a cell of a present column must pass
        // wholeNumber, which throws on what is no count. Both arms become std::int64_t, so the
        // entries share one type.
        entry.append(key, table.column(key) ? wholeNumber(table.at(row, key)) : 0);
      }
      out.emplace_back(std::move(entry));
    }
    return out;
  }

  static List formatHolders(const yahoo::Table& table) {
    List out;
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
      // Only the first cell of a row is used, and a row without cells gives null.
      Value value = table.cells[row].empty() ? Value() : table.cells[row][0];
      // Labels containing "Count", matched with case, hold numbers of holders and are stored as
      // integers: 6000.0 becomes 6000. Other values stay as they came. The null test keeps an
      // absent count as null, where wholeNumber would throw.
      if (table.rows[row].find("Count") != std::string::npos && !value.isNull()) {
        value = wholeNumber(value);
      }
      out.emplace_back(Record{{"category", table.rows[row]}, {"value", std::move(value)}});
    }
    return out;
  }

  /// One flat record an item; an item whose content is missing, null or no mapping has none.
  static List flattenNews(const List& items) {
    List out;
    for (const auto& item : items) {
      const auto& content = item["content"];
      const auto* summary = content.fields().find("summary");
      Value description = "";
      // A summary with text wins. Otherwise the description is taken as it stands, even if empty
      // or null, and without that key the text stays "". An empty summary beside the description
      // "Chips rise" gives "Chips rise".
      if (summary && summary->truthy()) {
        description = *summary;
      } else if (const auto* text = content.fields().find("description")) {
        description = *text;
      }
      out.emplace_back(Record{{"id", item["id"]},
                              {"title", content["title"]},
                              {"description", std::move(description)},
                              {"provider", nestedOrText(content["provider"], "displayName")},
                              {"published", content["pubDate"]},
                              {"link", nestedOrText(content["clickThroughUrl"], "url")}});
    }
    return out;
  }

 private:
  /// The body's value; on a failure, logs it and gives `fallback`, else the failure's record. A
  /// failure that ends a fetch fails the whole report instead.
  template <class Body>
  Value guarded(std::string_view what, Body body, std::optional<Value> fallback = std::nullopt) {
    try {
      return body();
    } catch (const std::exception& failure) {
      // Cancellation is let through before anything is logged, so it is never reported as a failed
      // fetch or hidden by the fallback.
      rethrowIfCancelled(failure);
      if (endsTheFetch(failure)) throw;
      log::error("Error getting {} for {}: {}", what, symbol_, failure.what());
      return fallback ? std::move(*fallback) : Value(errorRecord(failure.what()));
    }
  }

  std::string symbol_;
  yahoo::Ticker ticker_;
};

/// Whether usable data came back: something, and no error in it.
bool usable(const Value& data) {
  // The record made by `guarded` for a failure carries an "error" key, so a failed getter is
  // recognised here although it returned normally.
  if (const auto* record = data.getIf<Record>())
    return !record->empty() && !record->contains("error");
  if (const auto* list = data.getIf<List>()) {
    // A list fails when it is empty or when one of its elements is itself the text "error"; an
    // "error" key inside an element is not looked for.
    return !list->empty() && std::ranges::find(*list, Value("error")) == list->end();
  }
  return data.truthy();
}

struct IOpFinancial final : IOp {
  using IOp::IOp;

  std::string symbol;
  std::string reportType;

  DArgs argmap() override {
    // The symbol has no default here and run answers an empty one itself, while a missing report
    // type becomes "info".
    return {DArg("symbol", symbol).convert(symbolOfRow()).desc("Stock symbol"),
            DArg("reportType", reportType)
                .desc("Report type (" + join(kReportTypes, "/") + ")")
                .orDefault("info")};
  }

  Task<Value> run() override {
    if (symbol.empty()) {
      log::error("No symbol provided");
      co_return Record{{"error", "No symbol provided"}, {"count", 0}};
    }
    // The match is exact, so "Info" is refused. Past this point only "news" can reach the last
    // return of YFinanceData::fetch.
    if (std::ranges::find(kReportTypes, reportType) == kReportTypes.end()) {
      log::error("Unknown report type: {}. Valid types: {}", reportType, Value(reportTypes()));
      co_return Record{{"error", "Unknown report type: " + reportType},
                       {"valid_types", reportTypes()},
                       {"count", 0}};
    }
    // The message is copied out of the handler because the exception object may be gone once the
    // handler ends.
    std::string failed;
    try {
      // The closure shares ownership of the source and holds its own copy of the type, so both
      // last as long as the work does. The getters block, which is why fetch runs on a worker.
      auto source = std::make_shared<YFinanceData>(symbol, state.yahooClient());
      auto data = co_await onWorker([source, type = reportType] { return source->fetch(type); });
      // This must be settled before `data` is moved into the record. A failure recorded by a
      // getter is still returned under "data", with a count of 0.
      const bool ok = usable(data);
      co_return Record{{"symbol", symbol},
                       {"report_type", reportType},
                       {"data", std::move(data)},
                       {"count", ok ? 1 : 0}};
    } catch (const std::exception& failure) {
      rethrowIfCancelled(failure);
      failed = failure.what();
    }
    // Only the catch leads here, since success has already returned. This record has "error" at
    // its top level and no "data".
    log::error("Error fetching financial data: {}", failed);
    co_return Record{
        {"error", failed}, {"symbol", symbol}, {"report_type", reportType}, {"count", 0}};
  }
};

}  // namespace

CommandClass financial() {
  return command<IOpFinancial>(
      {.names = {"financial", "fin", "yf"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::fundamentals
