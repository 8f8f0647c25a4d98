// Rule templates: flow files with placeholders, started as named instances.
//
// A placeholder is {{name}} or {{name|default}}; a default may hold placeholders of its own. A
// value is written into the quoted rules as it stands, with its quotes and backslashes escaped.
//
//   templates.from_builtin("algo_flipper.dsl", "builtin:algo_flipper.dsl");
//   templates.preview_template("builtin:algo_flipper.dsl", {});   // unset ones stay visible
//   templates.activate("builtin:algo_flipper.dsl", "spy", {{"watch_symbol", "SPY"}});
//
// An instance is known by its template's key as typed and its name. Starting one creates its
// rules without arming any; the caller sets them up and then arms the start ids.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/ordered_map.h"
#include "base/value.h"
#include "quentra/whenso.h"
#include "quentra/whenso_dsl.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

/// One firing of a rule, kept for the performance reports.
struct FireEvent {
  Instant time;
  quentra::PredicateId id;
  quentra::Actions actions;
};

using Properties = OrderedMap<std::string, std::string>;

/// The built-in templates by name.
const std::map<std::string, std::string, std::less<>>& builtinTemplates();

/// The template with its placeholders filled from `properties`. With `strict`, a placeholder
/// that has neither a value nor a default throws std::invalid_argument naming it; otherwise it
/// stays as written.
std::string renderTemplate(std::string_view text, const Properties& properties, bool strict);

class WhensoTemplates {
 public:
  /// `runtime` must outlive this. Each rule of an instance goes through `rewrite`, when given,
  /// before it is made (see quentra::RuntimeFlows).
  explicit WhensoTemplates(quentra::WhensoRuntime& runtime,
                           quentra::RuntimeFlows::Rewrite rewrite = nullptr)
      : runtime_(runtime), rewrite_(std::move(rewrite)) {}

  /// Where firings are read for the reports; none until set.
  void setFireEvents(const std::deque<FireEvent>* events) { events_ = events; }

  /// Makes the built-in template `name` available under `key`. Throws std::invalid_argument for
  /// a name that is not built in.
  void from_builtin(std::string_view name, const std::string& key);
  /// Reads the file at `path` ("~" is the home directory) and makes it available under `key`.
  /// Throws std::system_error when it cannot be read.
  void from_file(std::string_view path, const std::string& key);

  /// The template under `key` with what `properties` fill in. Throws std::out_of_range for a
  /// key not loaded.
  std::string preview_template(const std::string& key, const Properties& properties) const;

  struct Started {
    std::int64_t created;
    std::set<quentra::PredicateId> startIds;
    std::set<quentra::PredicateId> allIds;
  };
  /// Creates the rules of instance `name`, arming none of them whatever `enable` says; a
  /// disabled instance is not recorded as running. Throws std::invalid_argument for an instance
  /// that runs already or a placeholder left unset, and what the flow loader throws.
  Started activate(const std::string& key, const std::string& name, const Properties& properties,
                   bool enable = true);
  /// Removes the instance's rules from the runtime. Throws std::invalid_argument for an
  /// instance that is not running.
  void deactivate(const std::string& key, const std::string& name);

  /// Every running instance, with the rules it holds and how many are armed.
  Record get_system_health_report() const;
  /// One instance: when it started, its rules, how many are armed and how often they fired.
  Record get_performance_summary(const std::string& key, const std::string& name) const;
  /// One instance's firings, oldest first.
  List get_performance_events(const std::string& key, const std::string& name) const;

 private:
  struct Instance {
    Instant started;
    Properties properties;
    std::set<quentra::PredicateId> startIds;
    std::set<quentra::PredicateId> allIds;
    std::set<quentra::PredicateId> owned;
  };
  using InstanceKey = std::pair<std::string, std::string>;

  const Instance& instance(const std::string& key, const std::string& name) const;
  std::size_t armedOf(const Instance& instance) const;

  quentra::WhensoRuntime& runtime_;
  quentra::RuntimeFlows::Rewrite rewrite_;
  const std::deque<FireEvent>* events_ = nullptr;
  std::map<std::string, std::string> templates_;
  std::map<InstanceKey, Instance> instances_;
};

}  // namespace tessaline::host
