// What the console spends on a typed line before the command runs: splitting off the command
// word, resolving it among the command names, and binding the remaining words.
#include <benchmark/benchmark.h>

#include <memory>

#include "halvo/dispatch.h"
#include "halvo/op.h"

namespace {

using halvo::Argument;
using halvo::CommandNames;
using halvo::DArg;
using halvo::DArgs;

// Times the steps from a typed line to a command whose arguments are bound, without running it.
// The loop cuts the line at its first space, resolves the first word against a realistic list of
// names, and hands the rest to a fresh BuyOp, whose setup fills the fields described by argmap.
// The name list is built once beforehand, so only the lookup in it is timed.
struct BuyOp final : halvo::Op {
  std::string symbol;
  std::int64_t quantity = 0;
  double limit = 0;
  base::Words algo;

  DArgs argmap() override {
    // The words bind in this order: "aapl 100 187.25 adaptive" gives AAPL, 100, 187.25 and a
    // one-word algo list.
    return {DArg("symbol", symbol).convert(base::toUpper),
            DArg("quantity", quantity).verify([](std::int64_t n) { return n != 0; }),
            DArg("limit", limit).orDefault(0.0), DArg("*algo", algo)};
  }
  // Never reached here, since the loop stops after setup; it is defined so that the type can be
  // instantiated.
  base::Task<base::Value> run() override { co_return nullptr; }
};

CommandNames consoleNames() {
  static const char* const kNames[] = {
      "add",         "advice",     "alert",       "alias",      "align",      "auto",
      "balance",     "barvault",   "buy",         "cancel",     "cash",       "chain",
      "clear",       "consensus",  "dealerscope", "deltascope", "depth",      "details",
      "earnings",    "evict",      "fast",        "filings",    "fin",        "financial",
      "fundamental", "gammascope", "investors",   "jobdrop",    "jobshow",    "kpi-digest",
      "ledger-tree", "math",       "modify",      "money-tide", "news",       "officer-deals",
      "operating",   "optput",     "orders",      "paper",      "pinstrike",  "plan-drop",
      "plan-put",    "plan-show",  "positions",   "prequalify", "preview",    "qualify",
      "quote",       "range",      "reconnect",   "remove",     "rm",         "rulepack",
      "ruledrop",    "ruleshow",   "rulewipe",    "say",        "scale",      "sec",
      "set",         "straddle",   "tintfetch",   "tintput",    "value-band", "whenso",
      "wldrop",      "wlfreeze",   "wlpurge",     "wlreload",   "wlshow",     "wlstore",
      "wltidy",      "wlthaw",     "yf",
  };
  std::vector<CommandNames::Entry> entries;
  for (const char* name : kNames) entries.push_back({"Commands", name});
  return CommandNames(std::move(entries));
}

void splitResolveBind(benchmark::State& state) {
  const CommandNames names = consoleNames();
  // "bu" is an abbreviation that fits just one name in the list, buy, so the lookup has to match a
  // prefix and not a whole word.
  const std::string line = "bu aapl 100 187.25 adaptive";
  for (auto _ : state) {
    // The space is at index 2, so the command word is the first two characters and the arguments
    // start at index 3. The line must contain a space for this split to hold.
    const std::size_t gap = line.find(' ');
    const auto match = names.resolve(std::string_view(line).substr(0, gap));
    // A new op for each pass, as the fields keep what the previous line bound. Its allocation is
    // therefore part of the measured time. The type is fixed here and does not depend on the
    // match.
    auto op = std::make_unique<BuyOp>();
    op->oargs = line.substr(gap + 1);
    const bool bound = op->setup();
    benchmark::DoNotOptimize(match);
    benchmark::DoNotOptimize(bound);
    benchmark::DoNotOptimize(op->limit);
  }
}
BENCHMARK(splitResolveBind);

}  // namespace
