/*
 * Carries the broker's events to the web clients through one DataStreamer. The constructor picks
 * the hub the streamer sends to, builds the streamer on it and only then subscribes, since the
 * handlers use the streamer. Ticks go through onTickers(), which feeds the bars of each quote
 * before the quote itself is sent. A new client's snapshot is read through the Gateway view
 * instead, which shares the same Quote objects, and so the same bars, by way of quoteOf().
 */
#include "tessaline/console/webstream.h"

#include <CLI/CLI.hpp>

#include <cmath>

#include "base/log.h"
#include "base/number.h"
#include "tessaline/console/option_ranges.h"
#include "tessaline/formulas/indicators.h"

namespace tessaline::console {

namespace {

/// A figure the broker has not sent is null on the wire.
Value figure(double value) { return hasPrice(value) ? Value(value) : Value(); }

/// Without a server nobody listens, and the streamer builds nothing.
struct NoClients final : gateway::ClientHub {
  bool hasClients() const override { return false; }
  void broadcastText(const std::string&) override {}
};

}  // namespace

// One live quote with the bars the console keeps for it.
class WebStream::Quote final : public gateway::LiveQuoteView {
 public:
  // All bar sizes exist from the start, so trade() and bars() never have to add one.
  explicit Quote(host::QuotePtr entry) : entry_(std::move(entry)) {
    for (const std::int64_t seconds : kBarSizes) bars_.emplace(seconds, BarAggregator(seconds));
  }

  std::string quoteSymbol() const override { return entry_->name; }

  // The four identifying fields are there even before the first tick; the live fields follow once
  // there is a ticker. Only numbers go through figure(), other values pass unchanged.
  Record quoteRecord() const override {
    Record record;
    record.append("symbol", entry_->name);
    record.append("key", entry_->symbol);
    record.append("secType", entry_->contract.secType);
    record.append("conId", entry_->contract.conId);
    if (entry_->ticker) {
      for (const auto& [name, value] : broker::quoteFields(*entry_->ticker))
        record.append(name, value.number() ? figure(*value.number()) : value);
    }
    return record;
  }

  // Null for a size not in kBarSizes. The pointer leads into this quote, so it is good only while
  // the quote is held.
  const BarAggregator* bars(std::int64_t seconds) const override {
    const auto found = bars_.find(seconds);
    return found == bars_.end() ? nullptr : &found->second;
  }

  std::optional<gateway::StreamedContract> contract() const override {
    const broker::Contract& held = entry_->contract;
    return gateway::StreamedContract{held.secType, held.multiplier, held.localSymbol, held.symbol,
                                     held.conId};
  }

  std::optional<gateway::StreamedGreeks> modelGreeks() const override {
    // Both are checked in this order, as a quote may have no ticker yet, and a ticker may have no
    // model greeks yet.
    if (!entry_->ticker || !entry_->ticker->modelGreeks) return std::nullopt;
    const auto& greeks = *entry_->ticker->modelGreeks;
    return gateway::StreamedGreeks{greeks.delta, greeks.gamma, greeks.theta, greeks.vega,
                                   greeks.undPrice};
  }

  /// Feeds a trade to every bar size; gives the sizes whose bar it finished.
  std::vector<std::int64_t> trade(double price, Instant at) {
    // A list, since one trade can finish the bars of several sizes at once.
    std::vector<std::int64_t> finished;
    for (auto& [seconds, aggregator] : bars_)
      if (aggregator.update(price, toEpochSeconds(at))) finished.push_back(seconds);
    return finished;
  }

  /// True when the close differs from the one seen before.
  bool closeChanged(double close) {
    // A missing close is not remembered, so the same close coming back after a gap is no change:
    // 101.5, missing, 101.5, 102 gives true, false, false, true.
    if (!hasPrice(close) || close == lastClose_) return false;
    lastClose_ = close;
    return true;
  }

  const host::QuotePtr& entry() const { return entry_; }

 private:
  host::QuotePtr entry_;
  std::map<std::int64_t, BarAggregator> bars_;
  // NaN equals nothing, itself included, so the first real close always counts as a change.
  double lastClose_ = kNaN;
};

// A view, not a copy: each call reads the state as it stands then. It refers back to the WebStream
// and must not be asked anything once that is gone, even though it is held by shared pointers.
class WebStream::Gateway final : public gateway::GatewayView {
 public:
  explicit Gateway(WebStream& owner) : owner_(owner) {}

