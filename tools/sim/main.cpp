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
#include <string>
#include <string_view>
#include <vector>

#include "base/calendar.h"
#include "base/json.h"
#include "base/log.h"
#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"

namespace {

// The words, joined by ", " and broken before 96 columns, each line under `indent`.
std::string wrapped(const std::vector<std::string>& words, std::string_view indent) {
  // Greedy fill: `line` holds the line being built and moves to `text` only when the next word
  // would not fit. With a two-space indent and 88 characters in `line`, a five-character word
  // makes 2 + 88 + 1 + 5 = 96 and stays, while a six-character one starts a new line. A word too
  // long for any line is left whole on its own, since an empty `line` never breaks.
  std::string text, line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The comma is joined to the word before measuring, so it counts towards the width and can't
    // begin a line.
    const std::string word = words[i] + (i + 1 < words.size() ? "," : "");
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > 96) {
      text += std::string(indent) + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // The last line is still pending when the loop ends. An empty list therefore gives the indent
  // and a newline.
  return text + std::string(indent) + line + "\n";
}

std::string scenarioHelp() {
  std::string text =
      "A scenario file is YAML (docs/scenario.md tells every key). Its keys, each of which may be\n"
      "left out:\n";
  // The key lists come from scenarioKeys() and print in its order. A section with an empty name
  // gets no heading, so its keys follow directly on the text before them.
  for (const auto& [section, contract, keys] : broker::sim::scenarioKeys()) {
    if (section == "contract") {
      text += "A contract is named by:\n";
    } else if (!section.empty()) {
      text +=
          "An entry of " + section + " takes" + (contract ? " a contract's keys and" : "") + ":\n";
    }
    text += wrapped(keys, "  ");
  }
  return text +
         "accountValues maps account value tags to their text. Any other key is refused. What\n"
         "the file leaves out is the built-in market's, except that a file giving instruments\n"
         "starts without the built-in chains, positions and open orders, which are of the\n"
         "built-in instruments. The expiration \"+N\" of a position or open order is the N-th\n"
         "listed one of its symbol, counted from 0, so that a file works on any date.\n"
         "\n"
         "The seed chooses the random walk of prices; seed 0 freezes them, and only them: every\n"
         "tickMilliseconds the gateway still sends profit and loss, every twelfth tick the "
         "account,\n"
         "and fills resting orders that the unmoving quotes reach.";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("The simulated gateway: speaks the gateway's socket protocol on 127.0.0.1");
  int port = 0;
  std::string scenarioFile;
  app.add_option("--port", port, "The port to listen on")->required()->check(CLI::Range(1, 65535));
  app.add_option("--scenario", scenarioFile, "A YAML scenario; without one, the built-in one")
      ->check(CLI::ExistingFile);
  app.footer(scenarioHelp());
  // On --help or a bad argument this macro returns from main with CLI11's exit code, so nothing
  // below runs. `port` and `scenarioFile` hold the user's values only after it.
  CLI11_PARSE(app, argc, argv);

  try {
    // The date is taken in the eastern zone, not the machine's own, and either kind of scenario is
    // built against it.
    const base::Date today = base::today(base::easternZone());
    broker::sim::Scenario scenario = scenarioFile.empty()
                                         ? broker::sim::builtinScenario(today)
                                         : broker::sim::loadScenario(scenarioFile, today);
    boost::asio::io_context context;
    // An optional lets the gateway be constructed inside the inner try, which gives a listening
    // failure its own message, and still live on after it. Declared after `context`, it is
    // destroyed before the context whose executor it was given.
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
      // The flush lets a program reading through a pipe see each request at once instead of when
      // the buffer fills.
      std::cout << base::toJson(request) << '\n' << std::flush;
    });
    boost::asio::signal_set signals(context, SIGINT, SIGTERM);
    // The handler runs inside context.run() as an ordinary callback, not in signal context, so it
    // may call the gateway. Its captured references stay valid because run() returns before this
    // scope ends.
    signals.async_wait([&](const boost::system::error_code&, int) {
      gateway.stop();
      context.stop();
    });
    base::log::info("Simulated gateway listening on 127.0.0.1:{}", gateway.port());
    // Blocks until a signal stops the context; the pending signal wait keeps it running even with
    // no clients. An exception thrown by a handler comes out here and ends the program with status
    // 1.
    context.run();
  } catch (const std::exception& failure) {
    std::cerr << "tessaline-sim: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
