// Rule files in YAML: the same rules and flows as a flow file, in YAML's form.
//
//   predicates:
//     stop_loss: "if SPY < 445: evict SPY; say STOPPED"
//     take_profit: "if SPY > 455: evict SPY; say PROFIT"
//   flows:
//     exits: stop_loss | take_profit
//   start: [exits]          # or one text: "exits"
//
// A flow is an expression of the flow language. The file goes through the flow loader's checks,
// so both kinds of file refuse the same mistakes with the same messages.
#pragma once

#include <set>
#include <string_view>

#include "quentra/whenso_dsl.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

class WhensoConfigLoader {
 public:
  /// `runtime` must outlive the loader.
  explicit WhensoConfigLoader(quentra::FlowRuntime& runtime) : runtime_(runtime) {}

  /// Creates the file's rules and flows, and with `activate` arms its start names. Throws
  /// quentra::DSLValidationError for a file that does not read as rules or does not hold
  /// together, before creating anything.
  quentra::FlowLoad load(std::string_view text, bool activate = true);
  void activate(const std::set<quentra::PredicateId>& ids);

  /// The file as a flow program, without loading it.
  static quentra::FlowProgram read(std::string_view text);

 private:
  quentra::FlowRuntime& runtime_;
};

}  // namespace tessaline::host
