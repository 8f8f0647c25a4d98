// The base of every console command, and how a command makes itself known.
//
// A command is one file under cmds/<family>/ that reads top to bottom: its help text, the pure
// functions that decide, the command class, and its registration function, which the list in
// cmdtable.cpp calls:
//
//   constexpr std::string_view kHelp = R"(Add symbols to the live quote table.
//
//       Usage:
//           add <SYMBOL>...
//       ...)";
//
//   struct IOpQuotesAdd final : IOp {
//     using IOp::IOp;
//     static constexpr bool requires_gateway = true;
//
//     Words symbols;
//     DArgs argmap() override { return {DArg("*symbols", symbols)}; }
//     Task<Value> run() override { ... }
//   };
//
//   CommandClass add() {
//     return command<IOpQuotesAdd>({.names = {"add"}, .category = "Live Market Quotes",
//                                   .help = kHelp});
//   }
//
// A command object lives for one run. It keeps nothing between runs but what it puts into the
// state, the cache or files.
#pragma once

#include <concepts>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "base/task.h"
#include "base/value.h"
#include "broker/client.h"
#include "halvo/darg.h"
#include "halvo/jobclock.h"
#include "halvo/op.h"
#include "tessaline/host/cache.h"
#include "tessaline/host/state.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds {

using halvo::DArg;
using halvo::DArgs;

/// Refuses a command that needs the broker while there is no connection.
struct GatewayMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Row references in the words of an argument that names contracts: ":N" stands for the symbol
/// of row N of the live quote table (its key), as it does wherever a symbol is typed; any other
/// word passes as typed. A row that holds no quote is warned of and passes unchanged, so that the
/// command finds nothing by it, as by any unknown symbol.
class RowSymbols {
 public:
  explicit RowSymbols(const host::State& state) : state_(&state) {}
  std::string symbol(const std::string& word) const;
  Words symbols(const Words& words) const;

 private:
  const host::State* state_;
};

class IOp : public halvo::Op {
 public:
  explicit IOp(host::State& state) : state(state), ib(state.ib), cache(state.cache) {}

  /// Whether the command needs the broker connection. A command that does sets its own
  /// `static constexpr bool requires_gateway = true;`, and one that derives from it inherits it.
  static constexpr bool requires_gateway = false;

  host::State& state;
  broker::Client& ib;
  host::Cache& cache;

  /// Runs another command with the text a trader would type after its name, on the same state;
  /// gives its value, or null when it did not run. Several may be in flight at once.
  Task<Value> runoplive(std::string cmd, std::string oargs = "") {
    return state.runoplive(std::move(cmd), std::move(oargs));
  }

  /// Starts named background work that outlives this command; `tasks` lists it and can stop it.
  std::shared_ptr<halvo::JobClock> task_create(std::string name, Task<> work) {
    return state.task_create(std::move(name), std::move(work));
  }

  /// Converters that resolve row references when the command binds its words, for an argument
  /// of one word and for a rest argument:
  ///
  ///   DArg("symbol", symbol).convert(symbolOfRow())
  ///   DArg("*symbols", symbols).convert(symbolsOfRows())
  auto symbolOfRow() const {
    return [rows = RowSymbols(state)](const std::string& word) { return rows.symbol(word); };
  }
  auto symbolsOfRows() const {
    return [rows = RowSymbols(state)](const Words& words) { return rows.symbols(words); };
  }

  /// Throws GatewayMissing for a command that requires the gateway while there is none.
  void checkAvailable() const override;

 private:
  template <class>
  friend struct Registration;
  bool gatewayRequired_ = false;
};

/// What a command is registered as.
struct CommandSpec {
  /// The command's name, then its aliases.
  std::vector<std::string> names;
  /// One of "Live Market Quotes", "Utilities", "Quote Management", "Order Management",
  /// "Predicate Management", "Portfolio", "Schedule Management", "Task Management", "Quotes".
  std::string category;
  /// Summary line, blank line, then the sections Usage, Arguments, Returns and Examples.
  std::string_view help;
};

/// One registered command class: what the command table is built from.
struct CommandClass {
  /// "IOpQuotesAdd": the name that the table's error messages use.
  std::string className;
  std::vector<std::string> names;
  std::string category;
  std::string_view help;
  bool requiresGateway = false;
  std::unique_ptr<halvo::Op> (*create)(host::State&) = nullptr;
};

/// The unqualified name of a class, from its type information.
std::string className(const std::type_info& type);

template <class Command>
struct Registration {
  static std::unique_ptr<halvo::Op> create(host::State& state) {
    auto op = std::make_unique<Command>(state);
    op->gatewayRequired_ = Command::requires_gateway;
    return op;
  }
};

/// The registration of a command class, for the list in cmdtable.cpp.
template <std::derived_from<IOp> Command>
  requires std::constructible_from<Command, host::State&>
CommandClass command(CommandSpec spec) {
  return {className(typeid(Command)), std::move(spec.names),
          std::move(spec.category),   spec.help,
          Command::requires_gateway,  &Registration<Command>::create};
}

}  // namespace tessaline::cmds
