/*
 * Sends requests to Yahoo's endpoints and turns each answer into plain values or a YahooError. An
 * endpoint method goes through Session::send(), directly or by way of sendWithCrumb(), which adds
 * the session token and retries one refusal. The body then becomes a document through documentOf()
 * and resultsOf(), or is read straight from the text where it may be large. Shared holds the
 * connections, cookies, crumb and pause for all copies of a client, while Session adds what one
 * run learned about a silent service. An unknown symbol comes out as an empty or null result, and
 * other failures are thrown.
 */
#include "feeds/yahoo/client.h"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <utility>

#include "base/files.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "base/url.h"
#include "feeds/yahoo/reply.h"
#include "net/pause.h"

namespace feeds::yahoo {

namespace {

constexpr std::string_view kQueryHost = "https://query2.finance.yahoo.com";
constexpr std::string_view kCookieHost = "https://fc.yahoo.com";
constexpr std::string_view kFinanceHost = "https://finance.yahoo.com";
// The service turns away clients that do not look like a browser.
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0 Safari/537.36";

/// A symbol as one path segment: "^GSPC", "BRK/B" and ".." cannot change the path.
std::string segment(std::string_view symbol) {
  // A segment of dots alone would be read as a step up or a stay.
  if (!symbol.empty() && symbol.find_first_not_of('.') == std::string_view::npos) {
    std::string dots;
    for (std::size_t at = 0; at < symbol.size(); ++at) dots += "%2E";
    return dots;
  }
  return percentEncode(symbol);
}

// Requires `raw` and tolerates only the two text forms beside it, so a record with data of its own
// is never collapsed: {raw: 5, fmt: "5"} is a wrapper, {raw: 5, date: 1} stays a record, and so
// does {fmt: "5"}.
bool isNumberWrapper(const Record& record) {
  if (!record.contains("raw")) return false;
  for (const auto& field : record) {
    if (field.key != "raw" && field.key != "fmt" && field.key != "longFmt") return false;
  }
  return true;
}

// Turns JsonError into YahooError, so that callers of the client have one family of errors to
// catch.
Value parseReply(std::string body, std::string_view what) {
  try {
    return readOutsideValue(std::move(body), fmt::format("the reply to the {}", what));
  } catch (const JsonError& failure) {
    // Too large or not JSON, the error says which.
    throw YahooError(fmt::format("yahoo: {}", failure.what()));
  }
}

/// The service's own description of a failure, when its body carries one.
std::string describe(const Value& document) {
  // The member that holds the error is named differently by each endpoint ("chart", "finance",
  // ...), so every top-level member is tried and the first description that is text wins.
  for (const auto& field : document.fields()) {
    const auto description = field.value["error"]["description"].text();
    if (description) return *description;
  }
  return {};
}

// Looks under every envelope name, as describe() does. The code must match exactly, and
// documentOf() also wants a 404 before it takes the symbol for unknown.
bool notFound(const Value& document) {
  for (const auto& field : document.fields()) {
    if (field.value["error"]["code"].text() == "Not Found") return true;
  }
  return false;
}

}  // namespace

// Only 503 changes the wording; any other status reads as rate limiting. Without a wait the
// message is "yahoo is rate limiting requests (HTTP 429); try again in a minute", and wait() then
// returns nothing.
RateLimited::RateLimited(std::optional<Duration> wait, int status)
    : YahooError(fmt::format("yahoo {} (HTTP {}); {}",
                             status == 503 ? "is unavailable" : "is rate limiting requests", status,
                             wait ? fmt::format("it asks to wait {}", net::waitText(*wait))
                                  : "try again in a minute")),
      wait_(wait) {}

// Both dates are whole seconds since the epoch, counted back from `now`. With `now` at 1000000000
// a week gives period1 = 1000000000 - 604800 = 999395200 and period2 = 1000000000.
ChartSpan chartSpan(std::string_view period, Instant now) {
  const auto datesBack = [&](std::chrono::days span) {
    const auto end = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    const auto start = end - std::chrono::seconds(span).count();
    return TextPairs{{"period1", std::to_string(start)}, {"period2", std::to_string(end)}};
  };
  if (period == "1wk") return {datesBack(std::chrono::days(7))};
  // Asks for the same seven days as "1wk"; the 2 tells the caller to cut the answer down, which
  // keepLatestSessions() does.
  if (period == "2d") return {datesBack(std::chrono::days(7)), 2};
  // Any other period is passed on as the range without a check, and `sessions` stays 0, so nothing
  // is cut from the answer.
  return {{{"range", std::string(period)}}};
}

// An unset variable becomes an empty string, which means the real hosts for the one and no proxy
// for the other.
ClientOptions ClientOptions::fromEnvironment() {
  return {.baseUrl = environmentOr("TESSALINE_YAHOO_URL", ""),
          .proxy = environmentOr("HTTPS_PROXY", "")};
}

namespace {

// Works from the outside in: a wrapper is replaced by its `raw` and not entered again, while other
// records and lists are walked member by member. An empty record becomes null, but an empty list
// stays a list.
void unwrapInPlace(Value& value) {
  if (value.is<Record>()) {
    auto& record = value.asRecord();
    if (record.empty()) {
      value = Value();
    } else if (isNumberWrapper(record)) {
      // `raw` lives inside the record that `value` owns. It is moved to a local first, because
      // assigning it directly would destroy the record while its own member is still being read.
      Value raw = std::move(*record.find("raw"));
      value = std::move(raw);
    } else {
      for (auto& field : record) unwrapInPlace(field.value);
    }
  } else if (value.is<List>()) {
    for (auto& item : value.asList()) unwrapInPlace(item);
  }
}

/// The record a document holds, taken out of it.
Record recordOf(Value document) {
  // Anything but a record becomes an empty one, which callers see just as they see an unknown
  // symbol.
  return document.is<Record>() ? std::move(document.asRecord()) : Record();
}

}  // namespace

// Numbers and null pass through unchanged. Text is trimmed and tried as an integer before a
// floating number, so "12" gives the integer 12 and "0.0041" a double. A boolean, list or record
// falls through to the throw.
Value figureOf(const Value& value, std::string_view field, std::string_view what) {
  if (value.isNull() || value.is<std::int64_t>() || value.is<double>()) return value;
  if (const auto text = value.text()) {
    const auto word = trim(*text);
    if (word.empty()) return {};
    if (const auto whole = parseInteger(word)) return *whole;
    // Text that parses to an infinity or a NaN is refused here and ends in the throw below, so no
    // such figure comes from a string.
    if (const auto number = parseNumber(word); number && std::isfinite(*number)) return *number;
  }
  throw UnreadableReply(fmt::format("yahoo: the {} in the {}, {}, was not understood", field, what,
                                    shownText(value.repr())));
}

Value unwrapNumbers(Value document) {
  // In place: a reply may be large, and a copy of it would be as large again.
  unwrapInPlace(document);
  // A by-value parameter is moved out on return, so this makes no copy either.
  return document;
}

namespace {

/// What every copy of the client shares: the connections and cookies, the session token and the
/// pause the service asked for.
struct Shared {
  // Must stay declared before `http`: members are initialised in declaration order, and the proxy
  // is read from `options` after `given` has been moved from.
  ClientOptions options;
  net::HttpClient http;
  // currentCrumb() holds this while renewCrumb() sends two requests, so send() must not take it:
  // the mutex is not recursive and the thread would block on itself.
  std::mutex lock;
  std::optional<std::string> crumb;  // guarded by lock
  net::ServicePause pause;

