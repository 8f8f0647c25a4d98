#include "quentra/whenso_dsl.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/format.h"
#include "base/text.h"

namespace quentra {

namespace {

/// Name and value pairs in the order in which they were defined.
template <class T>
using Ordered = std::vector<std::pair<std::string, T>>;

/// The value defined under each name, for looking names up in a file of any length.
template <class T>
std::unordered_map<std::string_view, const T*> byName(const Ordered<T>& items) {
  std::unordered_map<std::string_view, const T*> out;
  for (const auto& [key, value] : items) out.emplace(key, &value);
  return out;
}

void collectNames(const FlowAST& expr, std::vector<std::string>& out,
                  std::unordered_set<std::string>& seen) {
  if (const auto* ref = expr.ref()) {
    if (seen.insert(ref->name).second) out.push_back(ref->name);
  } else if (const auto* tree = expr.tree()) {
    collectNames(tree->active, out, seen);
    collectNames(tree->waiting, out, seen);
  } else if (const auto* group = expr.peers()) {
    for (const auto& member : group->peers) collectNames(member, out, seen);
  }
}

// The names of a flow's expression, each once, in a depth-first walk: active side before the
// waiting side, members first to last.
std::vector<std::string> namesOf(const FlowAST& expr) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  collectNames(expr, out, seen);
  return out;
}

struct Checked {
  Ordered<std::string> predicates;
  Ordered<FlowAST> flows;
};

void checkRefs(const FlowAST& expr, const std::string& context,
               const std::set<std::string>& names) {
  if (const auto* ref = expr.ref()) {
    if (!names.contains(ref->name))
      throw DSLValidationError(formatted("Undefined reference '{}' in {}", ref->name, context));
  } else if (const auto* tree = expr.tree()) {
    checkRefs(tree->active, context + " (active)", names);
    checkRefs(tree->waiting, context + " (waiting)", names);
  } else if (const auto* group = expr.peers()) {
    if (group->peers.size() < 2)
      throw DSLValidationError(formatted("Peer group in {} must have at least 2 members", context));
    for (const auto& member : group->peers) checkRefs(member, context + " (peer)", names);
  }
}

// Refuses flows that refer to one another in a circle. The search keeps its own stack, so a long
// chain of flows cannot exhaust the machine's.
void checkCircles(const Ordered<FlowAST>& flows) {
  std::map<std::string, std::vector<std::string>> graph;
  for (const auto& [name, expr] : flows) {
    auto edges = namesOf(expr);
    std::erase(edges, name);
    if (!edges.empty()) graph.emplace(name, std::move(edges));
  }
  std::set<std::string> visited;
  std::set<std::string> onPath;
  const std::vector<std::string> none;
  const auto edgesOf = [&](const std::string& name) -> const std::vector<std::string>& {
    const auto it = graph.find(name);
    return it == graph.end() ? none : it->second;
  };
  for (const auto& [first, expr] : flows) {
    if (visited.contains(first)) continue;
    std::vector<std::pair<std::string, std::size_t>> stack{{first, 0}};
    visited.insert(first);
    onPath.insert(first);
    while (!stack.empty()) {
      auto& [name, next] = stack.back();
      const auto& edges = edgesOf(name);
      if (next == edges.size()) {
        onPath.erase(name);
        stack.pop_back();
        continue;
      }
      const auto& target = edges[next++];
      if (onPath.contains(target))
        throw DSLValidationError(formatted("Circular dependency detected involving '{}'", first));
      if (visited.insert(target).second) {
        onPath.insert(target);
        stack.emplace_back(target, 0);
      }
    }
  }
}

Checked validate(const FlowProgram& program, FlowRuntime& runtime) {
  Checked out;
  std::set<std::string> names;
  for (const auto& statement : program.statements) {
    const auto& name =
        std::visit([](const auto& s) -> const std::string& { return s.name; }, statement);
    if (const auto* assignment = std::get_if<PredicateAssignment>(&statement)) {
      out.predicates.emplace_back(name, assignment->predicate);
    } else {
      out.flows.emplace_back(name, std::get<FlowDefinition>(statement).expr);
    }
    if (!names.insert(name).second)
      throw DSLValidationError(formatted("Duplicate definition: '{}'", name));
  }
  for (const auto& [name, expr] : out.flows) checkRefs(expr, formatted("flow '{}'", name), names);
  for (const auto& name : program.start_names) {
    if (!names.contains(name))
      throw DSLValidationError(formatted("Start reference '{}' is not defined", name));
  }
  checkCircles(out.flows);
  for (const auto& [name, text] : out.predicates) {
    try {
      runtime.checkRule(text);
    } catch (const std::exception& e) {
      throw DSLValidationError(formatted("Invalid predicate syntax in '{}': {}", name, e.what()));
    }
  }
  return out;
}

// Every name after everything it names, released in batches: the predicates first, in written
// order, then each flow as soon as the last name it waits for is out.
std::vector<std::string> creationOrder(const Checked& checked) {
  Ordered<std::vector<std::string>> dependencies;
  for (const auto& [name, text] : checked.predicates)
    dependencies.emplace_back(name, std::vector<std::string>{});
  for (const auto& [name, expr] : checked.flows) {
    dependencies.emplace_back(name, namesOf(expr));
  }
  std::vector<std::string> registered;
  std::map<std::string, std::size_t> pending;
  std::map<std::string, std::vector<std::string>> dependents;
  // The circle check lets a flow that names itself pass; everything that leads to it is stuck
  // with it, but it is the one to name.
  std::optional<std::string> selfWaiting;
  const auto enrol = [&](const std::string& name) {
    if (pending.emplace(name, 0).second) registered.push_back(name);
  };
  for (const auto& [name, needs] : dependencies) {
    enrol(name);
    for (const auto& need : needs) {
      enrol(need);
      dependents[need].push_back(name);
      if (need == name && !selfWaiting) selfWaiting = name;
    }
    pending[name] = needs.size();
  }
  std::vector<std::string> order;
  std::vector<std::string> batch;
  for (const auto& name : registered) {
    if (pending[name] == 0) batch.push_back(name);
  }
  while (!batch.empty()) {
    order.insert(order.end(), batch.begin(), batch.end());
    std::vector<std::string> next;
    for (const auto& name : batch) {
      for (const auto& dependent : dependents[name]) {
        if (--pending[dependent] == 0) next.push_back(dependent);
      }
    }
    batch = std::move(next);
  }
  if (order.size() < registered.size()) {
    auto stuck = selfWaiting;
    for (const auto& name : registered) {
      if (!stuck && pending[name] > 0) stuck = name;
    }
    throw FlowOrderError(formatted("Cannot order the flows: '{}' waits on itself", *stuck));
  }
  return order;
}

// "@" names the flow being made, whose id exists only once its top tree does; a flow that
// begins with it has nothing to run first.
bool beginsWithSelf(const FlowAST& expr) {
  if (expr.isSelf()) return true;
  if (const auto* tree = expr.tree()) {
    return tree->active.isSelf() || beginsWithSelf(tree->active) ||
           (!tree->waiting.isSelf() && beginsWithSelf(tree->waiting));
  }
  if (const auto* group = expr.peers()) {
    return std::ranges::any_of(group->peers, [](const FlowAST& member) {
      return !member.isSelf() && beginsWithSelf(member);
    });
  }
  return false;
}

bool hasSelf(const FlowAST& expr) {
  if (expr.isSelf()) return true;
  if (const auto* tree = expr.tree()) return hasSelf(tree->active) || hasSelf(tree->waiting);
  if (const auto* group = expr.peers()) return std::ranges::any_of(group->peers, hasSelf);
  return false;
}

/// A resolved node: nothing, the "@" of the flow being made, or an id.
struct Resolved {
  enum class Kind { none, self, id } kind = Kind::none;
  PredicateId id = 0;
};

class FlowMaker {
 public:
  FlowMaker(FlowRuntime& runtime, const std::map<std::string, PredicateId>& ids)
      : runtime_(runtime), ids_(ids) {}

