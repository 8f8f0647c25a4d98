// The speech client against a stub service on loopback, and its failure throttle on the manual
// clock.
#include "tessaline/voxbell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_stub.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace tessaline::voxbell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

TEST(VoxbellClient, SendsTheFixedParametersThenTheExtrasInOrder) {
  support::HttpStub stub;
  // The stub fails the request on purpose: the empty log checked at the end then shows that a 500
  // is not reported as a failure to speak.
  stub.on("GET", "/say", {.status = 500});
  stub.on("GET", "/play", support::StubReply{});
  support::TestLoop loop;
  support::LogCapture log;
  VoxbellClient voice(stub.url(""));

  loop.run(voice.say());
  loop.run(voice.say({.say = "Filled 3 AAPL", .extras = {{"after", "1"}, {"channel", "left"}}}));
  loop.run(voice.sound());

  const auto requests = stub.requests();
  // ASSERT rather than EXPECT, since the indexing below would run past the end if a request were
  // missing.
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests[0].path, "/say");
  // ElementsAre fixes the order as well as the values; a call without arguments falls back to
  // "Hello World".
  EXPECT_THAT(requests[0].queryPairs(),
              ElementsAre(Pair("voice", "Alex"), Pair("say", "Hello World"), Pair("speed", "250"),
                          Pair("prio", "-100")));
  EXPECT_THAT(requests[1].queryPairs(),
              ElementsAre(Pair("voice", "Alex"), Pair("say", "Filled 3 AAPL"), Pair("speed", "250"),
                          Pair("prio", "-100"), Pair("after", "1"), Pair("channel", "left")));
  EXPECT_EQ(requests[2].path, "/play");
  EXPECT_THAT(requests[2].queryPairs(), ElementsAre(Pair("sound", "blip")));
  // An error status is an answer: nothing to report.
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(VoxbellClient, UsesTheAddressAsGivenAndTheEnvironmentWhenNoneIs) {
  support::HttpStub stub;
  // The address ends in a slash and the client adds "/say" without trimming, so the path arrives
  // as "//say" and the stub must be registered under that.
  stub.on("GET", "//say", support::StubReply{});
  support::TestLoop loop;
  // Set before the client is built and kept until the test ends, so the address is there whenever
  // the client looks it up.
  const support::ScopedEnv address("TESSALINE_VOXBELL_URL", stub.url("/"));
  VoxbellClient voice;

  loop.run(voice.say({.say = "x"}));

  ASSERT_EQ(stub.requests().size(), 1U);
  EXPECT_EQ(stub.requests()[0].path, "//say");
}

TEST(VoxbellClient, ThrottlesFailuresPerPhraseFromTheLastLoggedOne) {
  support::TestLoop loop;
  support::LogCapture log;
  VoxbellClient voice(std::nullopt);
  // Each wait counts from the previous call, so the six calls below fall at 0, 20, 20, 40, 65 and
  // 70 s.
  const auto sayAt = [&](Duration wait, std::string phrase) {
    loop.runFor(wait);
    loop.run(voice.say({.say = std::move(phrase)}));
  };

  // The call at 40 s tells the two possible rules apart: it comes only 20 s after the silent
  // failure at 20 s, but 40 s after the logged one, so a silent failure must not restart the 30 s
  // window.
  sayAt(0s, "Stop hit");   // logged: the first failure
  sayAt(20s, "Stop hit");  // 20 s after it
  sayAt(0s, "stop hit");   // another phrase
  sayAt(20s, "Stop hit");  // 40 s: logged
  sayAt(25s, "Stop hit");  // 25 s after the logged one
  sayAt(5s, "Stop hit");   // exactly 30 s: logged

  // "stop hit" gets its own line although "Stop hit" was logged 20 s before: phrases that differ
  // only in case are throttled separately.
  EXPECT_THAT(log.lines(), ElementsAre("WARNING Speaking failed (no speech service address) for: "
                                       "Stop hit",
                                       "WARNING Speaking failed (no speech service address) for: "
                                       "stop hit",
                                       "WARNING Speaking failed (no speech service address) for: "
                                       "Stop hit",
                                       "WARNING Speaking failed (no speech service address) for: "
                                       "Stop hit"));
}

TEST(VoxbellClient, RefusesASecondPrioAndReportsEveryFailedSound) {
  support::HttpStub stub;
  support::TestLoop loop;
  support::LogCapture log;
  VoxbellClient voice(stub.url(""));

  // "prio" is already among the fixed parameters, so this extra collides with it, and the phrase
  // is refused before any request goes out.
  loop.run(voice.say({.say = "urgent", .extras = {{"prio", "5"}}}));
  EXPECT_TRUE(stub.requests().empty());
  EXPECT_TRUE(log.has("Speaking failed (parameter 'prio' given twice) for: urgent"));

  VoxbellClient unset(std::nullopt);
  // Drops the warning about "urgent", because the next check compares the whole log.
  log.clear();
  // Both calls come with no wait between them, so two lines show that sounds are not throttled as
  // phrases are.
  loop.run(unset.sound());
  loop.run(unset.sound());
  EXPECT_THAT(log.lines(),
              ElementsAre("WARNING Sound failed to send!", "WARNING Sound failed to send!"));
}

TEST(VoxbellClient, GivesUpQuicklyOnAServiceThatIsDown) {
  std::string address;
  {
    // The stub lives only in this scope; once it is destroyed, the address names a port where it
    // no longer listens.
    support::HttpStub gone;
    address = gone.url("");
  }
  // Real time, because the limit below is measured on the steady clock.
  support::TestLoop loop(support::RealTime{});
  support::LogCapture log;
  VoxbellClient voice(address);

  const auto started = std::chrono::steady_clock::now();
  loop.run(voice.say({.say = "anyone there"}));

  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // Only the end of the message is checked, which leaves the wording of the connection error open.
  EXPECT_TRUE(log.has("for: anyone there"));
}

}  // namespace
}  // namespace tessaline::voxbell
