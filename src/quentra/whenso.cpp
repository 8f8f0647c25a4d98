/*
 * Parses rules such as "if SPY.last > 500: command" and runs them against quotes and a clock. The
 * parser cuts the text into a condition and its commands, and reads the condition as a comparison
 * or a bare flag name. The runtime keeps predicates, trees and peer groups as nodes found by id.
 * Arming a predicate lists it under its symbols or the clock, and a quote or tick tests the ids on
 * that list. A predicate that fires reports to its listeners, which moves a tree from its active
 * side to its waiting side and makes a group stop its other members.
 */
#include "quentra/whenso.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "base/format.h"
#include "base/number.h"
#include "base/shell.h"
#include "base/text.h"

namespace quentra {

namespace {

// The fields that a quote entry offers to rules. Any other word in their place is a symbol.
constexpr std::array<std::string_view, 12> kFields = {
    "last", "bid", "ask", "mid", "close", "open", "high", "low", "volume", "vwap", "ema", "rsi"};

bool isField(std::string_view word) { return std::ranges::find(kFields, word) != kFields.end(); }

bool isName(std::string_view word) {
  if (word.empty() || !(isLetter(word[0]) || word[0] == '_')) return false;
  return std::ranges::all_of(word, [](char c) { return isLetter(c) || isDigit(c) || c == '_'; });
}

std::optional<double> finiteNumber(std::string_view word) {
  // The first character must be able to begin a number, so words such as "nan" and "inf" remain
  // symbols.
  if (word.empty() || !(isDigit(word[0]) || word[0] == '-' || word[0] == '+' || word[0] == '.'))
    return std::nullopt;
  const auto number = parseNumber(word);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

/// "15:00" or "09:30:15": seconds after midnight.
std::optional<double> timeOfDay(std::string_view word) {
  const auto parts = split(word, ":");
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  std::array<std::int64_t, 3> hms{0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Only the hour may have a single digit: "9:30" gives 9 * 3600 + 30 * 60 = 34200, while "9:5"
    // is no time and falls through to the other readings of a word.
    if (parts[i].size() != 2 && !(i == 0 && parts[i].size() == 1)) return std::nullopt;
    if (!allDigits(parts[i])) return std::nullopt;
    hms[i] = *parseInteger(parts[i]);
  }
  if (hms[0] > 23 || hms[1] > 59 || hms[2] > 59) return std::nullopt;
  return static_cast<double>(hms[0] * 3600 + hms[1] * 60 + hms[2]);
}

bool isTimeKind(const Operand& operand) {
  return std::holds_alternative<Operand::TimeOfDay>(operand.kind) ||
         std::holds_alternative<Operand::Clock>(operand.kind);
}

std::optional<std::int64_t> window(std::string_view word) {
  // Digits only, so a sign or a decimal point is refused, and zero is refused below.
  const auto number = allDigits(word) ? parseInteger(word) : std::nullopt;
  if (!number || *number <= 0) return std::nullopt;
  return number;
}

/// One side of a comparison, from its one to three words.
Operand operandOf(const std::vector<std::string>& words, std::string_view side) {
  // Declared to give an Operand, though it only throws, so that a branch can end with "return
  // refuse()".
  const auto refuse = [&]() -> Operand {
    throw RuleSyntaxError(formatted("cannot read the {} side '{}'", side, join(words, " ")));
  };
  // "SPY.rsi": a symbol and a field in one word.
  const auto dotted = [](std::string_view word) -> std::optional<Operand::Field> {
    // The last dot separates, so a symbol may contain dots itself: "BRK.B.last" is the field last
    // of BRK.B.
    const auto dot = word.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || !isField(word.substr(dot + 1)))
      return std::nullopt;
    return Operand::Field{std::string(word.substr(0, dot)), std::string(word.substr(dot + 1)), {}};
  };
  const auto symbolWord = [](std::string_view word) {
    return !finiteNumber(word) && !timeOfDay(word) && word != "time" && !isField(word);
  };
  Operand::Field field;
  // Numbers and times are tried before names, because any word left over is taken as a symbol. A
  // field alone gets an empty symbol, which compareOf fills in or refuses.
  if (words.size() == 1) {
    const auto& word = words[0];
    if (const auto number = finiteNumber(word)) return {Operand::Number{*number}};
    if (const auto seconds = timeOfDay(word)) return {Operand::TimeOfDay{*seconds}};
    if (word == "time") return {Operand::Clock{}};
    if (const auto both = dotted(word)) {
      field = *both;
    } else if (isField(word)) {
      field = {"", word, {}};
    } else {
      field = {word, "", {}};
    }
  } else if (words.size() == 2) {
    // The two-word forms are "SPY.ema 60", "ema 60" with its symbol left empty, and "SPY last".
    if (const auto both = dotted(words[0]); both && window(words[1])) {
      field = *both;
      field.parameter = window(words[1]);
    } else if (isField(words[0]) && window(words[1])) {
      field = {"", words[0], window(words[1])};
    } else if (symbolWord(words[0]) && isField(words[1])) {
      field = {words[0], words[1], {}};
    } else {
      return refuse();
    }
  } else if (words.size() == 3 && symbolWord(words[0]) && isField(words[1]) && window(words[2])) {
    field = {words[0], words[1], window(words[2])};
  } else {
    return refuse();
  }
  // Checked once here, after every form has been read, so that no spelling of the field gets past
  // without a window.
  if (field.field == "ema" && !field.parameter)
    throw RuleSyntaxError(formatted("'ema' needs its window in seconds on the {} side", side));
  return {std::move(field)};
}

std::optional<Comparison> comparisonOf(std::string_view sign) {
  if (sign == "<") return Comparison::less;
  if (sign == "<=") return Comparison::lessOrEqual;
  if (sign == ">") return Comparison::greater;
  if (sign == ">=") return Comparison::greaterOrEqual;
  if (sign == "==" || sign == "=") return Comparison::equal;
  if (sign == "!=") return Comparison::notEqual;
  return std::nullopt;
}

bool isSign(char c) { return c == '<' || c == '>' || c == '=' || c == '!'; }

/// Words, as views into `text`, with every run of comparison signs a word of its own.
std::vector<std::string_view> wordsOf(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (isSpace(text[i])) {
      ++i;
      continue;
    }
    // The first character decides what kind of word this is, and the word ends where the kind
    // changes. "SPY>=500" therefore gives "SPY", ">=" and "500" without any spaces, while "> ="
    // gives two sign words, which parse refuses.
    const bool sign = isSign(text[i]);
    const auto begin = i;
    while (i < text.size() && !isSpace(text[i]) && isSign(text[i]) == sign) ++i;
    out.push_back(text.substr(begin, i - begin));
  }
  return out;
}

std::vector<std::string> tokens(std::string_view text) {
  const auto words = wordsOf(text);
  return {words.begin(), words.end()};
}

/// Where the condition ends: the first ":" followed by white space or the end.
std::size_t conditionEnd(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A colon inside a time is followed by a digit and does not count: in "if time >= 15:00: buy"
    // the condition ends at the second colon.
    if (text[i] == ':' && (i + 1 == text.size() || isSpace(text[i + 1]))) return i;
  }
  return std::string_view::npos;
}

