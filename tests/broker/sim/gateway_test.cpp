#include "broker/sim/gateway.h"

#include <gtest/gtest.h>

#include "broker/client.h"
#include "broker/sim_fixture.h"
#include "broker/wire/frame.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/peers.h"

namespace broker::sim {
namespace {

using support::connectTo;
using support::hungUp;

TEST(SimGateway, DropsAClientThatDoesNotFinishTheHandshakeInTime) {
  support::TestLoop loop{support::Quiet{}};
  support::LogCapture logs{log::Level::warning};
  Gateway gateway(loop.executor(), testing::frozenScenario());
  const auto port = static_cast<std::uint16_t>(gateway.port());
  auto silent = connectTo(port);
  auto greetedOnly = connectTo(port);
  greetedOnly.writeAll(wire::kGreeting);

  Client client(loop.executor());
  ConnectOptions options;
  options.port = gateway.port();
  options.origin = Origin::simulated;
  loop.run(client.connect(options));

  loop.runFor(std::chrono::seconds(9));
  EXPECT_FALSE(hungUp(silent));
  EXPECT_FALSE(hungUp(greetedOnly));
  loop.runFor(std::chrono::seconds(2));
  EXPECT_TRUE(hungUp(silent));
  EXPECT_TRUE(hungUp(greetedOnly));
  EXPECT_TRUE(logs.has("a client did not finish the handshake in 10 s"));
  // A client that got through has no such limit.
  EXPECT_TRUE(client.isConnected());
  EXPECT_FALSE(loop.run(client.reqContractDetailsAsync(Contract::stock("AAPL"))).empty());
}

TEST(SimGateway, GoesOnListeningWhenDescriptorsRunOut) {
  if (!support::kCanRunOutOfDescriptors) GTEST_SKIP() << "the sanitizer needs descriptors";
  support::TestLoop loop{support::Quiet{}};
  support::LogCapture logs{log::Level::warning};
  Gateway gateway(loop.executor(), testing::frozenScenario());
  std::vector<FileDescriptor> silent;
  for (int i = 0; i < 3; ++i)
    silent.push_back(connectTo(static_cast<std::uint16_t>(gateway.port())));
  {
    const support::DescriptorLimit limit(2);
    loop.runFor(std::chrono::seconds(1));
  }
  EXPECT_TRUE(logs.has("accepting a connection failed"));

  Client client(loop.executor());
  ConnectOptions options;
  options.port = gateway.port();
  options.origin = Origin::simulated;
  loop.run(client.connect(options));
  EXPECT_TRUE(client.isConnected());
}

}  // namespace
}  // namespace broker::sim
