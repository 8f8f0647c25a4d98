/*
 * Checks the market-data client from configuration to stream: a config map becomes Settings,
 * Settings carry a Session, request functions turn a session and arguments into a PendingRequest,
 * and a Pager sends the first one and follows next_url from page to page. Tests of paths and
 * settings compare values without sending anything. Tests of traffic run coroutines on a TestLoop
 * against a local HttpStub or WebSocketServer, then compare what the caller got with what the
 * server recorded. A fixture's server, loop and session are shared by the steps of one test, so
 * routes must be set before the requests that need them.
 */
#include "quentra/polygon.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "support/heap.h"
#include "support/hostile.h"
#include "support/http_stub.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace quentra::polygon {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Config = std::map<std::string, std::string>;

// Distinctive text, so that the tests of error messages can search for it and prove its absence.
constexpr std::string_view kKey = "k3y-Secret";

/// A page as the service would send `record`.
Page pageOf(const Record& record) { return Page::read(toJson(record), "A page"); }

std::shared_ptr<const Settings> settingsFor(Config config) {
  return std::make_shared<const Settings>(Settings::fromConfig(std::move(config)));
}

/// A session whose requests go to `rest`, with the test key.
Session sessionOn(const std::string& rest) {
  return Session(
      settingsFor({{"QUENTRA_POLYGON_KEY", std::string(kKey)}, {"QUENTRA_REST_URL", rest}}));
}

// Settings ----------------------------------------------------------------------------------------

TEST(PolygonSettings, ChoosesTheKeyByPresence) {
  // `key` is optional so that a missing key (nullopt) and one that is present but empty ("") stay
  // different cases.
  struct Case {
    Config config;
    std::optional<std::string> key;
    bool complains;
  };
  // Presence decides, not content. In the fourth row the empty QUENTRA_POLYGON_KEY still wins over
  // the "m" beside it, so KEY is "" and the complaint is logged although another key was at hand.
  const std::vector<Case> cases{
      {{{"QUENTRA_POLYGON_KEY", "p"}}, "p", false},
      {{{"QUENTRA_MASSIVE_KEY", "m"}}, "m", false},
      {{{"QUENTRA_POLYGON_KEY", "p"}, {"QUENTRA_MASSIVE_KEY", "m"}}, "p", false},
      {{{"QUENTRA_POLYGON_KEY", ""}, {"QUENTRA_MASSIVE_KEY", "m"}}, "", true},
      {{}, std::nullopt, true},
  };
  for (const auto& [config, key, complains] : cases) {
    // Made afresh for each case and before fromConfig runs, so that the count below starts at zero
    // and includes the complaint.
    support::LogCapture logs;
    const auto settings = Settings::fromConfig(config);
    EXPECT_EQ(settings.KEY, key);
    // The auth message carries the optional as it is, while apiKey() flattens a missing key to "".
    // In the last row KEY is nullopt and apiKey() is "".
    EXPECT_EQ(settings.auth, (Record{{"action", "auth"}, {"params", key}}));
    EXPECT_EQ(settings.apiKey(), key.value_or(""));
    EXPECT_EQ(logs.lines().size(), complains ? 1u : 0u);
    if (complains)
      EXPECT_TRUE(logs.has("ERROR Sorry, must specify QUENTRA_MASSIVE_KEY in env or .env.quentra"));
  }
}

TEST(PolygonSettings, LaysTheEnvironmentOverTheFile) {
  const support::TempDir dir;
  // The lines try the file's syntax one by one: a comment, a bare pair, `export` with spaces and
  // single quotes, a # kept because it stands inside double quotes, a # that starts a note and is
  // cut off with the space before it, and a line without an equals sign, which must not stop the
  // load.
  const auto file = dir.write(".env.quentra",
                              "# market data\n"
                              "QUENTRA_MASSIVE_KEY=from-file\n"
                              "export QUENTRA_TEST_SHADOWED = 'file value'\n"
                              "QUENTRA_TEST_QUOTED=\"a # b\"\n"
                              "QUENTRA_TEST_PLAIN=plain # note\n"
                              "not a pair\n");
  // Both key variables are taken out of the environment before load: a real one on the machine
  // running the test would be laid over "from-file".
  const support::ScopedEnv polygonKey("QUENTRA_POLYGON_KEY", std::nullopt);
  const support::ScopedEnv massiveKey("QUENTRA_MASSIVE_KEY", std::nullopt);
  const support::ScopedEnv shadowed("QUENTRA_TEST_SHADOWED", "env value");

  const auto settings = Settings::load(file);

  EXPECT_EQ(settings.KEY, "from-file");
  EXPECT_EQ(settings.CONFIG.at("QUENTRA_TEST_SHADOWED"), "env value");
  EXPECT_EQ(settings.CONFIG.at("QUENTRA_TEST_QUOTED"), "a # b");
  EXPECT_EQ(settings.CONFIG.at("QUENTRA_TEST_PLAIN"), "plain");
  // HOME is not in the file, so finding it shows that CONFIG takes in the environment's other
  // variables too, not just those the file names.
  EXPECT_EQ(settings.CONFIG.at("HOME"), environmentValue("HOME"));
  // With no file and both variables unset there is no key to find, so load logs its complaint; the
  // capture takes it. A missing file is no error.
  const support::LogCapture quiet;
  EXPECT_NO_THROW(Settings::load(dir / "absent"));
}

