// What the console is started with, from its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/files.h"
#include "base/log.h"
#include "tessaline/prelude.h"

namespace tessaline::console {

struct GatewayAddress {
  std::string host;
  int port = 0;
};

/// The web clients of the streamer, and the trader's own formulas.
struct WebStreamOptions {
  /// Serve web clients on this loopback port (0 takes a free one); nothing serves none.
  std::optional<std::uint16_t> webPort;
  /// At most this many web clients at once.
  std::size_t maxWebClients = 256;
  /// Load the trader's formula files once, now.
  bool formulas = false;
  /// Where they are; ~/.tessaline/formulas by default.
  std::optional<Path> formulasDir;
};

struct Options {
  /// Absent: the simulated gateway, started inside the console.
  std::optional<GatewayAddress> gateway;
  int clientId = 1;
  /// The account to use when the gateway manages several.
  std::string account;
  /// A scenario for the simulated gateway; the built-in one without it.
  std::optional<Path> scenario;
  /// One JSON line on standard output for each line read.
  bool json = false;
  log::Level logLevel = log::Level::info;
  /// Seconds of silence from the gateway before it is asked the time; if nothing comes within
  /// five more, the link counts as lost and the console reconnects. 0 turns the check off.
  double heartbeat = 10;
  /// Where the console keeps its files: ~/.tessaline; empty when there is no home directory.
  Path home;
  WebStreamOptions stream;
};

/// Reads "HOST:PORT"; throws std::invalid_argument naming what is wrong.
GatewayAddress parseGatewayAddress(std::string_view text);

/// What the command line asks for: options to run with, or an exit code after --help,
/// --version or a mistake, which has been printed already.
using Parsed = std::variant<Options, int>;
Parsed parseCommandLine(int argc, const char* const* argv);

/// "tessaline 1.0.0".
std::string versionText();

}  // namespace tessaline::console
