// The rule runtime: conditions on live values that run console commands when they come true,
// joined into trees (one after the other) and peer groups (the first to fire cancels the rest).
//
//   WhensoRuntime runtime(values, [&](PredicateId id, const Actions& lines) { runAll(lines); });
//   const auto id = runtime.parse("if SPY < 445: evict SPY; say STOPPED");
//   runtime.activate(id, /*once=*/true);
//   runtime.onQuote("SPY");   // after each update of SPY's quote
//   runtime.onTick();         // once a second, for rules on the time of day and on flags
//
// A rule is tested only when one of its inputs may have changed, and never in the pass that armed
// it, so a loop of rules waits for the next update instead of spinning. A value that is missing
// or NaN makes every comparison on it false. Everything here belongs to the loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/value.h"
#include "quentra/prelude.h"

namespace quentra {

/// A predicate, a tree or a peer group; numbered from 1, in one space for all three kinds.
using PredicateId = std::int64_t;
using Actions = std::vector<std::string>;

/// A rule text that does not read; the message says where and why.
struct RuleSyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// An id that the runtime does not hold, or a node of the wrong kind.
struct UnknownPredicate : std::out_of_range {
  using std::out_of_range::out_of_range;
};

/// One side of a comparison.
struct Operand {
  struct Number {
    double value;
  };
  /// Seconds after midnight, US Eastern.
  struct TimeOfDay {
    double seconds;
  };
  /// The current time of day.
  struct Clock {};
  /// A field of a quote: "last", or "ema" with its window; the symbol's price when `field` is "".
  struct Field {
    std::string symbol;
    std::string field;
    std::optional<std::int64_t> parameter;
  };
  std::variant<Number, TimeOfDay, Clock, Field> kind;
};

enum class Comparison { less, lessOrEqual, greater, greaterOrEqual, equal, notEqual };

/// A parsed rule: `left cmp right`, or a named flag, and the command lines to run.
struct Rule {
  struct Compare {
    Operand left;
    Comparison op;
    Operand right;
  };
  struct Flag {
    std::string name;
  };
  std::string text;
  std::variant<Compare, Flag> condition;
  Actions actions;

  /// The symbols whose quotes the condition reads, each once, in written order.
  std::vector<std::string> symbols() const;
  /// Whether it reads the clock or a flag, so that the clock's tick must test it.
  bool watchesClock() const;
};

/// Reads rule texts; keeps nothing.
class WhensoParser {
 public:
  /// The grammar, for the documentation:
  ///   rule    = ["if"] cond ":" action {";" action}
  ///   cond    = operand cmp operand | name
  ///   operand = number | HH:MM[:SS] | "time" | [symbol ["."]] field [integer] | symbol
  static constexpr std::string_view kGrammar =
      "rule = [\"if\"] cond \":\" action {\";\" action}\n"
      "cond = operand cmp operand | name\n"
      "operand = number | HH:MM[:SS] | \"time\" | [symbol [\".\"]] field [integer] | symbol\n";

  /// Throws RuleSyntaxError.
  Rule parse(std::string_view text) const;

  /// `text` with each symbol that its condition reads put in the words of `rename`, which gives
  /// nothing for a symbol that stays; the command lines are left as written. Throws
  /// RuleSyntaxError, as parse() does, and whatever `rename` throws.
  std::string renameSymbols(
      std::string_view text,
      const std::function<std::optional<std::string>(std::string_view)>& rename) const;

  /// `text` with each word of its command lines put in the words of `rename`, which is given
  /// the word and the first word of its command line, and gives nothing for a word that stays.
  /// A word stands between blanks and ";"; one that holds a quote or a backslash is left as
  /// written, as its command reads it for itself. The condition is left as written. Throws
  /// RuleSyntaxError, as parse() does, and whatever `rename` throws.
  std::string renameActionWords(
      std::string_view text,
      const std::function<std::optional<std::string>(std::string_view, std::string_view)>& rename)
      const;
};

/// Splits action text at ";" outside quotes and not after a backslash, trimming each piece and
/// dropping empty ones.
Actions splitActions(std::string_view text);

/// Where the runtime reads live values. NaN stands for a value that is missing or not current.
class WhensoValues {
 public:
  virtual ~WhensoValues() = default;
  /// `field` is "" for the symbol's price.
  virtual double field(std::string_view symbol, std::string_view field,
                       std::optional<std::int64_t> parameter) = 0;
  /// Seconds after midnight, US Eastern.
  virtual double secondsOfDay() = 0;
  /// A named flag: false when it is not set.
  virtual bool flag(std::string_view name) = 0;
};

/// The holder of predicates, trees and peer groups.
class WhensoRuntime {
 public:
  /// Called when a predicate fires, with its command lines in order.
  using Fire = std::function<void(PredicateId, const Actions&)>;

