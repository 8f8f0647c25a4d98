/*
 * Runs the Tradier option chain client against a local HTTP stub and checks what it sends, how it
 * folds a chain into open interest, and how it fails. The fixture points the environment at the
 * stub, and each test sets a reply with serve, then reads it through fetch, which gives the chain,
 * or openInterest, which gives the folded counts. Failures come as TradierError for the service's
 * answers, JsonError for broken text and OutsideNumberError for values that cannot be counted.
 * Pauses live in the Service and are shared by its copies, so the order of requests matters within
 * a test. The later tests bound memory use and read recorded samples.
 */
#include "tessaline/tradier.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "base/files.h"
#include "base/json.h"
#include "base/number.h"
#include "net/http.h"
#include "support/heap.h"
#include "support/hostile.h"
#include "support/http_stub.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace tessaline::tradier {
namespace {

using exposure::OpenInterest;

// Used both to register the stub's answer and to check the path that was asked for.
constexpr std::string_view kPath = "/v1/markets/options/chains";

// Holds a client and a stub server for each test. The members depend on their order: the URL is
// taken from the stub, so the stub has to be declared, and thus built, before it.
class TradierTest : public ::testing::Test {
 protected:
  TradierTest() {
    // The handler captures the fixture and copies the reply at the time of each request, so a test
    // can change the answer between calls without registering it again.
    stub.on("GET", std::string(kPath), [this](const support::StubRequest&) { return reply; });
  }

  Chain fetch(std::string symbol = "AAPL", std::string expiration = "2026-04-17") {
    // Runs the asynchronous call to its end on the test's loop, so the tests can treat it as a
    // plain function and catch what it throws.
    return loop.run(fetchChainOi(service, std::move(symbol), std::move(expiration)));
  }
  std::vector<OpenInterest> openInterest() {
    return loop.run(getOptionChainOIFromTradier(service, "AAPL", "2026-04-17"));
  }

  // Serves `reply` for the chain path, whatever it holds at the time.
  void serve(support::StubReply next) { reply = std::move(next); }

  /// The failure's text, or "no failure" when the chain was read.
  std::string failureOf() {
    // Catches TradierError alone. Another kind of exception leaves this method and fails the test,
    // so an unexpected JsonError is not mistaken for a refusal.
    try {
      fetch();
    } catch (const TradierError& error) {
      return error.what();
    }
    return "no failure";
  }

  // Its pause is reached through a pointer and shared with copies; a test that needs a client
  // without one assigns a new Service.
  Service service;
  support::HttpStub stub;
  support::StubReply reply{.body = R"({"options": {"option": []}})"};
  support::ScopedEnv url{"TRADIER_URL", stub.url("/")};
  // The blanks around the token are deliberate: they show whether the client trims it before
  // sending.
  support::ScopedEnv key{"TRADIER_KEY", " secret-token "};
  support::TestLoop loop{support::RealTime{}};
};

TEST_F(TradierTest, AsksOnceWithTheTokenAndTheWordsAsGiven) {
  // The blank in the symbol shows that the client encodes it for the query, since the stub must
  // read back the same two words.
  const auto chain = fetch("brk b", "2026-04-17");
  EXPECT_TRUE(chain.answered);
  EXPECT_EQ(chain.entries, 0u);
  const auto requests = stub.requests();
  // Stops the test if there is no request, as the checks below index the first one.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kPath);
  EXPECT_THAT(
      requests[0].queryPairs(),
      ::testing::ElementsAre(std::pair<std::string, std::string>{"symbol", "brk b"},
                             std::pair<std::string, std::string>{"expiration", "2026-04-17"}));
  // The server side trims the header's end; its start shows the token went as it was.
  EXPECT_THAT(requests[0].header("Authorization").value_or(""),
              ::testing::StartsWith("Bearer  secret-token"));
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(TradierTest, WithoutATokenAsksNothing) {
  // An unset variable and an empty one must act alike: no exception, a chain marked as not
  // answered, and no open interest.
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    support::ScopedEnv none("TRADIER_KEY", value);
    EXPECT_FALSE(fetch().answered);
    EXPECT_TRUE(openInterest().empty());
  }
  // Covers both rounds, and each of them made two calls.
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(TradierTest, AnyStatusOutside2xxIsAFailureWhateverItsBody) {
  // A chain that would be read without trouble under a good status, so in the cases that use it
  // the status alone can cause the failure.
  constexpr auto kChain = R"({"options": {"option":
      {"strike": 120, "option_type": "call", "open_interest": 4}}})";
  constexpr auto kAsked = "for the chain of AAPL 2026-04-17 at /v1/markets/options/chains";
  const struct {
    int status;
    const char* body;
    std::string message;
  } cases[] = {
      {500, kChain, fmt::format("Tradier answered HTTP 500 {}", kAsked)},
      {401, R"({"fault": "bad token"})",
       fmt::format("Tradier refused the token (HTTP 401) {}", kAsked)},
      {403, "Invalid Access Token", fmt::format("Tradier refused the token (HTTP 403) {}", kAsked)},
      {502, "<html>Bad gateway</html>", fmt::format("Tradier answered HTTP 502 {}", kAsked)},
      {404, kChain, fmt::format("Tradier answered HTTP 404 {}", kAsked)},
      {429, kChain,
       fmt::format("Tradier rate limit reached (HTTP 429) {}: wait a while and try again", kAsked)},
      // A 503 that names no wait keeps no pause.
      {503, kChain, fmt::format("Tradier answered HTTP 503 {}", kAsked)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    serve({.status = c.status, .body = c.body});
    EXPECT_EQ(failureOf(), c.message);
    // The second entry point must fail as the first did. Each case therefore costs two requests,
    // which the count after the loop relies on; a silent retry would raise it.
    EXPECT_THROW(openInterest(), TradierError);
  }
  EXPECT_EQ(stub.requests().size(), 2 * std::size(cases));
  // None of the replies named a time to wait, not even the 429 and the 503, so nothing may be held
  // back.
  EXPECT_FALSE(service.pause->remaining());
  serve({.body = "<html>Welcome</html>"});
  // With no error status set, a page of HTML is a parsing failure and not a TradierError.
  EXPECT_THROW(fetch(), JsonError);
}

