/*
 * Turns an operation's words into bound arguments: bind() appends the words split from the typed
 * line, asks the virtual argmap() once for the argument list, checks that list's order, checks
 * that enough words came, then validates the arguments one by one. The first refusal ends the
 * work, with the arguments ahead of it already validated.
 */
#include "halvo/op.h"

#include <cstddef>
#include <optional>

#include "base/format.h"
#include "base/log.h"
#include "base/shell.h"

namespace halvo {
namespace {

bool hasDefault(const Argument& argument) { return argument.defaultText.has_value(); }

// The arguments that take one word each: all but a rest argument at the end.
std::size_t positionalCount(const DArgs& arguments) {
  return !arguments.empty() && arguments.back().isRest() ? arguments.size() - 1 : arguments.size();
}

// Each check gives nothing when it holds, else the refusal, which it has logged.
using Refusal = std::optional<std::string>;

Refusal refuse(std::string message) {
  log::error("{}", message);
  return message;
}

// A required argument after an optional one could never take its word. A trailing rest
// argument is left out: it never needs a word.
Refusal checkOrder(const DArgs& arguments) {
  bool seenDefault = false;
  for (std::size_t position = 0; position < positionalCount(arguments); ++position) {
    const Argument& argument = arguments[position];
    if (hasDefault(argument)) {
      seenDefault = true;
    } else if (seenDefault) {
      return refuse(formatted(
          "Invalid argument ordering: required argument '{}' follows an argument with a default.",
          argument.name));
    }
  }
  return std::nullopt;
}

Refusal checkWordCount(const DArgs& arguments, std::size_t wordCount) {
  // Words fill positions from the left, so the first position without a word is wordCount. With a
  // and b required and c defaulted, one word fails at position 1, while two leave just c, which
  // passes. With more words than arguments the loop does not run.
  for (std::size_t position = wordCount; position < positionalCount(arguments); ++position) {
    if (!hasDefault(arguments[position])) {
      Words names;
      for (const Argument& argument : arguments) names.push_back(argument.name);
      return refuse(formatted("Not enough arguments provided! Expected: {}", join(names, " ")));
    }
  }
  return std::nullopt;
}

Refusal bindOne(const Argument& argument, std::size_t position, const Words& words) {
  if (argument.isRest()) {
    // Omitted defaults can put position beyond the last word, where subspan() would be undefined,
    // so the rest is then empty. With 3 words and position 1 it holds the last 2.
    const std::span<const std::string> rest = position < words.size()
                                                  ? std::span(words).subspan(position)
                                                  : std::span<const std::string>();
    if (argument.validate(rest)) return std::nullopt;
    return refuse(formatted("Failed validation of argument {} ({}){}", position,
                            Words(rest.begin(), rest.end()),
                            argument.errmsg.empty() ? "" : ": " + argument.errmsg));
  }
  std::optional<Argument::Input> word;
  // An unset word reaches validate() just for an argument with a default, since checkWordCount()
  // has refused the others.
  if (position < words.size()) word = std::span(words).subspan(position, 1);
  if (argument.validate(word)) return std::nullopt;
  const std::string& shown = position < words.size() ? words[position] : std::string();
  if (argument.errmsg.empty()) {
    return refuse(formatted("Failed validation of argument '{}' (position {}) ({})", argument.name,
                            position, shown));
  }
  return refuse(formatted("Failed validation of argument '{}' (position {}) ({}) because: {}",
                          argument.name, position, shown, argument.errmsg));
}

}  // namespace

DArgs Op::argmap() { return {DArg("*margs", margs)}; }

std::optional<std::string> Op::bind() {
  if (!oargs.empty()) {
    // Words already in args keep the lower positions and bind first. Binding twice would append
    // the typed words again.
    for (std::string& word : shellSplit(oargs)) args.push_back(std::move(word));
  }
  const DArgs arguments = argmap();
  if (auto refused = checkOrder(arguments)) return refused;
  if (auto refused = checkWordCount(arguments, args.size())) return refused;
  for (std::size_t position = 0; position < arguments.size(); ++position) {
    if (auto refused = bindOne(arguments[position], position, args)) return refused;
  }
  return std::nullopt;
}

}  // namespace halvo
