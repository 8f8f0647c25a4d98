/*
 * Turns the command line into either the options to run with or an exit code. Values whose rules
 * fit a single option are checked while CLI11 parses; the gateway address, the log level and the
 * clash between options are checked afterwards, on plain strings. Mistakes from both stages end in
 * handlers that print the message and return a code, so the caller has nothing left to report.
 */
#include "tessaline/console/options.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/number.h"
#include "base/streams.h"
#include "tessaline/console/option_ranges.h"
#include "tessaline/console/webstream.h"

namespace tessaline::console {

// Splits at the last colon, so a host may hold colons itself: "::1:4002" gives host "::1" and port
// 4002. Beyond not being empty, the host is not checked here.
GatewayAddress parseGatewayAddress(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) {
    throw std::invalid_argument(fmt::format("Expected HOST:PORT, not '{}'", text));
  }
  const auto port = parseInteger(text.substr(colon + 1));
  // The range is tested on the parsed number before the cast to int below, so the cast cannot
  // change its value.
  if (!port || *port < 1 || *port > 65535) {
    throw std::invalid_argument(fmt::format("Not a port: '{}'", text.substr(colon + 1)));
  }
  return {std::string(text.substr(0, colon)), static_cast<int>(*port)};
}

std::string versionText() { return "tessaline 1.0.0"; }

namespace {

// Gives 0 when all of `text` is on standard output, else says why on standard error and gives 1.
int printResult(const std::string& text) {
  const int failure = writeStandardOutput(text);
  if (failure == 0) return 0;
  writeStandardError(fmt::format("tessaline: standard output cannot be written: {}\n",
                                 std::system_category().message(failure)));
  return 1;
}

}  // namespace

Parsed parseCommandLine(int argc, const char* const* argv) {
  CLI::App app("Tessaline: a trading console. Without --gateway it trades on a simulated gateway.",
               "tessaline");
  Options options;
  std::string gateway;
  std::string scenario;
  std::string level = "info";
  bool version = false;
  app.add_option("--gateway", gateway, "The broker gateway to trade on, as HOST:PORT");
  app.add_option("--client-id", options.clientId, "The client id to connect with")
      ->check(wholeNumberIn(0, 999'999'999));
  app.add_option("--account", options.account, "The account, when the gateway manages several");
  app.add_option("--scenario", scenario,
                 "A scenario file for the simulated gateway (docs/scenario.md)")
      ->check(CLI::ExistingFile);
  app.add_flag("--json", options.json,
               "Print one JSON line of result or failure for each line read that is not blank");
  app.add_option("--log-level", level, "trace, debug, info, warning or error");
  app.add_option("--heartbeat", options.heartbeat,
                 "Seconds of silence from the gateway before it is asked for a sign of life; 0 "
                 "turns the check off")
      ->check(numberIn(0, 3600, "seconds"));
  app.add_flag("--version", version, "Print the version and leave");
  addWebStreamOptions(app, options.stream);
  try {
    app.parse(argc, argv);
    // Comes before the checks below: --version with an unknown log level still prints the version.
    // A value refused by an option's own check has already thrown in parse().
    if (version) {
      return printResult(versionText() + "\n");
    }
    if (!gateway.empty()) options.gateway = parseGatewayAddress(gateway);
    if (!scenario.empty()) {
      // Relies on options.gateway having been set just above.
      if (options.gateway) throw std::invalid_argument("--scenario is for the simulated gateway");
      options.scenario = scenario;
    }
    const auto parsedLevel = log::parseLevel(level);
    if (!parsedLevel) throw std::invalid_argument(fmt::format("Unknown log level '{}'", level));
    options.logLevel = *parsedLevel;
  } catch (const CLI::ParseError& failure) {
    // Help goes to standard output as a result does: text that cannot be written there fails.
    std::ostringstream out;
    std::ostringstream err;
    // CLI11 reports --help as a ParseError too, with status 0, and exit() sorts its text into one
    // of the two streams.
    const int status = app.exit(failure, out, err);
    writeStandardError(err.str());
    return printResult(out.str()) == 0 ? status : 1;
  } catch (const std::invalid_argument& failure) {
    writeStandardError(fmt::format("tessaline: {}\n", failure.what()));
    return 2;
  }
  try {
    // Outside the first try, so a failed lookup leaves home empty and does not end the start.
    options.home = expandHome("~/.tessaline");
  } catch (const std::system_error&) {
    // No HOME and no account entry: the console runs without a home, and start() says so.
  }
  return options;
}

}  // namespace tessaline::console
