// money-tide: which way the money went in one stock over a look-back period, from Yahoo
// Finance bars.
#include "base/format.h"
#include "base/text.h"
#include "base/worker.h"
#include "feeds/yahoo/client.h"
#include "tessaline/cmds/base.h"
#include "tessaline/money_flow.h"

namespace tessaline::cmds::indicators {
namespace {

constexpr std::string_view kHelp = R"(Money tide / money flow analysis.

    Default (no period): today's intraday flow using 1m bars,
    aggregated into 30-min buckets. Shows net flow direction,
    MFI, and strongest inflow/outflow periods.

    Usage:
        money-tide <symbol> [period]

    Parameters:
        symbol - Stock symbol (e.g., AAPL, MSFT, NVDA)
        period - 1d (default), 2d, 5d, 1w, 1mo, 3mo, 6mo, 1y

    Examples:
        money-tide AAPL
        money-tide AAPL 1w
        money-tide AAPL 1mo
    )";

/// A chart reply that does not hold what its timestamps promise.
struct IncompleteChart : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The chart's bars in the exchange's zone, oldest first; a figure the service left null is
/// NaN. Throws IncompleteChart when a list of figures is missing or shorter than the timestamps.
std::vector<flow::FlowBar> barsOf(const Value& chart) {
  // Eastern time stands in when the chart names no zone or one that findZone does not know.
  auto zone = easternZone();
  if (const auto name = chart["meta"]["exchangeTimezoneName"].text()) {
    if (const auto found = findZone(*name)) zone = *found;
  }
  const auto& stamps = chart["timestamp"].items();
  const auto& quote = chart["indicators"]["quote"][0];
  // A chart without timestamps passes this check and the ones below and yields no bars, which
  // computeFlow reports as "No data" and not as a broken chart.
  if (!stamps.empty() && !quote.is<Record>()) {
    throw IncompleteChart(formatted("Yahoo's chart has {} bars and no quote lists", stamps.size()));
  }
  // All four lists are checked up front because `figure` indexes them by timestamp position
  // without looking at their length.
  for (const auto* column : {"close", "high", "low", "volume"}) {
    const auto& figures = quote[column];
    // A longer list is accepted and its surplus ignored; a shorter one is refused. With 390
    // timestamps, 391 closes pass and 389 throw.
    if (stamps.empty() || (figures.is<List>() && figures.items().size() >= stamps.size())) {
      continue;
    }
    throw IncompleteChart(
        figures.is<List>()
            ? formatted("Yahoo's chart has {} bars and {} in its {} list", stamps.size(),
                        figures.items().size(), column)
            : formatted("Yahoo's chart has {} bars and no {} list", stamps.size(), column));
  }
  // A null inside a list becomes NaN, so the bar stays in place with a gap in it.
  const auto figure = [&](std::string_view column, std::size_t at) {
    return quote[column][at].number().value_or(kNaN);
  };
  std::vector<flow::FlowBar> bars;
  for (std::size_t at = 0; at < stamps.size(); ++at) {
    const auto when = stamps[at].number();
    // Without a time the bar cannot be assigned to a session, so it is dropped, unlike a bar that
    // merely lacks a figure.
    if (!when) continue;
    bars.push_back({ZonedTime{fromEpochSeconds(*when), zone}, figure("close", at),
                    figure("high", at), figure("low", at), figure("volume", at)});
  }
  return bars;
}

/// Downloads and computes: the flow record, or {'error': ...}. Blocks.
Record computeFlow(const std::string& symbol, const flow::PeriodConfig& config,
                   const feeds::yahoo::Client& client) {
  Value chart;
  // One span supplies both the query for the download and the number of sessions to keep
  // afterwards.
  const auto span = feeds::yahoo::chartSpan(config.period, now());
  // Catches every standard exception of the download, while the second try block catches
  // IncompleteChart alone. Any other error raised while the bars are read leaves this function.
  try {
    auto query = span.query;
    query.emplace_back("interval", std::string(config.interval));
    chart = client.chart(symbol, query);
  } catch (const std::exception& failure) {
    return errorRecord(std::string("Failed to fetch data: ") + failure.what());
  }
  std::vector<flow::FlowBar> bars;
  try {
    bars = barsOf(chart);
  } catch (const IncompleteChart& failure) {
    return errorRecord(std::string("Failed to fetch data: ") + failure.what());
  }
  // Runs before the emptiness test, so that bars trimmed away entirely also end in the "No data"
  // record and flow::computeFlow never sees an empty list.
  feeds::yahoo::keepLatestSessions(bars, span.sessions);
  if (bars.empty()) {
    return errorRecord(
        formatted("No data for period={}, interval={}", config.period, config.interval));
  }
  return flow::computeFlow(bars, config.interval);
}

// Splits the work in two: the blocking download and the computation go to a worker, and the final
// record is put together after it returns.
struct IOpMoneyTide final : IOp {
  using IOp::IOp;

  std::string symbol;
  std::string period_str;

  // Both arguments default to an empty string, so a bare command reaches run and gets the usage
  // text from there.
  DArgs argmap() override {
    return {DArg("symbol", symbol)
                .convert(symbolOfRow())
                .orDefault("")
                .desc("Stock symbol (e.g., AAPL, MSFT, NVDA)"),
            DArg("period_str", period_str)
                .orDefault("")
                .desc("Period: 1d (default), 2d, 5d, 1w, 1mo, 3mo, 6mo, 1y")};
  }

  Task<Value> run() override {
    // Trimmed before the test, so a symbol made of blanks counts as missing.
    const auto ticker = std::string(trim(toUpper(symbol)));
    if (ticker.empty()) {
      co_return errorRecord("Symbol is required. Usage: money-tide <symbol> [period]");
    }
    const auto& config = flow::pickConfig(period_str);
    // Moves the blocking call off the coroutine's thread. The ticker is copied and the client
    // obtained before the worker starts, so the worker does not touch `state`. The config is
    // captured by reference, which holds because this coroutine stays suspended, with its frame
    // alive, until the worker is done.
    Record found = co_await onWorker([ticker, &config, client = state.yahooClient()] {
      return computeFlow(ticker, config, client);
    });
    Record result{{"symbol", ticker},
                  {"source", feeds::yahoo::kSourceName},
                  {"as_of", isoDate(today(localZone()))}};
    // An error keeps symbol, source and date in front of it but leaves out the config and flow
    // fields.
    if (const Value* error = found.find("error")) {
      result.append("error", *error);
      co_return result;
    }
    result.append(
        "config",
        Record{{"period", config.period}, {"interval", config.interval}, {"label", config.label}});
    // The flow fields are moved into the result after the config, so `found` must not be read
    // again below.
    for (auto& field : found) result.set(field.key, std::move(field.value));
    co_return result;
  }
};

}  // namespace

CommandClass money_tide() {
  return command<IOpMoneyTide>(
      {.names = {"money-tide"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::indicators