  /// The flow's id, and the trees whose waiting side is its "@".
  std::optional<PredicateId> make(const FlowAST& expr, std::vector<PredicateId>& loops) {
    loops_ = &loops;
    const auto resolved = resolve(expr);
    if (resolved.kind == Resolved::Kind::id) return resolved.id;
    return std::nullopt;
  }

 private:
  Resolved resolve(const FlowAST& expr) {
    if (const auto* ref = expr.ref()) {
      const auto it = ids_.find(ref->name);
      if (it == ids_.end()) return {};
      return {Resolved::Kind::id, it->second};
    }
    if (expr.isSelf()) return {Resolved::Kind::self};
    if (const auto* tree = expr.tree()) {
      const auto active = resolve(tree->active);
      const auto waiting = resolve(tree->waiting);
      if (active.kind != Resolved::Kind::id || waiting.kind == Resolved::Kind::none) return {};
      if (waiting.kind == Resolved::Kind::self) {
        // The placeholder child is replaced by the flow's own id once that exists.
        const auto id = runtime_.tree(active.id, {active.id});
        loops_->push_back(id);
        return {Resolved::Kind::id, id};
      }
      return {Resolved::Kind::id, runtime_.tree(active.id, {waiting.id})};
    }
    if (const auto* group = expr.peers()) {
      std::vector<PredicateId> kept;
      for (const auto& member : group->peers) {
        const auto resolved = resolve(member);
        if (resolved.kind == Resolved::Kind::id) kept.push_back(resolved.id);
      }
      if (kept.empty()) return {};
      if (kept.size() == 1) return {Resolved::Kind::id, kept.front()};
      return {Resolved::Kind::id, runtime_.peers(std::move(kept))};
    }
    return {};
  }