TEST_F(TradierTest, APauseTheServiceAsksForHoldsForEveryCopyOfTheService) {
  for (const auto& [status, words] :
       {std::pair{429, "rate limit reached"}, std::pair{503, "is unavailable"}}) {
    SCOPED_TRACE(status);
    // Drops the pause left by the round before. Without a new Service the 503 round would be
    // refused before it sent anything.
    const Service fresh;
    service = fresh;
    serve({.status = status,
           .body = R"({"options": {"option": []}})",
           .headers = {{"Retry-After", "120"}}});
    // The 120 seconds of the header are told as 2 minutes. The status picks the words, but both
    // carry the same wait.
    EXPECT_EQ(failureOf(), fmt::format("Tradier {} (HTTP {}) for the chain of AAPL 2026-04-17 at "
                                       "/v1/markets/options/chains: it asks to wait 2 minutes",
                                       words, status));
    const auto sent = stub.requests().size();
    // The reply no longer asks for a wait, so a refusal after this has to come from the pause
    // already kept.
    serve({});
    const Service copy = service;
    try {
      // Another symbol, another date and a copied Service: the pause belongs to the service as a
      // whole and not to one chain.
      loop.run(getOptionChainOIFromTradier(copy, "SPY", "2027-01-15"));
      ADD_FAILURE() << "asked during the pause";
    } catch (const TradierError& error) {
      EXPECT_THAT(error.what(),
                  ::testing::HasSubstr(fmt::format(
                      "{} (HTTP {}): it asked for a pause; ask again in", words, status)));
    }
    // The refusal must come without a request being sent.
    EXPECT_EQ(stub.requests().size(), sent);
  }
}

TEST_F(TradierTest, FoldsEntriesOfEveryShapeIntoOpenInterest) {
  serve({.body = R"({"options": {"option": [
      {"strike": 100, "option_type": "call", "open_interest": 5},
      {"strike": 100.0, "option_type": "call", "open_interest": 3},
      {"strike": 100, "option_type": "put", "open_interest": 7},
      {"strike": 105, "option_type": "put", "open_interest": 0},
      {"strike": 105, "option_type": "put", "open_interest": null},
      {"strike": 0, "option_type": "put", "open_interest": 9},
      {"strike": null, "option_type": "put", "open_interest": 9},
      {"strike": 110, "option_type": "put", "open_interest": ""},
      {"strike": 110, "open_interest": 9},
      {"strike": 110, "option_type": "", "open_interest": 9},
      {"strike": 110, "option_type": null, "open_interest": 9},
      {"strike": "115", "option_type": "call", "open_interest": "2"}]}})"});
  const auto items = openInterest();
  // The strikes 100 and 100.0 are one key, so the calls add up to 5 + 3 = 8, and the put at 100
  // stays apart. The call at 115 is the third item. Entries with a strike or count that is zero,
  // null or empty, or with no option type, are passed over without an error.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].strike, 100);
  EXPECT_EQ(items[0].count, 8);
  EXPECT_EQ(items[1].kind, "put");
  // Numbers sent as text are those numbers.
  EXPECT_EQ(items[2].strike, 115);
  EXPECT_EQ(items[2].count, 2);

  // Valid JSON that holds no chain means no open interest, not a failure.
  for (const auto* body :
       {R"({"options": null})", R"({})", "null", R"([1, 2])", R"("text")", R"({"options": 5})"}) {
    SCOPED_TRACE(body);
    serve({.body = body});
    EXPECT_TRUE(openInterest().empty());
  }
  // A lone option may come as an object in place of a list and counts as one entry.
  serve({.body = R"({"options": {"option":
      {"strike": 120, "option_type": "call", "open_interest": 4}}})"});
  ASSERT_EQ(openInterest().size(), 1u);
}

