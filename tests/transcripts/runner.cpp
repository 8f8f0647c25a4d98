// Runs one transcript against the real console: the simulated gateway with its prices frozen (its
// built-in scenario, or the one a "% --scenario FILE" line names), a clock set to Wednesday
// 2025-01-15 10:00 US Eastern, a fresh home directory, and outside services that are down.
//
//   transcript_runner FILE            compares, and prints the differences
//   transcript_runner --update FILE   writes what the console gave into FILE
//
// A FILE ending in ".md" is a document: its ```transcript blocks, read one after the other, are
// the transcript, and --update rewrites only those blocks.
#include <fmt/format.h>

#include <iostream>
#include <regex>
#include <span>
#include <sstream>

#include "base/clock.h"
#include "base/files.h"
#include "base/log.h"
#include "base/shell.h"
#include "broker/sim/scenario.h"
#include "support/http_stub.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"
#include "tessaline/console/options.h"

namespace {

using namespace base;
using tessaline::console::Console;
using tessaline::console::Options;

// One typed line and what it gave; the first block holds what start-up gave and no line.
struct Block {
  std::optional<std::string> typed;
  std::vector<std::string> output;
};

struct Transcript {
  std::vector<std::string> header;  // Comments and settings, kept as they are.
  Words settings;                   // Console options from "% " lines.
  std::vector<Block> blocks{Block{}};
};

Transcript parse(const std::string& text) {
  Transcript transcript;
  std::istringstream lines(text);
  std::string line;
  bool inHeader = true;
  while (std::getline(lines, line)) {
    if (inHeader && (line.starts_with('#') || line.starts_with('%'))) {
      transcript.header.push_back(line);
      if (line.starts_with('%')) {
        for (auto& word : shellSplit(line.substr(1))) transcript.settings.push_back(word);
      }
      continue;
    }
    inHeader = false;
    if (line.starts_with("> ") || line == ">") {
      transcript.blocks.push_back({line.size() > 2 ? line.substr(2) : "", {}});
    } else {
      transcript.blocks.back().output.push_back(line);
    }
  }
  // Blank lines at the end of a block only separate it from the next.
  for (auto& block : transcript.blocks) {
    while (!block.output.empty() && block.output.back().empty()) block.output.pop_back();
  }
  return transcript;
}

// What the console says, in order, as the transcript shows it.
class Recorder final : public log::Sink {
 public:
  void write(const log::Entry& entry) override {
    add(fmt::format("{} {}", log::nameOf(entry.level), entry.message));
  }
  void print(std::string_view text) override {
    if (text.ends_with('\n')) text.remove_suffix(1);
    add(std::string(text));
  }
  void add(const std::string& text) {
    static const std::regex port("127\\.0\\.0\\.1:[0-9]+");
    // A background task's id is drawn at random.
    static const std::regex task("id='[0-9a-f]{8}'");
    for (std::string& line : split(text, "\n")) {
      lines_.push_back(
          std::regex_replace(std::regex_replace(line, port, "127.0.0.1:PORT"), task, "id='ID'"));
    }
  }
  std::vector<std::string> take() { return std::exchange(lines_, {}); }

