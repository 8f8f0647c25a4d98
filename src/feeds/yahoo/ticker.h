// One symbol's data from Yahoo Finance, shaped into tables and records. A ticker fetches each
// quoteSummary module at most once in its life, so the several tables that one module feeds
// (earningsTrend feeds five) cost one request. Every read blocks; run it on a worker thread.
// Failures are YahooError (RateLimited for 429); an unknown symbol gives empty results.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "feeds/yahoo/client.h"
#include "feeds/yahoo/table.h"

namespace feeds::yahoo {

enum class Frequency { annual, quarterly };

class Ticker {
 public:
  /// The client is the one its caller keeps for the service, so that its session and a pause the
  /// service asked for outlive the ticker.
  Ticker(std::string symbol, Client client);

  /// As typed; the client encodes it for each request.
  const std::string& symbol() const { return symbol_; }

  /// The named modules, fetching in one request those not read before.
  Record modules(const std::vector<std::string>& names);
  Value module(const std::string& name);

  /// Company information: the profile, key statistics, summary and financial modules in one flat
  /// map, with the quote laid over it (its dividendYield is a percentage).
  Record info();
  /// Earnings Date (dates), Earnings Average/Low/High, Revenue Average/Low/High; missing labels
  /// are left out.
  Record calendar();
  /// currentPrice, targetHighPrice, targetLowPrice, targetMeanPrice, targetMedianPrice as
  /// current, high, low, mean, median.
  Record priceTargets();

  // Rows by period ("0q", "+1q", "0y", "+1y"); the currency column is "currency".
  Table earningsEstimate();
  Table revenueEstimate();
  Table epsTrend();
  Table epsRevisions();
  /// Columns stockTrend and indexTrend.
  Table growthEstimates();

  /// Rows by quarter end (ISO date): epsActual, epsEstimate, epsDifference, surprisePercent.
  Table earningsHistory();
  /// Rows "0", "1", ... (0m first): period, strongBuy, buy, hold, sell, strongSell.
  Table recommendations();
  /// Rows by event time (ISO with offset): "EPS Estimate", "Reported EPS", "Surprise(%)".
  /// Falls back on the earnings history when the earnings-dates service fails.
  Table earningsDates(int limit = 12);

  /// Line items by period, newest column first. Rows are the statement's items in words
  /// ("Total Revenue"); cells are doubles, NaN where a period lacks the item. `currency` is the
  /// statement's currency code, "USD" when it gives none.
  struct Statement {
    Table table;
    std::string currency = "USD";
  };
  Statement income(Frequency frequency);
  Statement balanceSheet(Frequency frequency);
  Statement cashflow(Frequency frequency);
  /// Market cap, enterprise value and the ratios by quarter, newest first, then "Current".
  Table valuation();

  /// Rows by event date in the exchange's zone, ascending: Dividends, Stock Splits.
  Table actions();
  /// Daily closes of five years: rows ISO dates, one column "Close".
  Table history5y();

  /// One bar of the price history, its time in the exchange's zone; a missing figure is NaN.
  struct Bar {
    ZonedTime time;
    double open;
    double high;
    double low;
    double close;
    double volume;
  };
  /// Bars of a period ("1d", "5d", "1wk", "1mo", ... "1y") at an interval ("1m" to "1d"), oldest
  /// first. An unknown symbol gives none; a combination the service refuses is a YahooError.
  std::vector<Bar> history(std::string_view period, std::string_view interval);

  /// Rows insidersPercentHeld, institutionsPercentHeld, institutionsFloatPercentHeld,
  /// institutionsCount; one column "Value".
  Table majorHolders();
  Table institutionalHolders();
  Table insiderTransactions();

  /// News items of the stream, {id, content: {...}}; the search endpoint's news, reshaped, when
  /// the stream fails.
  List news();

 private:
  Statement statement(Frequency frequency, const std::vector<std::string_view>& keys);
  Table trendTable(std::string_view part, const std::vector<std::string_view>& fields);

  std::string symbol_;
  Client client_;
  std::mutex lock_;
  Record modules_;                   // guarded by lock_
  std::vector<std::string> absent_;  // modules asked for that the service lacked
};

}  // namespace feeds::yahoo