TEST(PolygonSettings, DerivesTheStreamEndpointsAndTheirDelayedTwins) {
  const auto plain = Settings::fromConfig({{"QUENTRA_POLYGON_KEY", "k"}});
  EXPECT_EQ(plain.restBase, "https://api.polygon.io");
  EXPECT_EQ(plain.ENDPOINT_STOCKS, "wss://socket.polygon.io/stocks");
  EXPECT_EQ(plain.ENDPOINT_STOCKS_DELAYED, "wss://delayed.polygon.io/stocks");
  EXPECT_EQ(plain.ENDPOINT_OPTIONS_DELAYED, "wss://delayed.polygon.io/options");
  EXPECT_EQ(plain.ENDPOINT_INDEX, "wss://socket.polygon.io/indices");
  EXPECT_EQ(plain.ENDPOINT_INDEX_DELAYED, "wss://delayed.polygon.io/indices");
  EXPECT_EQ(plain.ENDPOINT_FUTURES_DELAYED, "wss://delayed.polygon.io/futures");

  // The REST base loses its trailing slash, since request paths begin with one. For the delayed
  // twin, "socket" at the start of the host becomes "delayed", while the scheme, the rest of the
  // host and port 9000 stay.
  const auto moved = Settings::fromConfig({{"QUENTRA_POLYGON_KEY", "k"},
                                           {"QUENTRA_REST_URL", "http://127.0.0.1:8080/"},
                                           {"QUENTRA_STREAM_URL", "ws://socket.internal:9000"}});
  EXPECT_EQ(moved.restBase, "http://127.0.0.1:8080");
  EXPECT_EQ(moved.ENDPOINT_FUTURES, "ws://socket.internal:9000/futures");
  EXPECT_EQ(moved.ENDPOINT_FUTURES_DELAYED, "ws://delayed.internal:9000/futures");
}

// Requests ----------------------------------------------------------------------------------------