  bool connected() const override { return owner_.state_.connected(); }
  std::string accountId() const override { return owner_.state_.accountId(); }
  Record accountStatus() const override {
    Record status;
    for (const auto& [tag, value] : owner_.state_.accountStatus) status.append(tag, value);
    return status;
  }
  std::vector<std::shared_ptr<const gateway::LiveQuoteView>> quotes() const override {
    std::vector<std::shared_ptr<const gateway::LiveQuoteView>> rows;
    // A row that has not ticked yet gets its Quote here, and later ticks go on filling that same
    // one.
    for (const auto& [key, entry] : owner_.state_.quotesPositional())
      rows.push_back(owner_.quoteOf(entry));
    return rows;
  }
  std::vector<std::pair<std::int64_t, gateway::PositionPnl>> pnlSingle() const override {
    // NaN stands for a profit figure not given, and becomes an empty optional. The position and
    // its value are passed on as they are.
    const auto given = [](double value) -> std::optional<double> {
      return std::isnan(value) ? std::nullopt : std::optional<double>(value);
    };
    std::vector<std::pair<std::int64_t, gateway::PositionPnl>> positions;
    for (const auto& [conId, pnl] : owner_.state_.pnlSingle) {
      positions.emplace_back(
          conId, gateway::PositionPnl{pnl->position, pnl->value, given(pnl->dailyPnL),
                                      given(pnl->unrealizedPnL), given(pnl->realizedPnL)});
    }
    return positions;
  }