/// The condition of a rule, a view into `body`, without the "if" that may begin it.
std::string_view conditionOf(std::string_view body, std::size_t end) {
  auto condition = trim(body.substr(0, end));
  // White space or the end must follow, so a flag called "iffy" keeps its first letters. A bare
  // "if" leaves an empty condition, which parse refuses.
  if (condition.starts_with("if") && (condition.size() == 2 || isSpace(condition[2]))) {
    condition = trim(condition.substr(2));
  }
  return condition;
}

Rule::Compare compareOf(const std::vector<std::string>& words, std::size_t at) {
  const auto op = comparisonOf(words[at]);
  if (!op) throw RuleSyntaxError(formatted("unknown comparison '{}'", words[at]));
  const auto split = words.begin() + static_cast<std::ptrdiff_t>(at);
  const std::vector<std::string> left(words.begin(), split);
  const std::vector<std::string> right(split + 1, words.end());
  if (left.empty() || right.empty())
    throw RuleSyntaxError(formatted("'{}' needs a value on each side", words[at]));
  Rule::Compare compare{operandOf(left, "left"), *op, operandOf(right, "right")};
  auto* leftField = std::get_if<Operand::Field>(&compare.left.kind);
  auto* rightField = std::get_if<Operand::Field>(&compare.right.kind);
  if (leftField && leftField->symbol.empty())
    throw RuleSyntaxError(formatted("the field '{}' on the left needs a symbol", leftField->field));
  // The right side may borrow the symbol of the left: "SPY last > ema 60" compares SPY with its
  // own average field. With a number or a time on the left there is nothing to borrow, so the rule
  // is refused.
  if (rightField && rightField->symbol.empty()) {
    if (!leftField) {
      throw RuleSyntaxError(
          formatted("the field '{}' on the right needs a symbol", rightField->field));
    }
    rightField->symbol = leftField->symbol;
  }
  // Both sides must be of the time kind or neither: "time >= 15:00" passes, "SPY last > 15:00"
  // does not.
  if (isTimeKind(compare.left) != isTimeKind(compare.right))
    throw RuleSyntaxError("a time of day can only be compared with another");
  return compare;
}