TEST(PolygonRequests, BuildEachPathAndQueryInOrder) {
  // The host need not exist: the requests are built and compared, never sent.
  const auto session = sessionOn("https://rest.test");
  const std::string key(kKey);
  // The query is a list of pairs rather than a map because its order is compared, and because
  // splits sends "sort" twice, which a map would reduce to one.
  struct Case {
    PendingRequest request;
    std::string path;
    TextPairs query;
  };
  // Arguments mostly pass through as given: "aapl" keeps its case in a quotes path and -2 stays -2
  // in a bars path. snapshotOne is the exception, raising case and turning the slash into a dot,
  // so "brk/b" becomes BRK.B, while symbolDetail leaves "brk/b" alone. Option filters come after
  // the fixed pairs, named by field and operator: {"gte", "2024-01-01"} becomes
  // expiration_date.gte=2024-01-01, and empty filters add nothing.
  const std::vector<Case> cases{
      {historicalTrades(session, "AAPL", "2024-01-05"),
       "/v3/trades/AAPL",
       {{"timestamp", "2024-01-05"},
        {"limit", "50000"},
        {"sort", "timestamp"},
        {"order", "asc"},
        {"apiKey", key}}},
      {historicalQuotes(session, "aapl", "2024-01-05"),
       "/v3/quotes/aapl",
       {{"timestamp", "2024-01-05"},
        {"limit", "50000"},
        {"sort", "timestamp"},
        {"order", "asc"},
        {"apiKey", key}}},
      {historicalBars(session, "AAPL", 5, "minute", "2024-01-02", "2024-01-05"),
       "/v2/aggs/ticker/AAPL/range/5/minute/2024-01-02/2024-01-05",
       {{"sort", "asc"}, {"adjusted", "true"}, {"limit", "50000"}, {"apiKey", key}}},
      {historicalBars(session, "AAPL", -2, "day", "a", "b", false),
       "/v2/aggs/ticker/AAPL/range/-2/day/a/b",
       {{"sort", "asc"}, {"adjusted", "false"}, {"limit", "50000"}, {"apiKey", key}}},
      {optionsContracts(session, "SPY", "call", {}, {}),
       "/v3/reference/options/contracts",
       {{"sort", "expiration_date"},
        {"order", "asc"},
        {"apiKey", key},
        {"underlying_ticker", "SPY"},
        {"contract_type", "call"},
        {"expired", "true"},
        {"limit", "1000"}}},
      {optionsContracts(session, "SPY", "put", {{"gte", "2024-01-01"}, {"lte", "2024-02-01"}},
                        {{"gt", "450"}, {"ne", "1"}}),
       "/v3/reference/options/contracts",
       {{"sort", "expiration_date"},
        {"order", "asc"},
        {"apiKey", key},
        {"underlying_ticker", "SPY"},
        {"contract_type", "put"},
        {"expired", "true"},
        {"limit", "1000"},
        {"expiration_date.gte", "2024-01-01"},
        {"expiration_date.lte", "2024-02-01"},
        {"strike_price.gt", "450"},
        {"strike_price.ne", "1"}}},
      {groupedBars(session, "2024-01-05"),
       "/v2/aggs/grouped/locale/us/market/stocks/2024-01-05",
       {{"unadjusted", "false"}, {"apiKey", key}}},
      {splits(session, "AAPL"),
       "/v3/reference/splits",
       {{"ticker", "AAPL"},
        {"reverse_split", "false"},
        {"limit", "1000"},
        {"sort", "ticker"},
        {"sort", "execution_date"},
        {"order", "asc"},
        {"apiKey", key}}},
      {splits(session, "aapl", true),
       "/v3/reference/splits",
       {{"ticker", "aapl"},
        {"reverse_split", "true"},
        {"limit", "1000"},
        {"sort", "ticker"},
        {"sort", "execution_date"},
        {"order", "asc"},
        {"apiKey", key}}},
      {symbolDetail(session, "brk/b"), "/v3/reference/tickers/brk/b", {{"apiKey", key}}},
      {symbolFinancial(session, "AAPL"),
       "/v2/reference/financials/AAPL",
       {{"limit", "1"}, {"type", "Q"}, {"apiKey", key}}},
      {exchanges(session), "/v3/reference/exchanges", {{"asset_class", "stocks"}, {"apiKey", key}}},
      {exchanges(session, "options"),
       "/v3/reference/exchanges",
       {{"asset_class", "options"}, {"apiKey", key}}},
      {gainers(session), "/v2/snapshot/locale/us/markets/stocks/gainers", {{"apiKey", key}}},
      {gl(session, "losers"), "/v2/snapshot/locale/us/markets/stocks/losers", {{"apiKey", key}}},
      {snapshot(session), "/v2/snapshot/locale/us/markets/stocks/tickers", {{"apiKey", key}}},
      {snapshotOne(session, "brk/b"),
       "/v2/snapshot/locale/us/markets/stocks/tickers/BRK.B",
       {{"apiKey", key}}},
      {snapshotOne(session, "aapl"),
       "/v2/snapshot/locale/us/markets/stocks/tickers/AAPL",
       {{"apiKey", key}}},
  };
  for (const auto& [request, path, query] : cases) {
    EXPECT_EQ(request.url, "https://rest.test" + path);
    EXPECT_EQ(request.query, query) << path;
  }
  EXPECT_EQ(losers(session).url, gl(session, "losers").url);
}

TEST(PolygonRequests, KeepTypedTextFromChangingThePath) {
  const auto session = sessionOn("https://rest.test");
  // Characters with a meaning in a URL or a request are escaped: ? to %3F, # to %23, % to %25, a
  // space to %20, CR LF to %0D%0A. Left raw, the ? would start the query and the line break would
  // end the request line. The colon is kept, as I:SPX needs it.
  EXPECT_EQ(symbolDetail(session, "A?b#c%d e\r\nHost: x").url,
            "https://rest.test/v3/reference/tickers/A%3Fb%23c%25d%20e%0D%0AHost:%20x");
  EXPECT_EQ(historicalTrades(session, "I:SPX", "d").url, "https://rest.test/v3/trades/I:SPX");
  // Text that looks escaped already is escaped again, %2e to %252e, so a server that decodes once
  // sees the typed characters and not two dots.
  EXPECT_EQ(groupedBars(session, "%2e%2e").url,
            "https://rest.test/v2/aggs/grouped/locale/us/market/stocks/%252e%252e");
  // Dots need no escaping, so a ".." segment would survive it and climb out of the path. It is
  // refused wherever it stands: alone, first, in the middle or last.
  for (const auto* symbol : {"..", "../v3/x", "a/../b", "a/.."})
    EXPECT_THROW(symbolDetail(session, symbol), std::invalid_argument) << symbol;
  // The rule covers the date arguments as well as the symbol.
  EXPECT_THROW(historicalBars(session, "A", 1, "day", "..", "b"), std::invalid_argument);
}

TEST(PolygonRequests, WithoutAKeySendAnEmptyOne) {
  support::LogCapture quiet;
  const Session session(settingsFor({}));
  EXPECT_EQ(snapshot(session).query, (TextPairs{{"apiKey", ""}}));
  // No REST address is configured here, so the session stands on the default base, and next_url
  // has to name that same host to be accepted. The key pair is added even when its value is empty.
  EXPECT_EQ(fetchNext(session, pageOf({{"next_url", "https://api.polygon.io/p?cursor=c"}})).url,
            "https://api.polygon.io/p?cursor=c&apiKey=");
}

