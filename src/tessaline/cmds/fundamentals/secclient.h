// What the SEC commands share: the identity they hand the console's SEC client
// (State::secClient) before their requests, and the shape of the statement reports.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/log.h"
#include "base/worker.h"
#include "feeds/edgar/client.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/state.h"

namespace tessaline::cmds::fundamentals {

/// The console variable `sec_identity`, empty when unset; read on the loop thread.
std::string secIdentity(const host::State& state);

/// The company of a ticker, or the error record "Failed to get company SYMBOL: why" when the
/// client cannot give it. A worker asked to stop ends with the stop instead. Blocks.
std::variant<feeds::edgar::Company, Record> companyOf(feeds::edgar::Client& client,
                                                      const std::string& symbol);

/// Sets `result[key]` to what `fill` gives, unless that is null; a failure is logged as
/// "[tag] Error fetching KEY: why" and recorded under the key instead. A worker asked to stop ends
/// with the stop.
template <class Fill>
void reportKind(Record& result, std::string_view tag, const std::string& key, Fill&& fill) {
  try {
    Value value = fill();
    if (!value.isNull()) result.set(key, std::move(value));
  } catch (const std::exception& error) {
    if (workerStopRequested()) throw;
    log::error("[{}] Error fetching {}: {}", tag, key, error.what());
    result.set(key, errorRecord(error.what()));
  }
}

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
    return {DArg("symbol", symbol).convert(symbolOfRow()).orDefault("", "").desc("Stock symbol"),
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