 private:
  WebStream& owner_;
};

void addWebStreamOptions(CLI::App& app, WebStreamOptions& options) {
  // Left out, the option stays empty and no server starts; 0 is different, and starts one on a
  // free port.
  app.add_option("--web", options.webPort,
                 "Serve quotes, account and formula updates to web clients on this loopback "
                 "port; 0 takes a free one")
      ->check(wholeNumberIn(0, 65535, "a loopback port; 0 takes a free one"));
  app.add_option("--web-clients", options.maxWebClients,
                 "The most web clients served at once; the next are refused")
      ->check(wholeNumberIn(1, 10'000));
  app.add_flag("--formulas", options.formulas,
               "Load the formula files in ~/.tessaline/formulas once, at start");
}

// The Gateway is made while members declared after it do not exist yet, which works because its
// constructor only keeps the reference.
WebStream::WebStream(host::State& state, WebStreamOptions options)
    : state_(state), gateway_(std::make_shared<Gateway>(*this)) {
  formulas::registerPresets(registry_);
  // A formula file that cannot be used is logged and passed over; the start goes on with the
  // others.
  if (options.formulas) {
    patcher_ = std::make_unique<formulas::FormulaLivePatcher>(options.formulasDir);
    const int loaded = patcher_->scanAndRegister(registry_);
    for (const auto& [file, reason] : patcher_->skippedFiles())
      log::warning("Skipped the formula file {}: {}", file, reason);
    log::info("Loaded {} {} from {}", loaded, plural(loaded, "formula", "formulas"),
              patcher_->formulasDir.string());
  }
  // Points to one of two hubs, each owned by a member, so it stays good after the constructor
  // returns.
  gateway::ClientHub* hub = nullptr;
  if (options.webPort) {
    clients_ = std::make_unique<gateway::WebClients>(
        state_.executor,
        [gateway = gateway_](std::shared_ptr<gateway::ClientLink> link) {
          // Run for a client's link; the captured shared pointer keeps the view alive for as long
          // as the server holds this function.
          return gateway::DataStreamer::sendSnapshot(std::move(link), gateway);
        },
        gateway::WebClients::Options{.port = *options.webPort,
                                     .maxClients = options.maxWebClients});
    hub = clients_.get();
    log::info("Serving web clients at {}", clients_->url());
  } else {
    noClients_ = std::make_unique<NoClients>();
    hub = noClients_.get();
  }
  // Must come before the subscriptions below, whose handlers use it without a check.
  streamer_ = std::make_unique<gateway::DataStreamer>(state_.executor, *hub, registry_);

  broker::Client& ib = state_.ib;
  subscriptions_.push_back(ib.pendingTickersEvent.connect(
      [this](const std::vector<broker::TickerPtr>& tickers) { onTickers(tickers); }));
  subscriptions_.push_back(ib.accountValueEvent.connect([this](const broker::AccountValue& value) {
    // Account values come as text; one that does not read as a number is not sent.
    if (const auto number = parseNumber(value.value))
      streamer_->broadcastAccountField(value.tag, *number);
  }));
  subscriptions_.push_back(ib.pnlEvent.connect([this](const broker::PnL& pnl) {
    streamer_->broadcastPnl(Record{{"dailyPnL", pnl.dailyPnL},
                                   {"unrealizedPnL", pnl.unrealizedPnL},
                                   {"realizedPnL", pnl.realizedPnL}});
  }));
  // Through the account, which follows every position and tells of one that closed.
  subscriptions_.push_back(
      state_.account.positionPnlEvent.connect([this](const broker::PnLSingle& pnl) {
        streamer_->broadcastPnlSingle(pnl.conId, Record{{"position", pnl.position},
                                                        {"value", pnl.value},
                                                        {"dailyPnL", pnl.dailyPnL},
                                                        {"unrealizedPnL", pnl.unrealizedPnL},
                                                        {"realizedPnL", pnl.realizedPnL}});
      }));
  // One handler for both events: it sends what the state says at that moment, not which event
  // came.
  const auto status = [this] {
    streamer_->broadcastConnectionStatus(state_.connected(), state_.accountId());
  };
  subscriptions_.push_back(ib.connectedEvent.connect(status));
  subscriptions_.push_back(ib.disconnectedEvent.connect(status));
  // Rows that went leave their bars behind.
  subscriptions_.push_back(state_.quotesChangedEvent.connect([this] {
    // Dropped when the symbol is gone, and also when another entry now stands under it, so that a
    // quote added again starts with new bars.
    std::erase_if(quotes_, [this](const auto& entry) {
      const auto live = state_.quoteState.find(entry.first);
      return live == nullptr || live != entry.second->entry();
    });
  }));
}

// Members go in the reverse of their declaration: the subscriptions first, then the quotes, then
// the streamer, and only after it the hub it was built on. Moving a declaration changes this
// order.
WebStream::~WebStream() = default;

std::optional<std::uint16_t> WebStream::port() const {
  if (!clients_) return std::nullopt;
  return clients_->port();
}

// Gives the Quote kept for the symbol, or makes one where there is none or the entry has been
// replaced. Whoever still holds the replaced Quote keeps it alive.
std::shared_ptr<WebStream::Quote> WebStream::quoteOf(const host::QuotePtr& entry) {
  auto& held = quotes_[entry->symbol];
  if (!held || held->entry() != entry) held = std::make_shared<Quote>(entry);
  return held;
}

// Goes by the console's rows, not by the tickers, so a ticker that no row shows is ignored and
// rows sharing one are each served.
void WebStream::onTickers(const std::vector<broker::TickerPtr>& tickers) {
  for (const auto& [key, entry] : state_.quotesPositional()) {
    if (!entry->ticker || std::ranges::find(tickers, entry->ticker) == tickers.end()) continue;
    const auto quote = quoteOf(entry);
    const broker::Ticker& ticker = *entry->ticker;
    // A missing price would spoil the averages for hundreds of bars. A repeated one changes no
    // bar, but may finish one.
    if (hasPrice(ticker.last)) {
      // The trade is timed by the console's clock on arrival, not by the ticker's own time. The
      // sizes come in rising order, so a one-minute bar is reported before a five-minute one.
      for (const std::int64_t seconds : quote->trade(ticker.last, now()))
        streamer_->onBarComplete(*quote, seconds);
    }
    if (quote->closeChanged(ticker.close)) streamer_->onTickCloseChange(*quote, ticker.close);
    // Sent for every tick of the row, as the bid or ask may have moved without a trade. It comes
    // last, after the formulas have been told of finished bars and a new close.
    streamer_->broadcastQuote(quote);
  }
}

}  // namespace tessaline::console