  FlowRuntime& runtime_;
  const std::map<std::string, PredicateId>& ids_;
  std::vector<PredicateId>* loops_ = nullptr;
};

FlowProgram read(std::string_view text) {
  try {
    return parseFlowText(text);
  } catch (const FlowSyntaxError& e) {
    if (e.line <= 0) throw DSLValidationError(formatted("Syntax error: {}", e.what()));
    const auto lines = split(text, "\n");
    throw DSLValidationError(formatted("Syntax error at line {}:\n{}\n{}", e.line,
                                       errorContext({lines.begin(), lines.end()}, e.line, e.column),
                                       e.what()));
  }
}

}  // namespace

FlowLoad WhensoDSLLoader::load(std::string_view text, bool activate) {
  return load(read(text), activate);
}

FlowLoad WhensoDSLLoader::load(const FlowProgram& program, bool activate) {
  const auto checked = validate(program, runtime_);
  const auto order = creationOrder(checked);
  for (const auto& [name, expr] : checked.flows) {
    if (beginsWithSelf(expr))
      throw DSLValidationError(formatted("Flow '{}' cannot begin with '@'", name));
  }

  FlowLoad out;
  std::map<std::string, PredicateId> ids;
  std::map<std::string, std::vector<PredicateId>> loops;
  FlowMaker maker(runtime_, ids);
  const auto predicates = byName(checked.predicates);
  const auto flows = byName(checked.flows);
  for (const auto& name : order) {
    if (const auto text = predicates.find(name); text != predicates.end()) {
      ids[name] = runtime_.parse(*text->second);
      ++out.created;
    } else if (const auto id = maker.make(*flows.at(name), loops[name])) {
      ids[name] = *id;
      ++out.created;
    }
  }
  // Close the loops, flow by flow in written order: each tree that waits on "@" now waits on
  // the flow that holds it.
  for (const auto& [name, expr] : checked.flows) {
    const auto id = ids.find(name);
    if (id == ids.end() || !hasSelf(expr)) continue;
    for (const auto tree : loops[name]) runtime_.treeReplaceChildren(tree, {id->second});
  }
  for (const auto& name : program.start_names) {
    const auto id = ids.find(name);
    if (id == ids.end()) continue;
    if (activate) runtime_.activate(id->second);
    out.startIds.insert(id->second);
  }
  for (const auto& [name, id] : ids) out.allIds.insert(id);
  return out;
}

void WhensoDSLLoader::activate(const std::set<PredicateId>& ids) {
  for (const auto id : ids) runtime_.activate(id);
}

}  // namespace quentra