 private:
  std::vector<std::string> lines_;
};

Options optionsFor(const Words& settings, const Path& home) {
  Options options;
  options.home = home;
  for (std::size_t at = 0; at < settings.size(); ++at) {
    const std::string& word = settings[at];
    const auto value = [&]() -> std::string {
      if (at + 1 >= settings.size()) throw std::invalid_argument(word + " needs a value");
      return settings[++at];
    };
    if (word == "--json") {
      options.json = true;
    } else if (word == "--client-id") {
      options.clientId = std::stoi(value());
    } else if (word == "--account") {
      options.account = value();
    } else if (word == "--log-level") {
      options.logLevel = log::parseLevel(value()).value_or(log::Level::info);
    } else {
      throw std::invalid_argument("Unknown setting " + word);
    }
  }
  return options;
}

// "--scenario FILE" names a scenario file beside the transcript, in place of the built-in one.
broker::sim::Scenario scenarioFor(Words& settings, const Path& folder) {
  const Date day = *makeDate(2025, 1, 15);
  const auto at = std::ranges::find(settings, "--scenario");
  if (at == settings.end()) return broker::sim::builtinScenario(day);
  if (at + 1 == settings.end()) throw std::invalid_argument("--scenario needs a value");
  const Path file = folder / *(at + 1);
  settings.erase(at, at + 2);
  return broker::sim::loadScenario(file, day);
}

std::vector<Block> play(const Transcript& transcript, const Path& folder) {
  support::TempDir home;
  support::ScopedEnv noColor("NO_COLOR", "1");
  // Files that commands keep under the home directory land in the sandbox too.
  support::ScopedEnv homeVariable("HOME", home.path().string());
  // The outside services are down: a stand-in on loopback that knows no path.
  support::HttpStub services;
  support::ScopedEnv yahooAt("TESSALINE_YAHOO_URL", services.url(""));
  support::ScopedEnv secAt("TESSALINE_SEC_URL", services.url(""));
  support::ScopedEnv noProxy("HTTPS_PROXY", std::nullopt);
  Words settings = transcript.settings;
  broker::sim::Scenario scenario = scenarioFor(settings, folder);
  const Options options = optionsFor(settings, home / ".tessaline");
  auto recorder = std::make_shared<Recorder>();
  const auto previousSink = log::setSink(recorder);
  const auto previousLevel = log::setLevel(options.logLevel);

  scenario.seed = 0;
  std::vector<Block> played;
  {
    support::TestLoop loop{support::Quiet{}};
    Console console(loop.executor(), options, std::move(scenario));
    console.jsonOut = [&](std::string_view line) { recorder->add(std::string(line)); };
    bool started = true;
    try {
      loop.run(console.start());
    } catch (const std::exception& failure) {
      recorder->add(fmt::format("start-up failed: {}", failure.what()));
      started = false;
    }
    played.push_back({std::nullopt, recorder->take()});
    for (std::size_t at = 1; at < transcript.blocks.size(); ++at) {
      const std::string typed = *transcript.blocks[at].typed;
      // A console that did not start has no state to run a line against.
      if (!started) {
        played.push_back({typed, {"not run: the console did not start"}});
        continue;
      }
      loop.run([](Console* console, std::string typed) -> Task<> {
        co_await console->runLine(std::move(typed));
      }(&console, typed));
      played.push_back({typed, recorder->take()});
    }
    console.shutdown();
    loop.settle();
  }
  log::setLevel(previousLevel);
  log::setSink(previousSink);
  return played;
}

std::string render(const Transcript& transcript, std::span<const Block> blocks, bool header) {
  std::string text;
  if (header) {
    for (const auto& line : transcript.header) text += line + "\n";
  }
  for (const auto& block : blocks) {
    if (block.typed) text += "> " + *block.typed + "\n";
    for (const auto& line : block.output) text += line + "\n";
  }
  return text;
}

// A document's transcript blocks, and how many typed lines each of them holds.
constexpr std::string_view kFenceOpen = "```transcript";
constexpr std::string_view kFenceClose = "```";

struct Document {
  std::string transcript;
  std::vector<std::size_t> typedLines;
};

Document readDocument(const std::string& text) {
  Document document;
  bool inside = false;
  for (const auto& line : split(text, "\n")) {
    if (!inside && line == kFenceOpen) {
      inside = true;
      document.typedLines.push_back(0);
    } else if (inside && line == kFenceClose) {
      inside = false;
    } else if (inside) {
      document.transcript += line + "\n";
      if (line.starts_with("> ") || line == ">") ++document.typedLines.back();
    }
  }
  if (inside) throw std::invalid_argument("A transcript block is not closed");
  return document;
}

// The document with each transcript block replaced by what the console gave for its lines.
std::string renderDocument(const std::string& text, const Transcript& transcript,
                           const Document& document, const std::vector<Block>& played) {
  std::string rendered;
  bool inside = false;
  std::size_t fence = 0;
  std::size_t next = 0;  // The first played block the next fence shows.
  Words lines = split(text, "\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  for (const auto& line : lines) {
    if (!inside && line == kFenceOpen) {
      inside = true;
      const std::size_t count = document.typedLines[fence] + (fence == 0 ? 1 : 0);
      rendered += line + "\n";
      rendered += render(transcript, std::span(played).subspan(next, count), fence == 0);
      next += count;
      ++fence;
    } else if (inside && line == kFenceClose) {
      inside = false;
      rendered += line + "\n";
    } else if (!inside) {
      rendered += line + "\n";
    }
  }
  return rendered;
}

}  // namespace

int main(int argc, char** argv) {
  const bool update = argc == 3 && std::string_view(argv[1]) == "--update";
  if (argc != 2 && !update) {
    std::cerr << "usage: transcript_runner [--update] FILE\n";
    return 2;
  }
  const Path file = argv[argc - 1];
  try {
    const std::string text = readFile(file);
    const bool isDocument = file.extension() == ".md";
    const Document document = isDocument ? readDocument(text) : Document{text, {}};
    const Transcript transcript = parse(document.transcript);
    const auto played = play(transcript, file.parent_path());
    if (update) {
      writeFileAtomically(file, isDocument ? renderDocument(text, transcript, document, played)
                                           : render(transcript, played, true));
      return 0;
    }
    int differences = 0;
    for (std::size_t at = 0; at < played.size(); ++at) {
      const Block& expected = transcript.blocks[at];
      if (played[at].output == expected.output) continue;
      ++differences;
      std::cerr << (expected.typed ? "After > " + *expected.typed : std::string("At start-up"))
                << "\n  expected:\n";
      for (const auto& line : expected.output) std::cerr << "    |" << line << "\n";
      std::cerr << "  got:\n";
      for (const auto& line : played[at].output) std::cerr << "    |" << line << "\n";
    }
    return differences == 0 ? 0 : 1;
  } catch (const std::exception& failure) {
    std::cerr << file.string() << ": " << failure.what() << "\n";
    return 1;
  }
}