  // The client keeps cookies because the crumb is fetched with the session cookie and used with it
  // afterwards. Both therefore live here and are shared together.
  explicit Shared(ClientOptions given)
      : options(std::move(given)),
        http(net::HttpOptions{.headers = {{"User-Agent", std::string(kUserAgent)},
                                          {"Accept", "application/json, text/plain, */*"}},
                              .proxy = options.proxy,
                              .keepCookies = true}) {}
};

/// The path a request asks for, as a message names it when its caller gave no words.
std::string pathOf(std::string_view url) {
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  return slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
}

}  // namespace

// `asked` tells the request that really waited from a later one that was never sent. Both carry
// the same time-out, the one that first passed unanswered.
NoAnswer::NoAnswer(const std::string& what, Duration waited, bool asked)
    : YahooError(asked ? fmt::format("yahoo did not answer in time: no answer to the {} within {}",
                                     what, net::waitText(waited))
                       : fmt::format("yahoo did not answer in time (within {}) earlier in this "
                                     "command, so the {} was not asked for",
                                     net::waitText(waited), what)),
      waited_(waited) {}

/// One run's view of the shared session: what it remembers of a service that did not answer.
struct Client::Session {
  // Copies of a Client point to the same Session and so share its silence too; forOneRun() makes a
  // new Session around the same Shared.
  std::shared_ptr<Shared> shared;
  std::mutex silenceLock;
  std::optional<Duration> silence;  // guarded by silenceLock: the time-out that passed unanswered

