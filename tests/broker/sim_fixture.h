// A broker client talking to a simulated gateway on loopback, for the broker's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "base/calendar.h"
#include "broker/client.h"
#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"
#include "support/loop.h"

namespace broker::testing {

/// Wednesday 2025-01-15: the day the simulated market opens for every test.
inline Date testDay() { return *makeDate(2025, 1, 15); }

/// The built-in scenario with its prices frozen, so that every quote is known.
inline sim::Scenario frozenScenario() {
  sim::Scenario scenario = sim::builtinScenario(testDay());
  scenario.seed = 0;
  return scenario;
}

class SimTest : public ::testing::Test {
 protected:
  explicit SimTest(sim::Scenario scenario = frozenScenario())
      : gateway(std::make_unique<sim::Gateway>(loop.executor(), std::move(scenario))),
        client(std::make_unique<Client>(loop.executor())) {}

  ConnectOptions options(int clientId = 1, Origin origin = Origin::simulated) const {
    ConnectOptions o;
    o.port = gateway->port();
    o.clientId = clientId;
    o.origin = origin;
    o.timeout = std::chrono::seconds(5);
    return o;
  }

  void connect(Client& which, int clientId = 1, Origin origin = Origin::simulated) {
    loop.run(which.connect(options(clientId, origin)));
  }
  void connect() { connect(*client); }

  /// Waits until the gateway has answered everything sent before: it answers in order.
  void sync(Client& which) { loop.run(which.reqContractDetailsAsync(Contract::stock("AAPL"))); }
  void sync() { sync(*client); }

  Contract qualified(Contract contract) {
    auto found = loop.run(client->qualifyContractsAsync({std::move(contract)}));
    EXPECT_TRUE(found.front().qualified()) << describe(found.front());
    return found.front();
  }

  /// The option chain's first expiration, as listed.
  std::string firstExpiration(const std::string& symbol) {
    const auto chains = loop.run(client->reqSecDefOptParamsAsync(symbol, "", "STK", 0));
    EXPECT_FALSE(chains.empty());
    return chains.empty() ? "" : chains.front().expirations.front();
  }

  std::size_t placesSeen() const {
    std::size_t count = 0;
    for (const auto& request : gateway->orderRequests()) {
      if (request["request"].asText() == "place") ++count;
    }
    return count;
  }

  support::TestLoop loop{support::RealTime{}};
  std::unique_ptr<sim::Gateway> gateway;
  std::unique_ptr<Client> client;
};

}  // namespace broker::testing
