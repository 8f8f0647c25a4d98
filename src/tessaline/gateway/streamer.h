// The one sender of updates to the console's web clients: live quotes (coalesced per symbol),
// account values, profit and loss, the broker connection and formula results, and the snapshot
// that brings a newly connected client up to date. Every message is one JSON record
// {"type", ["ts",] "data"} sent as one text message; docs/streamer.md lists them.
//
// It lives on the loop thread. The host calls it from its events; it reads the host's quotes and
// account through the small views below.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async.h"
#include "base/task.h"
#include "base/value.h"
#include "tessaline/formulas/registry.h"
#include "tessaline/minimetric.h"
#include "tessaline/prelude.h"

namespace tessaline::gateway {

/// The connected web clients, as the streamer sends to them.
class ClientHub {
 public:
  virtual ~ClientHub() = default;
  virtual bool hasClients() const = 0;
  /// Queues one encoded message for every connected client, without waiting.
  virtual void broadcastText(const std::string& text) = 0;
};

/// One client's connection.
class ClientLink {
 public:
  virtual ~ClientLink() = default;
  /// Queues one text message after those queued before, without waiting; a client that has gone
  /// drops it.
  virtual void postText(std::string text) = 0;
  /// Queues one text message after those queued before and waits until it is written.
  virtual Task<> sendText(std::string text) = 0;
};

/// The parts of a contract that the snapshot reads.
struct StreamedContract {
  std::string secType;
  /// Text or number; null or empty when the contract has none.
  Value multiplier;
  std::string localSymbol;
  std::string symbol;
  std::int64_t conId = 0;
};

/// The broker's model Greeks of an option; a figure it has not sent is nothing.
struct StreamedGreeks {
  std::optional<double> delta, gamma, theta, vega, undPrice;
};

/// One live quote as the streamer reads it. Held by shared_ptr, so that a pending broadcast can
/// outlive the quote's row.
class LiveQuoteView {
 public:
  virtual ~LiveQuoteView() = default;
  /// The key of its messages: the display name.
  virtual std::string quoteSymbol() const = 0;
  /// The quote as a record ready for JSON, missing prices null. May throw.
  virtual Record quoteRecord() const = 0;
  /// The aggregator of one bar size in seconds, or null.
  virtual const BarAggregator* bars(std::int64_t seconds) const = 0;
  /// Nothing when the quote has no ticker or contract yet.
  virtual std::optional<StreamedContract> contract() const = 0;
  virtual std::optional<StreamedGreeks> modelGreeks() const = 0;
};

/// One position's live profit and loss. `position` and `value` are numbers or numeric text;
/// an unset figure is nothing.
struct PositionPnl {
  Value position;
  Value value;
  std::optional<double> dailyPnL, unrealizedPnL, realizedPnL;
};

/// The gateway's side of the console, as the snapshot reads it.
class GatewayView {
 public:
  virtual ~GatewayView() = default;
  virtual bool connected() const = 0;
  virtual std::string accountId() const = 0;
  virtual Record accountStatus() const = 0;
  /// In the table's order.
  virtual std::vector<std::shared_ptr<const LiveQuoteView>> quotes() const = 0;
  /// By contract id, in the account's order.
  virtual std::vector<std::pair<std::int64_t, PositionPnl>> pnlSingle() const = 0;
};

/// The JSON form of every message: ", " and ": ", ASCII with \u escapes, and bare NaN and
/// Infinity for figures that are not finite.
std::string encodeMessage(const Record& message);

/// Whole milliseconds since the epoch, truncated.
std::int64_t millisecondStamp();

class DataStreamer {
 public:
  /// How long a quote waits for a newer one of its symbol before it is sent.
  static constexpr Duration kQuoteThrottle = 50ms;

