#include "tessaline/tradier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "base/files.h"
#include "base/json.h"
#include "base/number.h"
#include "net/http.h"
#include "support/hostile.h"
#include "support/http_stub.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace tessaline::tradier {
namespace {

using exposure::OpenInterest;

constexpr std::string_view kPath = "/v1/markets/options/chains";

class TradierTest : public ::testing::Test {
 protected:
  TradierTest() {
    stub.on("GET", std::string(kPath), [this](const support::StubRequest&) { return reply; });
  }

  Value fetch(std::string symbol = "AAPL", std::string expiration = "2026-04-17") {
    return loop.run(fetchChainOi(std::move(symbol), std::move(expiration)));
  }
  std::vector<OpenInterest> openInterest() {
    return loop.run(getOptionChainOIFromTradier("AAPL", "2026-04-17"));
  }

  // Serves `reply` for the chain path, whatever it holds at the time.
  void serve(support::StubReply next) { reply = std::move(next); }

  support::HttpStub stub;
  support::StubReply reply{.body = R"({"options": {"option": []}})"};
  support::ScopedEnv url{"TRADIER_URL", stub.url("/")};
  support::ScopedEnv key{"TRADIER_KEY", " secret-token "};
  support::TestLoop loop{support::RealTime{}};
};

TEST_F(TradierTest, AsksOnceWithTheTokenAndTheWordsAsGiven) {
  EXPECT_EQ(fetch("brk b", "2026-04-17"), parseJson(R"({"options": {"option": []}})"));
  const auto requests = stub.requests();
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
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    support::ScopedEnv none("TRADIER_KEY", value);
    EXPECT_TRUE(fetch().isNull());
    EXPECT_TRUE(openInterest().empty());
  }
  EXPECT_TRUE(stub.requests().empty());
}

TEST_F(TradierTest, ReadsAnErrorStatusBodyAndRefusesOneThatIsNoJson) {
  serve({.status = 401, .body = R"({"fault": "bad token"})"});
  EXPECT_EQ(fetch()["fault"], Value("bad token"));
  // Without JSON, the status says what went wrong.
  const auto failureOf = [this] {
    try {
      fetch();
    } catch (const TradierError& error) {
      return std::string(error.what());
    }
    return std::string("no failure");
  };
  serve({.status = 401, .body = "Invalid Access Token"});
  EXPECT_EQ(failureOf(), "Tradier refused the token (HTTP 401)");
  serve({.status = 502, .body = "<html>Bad gateway</html>"});
  EXPECT_EQ(failureOf(), "Tradier answered HTTP 502 without JSON");
  serve({.body = "<html>Welcome</html>"});
  EXPECT_THROW(fetch(), JsonError);
}

TEST_F(TradierTest, FailureTextsNeverHoldTheToken) {
  support::ScopedEnv nowhere("TRADIER_URL", "http://127.0.0.1:1");
  try {
    fetch();
    FAIL() << "no connection was refused";
  } catch (const net::HttpError& error) {
    EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("secret-token")));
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
      {"strike": 115, "option_type": "CALL", "open_interest": 2}]}})"});
  const auto items = openInterest();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].strike, 100);
  EXPECT_EQ(items[0].count, 8);
  EXPECT_EQ(items[1].kind, "put");
  EXPECT_EQ(items[2].kind, "CALL");

  for (const auto* body : {R"({"options": null})", R"({})", "null", R"([1, 2])", R"("text")"}) {
    SCOPED_TRACE(body);
    serve({.body = body});
    EXPECT_TRUE(openInterest().empty());
  }
  serve({.body = R"({"options": {"option":
      {"strike": 120, "option_type": "call", "open_interest": 4}}})"});
  ASSERT_EQ(openInterest().size(), 1u);
}

TEST_F(TradierTest, AHostileReplyIsAnErrorNeverAWrappedCount) {
  const auto chainOf = [](std::string_view entries) {
    return R"({"options": {"option": [)" + std::string(entries) + "]}}";
  };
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
      // Text where a number belongs is no entry to count around.
      {R"({"strike": 110, "option_type": "call", "open_interest": 5},
          {"strike": 115, "option_type": "call", "open_interest": "12"})",
       "Tradier's open interest of '12' is not a number"},
      {R"({"strike": "110", "option_type": "put", "open_interest": 9})",
       "Tradier's strike of '110' is not a number"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.entries);
    serve({.body = chainOf(r.entries)});
    try {
      openInterest();
      ADD_FAILURE() << "the reply was taken";
    } catch (const OutsideNumberError& error) {
      EXPECT_EQ(std::string(error.what()), r.message);
    }
  }
  // The largest count is kept exactly, not rounded up past 64 bits on its way through a double.
  serve({.body = chainOf(R"({"strike": 110, "option_type": "call",
                             "open_interest": 9223372036854775807})")});
  EXPECT_EQ(openInterest().at(0).count, std::numeric_limits<std::int64_t>::max());

  // Too large for a double, or nested past any real reply: no JSON this client reads.
  for (const auto& body : {chainOf(R"({"strike": 110, "option_type": "call",
                                      "open_interest": 1e400})"),
                           support::nestedJson(100'000)}) {
    serve({.body = body});
    EXPECT_THROW(openInterest(), JsonError);
  }
  // 300 MB once decoded: refused at the bound, not read into memory.
  serve({.body = support::gzippedZeros(std::size_t{300} << 20),
         .headers = {{"Content-Encoding", "gzip"}}});
  EXPECT_THROW(openInterest(), net::HttpError);
}

TEST_F(TradierTest, ReadsTheRecordedChains) {
  for (const auto* name : {"tradier/options_chain_VXX_with_greeks.json",
                           "tradier/options_chain_AAPL_2013_old_shape.json"}) {
    SCOPED_TRACE(name);
    const auto path = support::samplePath(name);
    if (!path) GTEST_SKIP() << "no samples";
    serve({.body = readFile(*path)});
    const auto entries = optionEntries(fetch());
    ASSERT_FALSE(entries.empty());
    // The old shape names no option type, so none of its entries counts.
    const auto items = openInterest();
    EXPECT_EQ(items.empty(), std::string_view(name).find("old_shape") != std::string_view::npos);
    for (const auto& item : items) {
      EXPECT_GT(item.strike, 0);
      EXPECT_NE(item.count, 0);
    }
  }
}

}  // namespace
}  // namespace tessaline::tradier