  // A replacement takes the place of all three hosts at once. Slashes at its ends are trimmed
  // because callers append paths that begin with "/".
  std::string host(std::string_view real) const {
    if (shared->options.baseUrl.empty()) return std::string(real);
    return std::string(trim(shared->options.baseUrl, "/"));
  }

  // Checks the run's silence first, then the shared pause, and only then uses the network.
  // Statuses such as 401 or 404 are returned for the caller to judge; a time-out, a failed
  // exchange or a request to wait is thrown.
  net::HttpResponse send(const net::HttpRequest& request, std::string_view what = {}) {
    const auto asked = what.empty() ? pathOf(request.url) : std::string(what);
    {
      // The lock is held for the check alone. Keeping it during the blocking request would make
      // other threads of the run, and unanswered(), wait for the network.
      std::lock_guard guard(silenceLock);
      if (silence) throw NoAnswer(asked, *silence, false);
    }
    auto& pause = shared->pause;
    // Reports what is left of the wait, not its full length, along with the status that began it.
    if (const auto left = pause.remaining()) throw RateLimited(left, pause.askedBy());
    net::HttpResponse response;
    try {
      response = shared->http.sendBlocking(request);
    } catch (const net::HttpTimeout& failure) {
      const auto waited = failure.waited;
      {
        std::lock_guard guard(silenceLock);
        // Only a time-out marks the run as silent. Other transport errors leave it unset, so the
        // next request is sent as usual.
        silence = waited;
      }
      throw NoAnswer(asked, waited, true);
    } catch (const net::HttpError& failure) {
      throw YahooError(fmt::format("yahoo: the {} could not be read: {}", asked, failure.what()));
    }
    // Every response is shown to the pause, whatever its status, so that a wait named in it holds
    // for all copies of the client.
    const auto wait = pause.keep(response);
    // A 429 is thrown even when it names no wait; any other status is thrown only when it names
    // one.
    if (response.status == 429 || wait) throw RateLimited(wait, response.status);
    return response;
  }

  /// The cookie comes with the answer of the cookie host, whatever its status; the crumb is
  /// then the plain text of one more request.
  std::string renewCrumb() {
    // The response is dropped on purpose: what counts is the cookie, which the HTTP client keeps.
    // It must come before the token request, which sends that cookie along.
    send({.url = host(kCookieHost) + "/"}, "session cookie");
    const auto reply = send({.url = host(kQueryHost) + "/v1/test/getcrumb"}, "session token");
    const auto text = std::string(trim(reply.body));
    // An HTML page or a sentence can arrive with a good status, and "<" or a space gives it away.
    // The error names the status only, never the text received.
    if (!reply.ok() || text.empty() || contains(text, "<") || contains(text, " ")) {
      throw YahooError(fmt::format("yahoo: no session token (HTTP {})", reply.status));
    }
    return text;
  }

  // The lock is held through the renewal, so threads that start together without a crumb wait for
  // one fetch and share its result. If renewCrumb() throws, the stored crumb is unchanged. The
  // return value is a copy made under the lock.
  std::string currentCrumb(bool renew) {
    std::lock_guard guard(shared->lock);
    if (renew || !shared->crumb) shared->crumb = renewCrumb();
    return *shared->crumb;
  }

