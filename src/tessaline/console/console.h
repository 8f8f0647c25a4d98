// The console: what a typed line meets. It owns the broker connection, the cache, the console
// state and the command table; it runs lines one at a time, reports what they give, and keeps
// the gateway connected.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async.h"
#include "base/task.h"
#include "base/value.h"
#include "broker/client.h"
#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"
#include "tessaline/cmds/cmdtable.h"
#include "tessaline/console/options.h"
#include "tessaline/host/cache.h"
#include "tessaline/host/state.h"
#include "tessaline/prelude.h"

namespace tessaline::console {

/// What ends the logs of the orders and changes that Ctrl-C drops before they are sent.
inline constexpr std::string_view kDroppedByCtrlC = "the trader pressed Ctrl-C";

class Console {
 public:
  /// `scenario` stands in for the one of the options, as tests freeze one; `registry` for the
  /// command set of cmdtable.cpp.
  Console(Executor executor, Options options,
          std::optional<broker::sim::Scenario> scenario = std::nullopt,
          std::optional<std::vector<cmds::CommandClass>> registry = std::nullopt);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  /// Makes the home directory, opens the cache (one file for real gateways, another for the
  /// simulator, so that nothing cached crosses between them), builds the command table (throws
  /// std::invalid_argument for a name given twice), starts the simulated gateway when no other
  /// is given, restores the toolbar colours, connects and restores the last quote table. A
  /// gateway that cannot be reached is retried in the background.
  Task<> start();

  /// Runs one line to its end and reports its value, or its failure in one line. Gives false for
  /// a failure, a line refused before it ran (a word that names no command, arguments that do
  /// not bind) included. A blank line runs nothing and reports nothing.
  Task<bool> runLine(std::string line);

  /// Stops the line that is running, as Ctrl-C does; the console goes on.
  void interrupt();

  /// Runs the lines that `next` gives until it gives none, each to its end before the next.
  Task<> runLines(std::function<Task<std::optional<std::string>>()> next);

  /// Stops background work and the connection at once, and lets go of the cache file. Work that
  /// cleans up as it ends (a scale-in withdraws its order) finds the connection gone: leave
  /// through close().
  void shutdown();

  /// Leaves as a trader does: stops the background work and gives it up to a second to end,
  /// so that a scale-in withdraws its working order while the connection is still there, waits
  /// until every order, change and cancel taken has reached the gateway at the pace the client
  /// keeps (saying how many wait when that takes a while), then shuts down. A link that falls
  /// meanwhile leaves the rest not sent, each told so.
  Task<> close();
  /// close() has begun.
  bool closing() const;

  /// Drops the orders and changes still waiting to be sent (broker::Client::dropWaitingOrders),
  /// `why` ending their logs; gives what it dropped. Nothing without a connection made.
  broker::DroppedRequests dropWaitingOrders(const std::string& why);
  /// How many orders, changes and cancels taken were not sent as a link fell or the console
  /// closed it (broker::Client::requestsNotSent()).
  std::size_t requestsNotSent() const;

  /// close() for a console told to end by the signal `name` ("SIGTERM"): the line that runs is
  /// cancelled and answered with a failure that names the signal, within close()'s second, and
  /// so is any line read after it, which does not run.
  Task<> endOnSignal(std::string name);

  /// Where --json lines go: standard output, flushed, unless replaced.
  std::function<void(std::string_view line)> jsonOut;

  host::State& state();
  broker::Client& client();
  const cmds::CmdTable& table() const;
  /// The simulated gateway in use, or null on a real one.
  broker::sim::Gateway* simulator();
  const Options& options() const { return options_; }
  /// A line is running.
  bool busy() const;
  /// The port web clients are served on, when they are.
  std::optional<std::uint16_t> webPort() const;

 private:
  // Logs the line's failure and, under --json, writes it.
  void reportFailure(std::string_view word, std::string_view text);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  Options options_;
};

/// The text of a failure, for the trader.
std::string describeFailure(const std::exception_ptr& failure);

}  // namespace tessaline::console
