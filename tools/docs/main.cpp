// tessaline-docs: prints the documents that are made from the code, so that they never drift from
// it.
//
//   tessaline-docs commands               the command reference, from each command's help text
//   tessaline-docs commands --check FILE  fails, saying how to remake FILE, when it differs
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "base/files.h"
#include "base/text.h"
#include "tessaline/cmds/cmdtable.h"

namespace {

using namespace base;
using tessaline::cmds::CmdTable;
using tessaline::cmds::CommandClass;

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

// A help text opens with one line that says what the command does; the rest is indented under it.
struct Help {
  std::string summary;
  std::vector<std::string> body;  // Without the indentation its lines share.
};

Help readHelp(std::string_view text) {
  Words lines = split(text, "\n");
  for (auto& line : lines) line = std::string(trim(line, " \t\r").empty() ? "" : line);
  Help help;
  if (!lines.empty()) help.summary = std::string(trim(lines.front()));
  std::vector<std::string> rest(lines.begin() + (lines.empty() ? 0 : 1), lines.end());
  while (!rest.empty() && rest.front().empty()) rest.erase(rest.begin());
  while (!rest.empty() && rest.back().empty()) rest.pop_back();
  std::size_t indent = std::string::npos;
  for (const auto& line : rest) {
    if (!line.empty()) indent = std::min(indent, line.find_first_not_of(' '));
  }
  for (const auto& line : rest) {
    std::string shown = line.empty() ? line : line.substr(indent);
    while (shown.ends_with(' ')) shown.pop_back();
    help.body.push_back(std::move(shown));
  }
  return help;
}

std::string quotedNames(const std::vector<std::string>& names) {
  Words quoted;
  for (const auto& name : names) quoted.push_back(fmt::format("`{}`", name));
  return join(quoted, ", ");
}

// The classes of one category, each once, in table order (a class stands under each of its names).
std::vector<const CommandClass*> classesOf(const OrderedMap<std::string, CommandClass>& commands) {
  std::vector<const CommandClass*> classes;
  std::set<std::string> seen;
  for (const auto& [name, command] : commands) {
    if (seen.insert(command.className).second) classes.push_back(&command);
  }
  return classes;
}

std::string commandReference(const CmdTable& table) {
  std::string text =
      "# Commands\n\n"
      "Every command of the console, by category, in the order of the help listings. Typing a\n"
      "command's name with `?` after it (`add?`) prints the same help at the console; a prefix\n"
      "that only one command begins with stands for it. Commands marked *gateway* need the\n"
      "broker connection.\n\n"
      "This page is made from the help texts by `tessaline-docs commands > docs/commands.md`;\n"
      "change the help text, then make the page again.\n\n";
  for (const auto& [category, commands] : table) {
    Words names;
    for (const auto* command : classesOf(commands)) names.push_back(command->names.front());
    text += fmt::format("- [{}](#{}): {}\n", category, anchor(category), quotedNames(names));
  }
  for (const auto& [category, commands] : table) {
    text += fmt::format("\n## {}\n", category);
    for (const auto* command : classesOf(commands)) {
      const Help help = readHelp(command->help);
      text += fmt::format("\n### {}\n\n", command->names.front());
      if (command->names.size() > 1) {
        const std::vector<std::string> others(command->names.begin() + 1, command->names.end());
        text += fmt::format("Also {}. ", quotedNames(others));
      }
      if (command->requiresGateway) text += "*gateway* ";
      text += help.summary.empty() ? "(no help text)\n" : help.summary + "\n";
      if (help.body.empty()) continue;
      text += "\n```text\n";
      for (const auto& line : help.body) text += line + "\n";
      text += "```\n";
    }
  }
  return text;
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
  auto* commands = app.add_subcommand("commands", "The command reference, from the help texts");
  commands->add_option("--check", check, "Compare with this file instead of printing");
  CLI11_PARSE(app, argc, argv);
  try {
    const std::string reference = commandReference(tessaline::cmds::CMD_TABLE());
    if (check.empty()) {
      std::cout << reference;
      return 0;
    }
    if (!std::filesystem::exists(check)) {
      std::cerr << check << " is missing.";
    } else if (const std::string text = readFile(check); text != reference) {
      std::cerr << check << " is not what the help texts give, from line "
                << firstDifference(text, reference) << ".";
    } else {
      return 0;
    }
    std::cerr << " Make it again with\n"
              << "  build/dev/bin/tessaline-docs commands > docs/commands.md\n";
    return 1;
  } catch (const std::exception& failure) {
    std::cerr << "tessaline-docs: " << failure.what() << "\n";
    return 1;
  }
}
