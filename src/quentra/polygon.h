// The client of the outside market-data service: its REST requests, read page by page, and its
// WebSocket streams.
//
//   polygon::Session session;
//   auto pages = polygon::readAll(polygon::historicalTrades, session, "AAPL", "2024-01-05");
//   while (auto page = co_await pages.next()) use(page->second["results"]);
//
// A request function only builds a PendingRequest; nothing goes over the network until its send()
// is awaited. The service key travels as the query pair "apiKey" and never appears in a log line
// or an error text. HTTP statuses are not examined: the service's error document arrives as a page.
//
// The settings are read once, on first use, from ./.env.quentra with the process environment laid
// over it: QUENTRA_POLYGON_KEY (or else QUENTRA_MASSIVE_KEY) is the key, QUENTRA_REST_URL the REST
// host (https://api.polygon.io) and QUENTRA_STREAM_URL the stream host (wss://socket.polygon.io).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/files.h"
#include "base/json_document.h"
#include "base/task.h"
#include "base/url.h"
#include "base/value.h"
#include "net/http.h"
#include "net/websocket.h"
#include "quentra/prelude.h"

namespace quentra::polygon {

/// What the module knows of the service, fixed once read.
struct Settings {
  /// The settings file's pairs with the environment laid over them.
  std::map<std::string, std::string> CONFIG;
  /// QUENTRA_POLYGON_KEY when present, even empty; else QUENTRA_MASSIVE_KEY; else nothing.
  std::optional<std::string> KEY;
  /// The stream's authentication message: {"action": "auth", "params": key}. Never sent here.
  Record auth;
  /// Scheme and host of every REST request, without a trailing "/".
  std::string restBase;

  // Each delayed stream is the same path on the host whose name says "delayed" for "socket".
  std::string ENDPOINT_STOCKS;
  std::string ENDPOINT_STOCKS_DELAYED;
  std::string ENDPOINT_OPTIONS;
  std::string ENDPOINT_OPTIONS_DELAYED;
  std::string ENDPOINT_INDEX;
  std::string ENDPOINT_INDEX_DELAYED;
  std::string ENDPOINT_FUTURES;
  std::string ENDPOINT_FUTURES_DELAYED;

  /// Derives the rest from `config`; logs an error when it holds no usable key.
  static Settings fromConfig(std::map<std::string, std::string> config);
  /// Reads `envFile` (absent is no error) and the environment.
  static Settings load(const Path& envFile = ".env.quentra");

  /// The key as requests send it: empty when there is none.
  std::string apiKey() const;
};

/// The settings of the process, loaded at the first call.
const std::shared_ptr<const Settings>& settings();

/// The HTTP connections that requests share, and the settings they go by. Copies share both.
class Session {
 public:
  explicit Session(std::shared_ptr<const Settings> settings = polygon::settings(),
                   net::HttpClient http = net::HttpClient());

  const Settings& settings() const { return *state_->settings; }
  const net::HttpClient& http() const { return state_->http; }

  /// Lets the connections go, for every copy; a request sent afterwards fails.
  void close() const;
  bool closed() const { return state_->closed; }

 private:
  struct State {
    std::shared_ptr<const Settings> settings;
    net::HttpClient http;
    bool closed = false;
  };
  std::shared_ptr<State> state_;
};

/// A GET that is built and not yet sent. Movable; `send()` may be awaited once or more.
struct PendingRequest {
  Session session;
  std::string url;  ///< Encoded.
  TextPairs query;  ///< Encoded by the HTTP client, in order.

  /// Sends it and gives the whole response. Throws net::HttpError, or std::logic_error when the
  /// session was closed.
  Task<net::HttpResponse> send() const;
};

/// A page as the service sent it: its text, with an index that finds each of its values
/// (`page["results"][0]["price"].number()`) in little more room than the text itself.
using Page = JsonDocument;

/// Makes the first request of a sequence of pages.
using RequestFunction = std::function<PendingRequest(const Session&)>;

/// The pages of one request, fetched one at a time as they are asked for.
class Pager {
 public:
  Pager(RequestFunction what, Session session);

  /// The next page with its index (0, 1, ...), or nothing once a page came without "next_url".
  /// A body that is not JSON throws base::JsonError. A cancellation ends the pages quietly, with
  /// "Exit requested!" logged, and stays set on the task. The pager keeps of a page only its
  /// "next_url".
  Task<std::optional<std::pair<int, Page>>> next();

