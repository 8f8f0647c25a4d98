// After a fill on a market whose prices stand still, the toolbar, the calculator's account
// variables and the balance show the same profit and loss within a second: on the simulated
// gateway inside the console, and on tessaline-sim run as a program of its own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/async.h"
#include "base/number.h"
#include "base/text.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "support/simulator.h"
#include "tessaline/console/console.h"
#include "tessaline/console/toolbar.h"

namespace tessaline::console {
namespace {

// Long 100 AAPL bought at 180, quoted 199.95 to 200.05 for good. Selling 10 at the bid leaves
// 90 x (200 - 180) unrealized and realizes 10 x (199.95 - 180), less the sale's commission of a
// dollar.
constexpr std::string_view kFrozenMarket = R"(seed: 0
instruments:
  - {symbol: AAPL, conId: 1001, primaryExchange: NASDAQ, price: 200.00, halfSpread: 0.05}
positions:
  - {symbol: AAPL, position: 100, avgCost: 180.00}
)";
constexpr std::string_view kAfterTheSale = "unreal 1,800.00  real 198.50";

class AccountFigures : public ::testing::Test {
 protected:
  AccountFigures() { scenario_ = home_.write("frozen.yaml", kFrozenMarket); }

  Options options() const {
    Options o;
    o.home = home_ / ".tessaline";
    return o;
  }

  /// Sells 10 AAPL at the market, then gives what each of the three shows of the unrealized and
  /// realized profit, once all agree with the sale or a second has passed.
  static Task<std::vector<std::string>> shownAfterTheSale(Console* console) {
    host::State& state = console->state();
    const auto figures = [](double unrealized, double realized) {
      return fmt::format("unreal {}  real {}", groupedText(unrealized, 2),
                         groupedText(realized, 2));
    };
    const auto math = [&state](std::string variable) -> Task<double> {
      const Value shown = co_await state.buildAndRun("math " + variable);
      co_return shown["success"] == Value(true) ? shown["result"].number().value_or(kNaN) : kNaN;
    };
    const Value sold = co_await state.buildAndRun("buy AAPL -10 MKT");
    EXPECT_TRUE(sold.is<Record>() && !sold.fields().contains("error")) << pretty(sold);
    const Instant deadline = now() + std::chrono::seconds(1);
    std::vector<std::string> shown;
    while (true) {
      const std::string status = toolbarLines(state, {.width = 400, .color = false}).front();
      const auto at = status.find("unreal ");
      const Value balance = co_await state.buildAndRun("balance UnrealizedPnL RealizedPnL");
      shown = {at == std::string::npos ? status : status.substr(at),
               figures(co_await math(":UPL"), co_await math(":RPL")),
               figures(balance["UnrealizedPnL"].number().value_or(kNaN),
                       balance["RealizedPnL"].number().value_or(kNaN))};
      if (std::ranges::all_of(shown, [](const auto& one) { return one == kAfterTheSale; }) ||
          now() >= deadline) {
        co_return shown;
      }
      co_await sleep(std::chrono::milliseconds(50));
    }
  }

  static void stop(Console& console, support::TestLoop& loop) {
    console.shutdown();
    asio::io_context& context = loop.context();
    if (context.stopped()) context.restart();
    while (context.poll() > 0) {
    }
  }

  static void expectAgreement(const std::vector<std::string>& shown) {
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], kAfterTheSale) << "the toolbar";
    EXPECT_EQ(shown[1], kAfterTheSale) << "math :UPL and :RPL";
    EXPECT_EQ(shown[2], kAfterTheSale) << "balance";
  }

  support::TempDir home_;
  Path scenario_;
};

TEST_F(AccountFigures, AgreeAfterAFillOnTheSimulatorInsideTheConsole) {
  support::TestLoop loop{support::Quiet{}};
  Options o = options();
  o.scenario = scenario_;
  Console console(loop.executor(), o);
  loop.run(console.start());
  expectAgreement(loop.run(shownAfterTheSale(&console)));
  stop(console, loop);
}

TEST_F(AccountFigures, AgreeAfterAFillOnTessalineSim) {
  const Path output = home_ / "tessaline-sim.log";
  const support::SimulatorProgram simulator(TESSALINE_SIM_PROGRAM, output, scenario_);
  support::TestLoop loop{support::RealTime{}};
  Options o = options();
  o.gateway = GatewayAddress{"127.0.0.1", simulator.port()};
  Console console(loop.executor(), o);
  loop.run(console.start());
  ASSERT_TRUE(console.client().isConnected());
  expectAgreement(loop.run(shownAfterTheSale(&console)));
  stop(console, loop);
  if (HasFailure()) {
    std::ifstream said(output);
    std::stringstream text;
    text << said.rdbuf();
    ADD_FAILURE() << "tessaline-sim said:\n" << text.str();
  }
}

}  // namespace
}  // namespace tessaline::console