  /// Sends with the crumb; a 401 renews the session once.
  net::HttpResponse sendWithCrumb(net::HttpRequest request, std::string_view what) {
    // Kept without a crumb so that the second attempt starts from it; otherwise the request would
    // carry the old crumb and the new one.
    const auto plain = request.query;
    for (int attempt = 0;; ++attempt) {
      request.query = plain;
      request.query.emplace_back("crumb", currentCrumb(attempt > 0));
      auto response = send(request, what);
      // At most two requests are sent. A second 401 goes back to the caller, where documentOf()
      // turns it into a YahooError.
      if (response.status != 401 || attempt > 0) return response;
      log::debug("yahoo: session refused on {}, renewing it", what);
    }
  }
};

Client::Client(ClientOptions options)
    : session_(std::make_shared<Session>(std::make_shared<Shared>(std::move(options)))) {}

// Crumb, cookies and pause carry over through the same Shared, but the new Session starts with no
// silence, even if this client has met one.
Client Client::forOneRun() const {
  Client run(*this);
  run.session_ = std::make_shared<Session>(session_->shared);
  return run;
}

std::optional<Duration> Client::unanswered() const {
  std::lock_guard guard(session_->silenceLock);
  return session_->silence;
}

namespace {

/// The document of a reply, or null for the service's "Not Found"; throws for other failures.
Value documentOf(net::HttpResponse response, std::string_view what) {
  // A successful status demands valid JSON, while a failure only uses its body for detail. A 404
  // with an HTML page therefore ends as "yahoo: HTTP 404 from chart of X", not as an unknown
  // symbol.
  if (response.ok()) return parseReply(std::move(response.body), what);
  Value document;
  try {
    document = parseOutsideJson(response.body);
  } catch (const JsonError&) {
    // A failure page that is not JSON says no more than its status.
  }
  if (response.status == 404 && notFound(document)) return {};
  const auto description = describe(document);
  throw YahooError(
      description.empty()
          ? fmt::format("yahoo: HTTP {} from {}", response.status, what)
          : fmt::format("yahoo: HTTP {} from {}: {}", response.status, what, description));
}

/// The list a reply keeps its results in, `document[envelope]["result"]`, for the caller to take
/// from. Null for an unknown symbol: a null document, or no result beside the service's error.
/// Throws UnreadableReply for a reply of another shape.
List* resultsOf(Value& document, std::string_view envelope, std::string_view what) {
  // The pointer returned leads into `document`, which must outlive it. Null means an unknown
  // symbol; an empty list is returned as a list, so callers that take the first result check for
  // that themselves.
  if (document.isNull()) return nullptr;
  Value* part = document.is<Record>() ? document.asRecord().find(envelope) : nullptr;
  if (part == nullptr || !part->is<Record>()) throw unreadable(what);
  Value* results = part->asRecord().find("result");
  if (results != nullptr && results->is<List>()) return &results->asList();
  // A missing or null result counts as an unknown symbol only with an error record beside it.
  // Without one the shape is unknown and is thrown as such.
  if ((results == nullptr || results->isNull()) && (*part)["error"].is<Record>()) return nullptr;
  throw unreadable(what);
}

}  // namespace

namespace {

/// A scalar of the reply as a value, for figureOf(); null for a list or a record.
Value scalarOf(ondemand::value value) {
  switch (value.type().value()) {
    case ondemand::json_type::string:
      return textOf(value);
    case ondemand::json_type::number: {
      std::int64_t whole = 0;
      // Whole numbers that fit 64 signed bits stay integers. Everything else goes on to
      // longNumber(), and to a double only if that yields nothing.
      if (value.get_number_type().value() == ondemand::number_type::signed_integer &&
          !value.get_int64().get(whole)) {
        return whole;
      }
      if (const auto exact = base::longNumber(value.raw_json_token(), "the reply")) return *exact;
      return value.get_double().value();
    }
    case ondemand::json_type::boolean:
      return value.get_bool().value();
    default:
      return {};
  }
}

/// The fundamentals time series read straight from the text: of each series only its type and
/// the points' date, currency and reported value are kept.
class TimeseriesReader {
 public:
  TimeseriesReader(OutsideJson& reply, std::string_view what) : reply_(reply), what_(what) {}

