// Every order action on every kind of contract, in each kind of run a trader meets: a fresh
// console, a second console with the same client id acting on the first one's orders, and a
// console whose gateway connection dropped and came back. Each line is checked by what reached the
// simulated gateway: the right order, or a clear refusal; never a silent failure and never a
// dropped connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/async.h"
#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"

namespace tessaline::cmds::testing {
namespace {

/// One kind of contract, with the figures its lines use: limits far enough below the market that
/// the orders rest.
struct ContractKind {
  const char* name;
  std::string symbol;
  std::string secType;
  /// The limit typed, the one that goes out, and the same for a change of it.
  double limit, limitSent, newLimit, newLimitSent;
  /// A quote row and a position to close: spreads have neither.
  bool held = true;
};

const std::string kSpread = "\"bto 1 AAPL250117C00230000 sto 1 AAPL250117C00235000\"";

std::vector<ContractKind> contractKinds() {
  return {
      // A changed limit is a bound as a typed one is: a buy's goes down to its tick.
      {"stock", "AAPL", "STK", 200.004, 200.00, 201.456, 201.45},
      {"option", "AAPL250117C00230000", "OPT", 0.503, 0.50, 0.557, 0.55},
      {"future", "/ESH5", "FUT", 5000.10, 5000.00, 5000.30, 5000.25},
      {"futures option", "/ES250117C05925000", "FOP", 1.13, 1.10, 1.27, 1.25},
      // The legs step by a cent: so does the spread.
      {"spread", kSpread, "BAG", 0.503, 0.50, 0.557, 0.55, false},
  };
}

enum class RunKind { fresh, secondConsole, afterReconnect };
const char* runName(RunKind run) {
  switch (run) {
    case RunKind::fresh:
      return "fresh";
    case RunKind::secondConsole:
      return "a second console with the same client id";
    case RunKind::afterReconnect:
      return "after a reconnect";
  }
  return "";
}

/// What a line gave: its value, or the text of its failure.
struct Outcome {
  Value value;
  std::string failure;

  bool refused() const {
    return !failure.empty() || (value.is<Record>() && value.fields().contains("error"));
  }
};

class OrderPaths : public ::testing::TestWithParam<RunKind> {
 protected:
  OrderPaths() {
    broker::sim::Scenario scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
    scenario.seed = 0;
    // A position in each kind that evict closes; the stock one is there already.
    const auto position = [](std::string symbol, std::string secType, std::string expiration,
                             double strike) {
      broker::Contract contract;
      contract.symbol = std::move(symbol);
      contract.secType = std::move(secType);
      contract.lastTradeDateOrContractMonth = std::move(expiration);
      contract.strike = strike;
      if (strike > 0) contract.right = "C";
      return broker::sim::ScenarioPosition{contract, 2, 0};
    };
    scenario.positions.push_back(position("AAPL", "OPT", "20250117", 230));
    scenario.positions.push_back(position("ES", "FUT", "", 0));
    scenario.positions.push_back(position("ES", "FOP", "20250117", 5925));
    gateway_ = std::make_unique<broker::sim::Gateway>(loop_.executor(), std::move(scenario));
    startConsole();
  }

  ~OrderPaths() override {
    stopConsole();
    gateway_->stop();
    asio::io_context& context = loop_.context();
    if (context.stopped()) context.restart();
    while (context.poll() > 0) {
    }
  }

  /// A console run on the gateway, as `tessaline --gateway` with client id 1 and the same home.
  void startConsole() {
    console::Options options;
    options.home = home_ / ".tessaline";
    options.gateway = console::GatewayAddress{"127.0.0.1", gateway_->port()};
    options.clientId = 1;
    console_ = std::make_unique<console::Console>(loop_.executor(), options);
    drops_ = 0;
    drive(console_->start());
    ASSERT_TRUE(console_->client().isConnected());
    watch_ = console_->client().disconnectedEvent.connect([this] { ++drops_; });
  }

  /// Brings the console into the run: as it is, a second console with the same client id, or
  /// one whose connection dropped and came back by itself.
  void enterRun(RunKind run) {
    switch (run) {
      case RunKind::fresh:
        break;
      case RunKind::secondConsole:
        stopConsole();
        startConsole();
        break;
      case RunKind::afterReconnect:
        gateway_->dropConnections();
        settle(std::chrono::seconds(5));
        ASSERT_TRUE(console_->client().isConnected()) << "the console connects again by itself";
        drops_ = 0;  // the test's own drop
        break;
    }
  }

  /// As a trader leaves: the console's own way out, not the test's.
  void leaveConsole() {
    watch_ = {};
    drive(console_->close());
    settle();
    console_.reset();
  }

  void stopConsole() {
    if (!console_) return;
    watch_ = {};
    console_->shutdown();
    settle();
    console_.reset();
  }

