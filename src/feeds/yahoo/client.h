// The client of Yahoo Finance's public web endpoints. The service is unofficial: it needs a
// session cookie and a "crumb" token, answers 429 when asked too often, and changes its shapes
// without notice. Replies come back as documents with the service's {raw, fmt} number wrappers
// taken off, so a number is a number and `{}` is null.
//
// Every call blocks; run it on a worker thread. One client may be used from several threads; its
// copies share one session, and after a 429 (or a 503) that says how long to wait none of them
// asks before. The console keeps one client for all its commands, so that the wait holds for each
// of them, and gives each run a copy of its own (forOneRun), so that a service that did not
// answer is waited on once per command. An exchange that fails is a YahooError naming what was
// asked for.
// The crumb, the cookie and the proxy's password appear in no error text and no log line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "feeds/prelude.h"
#include "net/http.h"

namespace feeds::yahoo {

/// The name by which results, help and warnings call this source.
inline constexpr std::string_view kSourceName = "yahoo";

/// The exchange failed, or the service answered with something unusable.
struct YahooError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The service answered 429 (it is rate limiting this address), or 503 with the wait it asks
/// for. The wait is the one it asked for, when it said; while it runs, no copy of the client asks
/// anything, and every request fails at once with what is left of it.
class RateLimited : public YahooError {
 public:
  explicit RateLimited(std::optional<Duration> wait = std::nullopt, int status = 429);

  /// Nothing when the service named no wait.
  std::optional<Duration> wait() const { return wait_; }

 private:
  std::optional<Duration> wait_;
};

/// The service did not answer a request within its time-out: the request that waited says so
/// (`asked`), and every later one of the same run fails at once, saying why it was not sent.
class NoAnswer : public YahooError {
 public:
  NoAnswer(const std::string& what, Duration waited, bool asked);
  Duration waited() const { return waited_; }

 private:
  Duration waited_;
};

/// The service answered, but not in a shape this client knows: it may have changed its replies.
struct UnreadableReply : YahooError {
  using YahooError::YahooError;
};

/// One period's figure of a fundamentals time series.
struct SeriesPoint {
  std::string asOfDate;  ///< "2024-12-31"; empty for a period without a figure
  std::string currencyCode;
  std::optional<double> reportedValue;
};

/// Each type of a fundamentals time series that has points, with its points as sent.
using Timeseries = std::map<std::string, std::vector<SeriesPoint>, std::less<>>;

struct ClientOptions {
  /// Replaces every host of the service (scheme and authority), paths unchanged. Empty for the
  /// real hosts.
  std::string baseUrl;
  /// A proxy URL for all traffic; empty for none.
  std::string proxy;

  /// Reads TESSALINE_YAHOO_URL and HTTPS_PROXY now; the result keeps its own copy.
  static ClientOptions fromEnvironment();
};

class Client {
 public:
  explicit Client(ClientOptions options = ClientOptions::fromEnvironment());

  /// A copy for one command's run. It shares the session and the pause with this client, and
  /// keeps on its own, with its copies, what a silence taught: once a request of the run got no
  /// answer within its time-out, the run asks the service nothing more, and each later request
  /// fails at once as NoAnswer. A service that answers, with an error too, is asked each time.
  Client forOneRun() const;
  /// The time-out that passed unanswered in this run; nothing while the service answers.
  std::optional<Duration> unanswered() const;

  /// The modules of quoteSummary, each under its own name, as readQuoteSummary() keeps them; a
  /// module the service lacks is absent. An unknown symbol gives an empty record.
  Record quoteSummary(std::string_view symbol, const std::vector<std::string>& modules) const;

  /// The first result of the quote endpoint, or an empty record for an unknown symbol.
  Record quote(std::string_view symbol) const;

  /// chart.result[0], or null for an unknown symbol. `query` holds range or period1/period2,
  /// interval and events.
  Value chart(std::string_view symbol, const TextPairs& query) const;

  /// The fundamentals time series: each type that has points maps to its list of points.
  Timeseries timeseries(std::string_view symbol, const std::vector<std::string>& types,
                        std::int64_t period1, std::int64_t period2) const;

  /// The news stream's items, advertisements dropped.
  List newsStream(std::string_view symbol) const;
  /// The news list of the search endpoint.
  List searchNews(std::string_view symbol, int count) const;

  /// The earnings-dates table of the visualization endpoint: {columns, rows}, or null.
  Value earningsDates(std::string_view symbol, int size) const;

 private:
  struct Session;
  std::shared_ptr<Session> session_;
};

/// How a chart request asks for a period in the service's words ("1d", "5d", "1wk", "1mo", ...):
/// by range, or by dates for a week and for two days, which are no range the service names. Two
/// days are asked for as the week before `now`, which holds two sessions past any weekend and
/// holiday; `sessions` says how many of the answer's latest trading days make the period, 0 for
/// all of them.
struct ChartSpan {
  TextPairs query;
  int sessions = 0;
};
ChartSpan chartSpan(std::string_view period, Instant now);

/// Of bars oldest first, each with a `time` in the exchange's zone, keeps those of the latest
/// `sessions` trading days; all of them for 0.
template <class Bar>
void keepLatestSessions(std::vector<Bar>& bars, int sessions) {
  if (sessions <= 0) return;
  auto first = bars.end();
  int seen = 0;
  while (first != bars.begin()) {
    const auto day = std::prev(first)->time.date();
    if (first == bars.end() || day != first->time.date()) {
      if (seen == sessions) break;
      ++seen;
    }
    --first;
  }
  bars.erase(bars.begin(), first);
}

/// The body of a fundamentals time series reply (`what` names it: "timeseries of AAPL") read as
/// Client::timeseries() gives it, straight from the text, which it takes: of each series only the
/// points' asOfDate, currencyCode and reportedValue are kept. A reply may hold many thousands.
/// Throws UnreadableReply for a reply of another shape or a reported value that is no number, and
/// YahooError for one that is not JSON or too large to read.
Timeseries readTimeseries(std::string body, std::string_view what);

/// The body of a quoteSummary reply (`what` names it: "quoteSummary of AAPL") read as
/// Client::quoteSummary() gives it, straight from the text, which it takes: of the `modules` asked
/// for only the members the ticker's tables read are kept (every scalar of the company
/// information's modules; of a holder, its date, name, share and figures), their number wrappers
/// off; a module no table reads is kept whole. Throws UnreadableReply for a reply of another
/// shape, and YahooError for one that is not JSON or too large to read.
Record readQuoteSummary(std::string body, const std::vector<std::string>& modules,
                        std::string_view what);

/// Takes off the {raw, fmt, longFmt} wrappers, and reads `{}` as null, all the way down.
Value unwrapNumbers(Value document);

/// A figure that the service sends as a number or as a numeric string ("0.0041"): the number
/// either way (a whole one as an integer), so that it means one thing whatever the reply's form;
/// null for null and an empty string. Throws UnreadableReply naming the field and the reply ("the
/// dividendYield in the quoteSummary of AAPL, 'n/a', was not understood") for any other value.
Value figureOf(const Value& value, std::string_view field, std::string_view what);

}  // namespace feeds::yahoo