  // The parser moves forward only, so each member is handled as it passes and the others are
  // skipped. The result is moved out at the end, so a reader serves one read.
  Timeseries read(ondemand::document& document) {
    if (document.type().value() != ondemand::json_type::object) throw unreadable(what_);
    bool sawEnvelope = false;
    for (ondemand::field field : document.get_object()) {
      if (field.key() != "timeseries") continue;
      ondemand::object envelope;
      if (field.value().get_object().get(envelope)) throw unreadable(what_);
      sawEnvelope = true;
      readEnvelope(envelope);
    }
    if (!sawEnvelope) throw unreadable(what_);
    return std::move(out_);
  }

 private:
  void readEnvelope(ondemand::object envelope) {
    // The qualified name is needed: inside the class a plain readEnvelope would find this method
    // and not the function of the namespace.
    yahoo::readEnvelope(envelope, what_, [&](ondemand::array results) {
      for (ondemand::value series : results) readSeries(series);
    });
  }

  // The points sit under a key that `meta` names, and `meta` may come after them in the text. Each
  // list is therefore read as it passes and matched at the end: with type ["annualEBIT"] only the
  // list "annualEBIT" is kept. A series that is no object, or has no type, adds nothing.
  void readSeries(ondemand::value value) {
    ondemand::object series;
    if (value.get_object().get(series)) return;
    std::optional<std::string> type;
    std::vector<std::pair<std::string, std::vector<SeriesPoint>>> lists;
    for (ondemand::field field : series) {
      const auto key = std::string(field.unescaped_key().value());
      ondemand::value member = field.value();
      if (key == "meta") {
        type = typeOf(member);
      } else if (key != "timestamp" && member.type().value() == ondemand::json_type::array) {
        lists.emplace_back(key, readPoints(member.get_array()));
      }
    }
    for (auto& [key, points] : lists) {
      // When a type occurs twice, the later list replaces the earlier one.
      if (type && key == *type) out_.insert_or_assign(key, std::move(points));
    }
  }

  static std::optional<std::string> typeOf(ondemand::value meta) {
    ondemand::object members;
    if (meta.get_object().get(members)) return std::nullopt;
    for (ondemand::field field : members) {
      if (field.key() != "type") continue;
      ondemand::array types;
      if (field.value().get_array().get(types)) return std::nullopt;
      // Returns in its first round, so only the first type counts; an empty array falls out of the
      // loop and gives nothing.
      for (ondemand::value first : types) {
        if (first.type().value() != ondemand::json_type::string) return std::nullopt;
        return textOf(first);
      }
    }
    return std::nullopt;
  }

  std::vector<SeriesPoint> readPoints(ondemand::array items) {
    std::vector<SeriesPoint> points;
    for (ondemand::value item : items) {
      // Capacity is compared around the insertion to notice a new block. When it grows from 4 to 8
      // points, the full 8 are reported, not the 4 added.
      const auto before = points.capacity();
      auto& point = points.emplace_back();
      // A list that grows holds its old block and its new one at once.
      if (points.capacity() != before) reply_.keep(points.capacity() * sizeof(SeriesPoint));
      ondemand::object members;
      // A point of nothing, null or `{}`, stands for a period without one.
      if (item.type().value() != ondemand::json_type::object || item.get_object().get(members)) {
        // The empty point added above stays in the list, so the points keep the number and order
        // in which they were sent.
        continue;
      }
      for (ondemand::field field : members) {
        const auto key = field.key();
        ondemand::value member = field.value();
        if (key == "asOfDate" || key == "currencyCode") {
          auto text = scalarOf(member).text().value_or("");
          reply_.keep(text.size());
          (key == "asOfDate" ? point.asOfDate : point.currencyCode) = std::move(text);
        } else if (key == "reportedValue") {
          // One figure that is no number, such as "n/a", makes figureOf() throw and ends the whole
          // read, so a bad value is not mistaken for a missing one.
          point.reportedValue = figureOf(reportedValue(member), "reportedValue", what_).number();
        }
      }
    }
    return points;
  }

