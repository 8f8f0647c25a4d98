// The REST side of the market-data client: sessions, requests and the pager.
#include "quentra/polygon.h"

#include <fmt/format.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "base/worker.h"

namespace quentra::polygon {

namespace {

/// For a whole exchange: pages can be tens of megabytes.
constexpr Duration kExchangeTimeout = 300s;

/// An argument as a piece of a path: every byte that a path may not hold is encoded, so that no
/// "?", "#", "%" or line end changes the request, and a ".." segment is refused.
std::string pathPart(std::string_view text) {
  for (const auto& segment : split(text, "/")) {
    if (segment == "..") {
      throw std::invalid_argument(
          fmt::format("\"{}\" may not hold a \"..\" segment", std::string(text)));
    }
  }
  return percentEncode(text, "/:@!$&'()*+,;=");
}

PendingRequest get(const Session& session, std::string path, TextPairs query) {
  return {session, session.settings().restBase + path, std::move(query)};
}

std::pair<std::string, std::string> keyPair(const Session& session) {
  return {"apiKey", session.settings().apiKey()};
}

}  // namespace

Session::Session(std::shared_ptr<const Settings> settings, net::HttpClient http)
    : state_(std::make_shared<State>(std::move(settings), std::move(http))) {}

void Session::close() const {
  state_->closed = true;
  // A fresh client holds no connections; the old ones go with the last request that uses them.
  state_->http = net::HttpClient();
}

namespace {

// A coroutine of its own, so that its frame holds the request and the path from the call on.
Task<net::HttpResponse> sendNaming(net::HttpClient http, net::HttpRequest request) {
  // The path alone: the key travels in the query.
  const auto scheme = request.url.find("://");
  const auto slash = request.url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  const auto path = slash == std::string::npos
                        ? std::string("/")
                        : request.url.substr(slash, request.url.find_first_of("?#", slash) - slash);
  try {
    co_return co_await http.send(std::move(request));
  } catch (const net::HttpTimeout& failure) {
    throw net::HttpTimeout(
        fmt::format("The market-data service did not answer for {}: {}", path, failure.what()),
        failure.waited);
  } catch (const net::HttpError& failure) {
    throw net::HttpError(
        fmt::format("The market-data service could not be read for {}: {}", path, failure.what()));
  }
}

}  // namespace

Task<net::HttpResponse> PendingRequest::send() const {
  if (session.closed()) throw std::logic_error("The session is closed");
  net::HttpRequest request{.url = url, .query = query};
  request.timeout = kExchangeTimeout;
  return sendNaming(session.http(), std::move(request));
}

// The pager ---------------------------------------------------------------------------------------

struct Pager::State {
  RequestFunction what;
  Session session;
  /// The "next_url" of the page last given out, when it is text; the pages go to the reader.
  std::optional<std::string> nextUrl;
  int index = -1;
  bool finished = false;
};

namespace {

/// A page of results, the `number`th of its pages; a failure names the service and the page.
Page readPage(std::string body, int number) {
  return Page::read(std::move(body), fmt::format("The market data service's page {}", number));
}

/// The request for the page at `next`, a page's "next_url" when that is text.
PendingRequest nextPage(const Session& session, const std::optional<std::string>& next) {
  if (!next || next->empty()) {
    throw std::invalid_argument("Only pass results having next_url into fetchNext!");
  }
  // The page names the address, and the key may go only where the settings send it.
  const auto service = urlOrigin(session.settings().restBase);
  const auto target = urlOrigin(*next);
  if (!service || target != service) {
    const auto own = service ? service->text() : withoutCredentials(session.settings().restBase);
    throw std::invalid_argument(
        target ? fmt::format("Refused the next page at {}: the key goes only to {}, the service's "
                             "own address",
                             target->text(), own)
               : fmt::format("Refused the next page: its address gives no plain scheme, host and "
                             "port, and the key goes only to {}, the service's own address",
                             own));
  }
  return {session, *next + "&apiKey=" + percentEncode(session.settings().apiKey()), {}};
}

}  // namespace

Pager::Pager(RequestFunction what, Session session)
    : state_(std::make_shared<State>(std::move(what), std::move(session))) {}

Task<std::optional<std::pair<int, Page>>> Pager::next() { return advance(state_); }

Task<std::optional<std::pair<int, Page>>> Pager::advance(std::shared_ptr<State> state) {
  if (state->finished) co_return std::nullopt;
  // Whatever goes wrong below ends the pages.
  state->finished = true;
  try {
    const auto request =
        state->index < 0 ? state->what(state->session) : nextPage(state->session, state->nextUrl);
    // A page runs to megabytes: it is read off the loop, which quotes and orders share.
    auto body = std::make_shared<std::string>(std::move((co_await request.send()).body));
    auto page = co_await onWorker(
        [body, number = state->index + 2] { return readPage(std::move(*body), number); });
    ++state->index;
    const auto next = page.find("next_url");
    state->finished = !next;
    state->nextUrl = next ? next->text() : std::nullopt;
    co_return std::pair{state->index, std::move(page)};
  } catch (const std::exception& failure) {
    if (!isCancellation(failure)) throw;
  }
  log::error("Exit requested!");
  co_return std::nullopt;
}

PendingRequest fetchNext(const Session& session, const Page& result) {
  return nextPage(session, result["next_url"].text());
}

// The requests ------------------------------------------------------------------------------------

namespace {

PendingRequest historical(const Session& session, std::string_view path, std::string_view symbol,
                          std::string date) {
  return get(session, std::string(path) + pathPart(symbol),
             {{"timestamp", std::move(date)},
              {"limit", "50000"},
              {"sort", "timestamp"},
              {"order", "asc"},
              keyPair(session)});
}

}  // namespace

PendingRequest historicalTrades(const Session& session, std::string symbol, std::string date) {
  return historical(session, "/v3/trades/", symbol, std::move(date));
}

PendingRequest historicalQuotes(const Session& session, std::string symbol, std::string date) {
  return historical(session, "/v3/quotes/", symbol, std::move(date));
}

PendingRequest historicalBars(const Session& session, std::string symbol, std::int64_t combine,
                              std::string timespan, std::string dateFrom, std::string dateTo,
                              bool adjusted) {
  const auto path = fmt::format("/v2/aggs/ticker/{}/range/{}/{}/{}/{}", pathPart(symbol), combine,
                                pathPart(timespan), pathPart(dateFrom), pathPart(dateTo));
  return get(session, path,
             {{"sort", "asc"},
              {"adjusted", adjusted ? "true" : "false"},
              {"limit", "50000"},
              keyPair(session)});
}

PendingRequest optionsContracts(const Session& session, std::string underlying,
                                std::string contractType, TextPairs expirationDate,
                                TextPairs strikePrice) {
  TextPairs query{{"sort", "expiration_date"},
                  {"order", "asc"},
                  keyPair(session),
                  {"underlying_ticker", std::move(underlying)},
                  {"contract_type", std::move(contractType)},
                  {"expired", "true"},
                  {"limit", "1000"}};
  for (auto& [op, bound] : expirationDate) query.emplace_back("expiration_date." + op, bound);
  for (auto& [op, bound] : strikePrice) query.emplace_back("strike_price." + op, bound);
  return get(session, "/v3/reference/options/contracts", std::move(query));
}

PendingRequest groupedBars(const Session& session, std::string date) {
  return get(session, "/v2/aggs/grouped/locale/us/market/stocks/" + pathPart(date),
             {{"unadjusted", "false"}, keyPair(session)});
}

PendingRequest splits(const Session& session, std::string symbol, bool reverse) {
  return get(session, "/v3/reference/splits",
             {{"ticker", std::move(symbol)},
              {"reverse_split", reverse ? "true" : "false"},
              {"limit", "1000"},
              {"sort", "ticker"},
              {"sort", "execution_date"},
              {"order", "asc"},
              keyPair(session)});
}

PendingRequest symbolDetail(const Session& session, std::string symbol) {
  return get(session, "/v3/reference/tickers/" + pathPart(symbol), {keyPair(session)});
}

PendingRequest symbolFinancial(const Session& session, std::string symbol) {
  return get(session, "/v2/reference/financials/" + pathPart(symbol),
             {{"limit", "1"}, {"type", "Q"}, keyPair(session)});
}

PendingRequest exchanges(const Session& session, std::string asset) {
  return get(session, "/v3/reference/exchanges",
             {{"asset_class", std::move(asset)}, keyPair(session)});
}

PendingRequest gl(const Session& session, std::string what) {
  return get(session, "/v2/snapshot/locale/us/markets/stocks/" + pathPart(what),
             {keyPair(session)});
}

PendingRequest gainers(const Session& session) { return gl(session, "gainers"); }

PendingRequest losers(const Session& session) { return gl(session, "losers"); }

PendingRequest snapshot(const Session& session) {
  return get(session, "/v2/snapshot/locale/us/markets/stocks/tickers", {keyPair(session)});
}

PendingRequest snapshotOne(const Session& session, std::string symbol) {
  return get(session,
             "/v2/snapshot/locale/us/markets/stocks/tickers/" +
                 pathPart(replaceAll(toUpper(symbol), "/", ".")),
             {keyPair(session)});
}

// The client object -------------------------------------------------------------------------------

PolygonClient::PolygonClient(std::shared_ptr<const Settings> settings)
    : settings_(std::move(settings)) {}

Task<> PolygonClient::setup() {
  if (session_) session_->close();
  session_.emplace(settings_ ? settings_ : polygon::settings());
  co_return;
}

Task<> PolygonClient::shutdown() {
  requireSession().close();
  co_return;
}

const Session& PolygonClient::requireSession() const {
  if (!session_) throw std::logic_error("PolygonClient has no session: call setup() first");
  return *session_;
}

PendingRequest PolygonClient::snapshotOne(std::string symbol) const {
  return polygon::snapshotOne(requireSession(), std::move(symbol));
}

PendingRequest PolygonClient::snapshot() const { return polygon::snapshot(requireSession()); }

PendingRequest PolygonClient::gainers() const { return polygon::gainers(requireSession()); }

PendingRequest PolygonClient::losers() const { return polygon::losers(requireSession()); }

}  // namespace quentra::polygon