  Outcome run(std::string line) {
    const auto outcome = std::make_shared<Outcome>();
    drive([](host::State* state, std::string line, std::shared_ptr<Outcome> outcome) -> Task<> {
      try {
        outcome->value = co_await state->buildAndRun(std::move(line));
      } catch (const std::exception& failure) {
        rethrowIfCancelled(failure);
        outcome->failure = failure.what();
      }
    }(&console_->state(), std::move(line), outcome));
    return *outcome;
  }

  void settle(Duration span = std::chrono::milliseconds(100)) {
    drive([](Duration span) -> Task<> { co_await sleep(span); }(span));
  }

  /// The requests that reached the gateway since the last call.
  std::vector<Record> arrived() {
    settle();
    const auto& all = gateway_->orderRequests();
    std::vector<Record> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  /// The one order request that `line` sent, checked against the contract kind.
  Record placedBy(const std::string& line, const ContractKind& kind) {
    const Outcome outcome = run(line);
    EXPECT_FALSE(outcome.refused()) << line << ": " << outcome.failure << pretty(outcome.value);
    const auto requests = arrived();
    EXPECT_EQ(requests.size(), 1u) << line;
    if (requests.size() != 1) return {};
    const Record& request = requests.front();
    EXPECT_EQ(request.at("request"), Value("place")) << line;
    EXPECT_EQ(request.at("secType"), Value(kind.secType)) << line;
    return request;
  }

  void expectConnected(const std::string& what) {
    EXPECT_TRUE(console_->client().isConnected()) << what;
    EXPECT_EQ(drops_, 0) << what << ": the connection dropped";
  }

  broker::sim::Gateway& gateway() { return *gateway_; }
  console::Console& console() { return *console_; }

  support::LogCapture log;

 private:
  void drive(Task<> task) { loop_.run(std::move(task)); }

  support::TempDir home_;
  support::TestLoop loop_{support::Quiet{}};
  std::unique_ptr<broker::sim::Gateway> gateway_;
  std::unique_ptr<console::Console> console_;
  base::Subscription watch_;
  int drops_ = 0;
  std::size_t seen_ = 0;
};

TEST_P(OrderPaths, EveryActionOnEveryKindReachesTheGatewayOrIsRefusedClearly) {
  const RunKind how = GetParam();
  const auto kinds = contractKinds();

  // The first console's resting limit orders, one for each kind.
  std::vector<broker::OrderId> limits;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const Record sent = placedBy(fmt::format("buy {} 1 LMT @ {}", kind.symbol, kind.limit), kind);
    if (sent.empty()) {
      limits.push_back(0);
      continue;
    }
    EXPECT_EQ(sent.at("orderType"), Value("LMT"));
    EXPECT_EQ(sent.at("action"), Value("BUY"));
    EXPECT_EQ(sent.at("lmtPrice").number(), kind.limitSent);
    limits.push_back(sent.at("orderId").asInteger());
  }

  ASSERT_NO_FATAL_FAILURE(enterRun(how));
  SCOPED_TRACE(runName(how));
  EXPECT_TRUE(arrived().empty()) << "nothing is sent again on its own";

  for (std::size_t at = 0; at < kinds.size(); ++at) {
    const ContractKind& kind = kinds[at];
    const broker::OrderId id = limits[at];
    SCOPED_TRACE(kind.name);
    if (id == 0) continue;  // failed already

    Record sent = placedBy(fmt::format("modify {} @ {}", id, kind.newLimit), kind);
    if (sent.empty()) continue;
    EXPECT_EQ(sent.at("orderId").asInteger(), id);
    EXPECT_EQ(sent.at("lmtPrice").number(), kind.newLimitSent);

    sent = placedBy(fmt::format("modify {} 3", id), kind);
    EXPECT_EQ(sent.at("orderId").asInteger(), id);
    EXPECT_EQ(sent.at("totalQuantity"), Value(3));
    EXPECT_EQ(sent.at("lmtPrice").number(), kind.newLimitSent);

    // An absurd quantity is refused by the gateway for that order, which works on unchanged.
    EXPECT_FALSE(run(fmt::format("modify {} 10000000000000000", id)).refused());
    EXPECT_EQ(arrived().size(), 1u);
    EXPECT_TRUE(log.has(fmt::format("Order {} (BUY 10000000000000000 LMT ", id)) &&
                log.has(") refused: Order rejected"))
        << ::testing::PrintToString(log.lines());
    // An exponent is no figure of an order line; 2^63 has more digits than the gateway carries:
    // both refused here, as typed, not rounded first.
    log.clear();
    EXPECT_TRUE(run(fmt::format("modify {} 1e20", id)).refused());
    EXPECT_TRUE(arrived().empty());
    EXPECT_TRUE(run(fmt::format("modify {} 9223372036854775808", id)).refused());
    EXPECT_TRUE(arrived().empty());
    EXPECT_TRUE(log.has("the quantity 9223372036854775808 has more digits"));
    const Value details = run(fmt::format("modify {}", id)).value;
    EXPECT_EQ(details["quantity"], Value(3.0));
    EXPECT_EQ(details["status"], Value("Submitted"));

    EXPECT_FALSE(run(fmt::format("cancel {}", id)).refused());
    const auto cancels = arrived();
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].at("request"), Value("cancel"));
    EXPECT_EQ(cancels[0].at("orderId").asInteger(), id);