 private:
  struct State;
  static Task<std::optional<std::pair<int, Page>>> advance(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

/// Every page of `what`, which is called with `session` and then `arguments`.
template <class Function, class... Arguments>
Pager readAll(Function what, Session session, Arguments... arguments) {
  return Pager([what = std::move(what), ... arguments = std::move(arguments)](
                   const Session& on) { return what(on, arguments...); },
               std::move(session));
}

/// The page after `result`, from its "next_url". Throws std::invalid_argument when that is
/// missing, empty or null, or names another scheme, host or port than the REST host's: the key
/// goes nowhere else.
PendingRequest fetchNext(const Session& session, const Page& result);

// The requests. An argument joined into a path is percent-encoded ("/" and ":" stay) and may not
// hold a ".." segment (std::invalid_argument); query values are sent as given.

PendingRequest historicalTrades(const Session& session, std::string symbol, std::string date);
PendingRequest historicalQuotes(const Session& session, std::string symbol, std::string date);
/// Bars of `combine` units of `timespan` ("minute", "day", ...) from `dateFrom` to `dateTo`.
PendingRequest historicalBars(const Session& session, std::string symbol, std::int64_t combine,
                              std::string timespan, std::string dateFrom, std::string dateTo,
                              bool adjusted = true);
/// `expirationDate` and `strikePrice` map an operator ("gte", "lt", ...) to its bound.
PendingRequest optionsContracts(const Session& session, std::string underlying,
                                std::string contractType, TextPairs expirationDate,
                                TextPairs strikePrice);

/// The day's bars of every stock.
PendingRequest groupedBars(const Session& session, std::string date);
/// Forward splits, or with `reverse` reverse splits, of a symbol.
PendingRequest splits(const Session& session, std::string symbol, bool reverse = false);
PendingRequest symbolDetail(const Session& session, std::string symbol);
PendingRequest symbolFinancial(const Session& session, std::string symbol);
PendingRequest exchanges(const Session& session, std::string asset = "stocks");
/// The market's top movers: `what` is "gainers" or "losers".
PendingRequest gl(const Session& session, std::string what);
PendingRequest gainers(const Session& session);
PendingRequest losers(const Session& session);
PendingRequest snapshot(const Session& session);
/// One ticker's snapshot; "brk/b" is asked for as "BRK.B".
PendingRequest snapshotOne(const Session& session, std::string symbol);

// The streams. Messages are records for the caller to encode and send; nothing here sends.

/// {"action": method, "params": "X.AAA,Y.AAA,X.BBB,Y.BBB"}: each symbol with each channel.
Record askFor(std::string method, const std::vector<std::string>& channels,
              const std::vector<std::string>& symbols);
Record polygonSubscribe(const std::vector<std::string>& channels,
                        const std::vector<std::string>& symbols);
Record polygonUnsubscribe(const std::vector<std::string>& channels,
                          const std::vector<std::string>& symbols);

/// How stream connections are kept: a ping every 90 s, lost after 90 s without an answer, 1 s
/// for the closing handshake.
net::WebSocketOptions streamOptions();

/// Closes `cxn` when given, ignoring how that goes, then opens `endpoint` (the stocks stream of
/// the process's settings by default). Opening failures are net::WebSocketError.
Task<std::shared_ptr<net::WebSocket>> polygonConnect(std::shared_ptr<net::WebSocket> cxn = nullptr,
                                                     std::optional<std::string> endpoint = {});
/// Closes `cxn` and opens the stocks stream of `settings`, whatever stream `cxn` was.
Task<std::shared_ptr<net::WebSocket>> polygonReconnect(
    std::shared_ptr<net::WebSocket> cxn,
    std::shared_ptr<const Settings> settings = polygon::settings());

/// Owns one session and asks for snapshots on it.
class PolygonClient {
 public:
  explicit PolygonClient(std::shared_ptr<const Settings> settings = nullptr);

  /// Opens a new session; a previous one is closed first.
  Task<> setup();
  /// Closes the session; it stays, closed. Throws std::logic_error before setup().
  Task<> shutdown();

  // Each throws std::logic_error, naming the session, before setup().
  PendingRequest snapshotOne(std::string symbol) const;
  PendingRequest snapshot() const;
  PendingRequest gainers() const;
  PendingRequest losers() const;

  const std::optional<Session>& session() const { return session_; }

 private:
  const Session& requireSession() const;

  std::shared_ptr<const Settings> settings_;
  std::optional<Session> session_;
};

}  // namespace quentra::polygon
