// What one formula run costs the streamer: the fourteen numeric presets over a full history of
// 500 bars and the bar in progress, and all sixteen with the message encoded.
#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <cmath>

#include "tessaline/formulas/indicators.h"
#include "tessaline/gateway/streamer.h"

namespace {

using tessaline::Bar;
using tessaline::formulas::FormulaRegistry;

std::vector<Bar> history() {
  std::vector<Bar> bars;
  for (int i = 0; i < 501; ++i) {
    const double close = 100 + 5 * std::sin(i / 9.0) + (i % 7) * 0.1;
    bars.push_back({i * 60.0, close - 0.2, close + 0.5, close - 0.6, close});
  }
  return bars;
}

void NumericPresets(benchmark::State& state) {
  FormulaRegistry registry;
  tessaline::formulas::registerPresets(registry);
  // Gathered after registration and before the loop, so the timing covers the formulas and not
  // their lookup by name.
  std::vector<const tessaline::formulas::Formula*> numeric;
  for (const auto& name : registry.list())
    if (name != "TD9" && name != "TD_SEQ") numeric.push_back(registry.get(name));
  const auto bars = history();
  for (auto _ : state)
    for (const auto* formula : numeric) benchmark::DoNotOptimize((*formula)(bars));
}

void AllPresetsEncoded(benchmark::State& state) {
  FormulaRegistry registry;
  tessaline::formulas::registerPresets(registry);
  const auto bars = history();
  for (auto _ : state) {
    // The records are built anew for each pass, so their construction counts along with the
    // formulas and the encoding.
    base::Record results;
    for (const auto& name : registry.list()) results.append(name, (*registry.get(name))(bars));
    base::Record data;
    data.append("symbol", "SPY");
    data.append("results", std::move(results));
    data.append("ts", 0);
    base::Record message;
    message.append("type", "formula_update");
    message.append("data", std::move(data));
    benchmark::DoNotOptimize(tessaline::gateway::encodeMessage(message));
  }
}

BENCHMARK(NumericPresets)->Unit(benchmark::kMicrosecond);
BENCHMARK(AllPresetsEncoded)->Unit(benchmark::kMicrosecond);

}  // namespace
namespace {

// Reports a client, so the streamer has someone to broadcast to, and adds up the text sizes so
// that the output is used.
struct Quiet final : tessaline::gateway::ClientHub {
  std::size_t bytes = 0;
  bool hasClients() const override { return true; }
  void broadcastText(const std::string& text) override { bytes += text.size(); }
};

struct Minute final : tessaline::gateway::LiveQuoteView {
  tessaline::BarAggregator aggregator{60};
  Minute() {
    // Only the close of each bar is fed in. With timestamps 60 seconds apart, the aggregator gets
    // a single price for each minute.
    for (const Bar& bar : history()) aggregator.update(bar.close, bar.timestamp);
  }
  std::string quoteSymbol() const override { return "SPY"; }
  base::Record quoteRecord() const override { return {}; }
  // Returns the same aggregator whatever interval is asked for. The pointer is good only while
  // this object lives.
  const tessaline::BarAggregator* bars(std::int64_t) const override { return &aggregator; }
  std::optional<tessaline::gateway::StreamedContract> contract() const override { return {}; }
  std::optional<tessaline::gateway::StreamedGreeks> modelGreeks() const override { return {}; }
};

// The whole of one run as the streamer makes it: the bar list, sixteen formulas, the message.
void StreamerFormulaRun(benchmark::State& state) {
  // The loop is never run, so the benchmark covers only what computeFormulasForTicker does before
  // it returns.
  boost::asio::io_context loop;
  FormulaRegistry registry;
  tessaline::formulas::registerPresets(registry);
  Quiet hub;
  tessaline::gateway::DataStreamer streamer(loop.get_executor(), hub, registry);
  const Minute quote;
  for (auto _ : state) streamer.computeFormulasForTicker(quote);
  benchmark::DoNotOptimize(hub.bytes);
}

BENCHMARK(StreamerFormulaRun)->Unit(benchmark::kMicrosecond);

}  // namespace