  /// `hub` and `registry` must outlive the streamer.
  DataStreamer(Executor executor, ClientHub& hub, const formulas::FormulaRegistry& registry);
  DataStreamer(const DataStreamer&) = delete;
  DataStreamer& operator=(const DataStreamer&) = delete;
  ~DataStreamer();

  // --- Live updates. With no client connected, these read nothing and send nothing; a failure
  // to build or send is logged, never raised. A quote, account or profit-and-loss update goes
  // out only when its text differs from the last one of its symbol, tag or position sent, so a
  // market that stands still sends nothing more; a client that connects has the snapshot.

  /// Schedules a "quote_update" kThrottle after the symbol's last quote; a newer quote of the
  /// symbol supersedes a pending one. The quote record is taken when the message goes out.
  void broadcastQuote(std::shared_ptr<const LiveQuoteView> quote);
  /// "account_update" {tag: value}.
  void broadcastAccountField(const std::string& tag, double value);
  /// "account_update" with the account's profit and loss as it stands.
  void broadcastPnl(const Record& pnl);
  /// "pnlsingle_update" {conId, ...pnl}; a conId inside `pnl` wins.
  void broadcastPnlSingle(std::int64_t conId, const Record& pnl);
  /// "connection_status" {ib_connected, account_id}.
  void broadcastConnectionStatus(bool connected, const std::string& accountId);
  /// How many quote broadcasts wait for their delay.
  std::size_t pendingQuotes() const { return pending_.size(); }

  // --- Formula results

  /// Runs every registered formula over the quote's bars of `period` seconds (finished bars,
  /// then the bar in progress), keeps each result under the quote's symbol and the formula's
  /// name, and sends the symbol's results. A formula that throws gets {"value": null, "error"}.
  /// Nothing happens without such bars.
  void computeFormulasForTicker(const LiveQuoteView& quote, std::int64_t period = 60);
  void onBarComplete(const LiveQuoteView& quote, std::int64_t period) {
    computeFormulasForTicker(quote, period);
  }
  /// The formulas see the close through the one-minute bars only.
  void onTickCloseChange(const LiveQuoteView& quote, double /*newClose*/) {
    computeFormulasForTicker(quote);
  }
  /// "formula_update" {symbol, results, ts} with every result kept for the symbol.
  void broadcastFormulaUpdate(const std::string& symbol);
  /// The latest "value" of one formula for a symbol, both upper-cased; nothing when there is
  /// none. Throws ValueError for a value that is no number.
  std::optional<double> getFormulaValue(std::string_view symbol,
                                        std::string_view formulaName) const;
  const std::map<std::string, Record, std::less<>>& formulaResults() const { return results_; }

  // --- The snapshot

  /// Sends one client, in order: "account_snapshot", "quote_snapshot", "connection_status" and
  /// "pnlsingle_snapshot", all with one "ts" and built at one moment. They are queued together
  /// before the first wait, so no live message comes between them. A failure to build one
  /// reaches the caller once those before it are sent; so does a failure to send.
  static Task<> sendSnapshot(std::shared_ptr<ClientLink> client,
                             std::shared_ptr<const GatewayView> gateway);
  /// The data of "pnlsingle_snapshot": each position with its Greek exposure.
  static Record positionsWithGreeks(const GatewayView& gateway);

 private:
  struct Pending;
  void sendQuote(const std::string& symbol);
  void broadcast(std::string_view operation, const Record& message);
  // Sends `message` unless it is the one last sent under `key`.
  void broadcastChanged(std::string_view operation, std::string key, const Record& message);
  // Whether any client listens; with none, what was last sent is forgotten.
  bool connected();

  Executor executor_;
  ClientHub& hub_;
  const formulas::FormulaRegistry& registry_;
  std::map<std::string, std::unique_ptr<Pending>, std::less<>> pending_;
  std::map<std::string, Record, std::less<>> results_;
  // The text last sent of each quote, account value and position.
  std::map<std::string, std::string, std::less<>> lastSent_;
};

}  // namespace tessaline::gateway