  /// The number inside its {raw, fmt} wrapper, or as it stands.
  static Value reportedValue(ondemand::value value) {
    // {"raw": 5, "fmt": "5"} and a bare 5 both give 5. An object without `raw` gives null, which
    // figureOf() accepts as no figure.
    if (value.type().value() != ondemand::json_type::object) return scalarOf(value);
    Value raw;
    for (ondemand::field field : value.get_object()) {
      if (field.key() == "raw") raw = scalarOf(field.value());
    }
    return raw;
  }

  // Borrowed, as is `what_`: both must outlive the reader, which readTimeseries() ensures by using
  // it within a single expression.
  OutsideJson& reply_;
  std::string_view what_;
  Timeseries out_;
};

}  // namespace

// Only JsonError is translated here; an UnreadableReply from the reader passes through with its
// type intact.
Timeseries readTimeseries(std::string body, std::string_view what) {
  try {
    OutsideJson reply(body, fmt::format("the reply to the {}", what));
    reply.refuseDense();
    reply.refuseAbove(0);
    return reply.read(
        [&](ondemand::document& document) { return TimeseriesReader(reply, what).read(document); });
  } catch (const JsonError& failure) {
    throw YahooError(fmt::format("yahoo: {}", failure.what()));
  }
}

Record Client::quoteSummary(std::string_view symbol,
                            const std::vector<std::string>& modules) const {
  const auto what = fmt::format("quoteSummary of {}", symbol);
  auto response = session_->sendWithCrumb(
      {.url = session_->host(kQueryHost) + "/v10/finance/quoteSummary/" + segment(symbol),
       .query = {{"modules", join(modules, ",")}, {"formatted", "false"}}},
      what);
  if (!response.ok()) {
    // A failure, or the service's "Not Found" for an unknown symbol.
    auto document = documentOf(std::move(response), what);
    // documentOf() returns normally here only for "Not Found", as a null document, which becomes
    // the empty record; other failures have already been thrown with their status.
    if (resultsOf(document, "quoteSummary", what) == nullptr) return {};
    throw unreadable(what);
  }
  return readQuoteSummary(std::move(response.body), modules, what);
}

Record Client::quote(std::string_view symbol) const {
  const auto what = fmt::format("quote of {}", symbol);
  auto response = session_->sendWithCrumb({.url = session_->host(kQueryHost) + "/v7/finance/quote",
                                           .query = {{"symbols", std::string(symbol)}}},
                                          what);
  auto document = documentOf(std::move(response), what);
  auto* results = resultsOf(document, "quoteResponse", what);
  if (results == nullptr) return {};
  // The service may answer for more symbols than asked; only the one asked for counts.
  for (auto& result : *results) {
    // Letter case is ignored, so a request for "aapl" finds "AAPL". A result without a symbol
    // compares as empty text and is passed over.
    if (equalsIgnoreCase(result["symbol"].text().value_or(""), symbol)) {
      return recordOf(unwrapNumbers(std::move(result)));
    }
  }
  return {};
}

Value Client::chart(std::string_view symbol, const TextPairs& query) const {
  const auto what = fmt::format("chart of {}", symbol);
  // Needs no crumb, so it goes straight to send(). No words are passed either, so a time-out names
  // the path, while errors in the document name "chart of ...".
  auto response = session_->send(
      {.url = session_->host(kQueryHost) + "/v8/finance/chart/" + segment(symbol), .query = query});
  auto document = documentOf(std::move(response), what);
  auto* results = resultsOf(document, "chart", what);
  if (results == nullptr || results->empty() || !results->front().is<Record>()) return {};
  return std::move(results->front());
}

Timeseries Client::timeseries(std::string_view symbol, const std::vector<std::string>& types,
                              std::int64_t period1, std::int64_t period2) const {
  const auto what = fmt::format("timeseries of {}", symbol);
  auto response = session_->sendWithCrumb(
      {.url = session_->host(kQueryHost) + "/ws/fundamentals-timeseries/v1/finance/timeseries/" +
              segment(symbol),
       .query = {{"symbol", std::string(symbol)},
                 {"type", join(types, ",")},
                 {"period1", std::to_string(period1)},
                 {"period2", std::to_string(period2)}}},
      what);
  if (!response.ok()) {
    // A failure, or the service's "Not Found" for an unknown symbol.
    auto document = documentOf(std::move(response), what);
    if (resultsOf(document, "timeseries", what) == nullptr) return {};
    throw unreadable(what);
  }
  return readTimeseries(std::move(response.body), what);
}

List Client::newsStream(std::string_view symbol) const {
  const auto what = fmt::format("news of {}", symbol);
  const Value body =
      Record{{"serviceConfig", Record{{"snippetCount", 10}, {"s", List{std::string(symbol)}}}}};
  auto response =
      session_->sendWithCrumb({.url = session_->host(kFinanceHost) + "/xhr/ncp",
                               .query = {{"queryRef", "latestNews"}, {"serviceKey", "ncp_fin"}},
                               .headers = {{"Content-Type", "application/json"}},
                               .body = toJson(body)},
                              what);
  const auto document = documentOf(std::move(response), what);
  if (document.isNull()) return {};
  const auto& stream = document["data"]["tickerStream"];
  // A null `stream` is accepted as no news, but a missing ticker record or a stream of another
  // type is thrown.
  if (!stream.is<Record>() || !(stream["stream"].is<List>() || stream["stream"].isNull())) {
    throw unreadable(what);
  }
  List items;
  for (const auto& item : stream["stream"].items()) {
    // Any non-null `ad` marks an item as an advertisement.
    if (!item["ad"].isNull()) continue;
    items.push_back(item);
  }
  return items;
}

List Client::searchNews(std::string_view symbol, int count) const {
  const auto what = fmt::format("search of {}", symbol);
  // Asks for no quotes, since only the news is read. `count` is a request to the service; the list
  // is returned as it came, without being cut to it.
  auto response = session_->send({.url = session_->host(kQueryHost) + "/v1/finance/search",
                                  .query = {{"q", std::string(symbol)},
                                            {"quotesCount", "0"},
                                            {"newsCount", std::to_string(count)}}});
  const auto document = documentOf(std::move(response), what);
  if (document.isNull()) return {};
  if (!document["news"].is<List>()) throw unreadable(what);
  return document["news"].items();
}

// The symbol travels as an operand of the query in the JSON body, not in the path, so segment() is
// not needed. `size` is passed on to the service and not enforced on the answer.
Value Client::earningsDates(std::string_view symbol, int size) const {
  const auto what = fmt::format("earnings dates of {}", symbol);
  const Value body = Record{
      {"size", size},
      {"query", Record{{"operator", "eq"}, {"operands", List{"ticker", std::string(symbol)}}}},
      {"sortField", "startdatetime"},
      {"sortType", "DESC"},
      {"entityIdType", "earnings"},
      {"includeFields", List{"ticker", "companyshortname", "startdatetime", "startdatetimetype",
                             "epsestimate", "epsactual", "epssurprisepct"}}};
  auto response =
      session_->sendWithCrumb({.url = session_->host(kQueryHost) + "/v1/finance/visualization",
                               .query = {{"lang", "en-US"}, {"region", "US"}},
                               .headers = {{"Content-Type", "application/json"}},
                               .body = toJson(body)},
                              what);
  auto document = documentOf(std::move(response), what);
  const auto* results = resultsOf(document, "finance", what);
  if (results == nullptr || results->empty()) return {};
  // One query is sent, so only the first document of the first result is read; if it is no record,
  // the caller gets null.
  const auto& table = results->front()["documents"][0];
  return table.is<Record>() ? table : Value();
}

// Returns the error and leaves the throw to the caller, so that the end of the control flow is
// visible at each place of use.
UnreadableReply unreadable(std::string_view what) {
  return UnreadableReply(fmt::format(
      "yahoo: the service's answer to the {} was not understood (its replies may have changed)",
      what));
}

}  // namespace feeds::yahoo
