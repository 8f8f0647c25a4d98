// Flow files: named rules, flows that wire them into trees ("->", one after the other) and peer
// groups ("|", the first to fire cancels the rest), and the names to start.
//
//   stop_loss = "if SPY < 445: evict SPY; say STOPPED"
//   take_profit = "if SPY > 455: evict SPY; say PROFIT"
//   flow exits: stop_loss | take_profit
//   start: exits
//
// The loader checks the whole file before it creates anything, then creates each name after
// everything it names, and closes the "@" loops once every flow exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quentra/prelude.h"
#include "quentra/whenso.h"

namespace quentra {

/// The grammar of flow files, for the documentation; the parser is written by hand after it.
inline constexpr std::string_view WHENSO_GRAMMAR = R"grammar(start: program
program: statement* start_statement
?statement: assignment | flow_def
assignment: IDENTIFIER "=" STRING
flow_def: "flow" IDENTIFIER ":" flow_expr
?flow_expr: peer_expr | tree_expr
tree_expr: peer_expr "->" flow_expr
?peer_expr: atom_expr ("|" atom_expr)+ | atom_expr
?atom_expr: IDENTIFIER -> identifier_ref
          | "@" -> self_ref
          | "(" flow_expr ")"
start_statement: "start" ":" IDENTIFIER (("," | "|")? IDENTIFIER)*
IDENTIFIER: /[a-zA-Z_][a-zA-Z0-9_]*/
STRING: /"([^"\\]|\\[^\n])*"/
COMMENT: /#[^\n]*/
%ignore /[ \t\f\r\n]+/
%ignore COMMENT
)grammar";

/// A flow file that does not read, or does not hold together; the message says why.
struct DSLValidationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// An escape in a quoted rule that names no character.
struct FlowEscapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Flows that cannot be put in an order in which each comes after what it names.
struct FlowOrderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TreeExpr;
struct PeerExpr;

/// A name in a flow: a rule or another flow.
struct IdentifierRef {
  std::string name;
  bool operator==(const IdentifierRef&) const = default;
};

/// "@": the flow being defined.
struct SelfRef {
  bool operator==(const SelfRef&) const = default;
};

/// An expression of a flow. Each node owns its children; none is shared.
struct FlowAST {
  std::variant<IdentifierRef, SelfRef, std::shared_ptr<const TreeExpr>,
               std::shared_ptr<const PeerExpr>>
      node;

  const IdentifierRef* ref() const { return std::get_if<IdentifierRef>(&node); }
  bool isSelf() const { return std::holds_alternative<SelfRef>(node); }
  const TreeExpr* tree() const;
  const PeerExpr* peers() const;

  /// Equal shapes and names.
  bool operator==(const FlowAST& other) const;
};

FlowAST makeTree(FlowAST active, FlowAST waiting);
FlowAST makePeers(std::vector<FlowAST> peers);

struct TreeExpr {
  FlowAST active;
  FlowAST waiting;
  bool operator==(const TreeExpr&) const = default;
};

struct PeerExpr {
  std::vector<FlowAST> peers;
  bool operator==(const PeerExpr&) const = default;
};

struct PredicateAssignment {
  std::string name;
  std::string predicate;
  bool operator==(const PredicateAssignment&) const = default;
};

struct FlowDefinition {
  std::string name;
  FlowAST expr;
  bool operator==(const FlowDefinition&) const = default;
};

using FlowStatement = std::variant<PredicateAssignment, FlowDefinition>;

/// A whole file: its statements in written order, and the start names.
struct FlowProgram {
  std::vector<FlowStatement> statements;
  std::vector<std::string> start_names;
};

/// Where and why a text does not read. Line and column count from 1, the column in characters.
struct FlowSyntaxError : std::runtime_error {
  FlowSyntaxError(const std::string& message, int line, int column)
      : std::runtime_error(message), line(line), column(column) {}
  int line;
  int column;
};

/// Reads a flow file. Throws FlowSyntaxError, or FlowEscapeError for a quoted rule whose escapes
/// do not decode (that is found only after the whole text has read).
FlowProgram parseFlowText(std::string_view text);

/// What the loader needs of a rule runtime, so that a test can record the calls.
class FlowRuntime {
 public:
  virtual ~FlowRuntime() = default;
  /// Throws with a readable text for a rule that does not read; creates nothing.
  virtual void checkRule(std::string_view text) = 0;
  virtual PredicateId parse(std::string_view text) = 0;
  virtual PredicateId tree(PredicateId active, std::vector<PredicateId> waiting) = 0;
  virtual PredicateId peers(std::vector<PredicateId> members) = 0;
  virtual void treeReplaceChildren(PredicateId tree, std::vector<PredicateId> waiting) = 0;
  virtual void activate(PredicateId id) = 0;
};

/// The loader's view of a WhensoRuntime, which it does not own. A `rewrite`, when given, is
/// what each rule's text goes through before it is checked and again before it is made (the
/// console's puts the symbols of rows in place of ":3"); what it throws refuses the rule.
class RuntimeFlows final : public FlowRuntime {
 public:
  using Rewrite = std::function<std::string(std::string_view)>;

  explicit RuntimeFlows(WhensoRuntime& runtime, Rewrite rewrite = nullptr)
      : runtime_(runtime), rewrite_(std::move(rewrite)) {}
  void checkRule(std::string_view text) override { (void)runtime_.whenso.parse(rewritten(text)); }
  PredicateId parse(std::string_view text) override { return runtime_.parse(rewritten(text)); }
  PredicateId tree(PredicateId active, std::vector<PredicateId> waiting) override {
    return runtime_.tree(active, std::move(waiting));
  }
  PredicateId peers(std::vector<PredicateId> members) override {
    return runtime_.peers(std::move(members));
  }
  void treeReplaceChildren(PredicateId tree, std::vector<PredicateId> waiting) override {
    runtime_.treeReplaceChildren(tree, std::move(waiting));
  }
  void activate(PredicateId id) override { runtime_.activate(id); }

 private:
  std::string rewritten(std::string_view text) const {
    return rewrite_ ? rewrite_(text) : std::string(text);
  }

  WhensoRuntime& runtime_;
  Rewrite rewrite_;
};

/// What one load made: the count of names that got an id (two names may share one), the ids of
/// the start names, and every id.
struct FlowLoad {
  std::int64_t created = 0;
  std::set<PredicateId> startIds;
  std::set<PredicateId> allIds;
};

/// Loads flow files into a runtime that it does not own; keeps nothing between loads.
class WhensoDSLLoader {
 public:
  explicit WhensoDSLLoader(FlowRuntime& runtime) : runtime_(runtime) {}

  /// Reads, checks, creates in order, closes loops and, with `activate`, arms the start names in
  /// written order. Throws DSLValidationError before creating anything for a text that does not
  /// read or hold together; FlowEscapeError, FlowOrderError and the runtime's own failures pass
  /// through, and what was created before a runtime failure stays.
  FlowLoad load(std::string_view text, bool activate = true);
  /// Arms each id in order.
  void activate(const std::set<PredicateId>& ids);

  /// The same checks as load(), from a program read by other means (the YAML loader's).
  FlowLoad load(const FlowProgram& program, bool activate);

 private:
  FlowRuntime& runtime_;
};

/// The two-line context of a syntax error: the line, and a caret under the column.
std::string errorContext(const std::vector<std::string>& lines, int line, int column);

}  // namespace quentra
