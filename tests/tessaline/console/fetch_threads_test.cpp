// The console while commands fetch company data on worker threads, from a loopback service that
// answers every request with "not found". ThreadSanitizer runs this test in CI: the fetches, the
// loop thread and the gateway's socket all run at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "broker/sim/gateway.h"
#include "support/http_stub.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"

namespace tessaline::console {
namespace {

constexpr const char* kServiceAddresses[] = {"TESSALINE_SEC_URL", "TESSALINE_YAHOO_URL",
                                             "TRADIER_URL"};

TEST(FetchingOnWorkers, EveryLineEndsWithAMessageWhileTheServiceRefuses) {
  support::HttpStub stub;
  for (const char* name : kServiceAddresses) ::setenv(name, stub.url("").c_str(), 1);
  ::setenv("TESSALINE_SEC_IDENTITY", "Test Desk desk@example.com", 1);
  support::LogCapture log;
  support::TempDir home;
  support::TestLoop loop{support::Quiet{}};
  Options options;
  options.home = home / ".tessaline";
  options.json = true;
  auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
  scenario.seed = 0;
  Console console(loop.executor(), options, scenario);
  std::vector<std::string> out;
  console.jsonOut = [&out](std::string_view line) { out.emplace_back(line); };
  loop.run(console.start());

  const std::vector<std::string> lines = {"sec AAPL",       "sec MSFT p4",     "earnings AAPL",
                                          "consensus MSFT", "news NVDA",       "filings AAPL",
                                          "pinstrike SPY",  "dealerscope SPY", "money-tide AAPL"};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    out.clear();
    loop.run(console.runLine(line));
    ASSERT_EQ(out.size(), 1u);
  }
  EXPECT_FALSE(stub.requests().empty());
  EXPECT_THAT(console.simulator()->orderRequests(), ::testing::IsEmpty());
  console.shutdown();
  for (const char* name : kServiceAddresses) ::unsetenv(name);
  ::unsetenv("TESSALINE_SEC_IDENTITY");
}

}  // namespace
}  // namespace tessaline::console
