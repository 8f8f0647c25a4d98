// Reading flow files: a recursive descent over the text itself, with no token stream. Each place
// tries only what the grammar allows there, by its longest match.
#include <uniname.h>

#include <algorithm>
#include <optional>

#include "base/format.h"
#include "base/text.h"
#include "quentra/whenso_dsl.h"

namespace quentra {

// Turns the text of a flow file into a FlowProgram, and a place in a text into a two-line pointer
// for a message. One Reader moves a single position from front to back; flow expressions descend
// through expression, group and atom and come back as FlowAST nodes, which tree() and peers() open
// again, with null for another kind of node. Quoted rules are first kept raw and are decoded by
// unquote in a second pass, so a syntax error far down is reported before a bad escape higher up.
const TreeExpr* FlowAST::tree() const {
  const auto* held = std::get_if<std::shared_ptr<const TreeExpr>>(&node);
  return held ? held->get() : nullptr;
}

const PeerExpr* FlowAST::peers() const {
  const auto* held = std::get_if<std::shared_ptr<const PeerExpr>>(&node);
  return held ? held->get() : nullptr;
}

// Trees and peer groups are compared by content, because comparing the variants directly would
// compare the pointers, and two readings of "a -> b" would differ. The index test comes first so
// that the other side's tree() or peers() cannot be null here. Peers compare in order: "a | b" is
// not "b | a".
bool FlowAST::operator==(const FlowAST& other) const {
  if (node.index() != other.node.index()) return false;
  if (const auto* a = tree()) return *a == *other.tree();
  if (const auto* a = peers()) return *a == *other.peers();
  return node == other.node;
}

FlowAST makeTree(FlowAST active, FlowAST waiting) {
  return {std::make_shared<const TreeExpr>(TreeExpr{std::move(active), std::move(waiting)})};
}

FlowAST makePeers(std::vector<FlowAST> peers) {
  return {std::make_shared<const PeerExpr>(PeerExpr{std::move(peers)})};
}

namespace {

// Deeper than any flow a person writes, and far within the stack.
constexpr int kMaxDepth = 200;

bool identifierStart(char c) { return isLetter(c) || c == '_'; }
bool identifierPart(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == '\n'; }

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Each round reads a name and lets what follows decide. "=" is tested first, so a rule may
  // itself be called start or flow. The only way out without an exception is the start statement;
  // a text that ends before one fails for want of a statement.
  FlowProgram program() {
    FlowProgram out;
    while (true) {
      skip();
      const auto at = pos_;
      const auto name = identifier();
      if (!name) fail(at, "a statement or the start statement");
      skip();
      if (peek('=')) {
        ++pos_;
        skip();
        const auto raw = string();
        out.statements.emplace_back(PredicateAssignment{std::string(*name), std::string(raw)});
      } else if (*name == "start") {
        out.start_names = startList();
        return out;
      } else if (name->starts_with("flow")) {
        // The position goes back to just after the four letters, since the name was read to its
        // full length. "flowexits: a" therefore defines a flow called exits, just as "flow exits:
        // a" does.
        pos_ = at + 4;
        skip();
        const auto flowAt = pos_;
        const auto flowName = identifier();
        if (!flowName) fail(flowAt, "a flow name");
        expect(':', "':' after the flow name");
        auto expr = expression(0);
        out.statements.emplace_back(FlowDefinition{std::string(*flowName), std::move(expr)});
      } else {
        fail(pos_, "'=' after the name");
      }
    }
  }

 private:
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool atEnd() const { return pos_ >= text_.size(); }

