// How fast the client takes in quotes: frames cut from a byte stream, decoded and applied to the
// tickers they are for. The goal is two million price ticks a second over 500 tickers.
#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

#include "broker/client.h"
#include "broker/wire/frame.h"
#include "broker/wire/messages.h"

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

void decodeAndApplyTicks(benchmark::State& state) {
  boost::asio::io_context context;
  Client client(context.get_executor());
  // Not connected, so the subscriptions only take their ticker ids, 1 to 500.
  std::vector<TickerPtr> tickers;
  for (int i = 0; i < kTickers; ++i) {
    Contract contract = Contract::stock("T" + std::to_string(i));
    contract.conId = 1000 + i;
    tickers.push_back(client.reqMktData(contract));
  }
  const std::string stream = quoteStream();
  for (auto _ : state) {
    // As the socket hands it over: in pieces of 64 KiB.
    for (std::size_t at = 0; at < stream.size(); at += 65536) {
      client.replay(std::string_view(stream).substr(at, 65536));
    }
  }
  benchmark::DoNotOptimize(tickers.front()->bid);
  state.SetItemsProcessed(state.iterations() * kTicks);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(decodeAndApplyTicks)->Unit(benchmark::kMillisecond);

}  // namespace
