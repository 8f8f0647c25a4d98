// The streamer's messages, its quote throttle on the manual clock, and the snapshot's figures.
#include "tessaline/gateway/streamer.h"

#include <gmock/gmock.h>

#include "base/json.h"
#include "base/worker.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/formulas/indicators.h"
#include "tessaline/gateway/web_clients.h"

namespace tessaline::gateway {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Keeps each broadcast parsed, in order, so that tests compare values and not the spelling of the
// JSON.
struct Hub final : ClientHub {
  bool clients = true;
  std::vector<Value> sent;
  bool hasClients() const override { return clients; }
  void broadcastText(const std::string& text) override {
    sent.push_back(parseJson(text, NonFinite::tokens));
  }
};

// A row whose fields a test may change at any moment, also between a broadcast and the message it
// leads to. Without `held` and `greeks` it is a row with neither contract nor model.
struct Quote final : LiveQuoteView {
  std::string name = "SPY";
  double last = 500.0;
  bool broken = false;
  // Keyed by bar size in seconds. A map keeps its elements in place, so the pointers from bars()
  // and the references tests hold survive the adding of another size.
  std::map<std::int64_t, BarAggregator> aggregators;
  std::optional<StreamedContract> held;
  std::optional<StreamedGreeks> greeks;

  std::string quoteSymbol() const override { return name; }
  Record quoteRecord() const override {
    if (broken) throw std::runtime_error("no quote");
    return Record{{"symbol", name}, {"last", last}};
  }
  // Null means that no bars of this size are kept, which the streamer must accept.
  const BarAggregator* bars(std::int64_t seconds) const override {
    const auto found = aggregators.find(seconds);
    return found == aggregators.end() ? nullptr : &found->second;
  }
  std::optional<StreamedContract> contract() const override { return held; }
  std::optional<StreamedGreeks> modelGreeks() const override { return greeks; }
};

struct Gateway final : GatewayView {
  Record status;
  std::vector<std::shared_ptr<const LiveQuoteView>> rows;
  // Each id is matched with the last member of a row's StreamedContract.
  std::vector<std::pair<std::int64_t, PositionPnl>> pnl;
  bool connected() const override { return true; }
  std::string accountId() const override { return "DU123"; }
  Record accountStatus() const override { return status; }
  std::vector<std::shared_ptr<const LiveQuoteView>> quotes() const override { return rows; }
  std::vector<std::pair<std::int64_t, PositionPnl>> pnlSingle() const override { return pnl; }
};

// Both ways of sending add to one list, so it shows the order of the messages. The text stays raw
// because the snapshot test checks its exact form.
struct Client final : ClientLink {
  std::vector<std::string> texts;
  void postText(std::string text) override { texts.push_back(std::move(text)); }
  Task<> sendText(std::string text) override {
    texts.push_back(std::move(text));
    co_return;
  }
};

struct Streaming : ::testing::Test {
  support::TestLoop loop;
  Hub hub;
  formulas::FormulaRegistry registry;
  // Declared last, so it is destroyed before the loop, hub and registry it works with. Formulas
  // that a test adds to the registry later are still seen.
  DataStreamer streamer{loop.executor(), hub, registry};
};

TEST_F(Streaming, SendsTheLastQuoteOfABurstOnceItPauses) {
  auto spy = std::make_shared<Quote>();
  auto qqq = std::make_shared<Quote>();
  qqq->name = "QQQ";
  streamer.broadcastQuote(spy);
  loop.runFor(10ms);
  spy->last = 501.0;
  streamer.broadcastQuote(spy);
  streamer.broadcastQuote(qqq);
  // This is 55 ms after the first SPY call and 45 ms after the second. Nothing has gone out, so
  // the second call started the 50 ms wait anew; the next 5 ms complete it for both symbols.
  loop.runFor(45ms);
  EXPECT_THAT(hub.sent, IsEmpty());
  spy->last = 502.0;  // read when the message goes out
  loop.runFor(5ms);
  // One message for each symbol: the two SPY calls became one.
  ASSERT_EQ(hub.sent.size(), 2U);
  EXPECT_EQ(hub.sent[0], Value(Record{{"type", "quote_update"},
                                      {"data", Record{{"symbol", "SPY"}, {"last", 502.0}}}}));
  EXPECT_EQ(hub.sent[1]["data"]["symbol"], Value("QQQ"));
  EXPECT_EQ(streamer.pendingQuotes(), 0U);

  support::LogCapture logs;
  // The record is read only in the delayed task, so the failure cannot reach the caller of
  // broadcastQuote. It is logged, and the pending entry is cleared all the same, or the symbol
  // would stay marked as waiting.
  spy->broken = true;
  streamer.broadcastQuote(spy);
  loop.runFor(60ms);
  EXPECT_TRUE(logs.has("_delayed_broadcast failed: no quote"));
  EXPECT_EQ(streamer.pendingQuotes(), 0U);

  hub.clients = false;
  streamer.broadcastQuote(spy);
  streamer.broadcastAccountField("NetLiquidation", 5);
  // With no clients the quote is not even queued. The count of two below also shows that the
  // broken quote sent nothing.
  EXPECT_EQ(streamer.pendingQuotes(), 0U);
  EXPECT_EQ(hub.sent.size(), 2U);
}

TEST_F(Streaming, ShapesTheAccountAndConnectionMessages) {
  streamer.broadcastAccountField("NetLiquidation", 5);
  // An empty record is still sent, as an update with empty data.
  streamer.broadcastPnl(Record{});
  // The record's own conId, 8, wins over the 7 passed beside it.
  streamer.broadcastPnlSingle(7, Record{{"dailyPnL", 1.5}, {"conId", 8}});
  streamer.broadcastConnectionStatus(true, "DU123");
  EXPECT_THAT(
      hub.sent,
      ElementsAre(
          Value(Record{{"type", "account_update"}, {"data", Record{{"NetLiquidation", 5.0}}}}),
          Value(Record{{"type", "account_update"}, {"data", Record{}}}),
          Value(Record{{"type", "pnlsingle_update"},
                       {"data", Record{{"conId", 8}, {"dailyPnL", 1.5}}}}),
          Value(Record{{"type", "connection_status"},
                       {"data", Record{{"ib_connected", true}, {"account_id", "DU123"}}}})));
}

TEST_F(Streaming, RunsEveryFormulaOverTheBarsAndKeepsFailuresApart) {
  registry.add("LEN", [](std::span<const Bar> bars) {
    return Record{{"value", static_cast<std::int64_t>(bars.size())}};
  });
  // The return type must be spelled out: a body that only throws would be deduced as void, which
  // is no Record.
  registry.add("BAD", [](std::span<const Bar>) -> Record { throw std::runtime_error("boom"); });
  Quote quote;
  streamer.onTickCloseChange(quote, 1.0);
  EXPECT_THAT(hub.sent, IsEmpty());  // no one-minute bars
  auto& minute = quote.aggregators.emplace(60, BarAggregator(60)).first->second;
  streamer.onTickCloseChange(quote, 1.0);
  EXPECT_THAT(hub.sent, IsEmpty());  // no bar at all yet
  // The updates come at 0, 60, 120 and 180 seconds, each in a minute of its own. LEN therefore
  // gives 4, with the bar still forming counted in.
  for (int i = 0; i < 4; ++i) minute.update(100 + i, i * 60.0);
  streamer.onTickCloseChange(quote, 103.0);
  ASSERT_EQ(hub.sent.size(), 1U);
  const Value& data = hub.sent[0]["data"];
  EXPECT_EQ(hub.sent[0]["type"], Value("formula_update"));
  EXPECT_EQ(data["symbol"], Value("SPY"));
  // A formula that throws yields a null value and its error text, and the others still give their
  // results.
  EXPECT_EQ(data["results"], Value(Record{{"LEN", Record{{"value", 4}}},
                                          {"BAD", Record{{"value", nullptr}, {"error", "boom"}}}}));
  // The manual clock has not moved since the message was made, so the stamps can be compared
  // exactly.
  EXPECT_EQ(data["ts"], Value(millisecondStamp()));
  // Symbol and formula name are both found whatever their case. A failed formula and an unknown
  // one look alike here: neither has a value.
  EXPECT_EQ(streamer.getFormulaValue("spy", "len"), 4.0);
  EXPECT_EQ(streamer.getFormulaValue("spy", "bad"), std::nullopt);
  EXPECT_EQ(streamer.getFormulaValue("SPY", "NONE"), std::nullopt);

  auto& five = quote.aggregators.emplace(300, BarAggregator(300)).first->second;
  five.update(1, 0);
  streamer.onBarComplete(quote, 300);
  // The single five-minute bar has replaced the 4 from the one-minute bars, so a reader gets the
  // result of whichever size was computed last.
  EXPECT_EQ(streamer.getFormulaValue("SPY", "LEN"), 1.0);  // results ignore the bar size

  hub.clients = false;  // formula results go out regardless
  streamer.broadcastFormulaUpdate("SPY");
  // The three are the tick's message, the completed bar's and this one, sent with no client
  // connected.
  EXPECT_EQ(hub.sent.size(), 3U);
}

TEST_F(Streaming, RunsThePresetsOverALiveAggregator) {
  formulas::registerPresets(registry);
  Quote quote;
  auto& minute = quote.aggregators.emplace(60, BarAggregator(60)).first->second;
  // Forty one-minute bars whose prices climb from 100 to 106 and fall back, which gives gains as
  // well as losses and more than the 15 closes a 14-period RSI needs.
  for (int i = 0; i < 40; ++i) minute.update(100 + (i % 7), i * 60.0);
  streamer.computeFormulasForTicker(quote);
  ASSERT_EQ(hub.sent.size(), 1U);
  EXPECT_EQ(hub.sent[0]["data"]["results"].fields().size(), 16U);
  EXPECT_TRUE(streamer.getFormulaValue("SPY", "RSI_14"));
}

std::shared_ptr<Quote> option(std::optional<double> undPrice) {
  auto quote = std::make_shared<Quote>();
  // The spaces in the option's symbol are there to be removed, and the multiplier is text, as in
  // the other contracts.
  quote->held = StreamedContract{"OPT", "100", " SPY  250117C00450000", "SPY", 11};
  // Delta, gamma, theta, vega and the underlying's price. The Greeks have more than four decimals
  // so that the order of rounding and multiplying shows in the results.
  quote->greeks = StreamedGreeks{0.523456, 0.012345, -0.456789, 0.234567, undPrice};
  return quote;
}

TEST(Snapshot, WorksOutEachPositionsExposure) {
  support::TestLoop loop;
  Gateway gateway;
  auto stock = std::make_shared<Quote>();
  // A stock without a multiplier counts as 1 and each share as a delta of 1, so -100 shares give a
  // delta of -100.
  stock->held = StreamedContract{"STK", nullptr, "", "AAPL", 22};
  auto future = std::make_shared<Quote>();
  future->held = StreamedContract{"FUT", "50", "ESH5", "ES", 33};
  auto odd = std::make_shared<Quote>();
  // "lots" cannot be read as a multiplier, which makes this contract unusable.
  odd->held = StreamedContract{"OPT", "lots", "X", "X", 44};
  gateway.rows = {option(450.25), stock, future, odd};
  // The figures are the position, its value, then daily, unrealized and realized profit. A value
  // may also come as text, as in the next entry.
  gateway.pnl = {{11, {2, 1234.5, 1.0, std::nullopt, 3.0}},
                 {22, {-100, "-15025.0", 0.0, 0.0, 0.0}},
                 {33, {1, 5000.0, 1e301, INFINITY, std::nan("")}},
                 {44, {1, 1234.5, 0.0, 0.0, 0.0}}};
  const Record positions = DataStreamer::positionsWithGreeks(gateway);
  const Value& opt = positions["11"];
  EXPECT_EQ(opt["symbol"], Value("SPY250117C00450000"));
  // Each Greek is rounded to four decimals before it is multiplied: 0.5235 * 2 * 100 = 104.7,
  // where the unrounded 0.523456 would give 104.69. Gamma likewise is 0.0123 * 200 = 2.46, not
  // 2.47.
  EXPECT_EQ(opt["delta"], Value(104.7));
  EXPECT_EQ(opt["gamma"], Value(2.46));
  EXPECT_EQ(opt["theta"], Value(-91.36));
  EXPECT_EQ(opt["vega"], Value(46.92));
  // Position delta times the underlying's price: 104.7 * 450.25 = 47141.175, which comes out as
  // 47141.17 in binary floating point.
  EXPECT_EQ(opt["dollarValue"], Value(47141.17));
  // The unrealized figure was missing, and a missing figure is sent as zero.
  EXPECT_EQ(opt["unrealizedPnL"], Value(0.0));
  EXPECT_EQ(positions["22"]["delta"], Value(-100.0));
  EXPECT_EQ(positions["22"]["dollarValue"], Value(-15025.0));
  // The future has a value of 5000 but no Greeks, and its dollar exposure is reported as zero.
  EXPECT_EQ(positions["33"]["dollarValue"], Value(0.0));
  // The huge 1e301 and the infinity below both become zero, whereas NaN passes through unchanged.
  EXPECT_EQ(positions["33"]["dailyPnL"], Value(0.0));
  EXPECT_EQ(positions["33"]["unrealizedPnL"], Value(0.0));
  EXPECT_TRUE(std::isnan(positions["33"]["realizedPnL"].asNumber()));
  // With its contract unusable, the position goes by its id instead of "X" and reports its plain
  // value. It is not left out, and it does not fail the others.
  EXPECT_EQ(positions["44"]["symbol"], Value("44"));
  EXPECT_EQ(positions["44"]["dollarValue"], Value(1234.5));
  EXPECT_EQ(positions.keys(), (std::vector<std::string>{"11", "22", "33", "44"}));

  // An option without its underlying's price counts no dollar exposure.
  gateway.rows = {option(std::nullopt)};
  EXPECT_EQ(DataStreamer::positionsWithGreeks(gateway)["11"]["dollarValue"], Value(0.0));

  // Before its model comes, an option's Greeks are null, never a 0.0 a script would believe.
  auto waiting = option(450.25);
  waiting->greeks.reset();
  gateway.rows = {waiting};
  const Value early = DataStreamer::positionsWithGreeks(gateway)["11"];
  // The exposure is null here as well, since it is worked out from delta. That differs from the
  // case above, where the Greeks are known and only the price is absent, which gives 0.0.
  for (const char* member : {"delta", "gamma", "theta", "vega", "dollarValue"}) {
    EXPECT_TRUE(early[member].isNull()) << member;
  }
}

TEST(Snapshot, SendsItsFourMessagesWithOneStamp) {
  support::TestLoop loop;
  auto gateway = std::make_shared<Gateway>();
  gateway->status = Record{{"NetLiquidation", 1000.0}, {"Note", "caf\xc3\xa9"}};
  gateway->rows = {std::make_shared<Quote>()};
  auto client = std::make_shared<Client>();
  loop.run(DataStreamer::sendSnapshot(client, gateway));
  ASSERT_EQ(client->texts.size(), 4U);
  // Taken after the sending, yet equal to the stamp in the messages, because the manual clock
  // stood still.
  const std::string stamp = std::to_string(millisecondStamp());
  // The whole text is compared, which fixes the order of the members, the space after each colon
  // and comma, and the decimal in 1000.0.
  EXPECT_EQ(client->texts[0],
            "{\"type\": \"account_snapshot\", \"ts\": " + stamp +
                ", \"data\": {\"NetLiquidation\": 1000.0, \"Note\": \"caf\\u00e9\"}}");
  EXPECT_THAT(client->texts[1], HasSubstr("\"data\": [{\"symbol\": \"SPY\", \"last\": 500.0}]"));
  EXPECT_THAT(client->texts[2],
              HasSubstr("\"data\": {\"ib_connected\": true, \"account_id\": \"DU123\"}"));
  EXPECT_THAT(client->texts[3],
              HasSubstr("\"type\": \"pnlsingle_snapshot\", \"ts\": " + stamp + ", \"data\": {}"));

  // A position that cannot be read fails the last message only; those before it go out.
  gateway->pnl = {{7, {"many", 5000.0, 1.0, 2.0, 3.0}}};
  client->texts.clear();
  // The account, quote and connection messages have left by the time "many" proves unreadable as a
  // position. The error then comes out of the task to whoever awaits it.
  EXPECT_THROW(loop.run(DataStreamer::sendSnapshot(client, gateway)), ValueError);
  EXPECT_EQ(client->texts.size(), 3U);
}

TEST(Snapshot, ReachesAWebClientWholeBeforeAnyLiveMessage) {
  support::TestLoop loop;
  auto gateway = std::make_shared<Gateway>();
  // Declared empty first because the greeting below refers to the server it belongs to.
  std::optional<WebClients> clients;
  // Captures nothing and takes the hub as a parameter, so the coroutine needs no closure to stay
  // alive. The yield lets the greeting start before the live message is broadcast.
  const auto liveSoon = [](WebClients& hub) -> Task<> {
    co_await yield();
    hub.broadcastText("{\"type\": \"live\"}");
  };
  clients.emplace(
      loop.executor(),
      [&](std::shared_ptr<ClientLink> link) {
        // A live message that falls due while the greeting is on its way.
        spawn(loop.executor(), liveSoon(*clients));
        return DataStreamer::sendSnapshot(std::move(link), gateway);
      },
      WebClients::Options{});
  loop.run([&]() -> Task<> {
    const auto client = co_await net::WebSocket::connect(clients->url());
    std::vector<std::string> types;
    // Four snapshot messages and the live one. Finding "live" last shows that it was held back
    // until the greeting was complete.
    for (int i = 0; i < 5; ++i) {
      const auto message = co_await client->receive();
      types.push_back(parseJson(message->data)["type"].asText());
    }
    EXPECT_THAT(types, ElementsAre("account_snapshot", "quote_snapshot", "connection_status",
                                   "pnlsingle_snapshot", "live"));
  });
}

// A real client, the npm ws package, reads every kind of message. It needs node and
// `npm install` in tests/peers/web_client; without them the test skips.
TEST(WebPeer, AWebSocketClientOfNodeReadsEveryKind) {
  const Path peer = support::sourcePath("tests/peers/web_client");
  if (std::system("node --version >/dev/null 2>&1") != 0 ||
      !std::filesystem::exists(peer / "node_modules" / "ws"))
    GTEST_SKIP() << "node and the ws package are not installed";
  // Node is a separate process that runs in real time, which a manual clock would not wait for.
  support::TestLoop loop{support::RealTime{}};
  support::LogCapture logs;
  auto gateway = std::make_shared<Gateway>();
  auto quote = std::make_shared<Quote>();
  quote->held = StreamedContract{"STK", nullptr, "", "SPY", 7};
  // JSON has no number for NaN, so the quote messages test whether the client can read what is
  // sent in its place.
  quote->last = std::nan("");
  gateway->rows = {quote};
  gateway->pnl = {{7, {10, 5000.0, 1.0, 2.0, 3.0}}};
  gateway->status = Record{{"NetLiquidation", 1e5}};
  auto& minute = quote->aggregators.emplace(60, BarAggregator(60)).first->second;
  for (int i = 0; i < 30; ++i) minute.update(100 + i % 3, i * 60.0);

  WebClients clients(loop.executor(),
                     [gateway](std::shared_ptr<ClientLink> link) {
                       // The gateway is captured by value, so the shared pointer keeps it alive
                       // for as long as the server may greet clients.
                       return DataStreamer::sendSnapshot(std::move(link), gateway);
                     },
                     {});
  formulas::FormulaRegistry registry;
  formulas::registerPresets(registry);
  DataStreamer streamer(loop.executor(), clients, registry);
  // Names the eight kinds of message, four from the greeting and four live ones. The output is
  // discarded, so the exit status is the only result.
  const std::string command = "node " + (peer / "client.js").string() + " " + clients.url() +
                              " account_snapshot quote_snapshot connection_status"
                              " pnlsingle_snapshot quote_update account_update"
                              " pnlsingle_update formula_update >/dev/null 2>&1";
  loop.run([&]() -> Task<> {
    // Empty until node exits. It is shared because the spawned task writes it while the loop below
    // reads it.
    const auto status = std::make_shared<std::optional<int>>();
    // The closure is a temporary, gone after this statement, so the coroutine gets its values as
    // parameters, which live in its own frame. std::system blocks until node ends and must run on
    // a worker, or the loop could not serve the very client it waits for.
    spawn(loop.executor(),
          [](std::string line, std::shared_ptr<std::optional<int>> result) -> Task<> {
            *result = co_await onWorker([&] { return std::system(line.c_str()); });
          }(command, status));
    // Live messages are repeated until node exits, because one sent before the client has
    // connected would be lost to it.
    while (!*status) {
      if (clients.hasClients()) {
        streamer.broadcastQuote(quote);
        streamer.broadcastAccountField("NetLiquidation", 100000.5);
        streamer.broadcastPnl(Record{{"dailyPnL", 1.0}});
        streamer.broadcastPnlSingle(7, Record{{"dailyPnL", 1.0}});
        streamer.broadcastConnectionStatus(true, "DU123");
        streamer.computeFormulasForTicker(*quote);
      }
      // Longer than the 50 ms quote throttle, so each quote goes out before the next call. A
      // shorter pause would restart the wait every time and the quote update might never be sent.
      co_await sleep(100ms);
    }
    EXPECT_EQ(**status, 0);
  });
}

}  // namespace
}  // namespace tessaline::gateway