// Paging ------------------------------------------------------------------------------------------

/// Reads every page into a list of (index, page) while nothing goes wrong.
Task<std::vector<std::pair<int, Page>>> readPages(Pager pager) {
  // An empty result from next() ends the loop. An exception leaves the coroutine and takes the
  // collected pages with it, which is why the tests of failures call next() themselves.
  std::vector<std::pair<int, Page>> pages;
  while (auto page = co_await pager.next()) pages.push_back(std::move(*page));
  co_return pages;
}

// Gives each test its own stub, loop and session, so recorded requests are counted from zero.
class Paging : public ::testing::Test {
 protected:
  // Splices raw JSON text without escaping: page("[1]", u) gives {"results": [1], "next_url":
  // "u"}. Without `next` the field is left out altogether, which marks the last page; an empty
  // next_url is a different case.
  std::string page(std::string_view results, std::optional<std::string> next = {}) {
    auto body = "{\"results\": " + std::string(results);
    if (next) body += ", \"next_url\": \"" + *next + "\"";
    return body + "}";
  }

  support::HttpStub stub;
  support::TestLoop loop;
  // Must stay below `stub`: members are built in order of declaration, and this initialiser asks
  // the stub for its address.
  Session session = sessionOn(stub.url(""));
};

TEST_F(Paging, FollowsNextUrlWithTheKeyAppendedAndCountsPages) {
  stub.on("GET", "/v3/trades/AAPL", {.body = page("[1]", stub.url("/next?cursor=c1"))});
  // One route serves two pages, told apart by the cursor: c1 answers [2] and points to c2, and c2
  // answers [3] with no next_url, which ends the pager.
  stub.on("GET", "/next", [&](const support::StubRequest& request) -> support::StubReply {
    if (request.queryValue("cursor") == "c1")
      return {.body = page("[2]", stub.url("/next?cursor=c2"))};
    return {.body = page("[3]")};
  });

  const auto pages = loop.run(readPages(
      readAll(historicalTrades, session, std::string("AAPL"), std::string("2024-01-05"))));

  ASSERT_EQ(pages.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pages[i].first, i);
    EXPECT_EQ(toJson(pages[i].second["results"].value()), "[" + std::to_string(i + 1) + "]");
  }
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].queryValue("timestamp"), "2024-01-05");
  // The whole query is compared, so this also shows that nothing of the first request, such as its
  // limit or timestamp, is repeated: next_url is taken as sent and the key put after it.
  EXPECT_EQ(requests[1].queryPairs(), (TextPairs{{"cursor", "c1"}, {"apiKey", std::string(kKey)}}));
  EXPECT_EQ(requests[2].queryPairs(), (TextPairs{{"cursor", "c2"}, {"apiKey", std::string(kKey)}}));
}

TEST(PolygonPaging, SendsTheKeyOnlyToTheServicesOwnSchemeHostAndPort) {
  const auto session = sessionOn("https://rest.test");
  const auto next = [&](std::string url) {
    return fetchNext(session, pageOf({{"next_url", url}}));
  };
  // Host names are compared without regard to case, and 443 counts as the port of an https address
  // that names none. The accepted address is still used as written, capitals and port included.
  for (const auto* same :
       {"https://rest.test/v3/p?cursor=c", "https://REST.test:443/v3/p?cursor=c"}) {
    EXPECT_EQ(next(same).url, same + std::string("&apiKey=") + std::string(kKey));
  }
  // These differ in scheme, port or host, or name no scheme at all. Comparing text prefixes would
  // not do: in one the service's name is merely the start of a longer host, and in another it is
  // the user name before the @, with the real host after it.
  for (const auto* other :
       {"http://rest.test/v3/p?cursor=c", "https://rest.test:8443/v3/p?cursor=c",
        "https://evil.test/v3/p?cursor=c", "https://rest.test.evil.test/v3/p?cursor=c",
        "https://rest.test@evil.test/v3/p?cursor=c", "https://evil.test\\@rest.test/v3/p",
        "/v3/p?cursor=c", "//rest.test/v3/p"}) {
    try {
      next(other);
      ADD_FAILURE() << "the key would go to " << other;
    } catch (const std::invalid_argument& refusal) {
      EXPECT_THAT(refusal.what(), HasSubstr("Refused the next page")) << other;
      // The message spells out port 443 although the configured base names none.
      EXPECT_THAT(refusal.what(), HasSubstr("https://rest.test:443, the service's own address"));
      EXPECT_THAT(refusal.what(), Not(HasSubstr(kKey)));
    }
  }
  try {
    next("http://evil.test/p?cursor=c");
  } catch (const std::invalid_argument& refusal) {
    // Plain http gets its default port, 80, spelled out in the same way.
    EXPECT_THAT(refusal.what(), HasSubstr("at http://evil.test:80:"));
  }
}