bool compare(double left, Comparison op, double right) {
  switch (op) {
    case Comparison::less:
      return left < right;
    case Comparison::lessOrEqual:
      return left <= right;
    case Comparison::greater:
      return left > right;
    case Comparison::greaterOrEqual:
      return left >= right;
    case Comparison::equal:
      return left == right;
    case Comparison::notEqual:
      return left != right;
  }
  return false;
}

void eraseOne(std::vector<PredicateId>& ids, PredicateId id) {
  if (const auto at = std::ranges::find(ids, id); at != ids.end()) ids.erase(at);
}

}  // namespace

Actions splitActions(std::string_view text) {
  Actions out;
  const auto plain = unquoted(text);
  std::size_t begin = 0;
  // The index runs one past the end so that the piece after the last ";" is taken too, and the
  // size is tested first because no character stands there. "buy; ; sell;" gives "buy" and "sell",
  // since blank pieces are dropped.
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && !(plain[at] && text[at] == ';')) continue;
    const auto piece = trim(text.substr(begin, at - begin));
    if (!piece.empty()) out.emplace_back(piece);
    begin = at + 1;
  }
  return out;
}

std::vector<std::string> Rule::symbols() const {
  std::vector<std::string> out;
  const auto note = [&](const Operand& operand) {
    if (const auto* field = std::get_if<Operand::Field>(&operand.kind)) {
      // Each symbol is noted once, the left side's first. The runtime lists a predicate once per
      // entry, so a repeated symbol would list it twice under the same name.
      if (std::ranges::find(out, field->symbol) == out.end()) out.push_back(field->symbol);
    }
  };
  if (const auto* comparison = std::get_if<Compare>(&condition)) {
    note(comparison->left);
    note(comparison->right);
  }
  return out;
}

bool Rule::watchesClock() const {
  // No quote announces a change of a flag, so flags are tested on the tick.
  if (std::holds_alternative<Flag>(condition)) return true;
  const auto& comparison = std::get<Compare>(condition);
  return isTimeKind(comparison.left) || isTimeKind(comparison.right);
}

