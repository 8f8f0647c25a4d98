// tessaline-docs: prints the documents that are made from the code, so that they never drift from
// it.
//
//   tessaline-docs commands               the command reference: what `cmd?` prints, command by
//                                         command
//   tessaline-docs commands --check FILE  fails, saying how to remake FILE, when it differs
#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "base/files.h"
#include "base/text.h"
#include "broker/client.h"
#include "halvo/dispatch.h"
#include "tessaline/cmds/cmdtable.h"
#include "tessaline/host/cache.h"
#include "tessaline/host/state.h"

namespace {

using namespace base;
using tessaline::cmds::CmdTable;
using tessaline::cmds::CommandClass;
namespace host = tessaline::host;

// "Live Market Quotes" -> "live-market-quotes", the anchor a Markdown viewer gives the heading.
std::string anchor(std::string_view heading) {
  std::string text;
  for (const char c : heading) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (c == ' ' || c == '-') {
      text += '-';
    }
  }
  return text;
}

// The first line of a help text says what the command does.
std::string summaryOf(std::string_view help) {
  const std::string_view text = trim(help);
  return std::string(trim(text.substr(0, text.find('\n'))));
}

std::string quotedNames(const std::vector<std::string>& names) {
  Words quoted;
  for (const auto& name : names) quoted.push_back(fmt::format("`{}`", name));
  return join(quoted, ", ");
}

// The classes of one category, each once, in the order `?` lists them: by name (a class stands
// under each of its names, and is shown here under its first).
std::vector<const CommandClass*> classesOf(const OrderedMap<std::string, CommandClass>& commands) {
  std::vector<const CommandClass*> classes;
  std::set<std::string> seen;
  for (const auto& [name, command] : commands) {
    if (seen.insert(command.className).second) classes.push_back(&command);
  }
  std::ranges::sort(classes, {},
                    [](const CommandClass* command) { return command->names.front(); });
  return classes;
}

// What `cmd?` prints for the command, its log lines one after the other. The arguments come
// from a command object made on a state that is never connected: making one asks nothing.
std::string printedHelp(const CommandClass& command, host::State& state) {
  const auto op = command.create(state);
  std::string text;
  for (const auto& line : halvo::helpLines(command.names.front(), command.help, op->argmap())) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const std::string_view row = rest.substr(0, rest.find('\n'));
      // A usage without arguments ends in a blank, which the page leaves out.
      text += std::string(row.substr(0, row.find_last_not_of(' ') + 1)) + "\n";
      rest.remove_prefix(std::min(rest.size(), row.size() + 1));
    }
  }
  return text;
}

// The one program beside the console that a trader runs; it has no help of its own.
constexpr std::string_view kBesideTheConsole = R"(
## Beside the console

### hmacstamp

`hmacstamp ACCESS SECRET URL` downloads one object of a store that takes AWS Signature
Version 4 into `got.out` in the working directory, and prints the response code (a secret of
`-` is read from the first line of standard input). A status other than 2xx exits 1, its body
still in `got.out`, so that a script sees a refused signature as the failure it is.
)";

std::string commandReference(const CmdTable& table, host::State& state) {
  std::string text =
      "# Commands\n\n"
      "Every command of the console, by category. The categories come in the order that `?`\n"
      "lists them in, and the commands of each by name, as `?` lists them; an alias, which `?`\n"
      "lists under its own name, stands here beside its command. Under each command is what\n"
      "typing its name with `?` after it (`add?`) prints at the console, less the time and\n"
      "level that open each logged line: its usage, its help text and what each of its\n"
      "arguments says of itself. A prefix that only one command begins with stands for it.\n"
      "Commands marked *gateway* need the broker connection.\n\n"
      "This page is made from the helps by `tessaline-docs commands > docs/commands.md`;\n"
      "change a help, then make the page again.\n\n";
  for (const auto& [category, commands] : table) {
    Words names;
    for (const auto* command : classesOf(commands)) names.push_back(command->names.front());
    text += fmt::format("- [{}](#{}): {}\n", category, anchor(category), quotedNames(names));
  }
  for (const auto& [category, commands] : table) {
    text += fmt::format("\n## {}\n", category);
    for (const auto* command : classesOf(commands)) {
      text += fmt::format("\n### {}\n\n", command->names.front());
      if (command->names.size() > 1) {
        const std::vector<std::string> others(command->names.begin() + 1, command->names.end());
        text += fmt::format("Also {}. ", quotedNames(others));
      }
      if (command->requiresGateway) text += "*gateway* ";
      const std::string summary = summaryOf(command->help);
      text += summary.empty() ? "(no help text)\n" : summary + "\n";
      text += "\n```text\n" + printedHelp(*command, state) + "```\n";
    }
  }
  return text + std::string(kBesideTheConsole);
}

// The number of the first line where the two texts differ, counted from 1.
std::size_t firstDifference(std::string_view one, std::string_view other) {
  const auto [at, _] = std::ranges::mismatch(one, other);
  return 1 + static_cast<std::size_t>(std::count(one.begin(), at, '\n'));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Prints the documents that are made from the code");
  app.require_subcommand(1);
  std::string check;
  auto* commands = app.add_subcommand("commands", "The command reference, from the helps");
  commands->add_option("--check", check, "Compare with this file instead of printing");
  CLI11_PARSE(app, argc, argv);
  try {
    asio::io_context context;
    broker::Client client(context.get_executor());
    tessaline::host::Cache cache;
    tessaline::host::State state(context.get_executor(), client, cache);
    const std::string reference = commandReference(tessaline::cmds::CMD_TABLE(), state);
    if (check.empty()) {
      std::cout << reference;
      return 0;
    }
    if (!std::filesystem::exists(check)) {
      std::cerr << check << " is missing.";
    } else if (const std::string text = readFile(check); text != reference) {
      std::cerr << check << " is not what the helps give, from line "
                << firstDifference(text, reference) << ".";
    } else {
      return 0;
    }
    std::cerr << " Make it again with\n"
              << "  build/release/bin/tessaline-docs commands > docs/commands.md\n";
    return 1;
  } catch (const std::exception& failure) {
    std::cerr << "tessaline-docs: " << failure.what() << "\n";
    return 1;
  }
}