TEST_F(Paging, APageThatSendsTheReaderElsewhereEndsThePagesAndReachesNobody) {
  support::HttpStub elsewhere;
  // Another server, and this one under another name.
  const auto port = std::to_string(stub.port());
  // The second address leads to the same server and port, yet is refused: hosts are compared by
  // name, not by where they resolve to.
  for (const auto& away :
       {elsewhere.url("/next?cursor=c1"), "http://localhost:" + port + "/next?cursor=c1"}) {
    SCOPED_TRACE(away);
    stub.on("GET", "/v3/trades/AAPL", {.body = page("[1]", away)});
    // Both servers would answer /next, so a request that did go out would succeed and show up in
    // the counts below.
    stub.on("GET", "/next", {.body = page("[2]")});
    elsewhere.on("GET", "/next", {.body = page("[2]")});
    loop.run([&]() -> Task<> {
      auto pager = readAll(historicalTrades, session, std::string("AAPL"), std::string("d"));
      EXPECT_EQ((co_await pager.next())->first, 0);
      // The first page has been delivered by now, and the refusal comes when the next one is asked
      // for. After it the pager is finished: another call gives nullopt instead of trying again.
      EXPECT_THROW(co_await pager.next(), std::invalid_argument);
      EXPECT_EQ(co_await pager.next(), std::nullopt);
    });
  }
  // Two rounds with one first-page request each; following the link back to this server would have
  // made it three.
  EXPECT_EQ(stub.requests().size(), 2u);
  EXPECT_THAT(elsewhere.requests(), IsEmpty());
}

TEST_F(Paging, ReadsTheServicesOwnPages) {
  const auto first = support::samplePath("polygon/reference_tickers_page1.json");
  if (!first) GTEST_SKIP() << "no samples";
  auto page1 = readFile(*first);
  // The sample's next_url names the public service. Unless it points to the stub, fetchNext
  // refuses it, because the session's base is the stub.
  page1 = replaceAll(page1, "https://api.polygon.io", stub.url(""));
  stub.on("GET", "/v3/reference/tickers", [&](const support::StubRequest& request) {
    return support::StubReply{
        .body = !request.queryValue("cursor")
                    ? page1
                    : readFile(*support::samplePath("polygon/reference_tickers_page2.json"))};
  });

  // Pager also accepts a callable that builds a request from a session, so a path and query of the
  // test's own can be paged like the library's.
  const auto pages = loop.run(readPages(Pager(
      [](const Session& on) {
        return PendingRequest{
            on, on.settings().restBase + "/v3/reference/tickers", {{"limit", "2"}}};
      },
      session)));

  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].second["results"][1]["ticker"].text(), "AA");
  EXPECT_EQ(pages[1].first, 1);
  EXPECT_THAT(stub.requests().at(1).query, HasSubstr("cursor=YWN0aXZl"));

  stub.on("GET", "/v2/aggs/ticker/AAPL/range/1/day/2005-04-01/2005-04-04",
          {.body = readFile(*support::samplePath("polygon/aggregates_AAPL_daily_last_page.json"))});
  const auto bars = loop.run(readPages(
      readAll(historicalBars, session, std::string("AAPL"), std::int64_t{1}, std::string("day"),
              std::string("2005-04-01"), std::string("2005-04-04"), true)));
  // This sample ends the series, so a single page is expected and nothing follows it.
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_TRUE(bars[0].second["results"].isList());
}

TEST_F(Paging, AnErrorDocumentIsTheLastPage) {
  // A 401 with a JSON body is handed over as a page, not thrown. It has no next_url, so it is also
  // the last; callers have to look for "error" themselves.
  stub.on("GET", "/v2/snapshot/locale/us/markets/stocks/tickers",
          {.status = 401, .body = R"({"status": "ERROR", "error": "Unknown API Key"})"});
  Pager pager(snapshot, session);

  // readPages gets a copy, yet the original is found ended afterwards: copies of a Pager share
  // their progress.
  const auto pages = loop.run(readPages(pager));

  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].second["error"].text(), "Unknown API Key");
  // Once ended, it asks for nothing more.
  EXPECT_EQ(loop.run(pager.next()), std::nullopt);
  EXPECT_EQ(stub.requests().size(), 1u);

  // One that is never read asks for nothing at all.
  {
    Pager unread(snapshot, session);
  }
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(Paging, EndsWithTheFailureAfterThePagesBeforeIt) {
  stub.on("GET", "/v3/reference/splits", {.body = page("[1]", stub.url("/html?cursor=x"))});
  // The status is not what fails here but the body: HTML does not parse, hence JsonError below.
  stub.on("GET", "/html", {.status = 502, .body = "<html>Bad Gateway</html>"});
  stub.on("GET", "/v3/reference/exchanges", {.body = R"({"results": [], "next_url": ""})"});

  loop.run([&]() -> Task<> {
    auto pager = readAll(splits, session, std::string("AAPL"), false);
    EXPECT_EQ((co_await pager.next())->first, 0);
    EXPECT_THROW(co_await pager.next(), JsonError);
    EXPECT_EQ(co_await pager.next(), std::nullopt);

    // An empty next_url does not end the pager the way a missing one does. The page itself
    // arrives, and the next call passes it to fetchNext, which refuses it.
    auto empty = readAll(exchanges, session, std::string("stocks"));
    EXPECT_TRUE(co_await empty.next());
    try {
      co_await empty.next();
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "Only pass results having next_url into fetchNext!");
    }
  });
  // fetchNext needs a non-empty string: a field that is missing, null, a number or "" is refused
  // alike.
  for (const auto& unusable : {Record{{"results", List{}}}, Record{{"next_url", nullptr}},
                               Record{{"next_url", 5}}, Record{{"next_url", ""}}}) {
    EXPECT_THROW(fetchNext(session, pageOf(unusable)), std::invalid_argument);
  }
}