Rule WhensoParser::parse(std::string_view text) const {
  const auto body = trim(text);
  if (body.empty()) throw RuleSyntaxError("empty rule");
  const auto end = conditionEnd(body);
  if (end == std::string_view::npos)
    throw RuleSyntaxError(formatted("no ': ' between condition and command in '{}'", body));
  const auto conditionText = conditionOf(body, end);
  // The rule keeps the text as given, untrimmed. The empty flag only holds the place until the
  // condition has been read below.
  Rule rule{std::string(text), Rule::Flag{}, splitActions(body.substr(end + 1))};
  if (rule.actions.empty()) throw RuleSyntaxError("no command after the condition");
  const auto words = tokens(conditionText);
  if (words.empty()) throw RuleSyntaxError("no condition before the command");
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The first character is enough, as wordsOf never mixes signs with other characters in one
    // word.
    if (!isSign(words[i][0])) continue;
    if (at) throw RuleSyntaxError("more than one comparison in the condition");
    at = i;
  }
  // Without a comparison only a single plain name passes, as a flag. A field name such as "last"
  // is refused there, since it says nothing by itself.
  if (at) {
    rule.condition = compareOf(words, *at);
  } else if (words.size() == 1 && isName(words[0]) && !isField(words[0])) {
    rule.condition = Rule::Flag{words[0]};
  } else {
    throw RuleSyntaxError(formatted("no comparison in the condition '{}'", conditionText));
  }
  return rule;
}

std::string WhensoParser::renameSymbols(
    std::string_view text,
    const std::function<std::optional<std::string>(std::string_view)>& rename) const {
  // Parsing first refuses a bad rule before anything is renamed and tells which words are symbols.
  // A flag rule has none, so its text comes back unchanged.
  const Rule rule = parse(text);
  const auto symbols = rule.symbols();
  const auto isSymbol = [&](std::string_view word) {
    return std::ranges::find(symbols, word) != symbols.end();
  };
  const auto body = trim(text);
  std::string out;
  std::size_t copied = 0;  // of `text`
  const auto replace = [&](std::string_view word) {
    const auto name = rename(word);
    if (!name) return;
    // Works because each word is a view into `text`, so the difference of the pointers is its
    // offset. Copied words, as tokens() gives, would break this.
    const auto at = static_cast<std::size_t>(word.data() - text.data());
    // Copies everything since the last replacement, which keeps the spacing as written. Words must
    // therefore arrive from left to right.
    out.append(text.substr(copied, at - copied));
    out += *name;
    copied = at + word.size();
  };
  for (const auto word : wordsOf(conditionOf(body, conditionEnd(body)))) {
    if (isSymbol(word)) {
      replace(word);
    } else if (const auto dot = word.rfind('.'); dot != std::string_view::npos &&
                                                 isField(word.substr(dot + 1)) &&
                                                 isSymbol(word.substr(0, dot))) {
      // Only the part before the dot is replaced. Renaming SPY to QQQ turns "if SPY.last > 500:
      // buy SPY" into "if QQQ.last > 500: buy SPY", as the commands are not touched here.
      replace(word.substr(0, dot));
    }
  }
  out.append(text.substr(copied));
  return out;
}

std::string WhensoParser::renameActionWords(
    std::string_view text,
    const std::function<std::optional<std::string>(std::string_view, std::string_view)>& rename)
    const {
  (void)parse(text);
  const auto body = trim(text);
  // conditionEnd counts from the trimmed body, so the white space skipped before it is added back.
  // The parse above has already thrown if there is no end, so the sum starts just behind the
  // colon.
  const auto from = static_cast<std::size_t>(body.data() - text.data()) + conditionEnd(body) + 1;
  const auto actions = text.substr(from);
  const auto plain = unquoted(actions);
  const auto separates = [&](std::size_t at) {
    return plain[at] && (isSpace(actions[at]) || actions[at] == ';');
  };
  std::string out(text.substr(0, from));
  std::string_view command;  // the first word of the command line being read
  bool lineStarts = true;
  std::size_t at = 0;
  while (at < actions.size()) {
    if (separates(at)) {
      // Stays set over white space after a ";", so the next word is still taken as the first of
      // its command line.
      lineStarts = lineStarts || actions[at] == ';';
      out += actions[at++];
      continue;
    }
    // A word that holds a quote or an escape is text its command reads for itself, never a
    // name to put in other words.
    const auto begin = at;
    bool whole = true;
    for (; at < actions.size() && !separates(at); ++at) whole = whole && plain[at];
    const auto word = actions.substr(begin, at - begin);
    // Set before the call below, so the first word of a line is passed both as the word and as its
    // own command.
    if (lineStarts) command = word;
    lineStarts = false;
    const auto name = whole ? rename(word, command) : std::nullopt;
    out += name ? std::string_view(*name) : word;
  }
  return out;
}

