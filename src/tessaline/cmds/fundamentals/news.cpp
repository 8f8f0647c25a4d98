// news: the latest articles about one stock, from Yahoo Finance.
#include <string>

#include "base/calendar.h"
#include "base/log.h"
#include "base/text.h"
#include "base/worker.h"
#include "feeds/yahoo/ticker.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/fundamentals/yahoo_fields.h"

namespace tessaline::cmds::fundamentals {

namespace {

namespace yahoo = feeds::yahoo;

constexpr std::string_view kHelp = R"(News articles for a stock.

    Retrieves recent news articles for the given symbol through yahoo.

    Usage:
        news <symbol>

    Parameters:
        symbol - Stock symbol (e.g., AAPL, MSFT, NVDA)

    Examples:
        news AAPL
        news MSFT
    )";

/// One flat record of eight entries an article; an article without mapping content has none.
Record article(const Value& item) {
  const auto& content = item["content"];
  return {{"id", item["id"]},
          {"title", content["title"]},
          {"summary", summaryOf(content)},
          {"provider", nestedOrText(content["provider"], "displayName")},
          {"published", content["pubDate"]},
          {"type", content["type"]},
          {"link", nestedOrText(content["clickThroughUrl"], "url")},
          {"related_tickers", content["relatedTickers"]}};
}

/// Only the read is guarded: a failed read is a warning and no articles, while an article that
/// cannot be flattened fails the command, and so does a failure that ends a fetch (an answer of a
/// shape the client does not know would otherwise read as no news).
List fetchNews(const std::string& symbol, const yahoo::Client& client) {
  yahoo::Ticker ticker(symbol, client);
  List items;
  try {
    items = ticker.news();
  } catch (const std::exception& failure) {
    rethrowIfCancelled(failure);
    if (endsTheFetch(failure)) throw;
    log::warning("[news] yahoo news read failed: {}", failure.what());
  }
  List articles;
  articles.reserve(items.size());
  for (const auto& item : items) articles.emplace_back(article(item));
  return articles;
}

struct IOpNews final : IOp {
  using IOp::IOp;

  std::string symbol;

  DArgs argmap() override {
    return {DArg("symbol", symbol)
                .convert(symbolOfRow())
                .desc("Stock symbol (e.g., AAPL, MSFT, NVDA)")
                .orDefault("")};
  }

  Task<Value> run() override {
    const auto wanted = std::string(trim(toUpper(symbol)));
    if (wanted.empty()) co_return errorRecord("Symbol is required. Usage: news <symbol>");
    auto articles = co_await onWorker(
        [wanted, client = state.yahooClient()] { return fetchNews(wanted, client); });
    Record result{
        {"symbol", wanted}, {"source", yahoo::kSourceName}, {"as_of", isoDate(today(localZone()))}};
    const auto count = static_cast<std::int64_t>(articles.size());
    if (count == 0) {
      result.append("count", 0);
      result.append("articles", List());
    } else {
      result.append("articles", std::move(articles));
      result.append("count", count);
    }
    co_return result;
  }
};

}  // namespace

CommandClass news() {
  return command<IOpNews>({.names = {"news"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::fundamentals