TEST_F(Paging, AHostilePageFailsAndItsNumbersStayAsSent) {
  support::StubReply reply;
  // The handler reads `reply` by reference at the time of the request, so assigning to it changes
  // the answer without a new route.
  stub.on("GET", "/v3/trades/AAPL", [&](const support::StubRequest&) { return reply; });
  // Starts a new pager on each call, because one that has failed stays ended and would return
  // nullopt instead of throwing again.
  const auto firstPage = [&] {
    auto pager = readAll(historicalTrades, session, std::string("AAPL"), std::string("2024-01-05"));
    return loop.run(pager.next());
  };

  // Nothing here makes an integer of them: a size of 1e30 stays that double, never a wrapped one.
  reply.body = page(R"([{"size": 1e30, "price": -5, "exchange": 2.7}])");
  const auto first = firstPage()->second;
  const auto trade = first["results"][0];
  EXPECT_EQ(trade["size"].value(), Value(1e30));
  // integer() gives nullopt for a number that is no 64-bit integer, whether too large like 1e30 or
  // fractional like 2.7, while value() still returns it.
  EXPECT_EQ(trade["size"].integer(), std::nullopt);
  EXPECT_EQ(trade["price"].value(), Value(-5));
  EXPECT_EQ(trade["exchange"].integer(), std::nullopt);

  // 1e400 lies beyond the largest double, about 1.8e308, and so cannot be kept as sent. The deeply
  // nested document must end in the same JsonError and not exhaust the stack.
  for (const auto& body : {page(R"([{"size": 1e400}])"), support::nestedJson(100'000)}) {
    reply.body = body;
    EXPECT_THROW(firstPage(), JsonError);
  }
  // 300 MB once decoded: refused at the client's bound.
  reply = {.body = support::gzippedZeros(std::size_t{300} << 20),
           .headers = {{"Content-Encoding", "gzip"}}};
  // HttpError shows that the transfer was stopped; a JsonError would mean the body had got as far
  // as the parser.
  EXPECT_THROW(firstPage(), net::HttpError);
}

TEST_F(Paging, APageOfTwentyMegabytesIsReadInUnderThreeTimesItsSize) {
  // Minute bars, the densest of the service's pages: small numbers under one-letter keys.
  std::string body = R"({"ticker": "AAPL", "status": "OK", "results": [)";
  std::int64_t bars = 0;
  // 20 << 20 is 20,971,520 bytes; the body passes it by no more than one bar.
  while (body.size() < std::size_t{20} << 20) {
    if (bars > 0) body += ',';
    // Doubled braces are fmt's way of writing a literal one. Volume and time both follow from the
    // bar's position, so the checks below can tell which bar they read: bar 1 has v 10001 and t
    // 1704205860000.
    body += fmt::format(
        R"({{"v": {}, "vw": 187.4412, "o": 187.15, "c": 187.44, "h": 187.69, "l": 187.1, )"
        R"("t": {}, "n": 112}})",
        10000 + bars, 1704205800000 + 60000 * bars);
    ++bars;
  }
  body += R"(], "next_url": ")" + stub.url("/next?cursor=c") + R"("})";
  const auto size = body.size();
  // This first call finds out whether the platform can measure at all; the later ones may then
  // insist on it.
  if (!support::restartPeakResident()) GTEST_SKIP() << "the platform does not say";
  {
    // What reading takes beside the body, which the process holds already (with the room past
    // its end that a body grown as it came has): with it, under three times its size.
    std::string text;
    text.reserve(size + 64);
    text = body;
    // Restarted after `text` is filled, so that the peak counts what reading adds and not the copy
    // just made.
    ASSERT_TRUE(support::restartPeakResident());
    const auto before = support::peakResidentBytes();
    // Moved, so that the page can take over the buffer; a copy here would add another 20 MB to the
    // peak.
    const auto read = Page::read(std::move(text), "The page");
    const auto most = support::peakResidentBytes();
    ASSERT_TRUE(before && most);
    // Twice the size on top of the body already held: for 20 MB, under 40 more, which makes under
    // 60 in all.
    EXPECT_LT(*most - *before, 2 * size) << "for a page of " << size << " bytes";
    // Kept: the text and little more.
    EXPECT_LT(read.memoryBytes(), size + size / 2);
    const auto results = read["results"];
    EXPECT_EQ(results.size(), static_cast<std::size_t>(bars));
    EXPECT_EQ(results[static_cast<std::size_t>(bars - 1)]["v"].integer(), 10000 + bars - 1);
  }
  // The body is given away here, so later lines use `size`, taken beforehand.
  stub.on("GET", "/v3/trades/AAPL", {.body = std::move(body)});
  // An empty page without next_url ends the run, which makes two pages in all.
  stub.on("GET", "/next", {.body = page("[]")});
  ASSERT_TRUE(support::restartPeakResident());
  const auto start = support::peakResidentBytes();
  const auto pages = loop.run(readPages(
      readAll(historicalTrades, session, std::string("AAPL"), std::string("2024-01-05"))));
  const auto peak = support::peakResidentBytes();
  ASSERT_TRUE(start && peak);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].second["results"][1]["t"].integer(), 1704205860000);
  // Through the loopback server too, which holds copies of its own.
  EXPECT_LT(*peak - *start, std::size_t{150} << 20) << "for a page of " << size << " bytes";
}

