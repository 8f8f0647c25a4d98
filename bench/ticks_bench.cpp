// How fast the client takes in quotes: frames cut from a byte stream, decoded and applied to the
// tickers they are for. The goal is two million price ticks a second over 500 tickers, and five
// times the rate of the independent gateway client on the same bytes of prices and sizes
// (bench/ticks_against_peer.sh times both).
#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "broker/client.h"
#include "broker/wire/frame.h"
#include "broker/wire/messages.h"
#include "tick_stream.h"

namespace {

using namespace broker;

constexpr int kTickers = 500;
constexpr int kTicks = 100000;

/// Bids, asks and last prices with their sizes, round the tickers.
std::string quoteStream() {
  static constexpr int kFields[] = {1, 2, 4};
  std::string stream;
  for (int i = 0; i < kTicks; ++i) {
    const wire::TickPrice tick{1 + i % kTickers, kFields[(i / kTickers) % 3],
                               100 + (i % 977) * 0.01, 100, 0};
    stream += wire::frame(wire::encode(tick));
  }
  return stream;
}

/// A client that is not connected, so that its subscriptions only take their ticker ids, 1 to
/// 500.
std::vector<TickerPtr> subscribe(Client& client) {
  std::vector<TickerPtr> tickers;
  for (int i = 0; i < kTickers; ++i) {
    Contract contract = Contract::stock("T" + std::to_string(i));
    contract.conId = 1000 + i;
    tickers.push_back(client.reqMktData(contract));
  }
  return tickers;
}

/// Replays the stream as the socket hands it over: in pieces of 64 KiB.
void replay(Client& client, std::string_view stream) {
  for (std::size_t at = 0; at < stream.size(); at += 65536) client.replay(stream.substr(at, 65536));
}

void decodeAndApplyTicks(benchmark::State& state) {
  boost::asio::io_context context;
  Client client(context.get_executor());
  const auto tickers = subscribe(client);
  const std::string stream = quoteStream();
  for (auto _ : state) replay(client, stream);
  benchmark::DoNotOptimize(tickers.front()->bid);
  state.SetItemsProcessed(state.iterations() * kTicks);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(decodeAndApplyTicks)->Unit(benchmark::kMillisecond);

/// The bytes `tick-stream` writes, after the greeting: prices and sizes by turns.
void decodeAndApplyPricesAndSizes(benchmark::State& state) {
  boost::asio::io_context context;
  Client client(context.get_executor());
  const auto tickers = subscribe(client);
  const std::string stream = tickstream::session();
  for (auto _ : state) replay(client, stream);
  benchmark::DoNotOptimize(tickers.front()->bid);
  state.SetItemsProcessed(state.iterations() * tickstream::kTicks);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(decodeAndApplyPricesAndSizes)->Unit(benchmark::kMillisecond);

}  // namespace
