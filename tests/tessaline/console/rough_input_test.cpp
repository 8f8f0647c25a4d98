// Every command of the console's own table, typed with words a trader gets wrong: none, too
// many, an empty one, numbers that are not numbers, a row that is not there, bytes that are not
// UTF-8. Each line must end within its time with a plain message, and no order may reach the
// gateway. The commands come from the table itself, so a command added later is covered too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "base/async.h"
#include "base/text.h"
#include "broker/sim/gateway.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"

namespace tessaline::console {
namespace {

broker::sim::Scenario frozen() {
  auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
  scenario.seed = 0;
  return scenario;
}

/// Every name of the console's table, read from a console as it starts.
std::vector<std::string> commandNames() {
  // Test listings read standard output, so start-up must not log there.
  support::LogCapture quiet;
  support::TempDir home;
  support::TestLoop loop{support::Quiet{}};
  Options options;
  options.home = home / ".tessaline";
  Console console(loop.executor(), options, frozen());
  loop.run(console.start());
  std::vector<std::string> names;
  for (const auto& [category, commands] : console.table()) {
    for (const auto& [name, command] : commands) names.push_back(name);
  }
  console.shutdown();
  return names;
}

/// The words after the command's name. A bad value stands alone, after a symbol, after a symbol
/// and a size, and as a limit price, so that it meets each kind of argument a command takes.
std::vector<std::string> argumentLines() {
  std::vector<std::string> lines = {
      "", "AAPL 1 2 3 4 5 6 7 8 9 surplus words", "\"\"", "AAPL \"\"", ":99", "AAPL :99"};
  for (const std::string bad : {"nan", "inf", "-inf", "1e999", "\xff\xfe", "AAPL\xc3("}) {
    for (const std::string& before : {"", "AAPL ", "AAPL 10 ", "AAPL 10 @ "}) {
      lines.push_back(before + bad);
    }
  }
  // A negative size is a sale for the order commands, so it is tried only where it is no size.
  for (const std::string bad : {"-5", "-1e999"}) {
    lines.push_back(bad);
    lines.push_back("AAPL 10 " + bad);
    lines.push_back("AAPL " + bad + " " + bad);
  }
  return lines;
}

/// Texts of the library or the language leaking through instead of a message of ours.
bool readsLikeInternals(const std::string& text) {
  for (const char* leak :
       {"std::", "basic_string", "_M_", "stoi", "stod", "stoll", "bad_", "vector", "map::at",
        "out_of range", "unknown failure", "nullptr", "decimal operation"}) {
    if (text.find(leak) != std::string::npos) return true;
  }
  // A message echoes a word, not a thousand digits made of it.
  return text.size() > 300;
}

constexpr const char* kServiceAddresses[] = {"TESSALINE_SEC_URL", "TESSALINE_YAHOO_URL",
                                             "TRADIER_URL", "TESSALINE_VOXBELL_URL",
                                             "QUENTRA_REST_URL"};

class RoughInput : public ::testing::TestWithParam<std::string> {
 protected:
  // Some commands write files where the console runs; here that is the sandbox.
  void SetUp() override {
    workingDir = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
  }
  void TearDown() override { std::filesystem::current_path(workingDir); }

  // Commands that need an outside service meet a closed loopback port, and must fail fast.
  static void SetUpTestSuite() {
    for (const char* name : kServiceAddresses) {
      ::setenv(name, "http://127.0.0.1:1", 1);
    }
    ::setenv("TESSALINE_SEC_IDENTITY", "Test Desk desk@example.com", 1);
  }
  static void TearDownTestSuite() {
    for (const char* name : kServiceAddresses) ::unsetenv(name);
    ::unsetenv("TESSALINE_SEC_IDENTITY");
  }

  support::TempDir home;
  std::filesystem::path workingDir;
  support::TestLoop loop{support::Quiet{}};
};

TEST_P(RoughInput, EndsInTimeWithAPlainMessageAndNoOrder) {
  support::LogCapture log;
  Options options;
  options.home = home / ".tessaline";
  options.json = true;
  Console console(loop.executor(), options, frozen());
  std::vector<std::string> out;
  console.jsonOut = [&out](std::string_view line) { out.emplace_back(line); };
  loop.run(console.start());
  // A quote row, so that a command taking rows meets a table that has one.
  loop.run(console.state().addQuotes({"AAPL"}));
  ASSERT_NE(console.simulator(), nullptr);

  for (const std::string& args : argumentLines()) {
    const std::string line = args.empty() ? GetParam() : GetParam() + " " + args;
    SCOPED_TRACE(line);
    out.clear();
    bool timedOut = false;
    loop.run([&]() -> Task<> {
      try {
        co_await withTimeout(std::chrono::minutes(5), console.runLine(line));
      } catch (const TimeoutError&) {
        timedOut = true;
      }
    });
    EXPECT_FALSE(timedOut) << "no end within five minutes";
    // Background work the line started has time to act, as a stray order would.
    loop.run([]() -> Task<> { co_await sleep(std::chrono::seconds(5)); });
    EXPECT_THAT(console.simulator()->orderRequests(), ::testing::IsEmpty());
    if (timedOut) {
      console.interrupt();
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(isUtf8(out[0])) << out[0];
    if (out[0].starts_with("{\"failure\"")) EXPECT_FALSE(readsLikeInternals(out[0])) << out[0];
  }
  for (const auto& task : console.state().tasks.list()) task->stop();
  console.shutdown();
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, RoughInput, ::testing::ValuesIn(commandNames()),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : info.param) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tessaline::console
