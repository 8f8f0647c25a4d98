#include "halvo/op.h"

#include <cstddef>
#include <optional>

#include "base/log.h"
#include "base/shell.h"

namespace halvo {
namespace {

bool hasDefault(const Argument& argument) { return argument.defaultText.has_value(); }

// The arguments that take one word each: all but a rest argument at the end.
std::size_t positionalCount(const DArgs& arguments) {
  return !arguments.empty() && arguments.back().isRest() ? arguments.size() - 1 : arguments.size();
}

// A required argument after an optional one could never take its word. A trailing rest
// argument is left out: it never needs a word.
bool orderIsSound(const DArgs& arguments) {
  bool seenDefault = false;
  for (std::size_t position = 0; position < positionalCount(arguments); ++position) {
    const Argument& argument = arguments[position];
    if (hasDefault(argument)) {
      seenDefault = true;
    } else if (seenDefault) {
      log::error(
          "Invalid argument ordering: required argument '{}' follows an argument with a default.",
          argument.name);
      return false;
    }
  }
  return true;
}

bool enoughWords(const DArgs& arguments, std::size_t wordCount) {
  for (std::size_t position = wordCount; position < positionalCount(arguments); ++position) {
    if (!hasDefault(arguments[position])) {
      Words names;
      for (const Argument& argument : arguments) names.push_back(argument.name);
      log::error("Not enough arguments provided! Expected: {}", join(names, " "));
      return false;
    }
  }
  return true;
}

bool bindOne(const Argument& argument, std::size_t position, const Words& words) {
  if (argument.isRest()) {
    const std::span<const std::string> rest = position < words.size()
                                                  ? std::span(words).subspan(position)
                                                  : std::span<const std::string>();
    if (argument.validate(rest)) return true;
    log::error("Failed validation of argument {} ({}){}", position, Words(rest.begin(), rest.end()),
               argument.errmsg.empty() ? "" : ": " + argument.errmsg);
    return false;
  }
  std::optional<Argument::Input> word;
  if (position < words.size()) word = std::span(words).subspan(position, 1);
  if (argument.validate(word)) return true;
  const std::string& shown = position < words.size() ? words[position] : std::string();
  if (argument.errmsg.empty()) {
    log::error("Failed validation of argument '{}' (position {}) ({})", argument.name, position,
               shown);
  } else {
    log::error("Failed validation of argument '{}' (position {}) ({}) because: {}", argument.name,
               position, shown, argument.errmsg);
  }
  return false;
}

}  // namespace

DArgs Op::argmap() { return {DArg("*margs", margs)}; }

bool Op::setup() {
  if (!oargs.empty()) {
    for (std::string& word : shellSplit(oargs)) args.push_back(std::move(word));
  }
  const DArgs arguments = argmap();
  if (!orderIsSound(arguments) || !enoughWords(arguments, args.size())) return false;
  for (std::size_t position = 0; position < arguments.size(); ++position) {
    if (!bindOne(arguments[position], position, args)) return false;
  }
  return true;
}

}  // namespace halvo
