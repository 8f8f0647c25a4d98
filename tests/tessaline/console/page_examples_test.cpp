// docs/commands.md is what the console says: each command's help is what `cmd?` prints, and every
// example it gives runs as typed: each line, on a console of its own command's examples, on the
// frozen built-in market, must name a command and bind its words. The outside services are away,
// so a line that fetches may fail to fetch; it must not be refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "base/async.h"
#include "base/files.h"
#include "base/shell.h"
#include "base/text.h"
#include "broker/sim/gateway.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/offline.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"

namespace tessaline::console {
namespace {

struct CommandExamples {
  std::string command;
  Words lines;
  bool hasHelp = false;
  std::string help;  ///< The help block as the page shows it.
};

void PrintTo(const CommandExamples& command, std::ostream* out) { *out << command.command; }

std::size_t indentOf(std::string_view line) {
  const std::size_t at = line.find_first_not_of(' ');
  return at == std::string_view::npos ? line.size() : at;
}

/// The example lines of each command on the page: in the help block under its heading, the
/// lines of its "Examples:" section that are not descriptions ("# ...") or blank. The section
/// ends at a line indented no deeper than its title, or at the next message of the help. A
/// heading without a help block (a program beside the console) is no command.
std::vector<CommandExamples> pageExamples() {
  std::vector<CommandExamples> found;
  bool inBlock = false;
  std::optional<std::size_t> section;
  for (const auto& line : split(readFile(support::sourcePath("docs/commands.md")), "\n")) {
    if (line.starts_with("### ")) {
      found.push_back({line.substr(4), {}});
      continue;
    }
    if (line.starts_with("```")) {
      inBlock = !inBlock && line != "```";
      if (inBlock && !found.empty()) found.back().hasHelp = true;
      section.reset();
      continue;
    }
    if (!inBlock || found.empty()) continue;
    CommandExamples& command = found.back();
    command.help += line + "\n";
    const std::string_view text = trim(line);
    if (text == "Examples:" || text == "Example:") {
      section = indentOf(line);
    } else if (section &&
               (line.starts_with('[') || (!text.empty() && indentOf(line) <= *section))) {
      section.reset();
    } else if (section && !text.empty() && !text.starts_with('#')) {
      command.lines.emplace_back(text);
    }
  }
  std::erase_if(found, [](const CommandExamples& command) { return !command.hasHelp; });
  return found;
}

broker::sim::Scenario frozen() {
  auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
  scenario.seed = 0;
  scenario.tickInterval = std::chrono::hours(1);
  return scenario;
}

/// What the console logs when a line names no command or its words do not bind.
bool refusedToBind(std::string_view line) {
  for (const char* refusal : {"Argument validation failed", "Unknown command", "Ambiguous command",
                              "Unclosed", "has no implementation"}) {
    if (line.find(refusal) != std::string_view::npos) return true;
  }
  return false;
}

class PageExamples : public support::OfflineCommands<CommandExamples> {
 protected:
  support::TestLoop loop{support::Quiet{}};
};

TEST(PageExamplesFound, EveryCommandHasSome) {
  const auto examples = pageExamples();
  EXPECT_GT(examples.size(), 60u);
  for (const auto& command : examples) {
    EXPECT_THAT(command.lines, ::testing::Not(::testing::IsEmpty())) << command.command;
  }
}

TEST_P(PageExamples, EachLineNamesACommandAndBinds) {
  support::LogCapture log;
  Options options;
  options.home = home / ".tessaline";
  Console console(loop.executor(), options, frozen());
  loop.run(console.start());

  for (const std::string& line : GetParam().lines) {
    SCOPED_TRACE(line);
    // The console reads a "#" as a word like any other: a description on the line is typed.
    try {
      for (const auto& word : shellSplit(line)) EXPECT_FALSE(word.starts_with('#')) << word;
    } catch (const SplitError& failure) {
      ADD_FAILURE() << failure.what();
    }
    log.clear();
    loop.run(
        [&]() -> Task<> { co_await withTimeout(std::chrono::minutes(5), console.runLine(line)); });
    for (const auto& said : log.lines()) {
      EXPECT_FALSE(said.starts_with("ERROR") && refusedToBind(said)) << said;
    }
  }
  for (const auto& task : console.state().tasks.list()) task->stop();
  console.shutdown();
  loop.run([]() -> Task<> { co_await sleep(std::chrono::seconds(1)); }());
}

TEST_P(PageExamples, TheHelpIsWhatTheConsolePrints) {
  support::LogCapture log;
  Options options;
  options.home = home / ".tessaline";
  Console console(loop.executor(), options, frozen());
  loop.run(console.start());
  log.clear();
  loop.run(console.runLine(GetParam().command + "?"));
  std::string printed;
  for (const auto& said : log.lines()) {
    // The page leaves out the level and the blanks that end a row.
    for (const auto& row : split(said.substr(said.find(' ') + 1), "\n")) {
      printed += std::string(row.substr(0, row.find_last_not_of(' ') + 1)) + "\n";
    }
  }
  EXPECT_EQ(printed, GetParam().help);
  console.shutdown();
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, PageExamples, ::testing::ValuesIn(pageExamples()),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : info.param.command) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tessaline::console