  /// Neither is owned; `values` must outlive the runtime. Either may be null for a runtime that
  /// only holds rules (a null `values` reads every value as missing).
  WhensoRuntime(WhensoValues* values = nullptr, Fire fire = nullptr);
  WhensoRuntime(const WhensoRuntime&) = delete;
  WhensoRuntime& operator=(const WhensoRuntime&) = delete;
  ~WhensoRuntime();

  void setValues(WhensoValues* values) { values_ = values; }
  void setFire(Fire fire) { fire_ = std::move(fire); }

  /// The rule reader; its parse() adds nothing.
  const WhensoParser whenso;

  /// A new predicate, not armed. Throws RuleSyntaxError.
  PredicateId parse(std::string_view text);
  /// A new tree: `active` runs first, then every id of `waiting`. Ids must exist.
  PredicateId tree(PredicateId active, std::vector<PredicateId> waiting);
  /// A new peer group: the first member to fire cancels the others. Ids must exist.
  PredicateId peers(std::vector<PredicateId> members);
  /// Sets the waiting side of an existing tree.
  void treeReplaceChildren(PredicateId tree, std::vector<PredicateId> waiting);

  /// The record of an id, or null: kind, text or children, and whether it is armed.
  std::shared_ptr<const Record> lookup(PredicateId id) const;
  std::shared_ptr<const Record> operator[](PredicateId id) const { return lookup(id); }
  /// The symbols that an id reads, through trees and groups too.
  std::vector<std::string> symbolsOf(PredicateId id) const;
  /// The symbols that any of `ids` reads, each once in the order found, with the first of `ids`
  /// that reads it. A node is walked once however many of `ids` reach it, so the work grows
  /// with the nodes and not with how often they are shared.
  std::vector<std::pair<std::string, PredicateId>> symbolsOf(
      std::span<const PredicateId> ids) const;

  /// Arms an id. A lone predicate re-arms after firing once its condition has been false,
  /// unless `once`. Arming what is armed already changes nothing. Throws UnknownPredicate.
  void activate(PredicateId id, bool once = false);
  /// Forgets an id and gives its record; what it armed below it is disarmed, and trees that
  /// lead to it wait on nothing there. Throws UnknownPredicate.
  Record remove(PredicateId id);
  /// Forgets everything; ids go on from where they were.
  void clear();
  /// Disarms everything and keeps it.
  void clearActive();

  struct Report {
    std::map<PredicateId, std::shared_ptr<const Record>> all;
    std::set<PredicateId> active;
  };
  Report report() const;
  /// Whether any predicate is armed.
  bool armed() const { return armedCount_ > 0; }

  /// Tests the armed rules on `symbol`.
  void onQuote(std::string_view symbol);
  /// Tests the armed rules on the clock and on flags.
  void onTick();

 private:
  struct Node;
  enum class Phase { idle, active, waiting };

  Node& node(PredicateId id);
  const Node* find(PredicateId id) const;
  PredicateId add(std::unique_ptr<Node> node);
  void start(PredicateId id, std::optional<PredicateId> parent, bool once);
  void stopAll(PredicateId id, std::set<PredicateId>& seen);
  void stop(PredicateId id);
  void arm(Node& node);
  void disarm(Node& node);
  void completed(PredicateId id);
  void childCompleted(PredicateId parent, PredicateId child);
  void test(const std::vector<PredicateId>& candidates);
  bool holds(const Rule& rule);
  double read(const Operand& operand, const std::string& leftSymbol);

  WhensoValues* values_;
  Fire fire_;
  PredicateId nextId_ = 1;
  std::map<PredicateId, std::unique_ptr<Node>> nodes_;
  std::unordered_map<std::string, std::vector<PredicateId>> bySymbol_;
  std::vector<PredicateId> byClock_;
  std::size_t armedCount_ = 0;
  std::uint64_t pass_ = 1;
};

}  // namespace quentra