// One predicate, tree or peer group, and where it stands in its current run.
struct WhensoRuntime::Node {
  enum class Kind { predicate, tree, peers };
  Kind kind;
  PredicateId id = 0;
  std::optional<Rule> rule;
  std::vector<std::string> symbols;
  bool clock = false;
  PredicateId active = 0;
  std::vector<PredicateId> children;  // the waiting side of a tree, or a group's members

  Phase phase = Phase::idle;  // trees and groups
  bool armed = false;         // predicates
  bool repeat = false;        // re-arms after firing, once its condition has been false
  bool latched = false;       // fired, and waits for its condition to be false
  // The value of `pass_` when this was armed; test() skips the predicate until a later pass.
  std::uint64_t armedPass = 0;
  std::set<PredicateId> pending;    // waiting children of a tree that have not completed
  std::set<PredicateId> listeners;  // trees and groups that wait for this one
};

WhensoRuntime::WhensoRuntime(WhensoValues* values, Fire fire)
    : values_(values), fire_(std::move(fire)) {}

WhensoRuntime::~WhensoRuntime() = default;

WhensoRuntime::Node& WhensoRuntime::node(PredicateId id) {
  const auto it = nodes_.find(id);
  // Throws where find() gives null, so callers also use it just to check an id.
  if (it == nodes_.end()) throw UnknownPredicate(formatted("no predicate {}", id));
  return *it->second;
}

const WhensoRuntime::Node* WhensoRuntime::find(PredicateId id) const {
  const auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second.get();
}

PredicateId WhensoRuntime::add(std::unique_ptr<Node> node) {
  // Ids come from a counter that clear() does not reset, so an id from before it does not name a
  // newer node.
  const auto id = nextId_++;
  node->id = id;
  nodes_.emplace(id, std::move(node));
  return id;
}

PredicateId WhensoRuntime::parse(std::string_view text) {
  auto node = std::make_unique<Node>(Node{.kind = Node::Kind::predicate});
  // A syntax error leaves here before add(), so a refused rule stores nothing.
  node->rule = whenso.parse(text);
  node->symbols = node->rule->symbols();
  node->clock = node->rule->watchesClock();
  return add(std::move(node));
}

PredicateId WhensoRuntime::tree(PredicateId active, std::vector<PredicateId> waiting) {
  // These calls are made for their exception: an unknown id is refused before the tree exists.
  node(active);
  for (const auto id : waiting) node(id);
  return add(std::make_unique<Node>(
      Node{.kind = Node::Kind::tree, .active = active, .children = std::move(waiting)}));
}

PredicateId WhensoRuntime::peers(std::vector<PredicateId> members) {
  for (const auto id : members) node(id);
  return add(
      std::make_unique<Node>(Node{.kind = Node::Kind::peers, .children = std::move(members)}));
}

void WhensoRuntime::treeReplaceChildren(PredicateId tree, std::vector<PredicateId> waiting) {
  auto& target = node(tree);
  if (target.kind != Node::Kind::tree) throw UnknownPredicate(formatted("{} is not a tree", tree));
  for (const auto id : waiting) node(id);
  // Neither the phase nor `pending` changes. A tree that is already waiting still counts down its
  // old children, and the new list is used when the waiting side next starts.
  target.children = std::move(waiting);
}

