/*
 * Turns a YAML rule file into the flow language's own program form and hands it to the flow
 * loader. read refuses control characters, parses the YAML, then walks the sections in file order,
 * collecting predicates and flows as statements and start as names. It checks form only and does
 * not ask whether a name used in a flow or under start is defined. load and activate each build a
 * fresh loader over the shared runtime.
 */
#include "tessaline/host/automation_yaml.h"

#include <yaml-cpp/yaml.h>

#include <string>

#include "base/format.h"
#include "base/text.h"

namespace tessaline::host {

using quentra::DSLValidationError;

namespace {

bool isIdentifier(std::string_view name) {
  if (name.empty() || !(isLetter(name[0]) || name[0] == '_')) return false;
  return std::ranges::all_of(name, [](char c) { return isLetter(c) || isDigit(c) || c == '_'; });
}

std::string scalar(const YAML::Node& node, std::string_view what) {
  // Numbers pass, as YAML scalars read back as text, but a name with nothing after its colon is
  // null and is refused.
  if (!node.IsScalar()) throw DSLValidationError(formatted("{} must be a text", what));
  return node.as<std::string>();
}

std::string nameOf(const YAML::Node& node, std::string_view section) {
  auto name = scalar(node, formatted("A name under '{}'", section));
  if (!isIdentifier(name))
    throw DSLValidationError(formatted("'{}' under '{}' is not a name", name, section));
  return name;
}

/// A flow's expression, read by the flow language itself.
quentra::FlowAST expressionOf(const std::string& name, const std::string& text) {
  try {
    // Wraps the text into a small complete program: exits with "a | b" becomes "flow exits: a |
    // b", then "start: exits". The name must already have passed nameOf, since it is pasted in
    // unquoted. A text with a line break could bring in a second statement, which the count
    // catches; that throw lands in the catch below and so names the flow.
    auto program = quentra::parseFlowText(formatted("flow {}: {}\nstart: {}", name, text, name));
    if (program.statements.size() != 1) throw quentra::FlowSyntaxError("more than one flow", 0, 0);
    return std::get<quentra::FlowDefinition>(program.statements.front()).expr;
  } catch (const quentra::FlowSyntaxError& e) {
    throw DSLValidationError(formatted("Syntax error in flow '{}': {}", name, e.what()));
  }
}

/// YAML holds no control character but tab and line ends; the parser would stop at a NUL, or
/// report a stray one in terms of what it expected there.
void refuseControls(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto length = controlLengthAt(text, at);
    // A carriage return is let through for files with CRLF line ends.
    if (length == 0 || text[at] == '\r') continue;
    const auto place = placeOf(text, at);
    throw DSLValidationError(
        formatted("A rule file holds no control character: line {}, column {} holds {}", place.line,
                  place.column, escapeControls(text.substr(at, length))));
  }
}

}  // namespace

quentra::FlowProgram WhensoConfigLoader::read(std::string_view text) {
  refuseControls(text);
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) throw DSLValidationError(formatted("Syntax error: {}", e.msg));
    throw DSLValidationError(formatted("Syntax error at line {}, column {}: {}", e.mark.line + 1,
                                       e.mark.column + 1, e.msg));
  }
  // An empty file loads as null, not as a map, and is refused here too.
  if (!root.IsMap())
    throw DSLValidationError("A rule file is a mapping of predicates, flows and start");
  quentra::FlowProgram program;
  for (const auto& entry : root) {
    const auto section = scalar(entry.first, "A section name");
    const auto& body = entry.second;
    if (section == "predicates" || section == "flows") {
      // A section heading with nothing under it is allowed here, unlike an empty start, which
      // scalar refuses.
      if (body.IsNull()) continue;
      if (!body.IsMap())
        throw DSLValidationError(formatted("'{}' must map names to texts", section));
      for (const auto& item : body) {
        auto name = nameOf(item.first, section);
        const auto value = scalar(item.second, formatted("'{}' under '{}'", name, section));
        if (section == "predicates") {
          program.statements.emplace_back(quentra::PredicateAssignment{std::move(name), value});
        } else {
          // Has to come before the next statement, which moves name away.
          auto expr = expressionOf(name, value);
          program.statements.emplace_back(
              quentra::FlowDefinition{std::move(name), std::move(expr)});
        }
      }
    } else if (section == "start") {
      if (body.IsSequence()) {
        for (const auto& item : body) program.start_names.push_back(nameOf(item, "start"));
      } else {
        // Commas and spaces both separate names, so "exits, entries" gives two.
        for (const auto& word : splitWords(replaceAll(scalar(body, "'start'"), ",", " "))) {
          if (!isIdentifier(word))
            throw DSLValidationError(formatted("'{}' under 'start' is not a name", word));
          program.start_names.push_back(word);
        }
      }
    } else {
      throw DSLValidationError(
          formatted("Unknown section '{}': expected predicates, flows or start", section));
    }
  }
  return program;
}

quentra::FlowLoad WhensoConfigLoader::load(std::string_view text, bool activate) {
  // read finishes before the loader is called, so a file it refuses leaves the runtime untouched.
  return quentra::WhensoDSLLoader(runtime_).load(read(text), activate);
}

void WhensoConfigLoader::activate(const std::set<quentra::PredicateId>& ids) {
  quentra::WhensoDSLLoader(runtime_).activate(ids);
}

}  // namespace tessaline::host