    sent = placedBy(fmt::format("buy {} 1 MID @ {}", kind.symbol, kind.limit), kind);
    EXPECT_EQ(sent.at("orderType"), Value("MIDPRICE"));
    EXPECT_EQ(sent.at("lmtPrice").number(), kind.limitSent);
    sent = placedBy(fmt::format("buy {} -1 MKT", kind.symbol), kind);
    EXPECT_EQ(sent.at("orderType"), Value("MKT"));
    EXPECT_EQ(sent.at("action"), Value("SELL"));

    // A quantity past what the gateway's numbers carry is refused before it goes.
    const Outcome tooPrecise = run(fmt::format("buy {} 12345678901234567 MKT", kind.symbol));
    EXPECT_TRUE(tooPrecise.failure.find("more digits than the gateway's numbers carry") !=
                std::string::npos)
        << tooPrecise.failure;
    EXPECT_TRUE(arrived().empty());

    if (kind.held) {
      settle(std::chrono::seconds(1));
      // Positions are matched by their local symbol, without blanks.
      std::string pattern;
      for (const auto& trade : console().client().trades()) {
        if (trade->order.orderId == id) pattern = trade->contract.localSymbol;
      }
      std::erase(pattern, ' ');
      ASSERT_FALSE(pattern.empty());
      // One algorithm word: a "preview" after it is refused, never left unread to go out live.
      run("evict " + pattern + " -1 0 LMT preview");
      EXPECT_TRUE(arrived().empty());
      const Outcome evicted = run("evict " + pattern);
      EXPECT_FALSE(evicted.refused()) << evicted.failure << pretty(evicted.value);
      const auto closing = arrived();
      ASSERT_EQ(closing.size(), 1u) << pattern;
      EXPECT_EQ(closing[0].at("secType"), Value(kind.secType));
      EXPECT_EQ(closing[0].at("action"), Value("SELL"));
    } else {
      // A spread has no position of its own: its legs are closed one by one.
      const Outcome evicted = run("evict " + kind.symbol);
      EXPECT_TRUE(evicted.refused());
      EXPECT_TRUE(arrived().empty());
    }

    // A scale-in's first step, and the working order withdrawn when the task is stopped.
    EXPECT_FALSE(run(fmt::format("scale {} 1 LMT @ {}", kind.symbol, kind.limit)).refused());
    settle(std::chrono::seconds(1));
    const auto scaled = arrived();
    ASSERT_EQ(scaled.size(), 1u);
    EXPECT_EQ(scaled[0].at("secType"), Value(kind.secType));
    EXPECT_EQ(scaled[0].at("orderType"), Value("LMT"));
    EXPECT_LE(scaled[0].at("lmtPrice").number(), kind.limitSent);
    for (const auto& task : console().state().tasks.list()) task->stop();
    const auto withdrawn = arrived();
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn[0].at("request"), Value("cancel"));
    EXPECT_EQ(withdrawn[0].at("orderId"), scaled[0].at("orderId"));

    expectConnected(kind.name);
  }
}

TEST_P(OrderPaths, LeavingTheConsoleWithdrawsAScaleInsWorkingOrder) {
  ASSERT_NO_FATAL_FAILURE(enterRun(GetParam()));
  EXPECT_FALSE(run("scale AAPL 1 LMT @ 200").refused());
  settle(std::chrono::seconds(1));
  const auto placed = arrived();
  ASSERT_EQ(placed.size(), 1u);
  leaveConsole();
  const auto withdrawn = arrived();
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0].at("request"), Value("cancel"));
  EXPECT_EQ(withdrawn[0].at("orderId"), placed[0].at("orderId"));
}

INSTANTIATE_TEST_SUITE_P(Runs, OrderPaths,
                         ::testing::Values(RunKind::fresh, RunKind::secondConsole,
                                           RunKind::afterReconnect),
                         [](const auto& info) {
                           switch (info.param) {
                             case RunKind::fresh:
                               return std::string("Fresh");
                             case RunKind::secondConsole:
                               return std::string("SecondConsole");
                             case RunKind::afterReconnect:
                               return std::string("AfterReconnect");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace tessaline::cmds::testing