TEST_F(TradierTest, AHostileReplyIsAnErrorNeverAWrappedCount) {
  const auto chainOf = [](std::string_view entries) {
    return R"({"options": {"option": [)" + std::string(entries) + "]}}";
  };
  // The messages are compared in full, and the offending value is part of them: -5 and -5.0 are
  // told apart, and text is shown in quotes. In the case with two entries of 9e18 each count fits,
  // but their sum of 1.8e19 does not.
  const struct {
    const char* entries;
    const char* message;
  } refused[] = {
      {R"({"strike": 110, "option_type": "call", "open_interest": 1e30})",
       "Tradier's open interest of 1e+30 lies beyond 64 bits"},
      {R"({"strike": 110, "option_type": "put", "open_interest": -5})",
       "Tradier's open interest of -5 is negative"},
      {R"({"strike": 110, "option_type": "put", "open_interest": -5.0})",
       "Tradier's open interest of -5.0 is negative"},
      {R"({"strike": 110, "option_type": "call", "open_interest": 2.7})",
       "Tradier's open interest of 2.7 is not a whole number"},
      {R"({"strike": 110, "option_type": "call", "open_interest": 9e18},
          {"strike": 110, "option_type": "call", "open_interest": 9e18})",
       "Tradier's open interest adds up beyond 64 bits"},
      // Whatever is no number where one belongs is no entry to count around.
      {R"({"strike": 110, "option_type": "call", "open_interest": 5},
          {"strike": 115, "option_type": "call", "open_interest": "12x"})",
       "Tradier's open interest of '12x' is not understood"},
      {R"({"strike": "abc", "option_type": "put", "open_interest": 9})",
       "Tradier's strike of 'abc' is not understood"},
      {R"({"strike": true, "option_type": "put", "open_interest": 9})",
       "Tradier's strike of true is not understood"},
      // Nor is a side that is neither.
      {R"({"strike": 110, "option_type": 1, "open_interest": 9})",
       "Tradier's option type of 1 is neither 'call' nor 'put'"},
      {R"({"strike": 110, "option_type": "CALL", "open_interest": 9})",
       "Tradier's option type of 'CALL' is neither 'call' nor 'put'"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.entries);
    serve({.body = chainOf(r.entries)});
    try {
      openInterest();
      // Reached when nothing was thrown. An exception of another type is not caught here and fails
      // the test too.
      ADD_FAILURE() << "the reply was taken";
    } catch (const OutsideNumberError& error) {
      EXPECT_EQ(std::string(error.what()), r.message);
    }
  }
  // The largest count is kept exactly, not rounded up past 64 bits on its way through a double.
  serve({.body = chainOf(R"({"strike": 110, "option_type": "call",
                             "open_interest": 9223372036854775807})")});
  EXPECT_EQ(openInterest().at(0).count, std::numeric_limits<std::int64_t>::max());

  // Too large for a double: no number this client reads, and the message says whose.
  serve({.body = chainOf(R"({"strike": 110, "option_type": "call", "open_interest": 1e400})")});
  try {
    openInterest();
    ADD_FAILURE() << "the reply was taken";
  } catch (const JsonError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Tradier's open interest is a number no reader can hold: JSON number 1e400 is "
              "beyond a double's range");
  }
  // The entry lacks its closing brace, so the brackets no longer match and the reply is refused as
  // a whole.
  serve({.body = chainOf(R"({"strike": 110, "option_type": "call", "open_interest": 5)")});
  EXPECT_THROW(openInterest(), JsonError);
  // Nested past any real reply: read without a stack of its own, and no chain.
  serve({.body = support::nestedJson(100'000)});
  EXPECT_TRUE(openInterest().empty());
  // 300 MB once decoded: refused at the bound, not read into memory.
  serve({.body = support::gzippedZeros(std::size_t{300} << 20),
         .headers = {{"Content-Encoding", "gzip"}}});
  EXPECT_THROW(openInterest(), TradierError);
}

TEST_F(TradierTest, AChainOfTwentyMegabytesIsReadInUnderThreeTimesItsSize) {
  // Rows of every field the service sends, some 800 bytes each.
  constexpr std::string_view kRow =
      R"({{"symbol":"SPXW261218P0{:05d}000","description":"SPXW Dec 18 2026 ${}.00 Put","exch":"Z",)"
      R"("type":"option","last":null,"change":null,"volume":0,"open":null,"high":null,"low":null,)"
      R"("close":null,"bid":0.0,"ask":0.01,"underlying":"SPX","strike":{}.0,)"
      R"("change_percentage":null,"average_volume":0,"last_volume":0,"trade_date":0,)"
      R"("prevclose":null,"week_52_high":0.0,"week_52_low":0.0,"bidsize":0,"bidexch":"J",)"
      R"("bid_date":1557171657000,"asksize":611,"askexch":"Z","ask_date":1557172096000,)"
      R"("open_interest":{},"contract_size":100,"expiration_date":"2026-12-18",)"
      R"("expiration_type":"standard","option_type":"{}","root_symbol":"SPXW","greeks":{{)"
      R"("delta":-0.0042,"gamma":0.0019,"theta":-0.0021,"vega":0.0004,"rho":0.0001,)"
      R"("phi":-0.0002,"bid_iv":0.0,"mid_iv":0.7185,"ask_iv":0.7185,"smv_vol":0.691,)"
      R"("updated_at":"2019-05-06 19:59:59"}}}})";
  std::string body = R"({"options":{"option":[)";
  int rows = 0;
  // The strike is the row number plus one, so no two rows fold together, and the open interest
  // runs from 1 to 97, so none is dropped as zero. That is why the number of items can later be
  // compared with the number of rows.
  while (body.size() < std::size_t{20} << 20) {
    if (rows > 0) body += ',';
    body +=
        fmt::format(kRow, rows + 1, rows + 1, rows + 1, rows % 97 + 1, rows % 2 ? "put" : "call");
    ++rows;
  }
  body += "]}}";
  // Kept now because the body is moved into the stub further down, while its size is still needed
  // after that.
  const auto size = body.size();
  if (!support::restartPeakResident()) GTEST_SKIP() << "the platform does not say";
  {
    // What reading takes beside the body, which the process holds already (with the room past
    // its end that a body grown as it came has): with it, under three times its size.
    std::string text;
    // Reserving first gives the copy spare room behind its end, and moving it into readChain hands
    // over that same buffer.
    text.reserve(size + 64);
    text = body;
    // Restarted after the copy was made, so that the copy belongs to the starting level and is not
    // charged to the reader.
    ASSERT_TRUE(support::restartPeakResident());
    const auto before = support::peakResidentBytes();
    const auto chain = readChain(std::move(text));
    const auto most = support::peakResidentBytes();
    ASSERT_TRUE(before && most);
    EXPECT_EQ(chain.usable.size(), static_cast<std::size_t>(rows));
    // The limit is twice the size because the text itself is already in the starting level;
    // together they stay under three times.
    EXPECT_LT(*most - *before, 2 * size) << "for a reply of " << size << " bytes";
  }
  serve({.body = std::move(body)});
  // Again restarted once the stub holds its reply, so building and storing the body are left out
  // of the measurement.
  ASSERT_TRUE(support::restartPeakResident());

  const auto start = support::peakResidentBytes();
  const auto items = openInterest();
  const auto peak = support::peakResidentBytes();
  ASSERT_TRUE(start && peak);
  EXPECT_EQ(items.size(), static_cast<std::size_t>(rows));
  // Through the loopback server too, which holds copies of its own.
  EXPECT_LT(*peak - *start, std::size_t{150} << 20) << "for a reply of " << size << " bytes";
}

TEST_F(TradierTest, ReadsTheRecordedChains) {
  for (const auto* name : {"tradier/options_chain_VXX_with_greeks.json",
                           "tradier/options_chain_AAPL_2013_old_shape.json"}) {
    SCOPED_TRACE(name);
    const auto path = support::samplePath(name);
    // Skipping ends the test at the first sample that is missing, so a later one is not tried
    // either.
    if (!path) GTEST_SKIP() << "no samples";
    serve({.body = readFile(*path)});
    // Entries counts what the reply listed, whether usable or not, so it is above zero for the old
    // shape too.
    EXPECT_GT(fetch().entries, 0u);
    // The old shape names no option type, so none of its entries counts.
    const auto items = openInterest();
    // Compares two truths: the list must be empty for the old shape and must not be empty for the
    // other sample.
    EXPECT_EQ(items.empty(), std::string_view(name).find("old_shape") != std::string_view::npos);
    for (const auto& item : items) {
      // The same rule as in the folding test, now on recorded data: no item without a strike or a
      // count gets through.
      EXPECT_GT(item.strike, 0);
      EXPECT_NE(item.count, 0);
    }
  }
}

}  // namespace
}  // namespace tessaline::tradier
