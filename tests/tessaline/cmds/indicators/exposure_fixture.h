// The exposure commands against the simulated gateway, with a stub in place of the chain
// service and live quotes whose prices and Greeks each test sets.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"
#include "support/http_stub.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/cmds/base.h"
#include "tessaline/host/symbols.h"

namespace tessaline::cmds::indicators {

CommandClass dealerscope();
CommandClass deltascope();
CommandClass gammascope();
CommandClass pinstrike();
CommandClass advice();

// The constructor connects the client and sets up the stub before a test body starts, so a test
// only sets quotes and `chain` and calls run(). Runs within one test share the same state.
class ExposureCommandTest : public ::testing::Test {
 protected:
  ExposureCommandTest() {
    // The fixed date decides which futures are current: the advice tests expect RTYH5, the March
    // 2025 contract.
    auto scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
    scenario.seed = 0;
    gateway = std::make_unique<broker::sim::Gateway>(loop.executor(), scenario);
    state.connectOptions.port = gateway->port();
    state.connectOptions.origin = broker::Origin::simulated;
    state.connectOptions.timeout = std::chrono::seconds(5);
    loop.run(client.connect(state.connectOptions));
    // `chain` is read at each request, so a reply set between two runs takes effect.
    stub.on("GET", "/v1/markets/options/chains",
            [this](const support::StubRequest&) { return chain; });
  }

  /// A live quote under the key of `contract`, with a ticker of its own.
  broker::Ticker& quote(const broker::Contract& contract) {
    // Each call makes a new entry and ticker, so values set through an earlier reference for the
    // same contract are not carried over.
    auto entry = std::make_shared<host::QuoteEntry>();
    entry->contract = contract;
    entry->symbol = host::lookupKey(contract);
    entry->name = entry->symbol;
    entry->ticker = std::make_shared<broker::Ticker>();
    entry->ticker->contract = contract;
    state.quoteState.insert(entry);
    return *entry->ticker;
  }
  broker::Ticker& quote(const std::string& text) { return quote(host::contractForName(text)); }

  Value run(const CommandClass& cls, std::string line) {
    auto op = cls.create(state);
    op->oargs = std::move(line);
    // A refusal becomes a plain string, which tests can tell from an error record.
    if (!op->setup()) return Value("refused");
    return loop.run(op->run());
  }

  // Members are built in this order and destroyed in reverse. The gateway, client and state take
  // the loop's executor, and url below needs the address of the stub.
  support::TestLoop loop{support::RealTime{}};
  std::unique_ptr<broker::sim::Gateway> gateway;
  broker::Client client{loop.executor()};
  host::Cache cache;
  host::State state{loop.executor(), client, cache};
  support::HttpStub stub;
  // Valid JSON that holds nothing, which the commands report as open interest they could not
  // fetch.
  support::StubReply chain{.body = "null"};
  support::ScopedEnv url{"TRADIER_URL", stub.url("/")};
  support::ScopedEnv key{"TRADIER_KEY", "token"};
};

}  // namespace tessaline::cmds::indicators