std::shared_ptr<const Record> WhensoRuntime::lookup(PredicateId id) const {
  const auto* found = find(id);
  if (!found) return nullptr;
  const auto& n = *found;
  // Indexed by the numeric value of Phase, so the order must follow that enumeration.
  static constexpr std::array<std::string_view, 3> kPhases = {"idle", "active", "waiting"};
  auto record = std::make_shared<Record>();
  record->append("id", id);
  switch (n.kind) {
    case Node::Kind::predicate:
      record->append("kind", "predicate");
      record->append("rule", n.rule->text);
      record->append("actions", n.rule->actions);
      record->append("symbols", n.symbols);
      record->append("armed", n.armed);
      record->append("repeats", n.repeat);
      break;
    case Node::Kind::tree:
      record->append("kind", "tree");
      record->append("active", n.active);
      record->append("waiting", n.children);
      record->append("state", kPhases[static_cast<std::size_t>(n.phase)]);
      break;
    case Node::Kind::peers:
      record->append("kind", "peers");
      record->append("members", n.children);
      record->append("state", kPhases[static_cast<std::size_t>(n.phase)]);
      break;
  }
  return record;
}

std::vector<std::string> WhensoRuntime::symbolsOf(PredicateId id) const {
  std::vector<std::string> out;
  for (auto& [symbol, from] : symbolsOf(std::span(&id, 1))) out.push_back(std::move(symbol));
  return out;
}

std::vector<std::pair<std::string, PredicateId>> WhensoRuntime::symbolsOf(
    std::span<const PredicateId> ids) const {
  std::vector<std::pair<std::string, PredicateId>> out;
  std::unordered_set<std::string> found;
  std::unordered_set<PredicateId> seen;
  for (const auto id : ids) {
    std::vector<PredicateId> todo{id};
    while (!todo.empty()) {
      const auto next = todo.back();
      todo.pop_back();
      const auto* n = find(next);
      // `seen` is shared by all the given ids. It ends the walk when trees refer to each other in
      // a loop, and a symbol reached from several ids is credited to the first of them.
      if (!n || !seen.insert(next).second) continue;
      for (const auto& symbol : n->symbols) {
        if (found.insert(symbol).second) out.emplace_back(symbol, id);
      }
      // Pushed in reverse, so that the symbols come out in written order.
      for (auto child = n->children.rbegin(); child != n->children.rend(); ++child)
        todo.push_back(*child);
      // Pushed last and so taken first: the active side's symbols come before those of the waiting
      // side.
      if (n->kind == Node::Kind::tree) todo.push_back(n->active);
    }
  }
  return out;
}

void WhensoRuntime::arm(Node& n) {
  // Arming twice must not list the id twice, or one quote would test it twice.
  if (n.armed) return;
  n.armed = true;
  n.latched = false;
  n.armedPass = pass_;
  ++armedCount_;
  const auto id = n.id;
  for (const auto& symbol : n.symbols) bySymbol_[symbol].push_back(id);
  if (n.clock) byClock_.push_back(id);
}

void WhensoRuntime::disarm(Node& n) {
  if (!n.armed) return;
  n.armed = false;
  n.latched = false;
  --armedCount_;
  const auto id = n.id;
  for (const auto& symbol : n.symbols) {
    const auto it = bySymbol_.find(symbol);
    if (it == bySymbol_.end()) continue;
    eraseOne(it->second, id);
    // An emptied list is removed so that onQuote can return early when no symbol is watched.
    if (it->second.empty()) bySymbol_.erase(it);
  }
  if (n.clock) eraseOne(byClock_, id);
}

void WhensoRuntime::activate(PredicateId id, bool once) {
  // Throws for an unknown id, which start() would pass over in silence.
  node(id);
  start(id, std::nullopt, once);
}

