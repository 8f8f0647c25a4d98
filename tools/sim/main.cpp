// tessaline-sim: the simulated gateway on its own, on loopback, for any number of clients.
//
//   tessaline-sim --port 4002 [--scenario FILE]
//
// Prints one JSON line on standard output for each order request it receives.
#include <CLI/CLI.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>

#include "base/calendar.h"
#include "base/json.h"
#include "base/log.h"
#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"

int main(int argc, char** argv) {
  CLI::App app("The simulated gateway: speaks the gateway's socket protocol on 127.0.0.1");
  int port = 0;
  std::string scenarioFile;
  app.add_option("--port", port, "The port to listen on")->required()->check(CLI::Range(1, 65535));
  app.add_option("--scenario", scenarioFile, "A YAML scenario; without one, the built-in one")
      ->check(CLI::ExistingFile);
  app.footer(
      "A scenario's seed chooses the random walk of prices; seed 0 freezes them, and only them:\n"
      "every tickMilliseconds the gateway still sends profit and loss and the account, and\n"
      "fills resting orders that the unmoving quotes reach.");
  CLI11_PARSE(app, argc, argv);

  try {
    const base::Date today = base::today(base::easternZone());
    broker::sim::Scenario scenario = scenarioFile.empty()
                                         ? broker::sim::builtinScenario(today)
                                         : broker::sim::loadScenario(scenarioFile, today);
    boost::asio::io_context context;
    std::optional<broker::sim::Gateway> listening;
    try {
      listening.emplace(context.get_executor(), std::move(scenario), port);
    } catch (const boost::system::system_error& failure) {
      // Most often the port is taken: say so without the library's source location.
      std::cerr << "tessaline-sim: Could not listen on 127.0.0.1:" << port << ": "
                << failure.code().message() << "\n";
      return 1;
    }
    broker::sim::Gateway& gateway = *listening;
    const auto printing = gateway.orderRequestEvent.connect([](const base::Record& request) {
      std::cout << base::toJson(request) << '\n' << std::flush;
    });
    boost::asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
      gateway.stop();
      context.stop();
    });
    base::log::info("Simulated gateway listening on 127.0.0.1:{}", gateway.port());
    context.run();
  } catch (const std::exception& failure) {
    std::cerr << "tessaline-sim: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
