// Every command of the console's own table, typed with words a trader gets wrong: none, too
// many, an empty one, numbers that are not numbers, a row that is not there, bytes that are not
// UTF-8. Each line must end within its time with a plain message, and no order may reach the
// gateway. The commands come from the table itself, so a command added later is covered too.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/async.h"
#include "base/text.h"
#include "broker/sim/gateway.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/offline.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"

namespace tessaline::console {
namespace {

broker::sim::Scenario frozen() {
  auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
  scenario.seed = 0;
  // A line may take minutes of test time, and each tick of the market costs the quiet loop a
  // moment of real time: an hourly tick keeps those minutes quick.
  scenario.tickInterval = std::chrono::hours(1);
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

/// Words that are well formed but absurd: numbers past every range, a negative zero, other
/// scripts, an empty word and words long enough that work growing with the square of their
/// length shows. The first kInExamples are one of each kind.
std::vector<std::string> hostileWords() {
  return {"1e20",
          "1e999999",
          "-0",
          "9223372036854775808",
          "-9223372036854775809",
          "1e-9",
          "株式",
          "\"\"",
          std::string(200'000, '9'),
          "Ωμέγα",
          "مرحبا",
          "😀",
          std::string(200'000, 'A')};
}
constexpr std::size_t kInExamples = 9;

/// Each hostile word alone, after a symbol, after a symbol and a size, and as a price; then the
/// command's own examples from its help, each word after the name replaced in turn by one of
/// each kind, so that the words meet every kind of argument that the command takes.
std::vector<std::string> hostileLines(std::string_view name, std::string_view help) {
  const auto words = hostileWords();
  std::vector<std::string> lines;
  for (const auto& word : words) {
    for (const std::string& before : {"", "AAPL ", "AAPL 10 ", "AAPL 10 @ "}) {
      lines.push_back(before + word);
    }
  }
  bool examples = false;
  for (const auto& helpLine : split(help, "\n")) {
    const std::string text(trim(std::string_view(helpLine).substr(0, helpLine.find(" #"))));
    if (text == "Examples:") examples = true;
    const auto example = splitWords(text);
    if (!examples || example.size() < 2 || example[0] != name) continue;
    for (std::size_t at = 1; at < example.size(); ++at) {
      for (std::size_t kind = 0; kind < kInExamples; ++kind) {
        auto changed = example;
        changed[at] = words[kind];
        lines.push_back(join(std::vector(changed.begin() + 1, changed.end()), " "));
      }
    }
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

class RoughInput : public support::OfflineCommands<std::string> {
 protected:
  /// A started console on the frozen scenario whose result lines land in `out`, with a quote
  /// row, so that a command taking rows meets a table that has one.
  std::unique_ptr<Console> startConsole() {
    Options options;
    options.home = home / ".tessaline";
    options.json = true;
    auto console = std::make_unique<Console>(loop.executor(), options, frozen());
    console->jsonOut = [this](std::string_view line) { out.emplace_back(line); };
    loop.run(console->start());
    loop.run(console->state().addQuotes({"AAPL"}));
    return console;
  }

  /// Runs the line to its end and gives true, or interrupts it and gives false when it has not
  /// ended within five minutes.
  bool endsInTime(Console& console, const std::string& line) {
    bool timedOut = false;
    loop.run([&]() -> Task<> {
      try {
        co_await withTimeout(std::chrono::minutes(5), console.runLine(line));
      } catch (const TimeoutError&) {
        timedOut = true;
      }
    });
    if (timedOut) console.interrupt();
    return !timedOut;
  }

  /// Stops the console's work and lets it unwind while the console is still there: a scale-in
  /// withdraws its order through the client as it ends.
  void stop(Console& console) {
    for (const auto& task : console.state().tasks.list()) task->stop();
    console.shutdown();
    loop.run([]() -> Task<> { co_await sleep(std::chrono::seconds(1)); }());
  }

  support::TestLoop loop{support::Quiet{}};
  std::vector<std::string> out;
};

TEST_P(RoughInput, EndsInTimeWithAPlainMessageAndNoOrder) {
  support::LogCapture log;
  const auto console = startConsole();
  ASSERT_NE(console->simulator(), nullptr);

  for (const std::string& args : argumentLines()) {
    const std::string line = args.empty() ? GetParam() : GetParam() + " " + args;
    SCOPED_TRACE(line);
    out.clear();
    const bool ended = endsInTime(*console, line);
    EXPECT_TRUE(ended) << "no end within five minutes";
    // Background work the line started has time to act, as a stray order would.
    loop.run([]() -> Task<> { co_await sleep(std::chrono::seconds(5)); });
    EXPECT_THAT(console->simulator()->orderRequests(), ::testing::IsEmpty());
    if (!ended) continue;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(isUtf8(out[0])) << out[0];
    if (out[0].starts_with("{\"failure\"")) EXPECT_FALSE(readsLikeInternals(out[0])) << out[0];
  }
  stop(*console);
}

TEST_P(RoughInput, HostileWordsNeverHoldTheLoop) {
  support::LogCapture log;
  const auto console = startConsole();
  const auto allowed = support::longestTurnAllowed();
  std::string_view help;
  for (const auto& [category, commands] : console->table()) {
    if (const auto* command = commands.find(GetParam())) help = command->help;
  }

  for (const std::string& args : hostileLines(GetParam(), help)) {
    const std::string line = GetParam() + " " + args;
    SCOPED_TRACE(line.substr(0, 80));
    out.clear();
    log.clear();
    loop.takeLongestTurn();
    const bool ended = endsInTime(*console, line);
    EXPECT_TRUE(ended) << "no end within five minutes";
    // What the line started in the background is held to the same bound, in its first second.
    loop.run([]() -> Task<> { co_await sleep(std::chrono::seconds(1)); });
    const auto longest = loop.takeLongestTurn();
    EXPECT_LE(longest, allowed)
        << "one turn of the loop took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    if (!ended) continue;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(isUtf8(out[0])) << out[0].substr(0, 200);
  }
  stop(*console);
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