TEST_F(Paging, ACancelledReaderEndsQuietly) {
  stub.on("GET", "/v2/snapshot/locale/us/markets/stocks/gainers", support::StubReply::hanging());
  support::LogCapture logs;
  // The outer optional says whether next() returned at all, the inner one whether it brought a
  // page. Set outside and empty inside means the reader ended without an exception.
  std::optional<std::optional<std::pair<int, Page>>> got;

  loop.run([&]() -> Task<> {
    // The lambda captures nothing and takes the session and pointer as parameters. Parameters live
    // in the coroutine's frame, whereas captures would go with the temporary lambda at the end of
    // this statement, while the job is still running.
    const auto job = spawn(co_await currentExecutor, [](Session on, auto* out) -> Task<> {
      auto pager = readAll(gainers, on);
      *out = co_await pager.next();
    }(session, &got));
    // Gives the job its turn to start and send. waitForRequests is not awaited, and cancelling
    // before the request has arrived would not test a reader in the middle of waiting.
    co_await yield();
    EXPECT_TRUE(stub.waitForRequests(1));
    job.cancel();
    co_await job.join();
  });

  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(logs.has("ERROR Exit requested!"));
}

TEST_F(Paging, TheKeyIsInNoError) {
  std::string refused;
  {
    support::HttpStub gone;
    // The address outlives the stub, which is gone at the end of this block, so connecting to it
    // fails.
    refused = gone.url("");
  }
  const auto offline = sessionOn(refused);
  loop.run([&]() -> Task<> {
    // Covers both ways the key gets into a request: among the pairs of a first request, and
    // appended to a next_url. The latter is accepted because the offline session's base is the
    // same address.
    for (const auto& request :
         {snapshot(offline), fetchNext(offline, pageOf({{"next_url", refused + "/p?cursor=1"}}))}) {
      try {
        co_await request.send();
        ADD_FAILURE() << "no error";
      } catch (const net::HttpError& error) {
        EXPECT_THAT(error.what(), Not(HasSubstr(kKey)));
        // What follows "for" starts at the path; the key travels in the query.
        EXPECT_THAT(error.what(), HasSubstr("The market-data service could not be read for /"));
      }
    }
  });
}

// The client object -------------------------------------------------------------------------------

TEST(PolygonClientTest, HandsOutSnapshotsOnItsOwnSession) {
  support::HttpStub stub;
  support::TestLoop loop;
  const auto settings =
      settingsFor({{"QUENTRA_POLYGON_KEY", "k"}, {"QUENTRA_REST_URL", stub.url("")}});
  stub.on("GET", "/v2/snapshot/locale/us/markets/stocks/tickers/BRK.B", {.body = "{}"});
  PolygonClient client(settings);
  // Shares its settings with `client` but gets a session of its own, which the last check relies
  // on.
  PolygonClient other(settings);

  // Before setup() there is no session, so asking for a request throws at once, and shutdown() has
  // nothing to close and throws too.
  try {
    client.snapshot();
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("session"));
  }
  EXPECT_THROW(loop.run(client.shutdown()), std::logic_error);

  loop.run([&]() -> Task<> {
    co_await client.setup();
    co_await other.setup();
    const auto response = co_await client.snapshotOne("brk/b").send();
    EXPECT_EQ(response.status, 200);
    EXPECT_THAT(client.gainers().url, testing::EndsWith("/stocks/gainers"));
    EXPECT_THAT(client.losers().url, testing::EndsWith("/stocks/losers"));

    // A copy of the session, kept across the second setup(). That it reads closed afterwards shows
    // that setup() closes the session it replaces, and that copies share that state.
    const auto first = *client.session();
    co_await client.setup();
    EXPECT_TRUE(first.closed());

    // shutdown() leaves the closed session in place: session() can still be asked, but using it
    // for a request is a logic_error.
    co_await client.shutdown();
    EXPECT_TRUE(client.session()->closed());
    EXPECT_THROW(co_await client.snapshot().send(), std::logic_error);
    EXPECT_EQ((co_await other.snapshotOne("BRK.B").send()).status, 200);
  });
}

