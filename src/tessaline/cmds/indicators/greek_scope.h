// What deltascope and gammascope share: dealers' exposure per strike, from open interest and the
// Greeks that the live quote table holds for each option. The two differ only in a GreekScope.
#pragma once

#include <string_view>

#include "tessaline/cmds/base.h"

namespace tessaline::cmds::indicators {

struct GreekScope {
  std::string_view name;   ///< "deltascope": the log tag and the result's key
  std::string_view greek;  ///< "delta": the entries' key part
  int places;              ///< of the Greeks in an entry
  double (*read)(const broker::OptionComputation& greeks);
  /// The estimate for a missing Greek at a strike.
  double (*callFallback)(double strike);
  double (*putFallback)(double strike);
  /// One side's part of a strike's exposure at spot `s`.
  double (*part)(double greek, double openInterest, double s);
  /// The put part counts against the call part.
  bool netOfPuts;
};

/// Runs the procedure for one scope: `symbol`, `expiration`, then words of which one holding
/// "money" asks for the estimate where Greeks are missing.
class IOpGreekScope : public IOp {
 public:
  IOpGreekScope(host::State& state, const GreekScope& scope) : IOp(state), scope_(scope) {}
  static constexpr bool requires_gateway = true;

  std::string symbol;
  std::string expiration;
  Words method;

  DArgs argmap() override {
    return {DArg("symbol", symbol).convert(symbolOfRow()), DArg("expiration", expiration),
            DArg("*method", method)};
  }
  Task<Value> run() override;

 private:
  const GreekScope& scope_;
};

}  // namespace tessaline::cmds::indicators
