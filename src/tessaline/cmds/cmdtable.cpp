/*
 * Turns one macro list of command modules into the table that the dispatcher resolves typed words
 * over. The list is expanded twice, first to declare a registration function for each module and
 * then to call them in order, so the two cannot drift apart. The resulting registry is grouped by
 * category and name, and a name claimed twice stops the build with an exception. CMD_TABLE() does
 * this once, on first use, and keeps the result. dispatchTable() then copies out what the
 * dispatcher needs, in the same order.
 */
#include "tessaline/cmds/cmdtable.h"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace tessaline::cmds {

// The command modules in registration order, family by family: X(family, module) for the file
// cmds/<family>/<module>.cpp, which defines `CommandClass <family>::<module>()`. Adding a command
// is one line here. Moving a line moves the command in the table and in the help listings.
// Lines still commented out are commands not written yet.
#define TESSALINE_COMMAND_MODULES(X) \
  /* automation */                   \
  X(automation, auto_)               \
  X(automation, rulewipe)            \
  X(automation, rulepack)            \
  X(automation, ruleshow)            \
  X(automation, ruledrop)            \
  X(automation, whenso)              \
  X(automation, plan_put)            \
  X(automation, plan_drop)           \
  X(automation, plan_show)           \
  X(automation, jobdrop)             \
  X(automation, jobshow)             \
  /* fundamentals */                 \
  X(fundamentals, value_band)        \
  X(fundamentals, consensus)         \
  X(fundamentals, earnings)          \
  X(fundamentals, filing)            \
  X(fundamentals, financial)         \
  X(fundamentals, kpi_digest)        \
  X(fundamentals, ledger_tree)       \
  X(fundamentals, fundamental)       \
  X(fundamentals, officer_deals)     \
  X(fundamentals, investors)         \
  X(fundamentals, news)              \
  X(fundamentals, operating)         \
  X(fundamentals, preview)           \
  X(fundamentals, sec)               \
  /* indicators */                   \
  X(indicators, advice)              \
  X(indicators, money_tide)          \
  X(indicators, deltascope)          \
  X(indicators, dealerscope)         \
  X(indicators, gammascope)          \
  X(indicators, pinstrike)           \
  X(indicators, straddle)            \
  /* market_data */                  \
  X(market_data, add)                \
  X(market_data, align)              \
  X(market_data, chain)              \
  X(market_data, depth)              \
  X(market_data, optput)             \
  X(market_data, prequalify)         \
  X(market_data, quote)              \
  X(market_data, range)              \
  X(market_data, remove)             \
  /* orders */                       \
  X(orders, buy)                     \
  X(orders, cancel)                  \
  X(orders, evict)                   \
  X(orders, fast)                    \
  X(orders, modify)                  \
  X(orders, scale)                   \
  /* portfolio */                    \
  X(portfolio, balance)              \
  X(portfolio, cash)                 \
  X(portfolio, orders)               \
  X(portfolio, positions)            \
  /* utilities */                    \
  X(utilities, alias)                \
  X(utilities, clear)                \
  X(utilities, barvault)             \
  X(utilities, details)              \
  X(utilities, math)                 \
  X(utilities, paper)                \
  X(utilities, qualify)              \
  X(utilities, reconnect)            \
  X(utilities, say)                  \
  X(utilities, set)                  \
  /* watchlist */                    \
  X(watchlist, alert)                \
  X(watchlist, tintput)              \
  X(watchlist, tintfetch)            \
  X(watchlist, wlput)                \
  X(watchlist, wltidy)               \
  X(watchlist, wlpurge)              \
  X(watchlist, wlshow)               \
  X(watchlist, wlthaw)               \
  X(watchlist, wldrop)               \
  X(watchlist, wlreload)             \
  X(watchlist, wlstore)              \
  X(watchlist, wlfreeze)

// X(automation, whenso) becomes `namespace automation { CommandClass whenso(); }`. These
// declarations stand in for a header per module, so a list line whose function is defined nowhere
// compiles here and fails only when the program is linked.
#define TESSALINE_DECLARE_MODULE(family, module) \
  namespace family {                             \
  CommandClass module();                         \
  }
// No semicolon follows, since each expansion closes its own namespace.
TESSALINE_COMMAND_MODULES(TESSALINE_DECLARE_MODULE)
#undef TESSALINE_DECLARE_MODULE

std::vector<CommandClass> commandRegistry() {
  std::vector<CommandClass> registry;
// The semicolon belongs to the macro because the list puts nothing between its entries.
#define TESSALINE_REGISTER_MODULE(family, module) registry.push_back(family::module());
  TESSALINE_COMMAND_MODULES(TESSALINE_REGISTER_MODULE)
#undef TESSALINE_REGISTER_MODULE
  return registry;
}

CmdTable build_cmd_table(const std::vector<CommandClass>& registry) {
  // What the error across categories needs to say about the earlier owner of a name.
  struct Claim {
    std::string category;
    std::string className;
  };
  CmdTable table;
  // Spans all categories, while the inner maps of the table each know only their own.
  std::map<std::string, Claim, std::less<>> seen;
  for (const CommandClass& cls : registry) {
    // The category comes first, so a class without names still has its place in the order.
    auto& names = table[cls.category];
    // A class with two names is stored twice, as a copy under each name.
    for (const std::string& name : cls.names) {
      // This test has to come before the one on `seen`, which also holds the names of this
      // category: the other way round, a clash inside one category would be reported as one across
      // categories. It also catches a class that lists the same name twice, and the message then
      // gives that class on both sides.
      if (const CommandClass* found = names.find(name)) {
        throw std::invalid_argument(
            fmt::format("Duplicate command name '{}' in category '{}': {} and {}", name,
                        cls.category, found->className, cls.className));
      }
      // A hit here can only come from another category, as the test above has dealt with this one.
      if (const auto earlier = seen.find(name); earlier != seen.end()) {
        throw std::invalid_argument(fmt::format(
            "Duplicate command name '{}' across categories:\n  - {}: {}\n  - {}: {}", name,
            earlier->second.category, earlier->second.className, cls.category, cls.className));
      }
      // Recorded only after both tests, so a name never collides with its own entry.
      seen.emplace(name, Claim{cls.category, cls.className});
      names.set(name, cls);
    }
  }
  return table;
}

const CmdTable& CMD_TABLE() {
  // A function-local static is initialised once even when threads race to it. If the build throws,
  // nothing is stored: the exception reaches the caller, and the next call builds again.
  static const CmdTable table = build_cmd_table(commandRegistry());
  return table;
}

halvo::Dispatch<host::State>::Table dispatchTable(const CmdTable& table) {
  using Dispatch = halvo::Dispatch<host::State>;
  Dispatch::Table opcodes;
  for (const auto& [category, names] : table) {
    Dispatch::Group group;
    for (const auto& [name, cls] : names) {
      // requiresGateway is not passed on, because the object that `create` makes already carries
      // that setting and checks it in checkAvailable().
      group.set(name, halvo::OpClass<host::State>{name, cls.help, cls.create});
    }
    opcodes.set(category, std::move(group));
  }
  return opcodes;
}

}  // namespace tessaline::cmds