// Streams -----------------------------------------------------------------------------------------

TEST(PolygonStreams, BuildSubscriptionsSymbolByChannel) {
  // Symbols form the outer loop and channels the inner one, so both channels of AAA come before
  // those of BBB. Case and duplicates are kept, and if either list is empty, params is "".
  EXPECT_EQ(askFor("subscribe", {"X", "Y"}, {"AAA", "BBB"}),
            (Record{{"action", "subscribe"}, {"params", "X.AAA,Y.AAA,X.BBB,Y.BBB"}}));
  EXPECT_EQ(polygonSubscribe({"T"}, {"aapl"}),
            (Record{{"action", "subscribe"}, {"params", "T.aapl"}}));
  EXPECT_EQ(polygonUnsubscribe({"T"}, {"A", "A"}),
            (Record{{"action", "unsubscribe"}, {"params", "T.A,T.A"}}));
  EXPECT_EQ(polygonSubscribe({}, {"A"}), (Record{{"action", "subscribe"}, {"params", ""}}));
  EXPECT_EQ(askFor("status", {"Q"}, {}), (Record{{"action", "status"}, {"params", ""}}));

  const auto options = streamOptions();
  EXPECT_EQ(options.pingInterval, 90s);
  EXPECT_EQ(options.pongTimeout, 90s);
  EXPECT_EQ(options.closeTimeout, 1s);
}

// Runs a server on the test's own loop. Its handler notes a target in `opened` on connection,
// messages in `heard`, and the target again in `ended` once receive() yields nothing more, that
// is, after the connection has ended.
class Streams : public ::testing::Test {
 protected:
  Streams()
      : server(loop.executor(), [this](std::shared_ptr<net::WebSocket> connection) -> Task<> {
          const auto target = connection->target();
          opened.push_back(target);
          while (auto message = co_await connection->receive()) heard.push_back(message->data);
          ended.push_back(target);
        }) {}

  support::TestLoop loop;
  std::vector<std::string> opened;
  std::vector<std::string> ended;
  std::vector<std::string> heard;
  // Declared last because it needs the loop's executor when built and its handler appends to the
  // lists above; it is also destroyed before them.
  net::WebSocketServer server;
};

TEST_F(Streams, ReplaceTheOldConnectionAfterClosingIt) {
  const auto settings =
      settingsFor({{"QUENTRA_POLYGON_KEY", "k"}, {"QUENTRA_STREAM_URL", server.url("")}});
  loop.run([&]() -> Task<> {
    const auto options = co_await polygonConnect(nullptr, settings->ENDPOINT_OPTIONS);
    EXPECT_TRUE(options->isOpen());

    // The old connection is passed along with the new address, and is closed by the time the new
    // one is returned.
    const auto futures = co_await polygonConnect(options, settings->ENDPOINT_FUTURES);
    EXPECT_FALSE(options->isOpen());
    EXPECT_EQ(futures->target(), "/futures");

    const auto stocks = co_await polygonReconnect(futures, settings);
    EXPECT_EQ(stocks->target(), "/stocks");
    // A connection that is closed already, or none, is no obstacle.
    EXPECT_EQ((co_await polygonReconnect(futures, settings))->target(), "/stocks");
    EXPECT_EQ((co_await polygonReconnect(nullptr, settings))->target(), "/stocks");
    co_await stocks->close();
  });
  // Lets the server's handlers finish their entries before the lists are read.
  loop.settle();

  EXPECT_THAT(opened, ElementsAre("/options", "/futures", "/stocks", "/stocks", "/stocks"));
  // Just the first two endings are checked, since those connections were closed one after the
  // other before the next was opened.
  EXPECT_EQ(ended.at(0), "/options");
  EXPECT_EQ(ended.at(1), "/futures");
  // Connecting sends nothing by itself; authentication and subscriptions are left to the caller.
  EXPECT_THAT(heard, IsEmpty());
}

TEST_F(Streams, ARefusedOpeningReachesTheCaller) {
  std::string refused;
  {
    support::HttpStub gone;
    refused = "ws://127.0.0.1:" + std::to_string(gone.port()) + "/stocks";
  }
  loop.run([&]() -> Task<> {
    const auto old = co_await polygonConnect(nullptr, server.url("/options"));
    try {
      co_await polygonConnect(old, refused);
      ADD_FAILURE() << "no error";
    } catch (const net::WebSocketError& error) {
      EXPECT_EQ(error.cause, net::WebSocketError::Cause::refused);
    }
    // The old connection is closed before the new one is tried, so after a refusal the caller
    // holds no open connection.
    EXPECT_FALSE(old->isOpen());
  });
}

}  // namespace
}  // namespace quentra::polygon
