// The Yahoo-backed commands run as typed, against a loopback stand-in for the service.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "feeds/yahoo/yahoo_stub.h"
#include "halvo/dispatch.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/cmds/cmdtable.h"

namespace tessaline::cmds::testing {

class YahooCommands : public ::testing::Test {
 protected:
  YahooCommands() { setRunner(); }
  /// On the console's manual clock, for the tests that let the service's time-outs pass.
  explicit YahooCommands(support::Quiet quiet) : loop(quiet) { setRunner(); }

  void setRunner() {
    state.runner = [this](std::string cmd, std::string oargs) {
      return dispatch.runop(std::move(cmd), std::move(oargs), state);
    };
  }

  Value run(std::string line) { return loop.run(state.buildAndRun(std::move(line))); }

  feeds::yahoo::testing::YahooStub yahoo;
  support::ScopedEnv url{"TESSALINE_YAHOO_URL", yahoo.stub.url("")};
  support::ScopedEnv proxy{"HTTPS_PROXY", std::nullopt};
  support::TestLoop loop{support::RealTime{}};
  broker::Client client{loop.executor()};
  host::Cache cache;
  host::State state{loop.executor(), client, cache};
  CmdTable table = build_cmd_table(commandRegistry());
  halvo::Dispatch<host::State> dispatch{dispatchTable(table)};
};

}  // namespace tessaline::cmds::testing
