// The simulated gateway serving the longest histories it gives: making and encoding them never
// holds its loop, so that while a peer that asks for forty of them and reads none waits, another
// client gets its own long history and its other answers in turns of the loop that stay short.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <chrono>

#include "broker/wire/fields.h"
#include "broker/wire/frame.h"
#include "broker/wire/messages.h"
#include "sim_fixture.h"

namespace broker::testing {
namespace {

using SimHistoryTest = SimTest;

// A year of one-minute bars, just under the most one request is answered with. A sanitizer
// build reads and writes bars so much slower that a month of them stands in there.
const char* spanAsked() { return support::sanitizedBuild() ? "30 D" : "365 D"; }
std::size_t fewestBars() { return support::sanitizedBuild() ? 5000 : 95000; }

// A peer that asks for `count` long histories of one-minute bars of `contract` and never reads.
Task<> greedyPeer(int port, Contract contract, int count,
                  std::shared_ptr<asio::ip::tcp::socket> socket) {
  co_await socket->async_connect(
      {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)},
      asio::use_awaitable);
  std::string bytes(wire::kGreeting);
  bytes += wire::frame(fmt::format("v{0}..{0}", wire::kServerVersion));
  bytes += wire::frame(wire::encode(wire::StartApi{7, ""}));
  for (int reqId = 1; reqId <= count; ++reqId) {
    wire::ReqHistoricalData request;
    request.reqId = reqId;
    request.contract = contract;
    request.durationStr = spanAsked();
    request.barSizeSetting = "1 min";
    request.whatToShow = "TRADES";
    bytes += wire::frame(wire::encode(request));
  }
  co_await asio::async_write(*socket, asio::buffer(bytes), asio::use_awaitable);
}

TEST_F(SimHistoryTest, TheLongestHistoriesNeverHoldTheGatewaysLoop) {
  connect();
  const Contract aapl = qualified(Contract::stock("AAPL"));
  auto socket = std::make_shared<asio::ip::tcp::socket>(loop.executor());
  loop.run(greedyPeer(gateway->port(), aapl, 40, socket));

  loop.takeLongestTurn();
  const auto bars =
      loop.run(client->reqHistoricalDataAsync(aapl, "", spanAsked(), "1 min", "TRADES", false));
  EXPECT_GT(bars.size(), fewestBars());
  for (int round = 0; round < 20; ++round) sync();
  const auto longest = loop.takeLongestTurn();
  EXPECT_LE(longest, support::longestTurnAllowed())
      << "one turn of the loop took "
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
}

}  // namespace
}  // namespace broker::testing