void WhensoRuntime::start(PredicateId id, std::optional<PredicateId> parent, bool once) {
  const auto it = nodes_.find(id);
  if (it == nodes_.end()) return;  // a child removed while its tree was armed
  auto& n = *it->second;
  switch (n.kind) {
    case Node::Kind::predicate:
      // Only a predicate armed directly, without `once`, repeats; under a tree or group it fires
      // once. One that is already armed keeps the mode it has.
      if (!n.armed) n.repeat = !parent && !once;
      arm(n);
      break;
    case Node::Kind::tree:
      // The tree is not started again, but the parent is still entered as a listener at the end.
      if (n.phase == Phase::active) break;
      // Armed again while its waiting side runs: it starts over, which is how a loop closes.
      if (n.phase == Phase::waiting) stop(id);
      // Set before the active side starts, so that a path leading back to this tree stops at the
      // check above instead of recursing without end. The listener is entered only now because
      // stop() clears that set.
      n.phase = Phase::active;
      if (parent) n.listeners.insert(*parent);
      start(n.active, id, false);
      return;
    case Node::Kind::peers:
      if (n.phase == Phase::active) break;
      n.phase = Phase::active;
      for (const auto member : std::vector(n.children)) start(member, id, false);
      break;
  }
  if (parent) n.listeners.insert(*parent);
}

void WhensoRuntime::stop(PredicateId id) {
  std::set<PredicateId> seen;
  stopAll(id, seen);
}

void WhensoRuntime::stopAll(PredicateId first, std::set<PredicateId>& seen) {
  std::vector<PredicateId> todo{first};
  while (!todo.empty()) {
    const auto id = todo.back();
    todo.pop_back();
    const auto it = nodes_.find(id);
    // `seen` guards against loops and also lets a caller spare nodes by entering them beforehand,
    // as childCompleted does.
    if (it == nodes_.end() || !seen.insert(id).second) continue;
    auto& n = *it->second;
    n.listeners.clear();
    n.pending.clear();
    n.phase = Phase::idle;
    disarm(n);
    todo.insert(todo.end(), n.children.begin(), n.children.end());
    if (n.kind == Node::Kind::tree) todo.push_back(n.active);
  }
}

void WhensoRuntime::completed(PredicateId id) {
  const auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  // The set is taken out before anyone is told, because a listener may start this node again and
  // register anew. Each registration is thus answered once, and the loop does not walk a set that
  // is changing.
  const auto listeners = std::exchange(it->second->listeners, {});
  for (const auto parent : listeners) childCompleted(parent, id);
}

void WhensoRuntime::childCompleted(PredicateId parent, PredicateId child) {
  const auto it = nodes_.find(parent);
  if (it == nodes_.end()) return;
  auto& n = *it->second;
  if (n.kind == Node::Kind::tree) {
    if (n.phase == Phase::active && child == n.active) {
      n.phase = Phase::waiting;
      // With children 2 and 3, `pending` is {2, 3}; after 2 completes it is {3}, and after 3 the
      // tree is idle and reports to its own listeners. An empty waiting side completes at once.
      n.pending = {n.children.begin(), n.children.end()};
      if (n.pending.empty()) {
        n.phase = Phase::idle;
        completed(parent);
        return;
      }
      // Nothing of `n` is touched after this: a child may restart or stop this very tree.
      for (const auto waiting : std::vector(n.children)) start(waiting, parent, false);
    } else if (n.phase == Phase::waiting && n.pending.erase(child) && n.pending.empty()) {
      n.phase = Phase::idle;
      completed(parent);
    }
    return;
  }
  if (n.kind == Node::Kind::peers && n.phase == Phase::active &&
      std::ranges::find(n.children, child) != n.children.end()) {
    // Idle first, so that a second member completing later finds the group no longer active and is
    // ignored.
    n.phase = Phase::idle;
    // The member that completed is spared from the stop, and so is the group itself: stopping
    // clears listeners, and the group's are still needed for the report below.
    std::set<PredicateId> seen{parent, child};
    for (const auto member : std::vector(n.children)) stopAll(member, seen);
    completed(parent);
  }
}

double WhensoRuntime::read(const Operand& operand, const std::string& leftSymbol) {
  return std::visit(
      [&](const auto& kind) -> double {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, Operand::Number>) {
          return kind.value;
        } else if constexpr (std::is_same_v<Kind, Operand::TimeOfDay>) {
          return kind.seconds;
        } else if constexpr (std::is_same_v<Kind, Operand::Clock>) {
          return values_ ? values_->secondsOfDay() : kNaN;
        } else {
          const auto& symbol = kind.symbol.empty() ? leftSymbol : kind.symbol;
          return values_ ? values_->field(symbol, kind.field, kind.parameter) : kNaN;
        }
      },
      operand.kind);
}

