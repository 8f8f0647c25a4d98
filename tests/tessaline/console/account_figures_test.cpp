// After a fill on a market whose prices stand still, the toolbar, the calculator's account
// variables and the balance show the same profit and loss within a second: on the simulated
// gateway inside the console, and on tessaline-sim run as a program of its own.
#include <boost/asio/ip/tcp.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/async.h"
#include "base/number.h"
#include "base/text.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"
#include "tessaline/console/toolbar.h"

extern char** environ;

namespace tessaline::console {
namespace {

using asio::ip::tcp;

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

/// tessaline-sim on a free loopback port for as long as it lives.
class SimulatorProgram {
 public:
  SimulatorProgram(const Path& scenario, const Path& output) {
    // Another program may take the free port before the simulator does: then try another.
    for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
      port_ = freePort();
      std::vector<std::string> words{TESSALINE_SIM_PROGRAM, "--port", std::to_string(port_),
                                     "--scenario", scenario.string()};
      std::vector<char*> argv;
      for (auto& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0600);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      pid_t pid = -1;
      const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (failed != 0) throw std::runtime_error("cannot start " + words[0]);
      pid_ = pid;
      if (!awaitListening()) stop();
    }
    if (pid_ < 0) throw std::runtime_error("tessaline-sim did not start listening");
  }
  SimulatorProgram(const SimulatorProgram&) = delete;
  SimulatorProgram& operator=(const SimulatorProgram&) = delete;
  ~SimulatorProgram() { stop(); }

  int port() const { return port_; }

 private:
  static int freePort() {
    asio::io_context context;
    tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
  }

  /// Another process: only real time moves it along.
  bool awaitListening() {
    for (int tries = 0; tries < 200; ++tries) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      asio::io_context context;
      tcp::socket probe(context);
      boost::system::error_code error;
      probe.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)},
                    error);
      if (!error) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  void stop() {
    if (pid_ < 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int port_ = 0;
  pid_t pid_ = -1;
};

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
  const SimulatorProgram simulator(scenario_, output);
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