  // A comment stops before its line break, which the next round takes as a blank. Quoted rules are
  // read without skip(), so a "#" inside one is text.
  void skip() {
    while (pos_ < text_.size()) {
      if (blank(text_[pos_])) {
        ++pos_;
      } else if (text_[pos_] == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  std::optional<std::string_view> identifier() {
    if (atEnd() || !identifierStart(text_[pos_])) return std::nullopt;
    const auto begin = pos_;
    while (pos_ < text_.size() && identifierPart(text_[pos_])) ++pos_;
    return text_.substr(begin, pos_ - begin);
  }

  void expect(char c, std::string_view what) {
    skip();
    if (!peek(c)) fail(pos_, what);
    ++pos_;
  }

  /// The quoted text with its quotes, escapes still written out.
  std::string_view string() {
    if (!peek('"')) fail(pos_, "a quoted rule");
    const auto begin = pos_++;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      // A backslash takes the next character with it, so the \" in "a\"b" does not close the rule.
      // One before a line break or the end of the text is refused, though a bare line break
      // between the quotes is accepted.
      if (text_[pos_] == '\\') {
        if (pos_ + 1 >= text_.size() || text_[pos_ + 1] == '\n')
          fail(pos_ + 1, "'\"' to end the rule");
        ++pos_;
      }
      ++pos_;
    }
    if (atEnd()) fail(pos_, "'\"' to end the rule");
    ++pos_;
    return text_.substr(begin, pos_ - begin);
  }

  // expr = peers ["->" expr]
  FlowAST expression(int depth) {
    // Arrows and parentheses both add to the depth, while "|" does not: "a -> b -> c" reaches
    // depth 2. The limit bounds this recursion and also the finished tree, which comparison and
    // destruction walk recursively.
    if (depth > kMaxDepth) fail(pos_, "a flow nested less deeply");
    auto left = group(depth);
    skip();
    if (text_.substr(pos_).starts_with("->")) {
      pos_ += 2;
      // Recursing on the right side makes the arrow group to the right: "a -> b -> c" is a with (b
      // -> c) waiting.
      return makeTree(std::move(left), expression(depth + 1));
    }
    return left;
  }

  // peers = atom {"|" atom}
  FlowAST group(int depth) {
    std::vector<FlowAST> members;
    members.push_back(atom(depth));
    while (true) {
      skip();
      if (!peek('|')) break;
      ++pos_;
      members.push_back(atom(depth));
    }
    // A lone atom comes back as itself, so a PeerExpr from here has at least two members. Groups
    // in parentheses are not flattened: "(a | b) | c" has two peers, the first a group.
    if (members.size() == 1) return std::move(members.front());
    return makePeers(std::move(members));
  }

  // atom = name | "@" | "(" expr ")"
  FlowAST atom(int depth) {
    skip();
    if (peek('@')) {
      ++pos_;
      return {SelfRef{}};
    }
    if (peek('(')) {
      ++pos_;
      auto inner = expression(depth + 1);
      expect(')', "')'");
      return inner;
    }
    const auto at = pos_;
    const auto name = identifier();
    if (!name) fail(at, "a name, '@' or '('");
    return {IdentifierRef{std::string(*name)}};
  }

  // The names run to the end of the text, with at most one "," or "|" between two.
  std::vector<std::string> startList() {
    expect(':', "':' after start");
    std::vector<std::string> names;
    while (true) {
      skip();
      const auto at = pos_;
      const auto name = identifier();
      if (!name) fail(at, "a name to start");
      names.emplace_back(*name);
      skip();
      if (atEnd()) return names;
      // The separator is optional, so "start: a b, c" gives three names. After one, the loop
      // demands another name, so "a," and "a,,b" both fail.
      if (peek(',') || peek('|')) ++pos_;
    }
  }

  [[noreturn]] void fail(std::size_t at, std::string_view expected) const {
    int line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        lineStart = i + 1;
      }
    }
    const auto column = static_cast<int>(
        countCodePoints(text_.substr(lineStart, std::min(at, text_.size()) - lineStart)) + 1);
    std::string found = "end of the text";
    if (at < text_.size()) {
      auto rest = text_.substr(at);
      std::string character;
      appendCodePoint(character, takeCodePoint(rest));
      found = character == "\n" ? "a line break" : formatted("'{}'", escapeControls(character));
    }
    throw FlowSyntaxError(formatted("Unexpected {} at line {}, column {}: expected {}", found, line,
                                    column, expected),
                          line, column);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Reads exactly `count` digits and leaves later ones to the caller; too few gives nothing. Eight
// digits just fill the 32 bits, so the value cannot overflow.
std::optional<char32_t> hexDigits(std::string_view text, std::size_t count) {
  if (text.size() < count) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[i];
    int digit = 0;
    if (isDigit(c)) {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

// Surrogates and values above 0x10FFFF are refused before they can be encoded into the output.
void appendChecked(std::string& out, char32_t code, std::string_view written) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    throw FlowEscapeError(formatted("'{}' names no character", written));
  appendCodePoint(out, code);
}

/// The rule between the quotes, its escapes decoded; what is written directly is kept whole.
std::string unquote(std::string_view token) {
  // Relies on string() having kept both quotes, so the token has at least two characters.
  const auto body = token.substr(1, token.size() - 2);
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out += body[i++];
      continue;
    }
    const char c = body[i + 1];
    const auto rest = body.substr(i + 2);
    switch (c) {
      case '\\':
        out += '\\';
        i += 2;
        continue;
      case '"':
        out += '"';
        i += 2;
        continue;
      case '\'':
        out += '\'';
        i += 2;
        continue;
      case 'a':
        out += '\a';
        i += 2;
        continue;
      case 'b':
        out += '\b';
        i += 2;
        continue;
      case 'f':
        out += '\f';
        i += 2;
        continue;
      case 'n':
        out += '\n';
        i += 2;
        continue;
      case 'r':
        out += '\r';
        i += 2;
        continue;
      case 't':
        out += '\t';
        i += 2;
        continue;
      case 'v':
        out += '\v';
        i += 2;
        continue;
      default:
        break;
    }
    // Takes one to three octal digits, c being the first: "\101" gives 1, 8, then 65, the letter
    // A. "\18" gives code 1 and leaves the 8 as text.
    if (c >= '0' && c <= '7') {
      char32_t code = 0;
      std::size_t digits = 0;
      while (digits < 3 && i + 1 + digits < body.size() && body[i + 1 + digits] >= '0' &&
             body[i + 1 + digits] <= '7') {
        code = code * 8 + static_cast<char32_t>(body[i + 1 + digits] - '0');
        ++digits;
      }
      // Three octal digits reach at most 511, below the surrogates, so no range check is needed.
      appendCodePoint(out, code);
      i += 1 + digits;
      continue;
    }
    if (c == 'x' || c == 'u' || c == 'U') {
      const std::size_t count = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      const auto code = hexDigits(rest, count);
      const auto written = body.substr(i, std::min(body.size() - i, count + 2));
      if (!code)
        throw FlowEscapeError(formatted("'{}' needs {} hexadecimal digits", written, count));
      appendChecked(out, *code, written);
      i += 2 + count;
      continue;
    }
    if (c == 'N') {
      // `close` is an index into rest, whose first character must be "{"; 1 means empty braces.
      // For \N{BULLET} it is 7, the name has 6 letters, and the step below is 2 + 7 + 1 = 10, the
      // whole escape.
      const auto close = rest.find('}');
      if (!rest.starts_with('{') || close == std::string_view::npos || close == 1)
        throw FlowEscapeError("'\\N' needs a character name in braces");
      const std::string name(rest.substr(1, close - 1));
      const auto code = unicode_name_character(name.c_str());
      if (code == UNINAME_INVALID)
        throw FlowEscapeError(formatted("'{}' is not the name of a character", name));
      appendChecked(out, code, name);
      i += 2 + close + 1;
      continue;
    }
    // Any other escape stays as it was written.
    out += '\\';
    out += c;
    i += 2;
  }
  return out;
}

}  // namespace

// Only the form is checked: repeated names and start names that nothing defines pass through to
// the caller.
FlowProgram parseFlowText(std::string_view text) {
  auto program = Reader(text).program();
  for (auto& statement : program.statements) {
    if (auto* assignment = std::get_if<PredicateAssignment>(&statement))
      assignment->predicate = unquote(assignment->predicate);
  }
  return program;
}

std::string errorContext(const std::vector<std::string>& lines, int line, int column) {
  // A line outside the text gives an empty context rather than an error.
  if (line <= 0 || static_cast<std::size_t>(line) > lines.size()) return "";
  const std::string& source = lines[static_cast<std::size_t>(line - 1)];
  // The caret stays under its character when control characters before it are written out.
  const auto width = static_cast<std::size_t>(std::max(column - 1, 0));
  const std::string pointer(countCodePoints(escapeControls(firstCodePoints(source, width))), ' ');
  return formatted("  {}\n  {}^", escapeControls(source), pointer);
}

}  // namespace quentra