bool WhensoRuntime::holds(const Rule& rule) {
  if (const auto* flag = std::get_if<Rule::Flag>(&rule.condition))
    return values_ && values_->flag(flag->name);
  const auto& comparison = std::get<Rule::Compare>(rule.condition);
  const auto* leftField = std::get_if<Operand::Field>(&comparison.left.kind);
  const std::string none;
  const auto left = read(comparison.left, none);
  const auto right = read(comparison.right, leftField ? leftField->symbol : none);
  // NaN stands for a value that is not available. Without this check "!=" would hold, since NaN
  // differs from every number.
  if (std::isnan(left) || std::isnan(right)) return false;
  return compare(left, comparison.op, right);
}

void WhensoRuntime::test(const std::vector<PredicateId>& candidates) {
  for (const auto id : candidates) {
    // Looked up afresh for each id, because the actions of an earlier candidate may have removed
    // this one.
    const auto it = nodes_.find(id);
    if (it == nodes_.end()) continue;
    auto& n = *it->second;
    // A predicate armed during pass 7 is first tested in pass 8, so one armed by an action does
    // not fire on the same quote.
    if (!n.armed || n.armedPass >= pass_) continue;
    const bool now = holds(*n.rule);
    // A repeating "SPY last > 500" on quotes 499, 501, 502, 500, 501 fires at the first 501, stays
    // latched at 502, is released at 500 and fires again at the last one.
    if (n.latched) {
      if (!now) n.latched = false;
      continue;
    }
    if (!now) continue;
    if (n.repeat) {
      n.latched = true;
    } else {
      // Disarmed before its actions run, so that an action may arm the same predicate again and
      // have it stay armed.
      disarm(n);
    }
    // Copied because the callback may remove the node. After the call only `id` is used, and
    // completed() looks it up again.
    const auto actions = n.rule->actions;
    if (fire_) fire_(id, actions);
    completed(id);
  }
}

void WhensoRuntime::onQuote(std::string_view symbol) {
  if (bySymbol_.empty()) return;
  const auto it = bySymbol_.find(std::string(symbol));
  if (it == bySymbol_.end()) return;
  ++pass_;
  // Tests a copy, since firing arms and disarms predicates and so changes the list itself.
  test(std::vector(it->second));
}

void WhensoRuntime::onTick() {
  if (byClock_.empty()) return;
  ++pass_;
  test(std::vector(byClock_));
}

Record WhensoRuntime::remove(PredicateId id) {
  node(id);
  // Taken before the stop, so the record still shows whether the node was armed or running.
  auto record = *lookup(id);
  // What it armed stops with it: a dropped group must not go on firing through its members.
  stop(id);
  nodes_.erase(id);
  for (auto& [other, rest] : nodes_) rest->listeners.erase(id);
  return record;
}

void WhensoRuntime::clear() {
  nodes_.clear();
  bySymbol_.clear();
  byClock_.clear();
  armedCount_ = 0;
}

void WhensoRuntime::clearActive() {
  for (auto& [id, n] : nodes_) {
    n->listeners.clear();
    n->pending.clear();
    n->phase = Phase::idle;
    // Each node is reset directly, without disarm(), because the lists and the count are emptied
    // as a whole below. All of them must change together, or a predicate could be armed and yet
    // not listed.
    n->armed = false;
    n->latched = false;
  }
  bySymbol_.clear();
  byClock_.clear();
  armedCount_ = 0;
}

WhensoRuntime::Report WhensoRuntime::report() const {
  Report out;
  for (const auto& [id, n] : nodes_) {
    out.all.emplace(id, lookup(id));
    // A latched predicate is still armed and so counts as active.
    if (n->armed || n->phase != Phase::idle) out.active.insert(id);
  }
  return out;
}

}  // namespace quentra
