// Wires the streamer into the console: the formula registry with its presets (and the trader's
// Lua formulas with --formulas), one-minute and five-minute bars for every live quote, the
// broker's quote, account, profit-and-loss and connection events, and, with --web PORT, the
// web-client server that greets each client with the snapshot.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/signal.h"
#include "tessaline/console/options.h"
#include "tessaline/formulas/livepatch.h"
#include "tessaline/formulas/registry.h"
#include "tessaline/gateway/streamer.h"
#include "tessaline/gateway/web_clients.h"
#include "tessaline/host/state.h"

namespace CLI {
class App;
}

namespace tessaline::console {

/// Adds "--web PORT" and "--formulas" to the console's command line.
void addWebStreamOptions(CLI::App& app, WebStreamOptions& options);

class WebStream {
 public:
  /// The bar sizes kept for every live quote, in seconds.
  static constexpr std::int64_t kBarSizes[] = {60, 300};

  /// `state` must outlive this. Throws net::WebSocketError when the port cannot be taken.
  WebStream(host::State& state, WebStreamOptions options);
  ~WebStream();
  WebStream(const WebStream&) = delete;
  WebStream& operator=(const WebStream&) = delete;

  formulas::FormulaRegistry& registry() { return registry_; }
  gateway::DataStreamer& streamer() { return *streamer_; }
  /// The port clients connect to; nothing without a server.
  std::optional<std::uint16_t> port() const;

  class Quote;
  class Gateway;

 private:
  std::shared_ptr<Quote> quoteOf(const host::QuotePtr& entry);
  void onTickers(const std::vector<broker::TickerPtr>& tickers);

  host::State& state_;
  formulas::FormulaRegistry registry_;
  std::unique_ptr<formulas::FormulaLivePatcher> patcher_;
  std::shared_ptr<Gateway> gateway_;
  std::unique_ptr<gateway::ClientHub> noClients_;
  std::unique_ptr<gateway::WebClients> clients_;
  std::unique_ptr<gateway::DataStreamer> streamer_;
  std::map<std::string, std::shared_ptr<Quote>> quotes_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace tessaline::console
