// What the SEC commands share: the identity they hand the console's SEC client
// (State::secClient) before their requests, and the shape of the statement reports.
#pragma once

#include <string>

#include "base/worker.h"
#include "feeds/edgar/client.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/state.h"

namespace tessaline::cmds::fundamentals {

/// The console variable `sec_identity`, empty when unset; read on the loop thread.
std::string secIdentity(const host::State& state);

/// A statement report of a symbol: the words as typed, read from the client. Blocks.
using StatementReport = Value (*)(feeds::edgar::Client& client, const std::string& symbolWord,
                                  const std::string& kindWord, const std::string& periodsWord);

/// A command that takes a symbol, a statement kind and periods, and runs its report on a worker
/// so that quotes and orders go on meanwhile. `kindHelp` describes the kind argument.
template <StatementReport kReport>
struct IOpStatementReport : IOp {
  IOpStatementReport(host::State& state, std::string kindHelp)
      : IOp(state), kindHelp_(std::move(kindHelp)) {}

  std::string symbol;
  std::string kind;
  std::string periods_str;

  DArgs argmap() override {
    return {DArg("symbol", symbol).orDefault("", "").desc("Stock symbol"),
            DArg("kind", kind).orDefault("", "").desc(kindHelp_),
            DArg("periods_str", periods_str).orDefault("", "").desc("Periods: p1/p4/p8/all")};
  }

  Task<Value> run() override {
    auto& client = state.secClient();
    client.setIdentity(secIdentity(state));
    co_return co_await onWorker([&client, symbol = symbol, kind = kind, periods = periods_str] {
      return kReport(client, symbol, kind, periods);
    });
  }

 private:
  std::string kindHelp_;
};

}  // namespace tessaline::cmds::fundamentals
