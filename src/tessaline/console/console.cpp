#include "tessaline/console/console.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/scope_exit.h"
#include "base/shell.h"
#include "base/streams.h"
#include "base/sync.h"
#include "broker/sim/gateway.h"
#include "tessaline/console/webstream.h"
#include "tessaline/host/automation.h"

namespace tessaline::console {

namespace {

using Dispatch = halvo::Dispatch<host::State>;

// Waits between attempts to reach a gateway that is away: doubling, up to a few seconds, as it
// is most often on this machine and back as soon as it has restarted.
constexpr std::array<Duration, 5> kRetryDelays = {500ms, 1s, 2s, 4s, 5s};
constexpr Duration kConnectTimeout = 10s;
// How long close() lets stopped work clean up before the connection goes.
constexpr Duration kCloseWait = 1s;
// Requests that take longer than this to go out before leaving are told.
constexpr Duration kLongSend = 1s;

bool hasCommand(const cmds::CmdTable& table, std::string_view name) {
  return std::ranges::any_of(table, [&](const auto& group) { return group.second.contains(name); });
}

Task<> runInto(const Dispatch* dispatch, host::State* state, std::string line,
               std::shared_ptr<halvo::Outcome> slot) {
  auto [cmd, oargs] = host::splitLine(line);
  *slot = co_await dispatch->attempt(std::move(cmd), std::move(oargs), *state);
}

void writeStdout(std::string_view line) { writeStandardOutput(std::string(line) + "\n"); }

void warnNoCache(std::string_view reason) {
  log::warning("No cache is kept for the next run: {}; going on from the gateway", reason);
}

// Makes the home, for its owner only (one that is already there keeps the mode it has), and
// opens the cache in it. A cache that cannot be used costs only what it would have saved,
// whatever is wrong with the home (a full disk, a read-only mount, a folder not ours, a file or
// a link in its place, no home at all): the console goes on from the gateway, with a cache in
// memory for this run.
std::unique_ptr<host::Cache> openCache(const Path& home, std::string_view name) {
  if (home.empty()) {
    warnNoCache("there is no home directory");
    return std::make_unique<host::Cache>();
  }
  try {
    createPrivateDirectories(home);
    return std::make_unique<host::Cache>(home / name);
  } catch (const std::exception& failure) {
    warnNoCache(failure.what());
  }
  return std::make_unique<host::Cache>();
}

std::string firstWord(std::string_view line) {
  const std::string_view text = trim(line);
  return std::string(text.substr(0, text.find_first_of(kWhiteSpace)));
}

}  // namespace

std::string describeFailure(const std::exception_ptr& failure) {
  // A message of several lines keeps them: a syntax error points at its column on the line
  // above the pointer.
  std::string text(trim(messageOf(failure)));
  return text.empty() ? "unknown failure" : text;
}

struct Console::Impl {
  Executor executor;
  std::optional<broker::sim::Scenario> scenario;
  std::optional<std::vector<cmds::CommandClass>> registry;
  std::unique_ptr<host::Cache> cache;
  std::unique_ptr<broker::sim::Gateway> sim;
  std::unique_ptr<broker::Client> client;
  std::unique_ptr<host::State> state;
  // After the state, so that they are gone before it.
  std::unique_ptr<host::Automation> automation;
  std::unique_ptr<WebStream> web;
  cmds::CmdTable table;
  std::unique_ptr<Dispatch> dispatch;

  Job current;
  bool running = false;
  bool interrupted = false;
  /// The first word of the line that runs, for its failure.
  std::string currentWord;
  /// Set once the line that runs has been answered.
  Event lineAnswered;
  /// Why every line is refused from now on: the console is ending on a signal.
  std::optional<std::string> endReason;
  Job reconnecting;
  /// Set when the link goes down, for keepLink().
  Event linkDown;
  /// The reason of the last failed attempt to connect, as logged.
  std::string lastFailure;
  bool thawed = false;
  bool closing = false;
  bool shutDown = false;
  Subscription onDisconnect;

  // Runs a command of the table by name, if it is there, and logs what goes wrong.
  Task<> runIfPresent(std::string name) {
    if (!hasCommand(table, name)) co_return;
    try {
      co_await state->runoplive(name, "");
    } catch (const std::exception& failure) {
      rethrowIfCancelled(failure);
      log::error("{}: {}", name, failure.what());
    }
  }

  Task<> connectOnce() {
    co_await client->connect(state->connectOptions);
    // The client says where it connected; the contracts of that gateway come back. A cache
    // that cannot give them costs a question to the gateway, and is no failure to connect.
    try {
      state->contracts().load();
    } catch (const std::exception& failure) {
      log::warning("The stored contracts cannot be read: {}", failure.what());
    }
    if (!thawed) {
      // The snapshot is read before anything can store a new one over it.
      thawed = true;
      co_await runIfPresent("wlthaw");
    }
  }

  /// Logs a failed attempt to connect, unless the one before failed for the same reason: a
  /// gateway away for an hour gives one line, not one a try. A gateway on another account than
  /// the one traded is an error: the trader must see that the console will not trade there.
  void failedToConnect(const std::exception& failure, std::string_view retrying) {
    const std::string reason = failure.what();
    if (reason == lastFailure) return;
    lastFailure = reason;
    const auto& to = state->connectOptions;
    const bool wrongAccount = dynamic_cast<const broker::WrongAccount*>(&failure) != nullptr;
    log::write(wrongAccount ? log::Level::error : log::Level::warning,
               fmt::format("Could not connect to the gateway at {}:{}: {}{}", to.host, to.port,
                           reason, retrying));
  }

  /// Runs for the life of the console: whenever the link is down it tries again, whatever the
  /// last attempt failed of, until the console exits.
  static Task<> keepLink(Impl* self) {
    std::size_t attempt = 0;
    while (!self->state->exiting) {
      if (self->client->isConnected()) {
        attempt = 0;
        self->linkDown.clear();
        co_await self->linkDown.wait();
        continue;
      }
      co_await sleep(kRetryDelays[std::min(attempt++, kRetryDelays.size() - 1)]);
      if (self->state->exiting || self->client->isConnected()) continue;
      try {
        co_await self->connectOnce();
        self->lastFailure.clear();
      } catch (const std::exception& failure) {
        rethrowIfCancelled(failure);
        self->failedToConnect(failure, "; still trying");
      }
    }
  }

  /// Sends what waits before the connection goes: the trader was told each order was taken.
  Task<> sendWaiting() {
    if (!client->isConnected()) co_return;
    const std::size_t waiting = client->requestsWaiting();
    if (const Duration time = client->sendingTime(); waiting > 0 && time >= kLongSend) {
      log::info(
          "Leaving once the {} orders, changes and cancels still waiting have been sent: about "
          "{:.0f} s at the gateway's pace; Ctrl-C drops the orders and changes among them",
          waiting, std::ceil(toSeconds(time)));
    }
    co_await client->sendWaiting();
  }

  void keepConnected() {
    if (state->exiting || !reconnecting.done()) return;
    reconnecting = spawn(executor, keepLink(this));
  }
};

Console::Console(Executor executor, Options options, std::optional<broker::sim::Scenario> scenario,
                 std::optional<std::vector<cmds::CommandClass>> registry)
    : impl_(std::make_unique<Impl>()), options_(std::move(options)) {
  impl_->executor = executor;
  impl_->scenario = std::move(scenario);
  impl_->registry = std::move(registry);
  jsonOut = writeStdout;
}

Console::~Console() { shutdown(); }

host::State& Console::state() { return *impl_->state; }
broker::Client& Console::client() { return *impl_->client; }
const cmds::CmdTable& Console::table() const { return impl_->table; }
bool Console::busy() const { return impl_->running; }
std::optional<std::uint16_t> Console::webPort() const {
  return impl_->web ? impl_->web->port() : std::nullopt;
}
broker::sim::Gateway* Console::simulator() { return impl_->sim.get(); }

Task<> Console::start() {
  Impl& impl = *impl_;
  // A clash of command names stops the console before it touches anything.
  impl.table = cmds::build_cmd_table(impl.registry ? *impl.registry : cmds::commandRegistry());
  impl.dispatch = std::make_unique<Dispatch>(cmds::dispatchTable(impl.table));

  // The simulator keeps a cache of its own: its contract ids and snapshots must never reach an
  // order on a real gateway.
  impl.cache = openCache(options_.home, options_.gateway ? "cache.sqlite" : "sim-cache.sqlite");

  broker::ConnectOptions connect;
  connect.clientId = options_.clientId;
  connect.account = options_.account;
  connect.timeout = kConnectTimeout;
  connect.heartbeat = fromSeconds(options_.heartbeat);
  if (options_.gateway) {
    connect.host = options_.gateway->host;
    connect.port = options_.gateway->port;
    connect.origin = broker::Origin::gateway;
  } else {
    auto scenario = impl.scenario ? *impl.scenario
                    : options_.scenario
                        ? broker::sim::loadScenario(*options_.scenario, today(easternZone()))
                        : broker::sim::builtinScenario(today(easternZone()));
    impl.sim = std::make_unique<broker::sim::Gateway>(impl.executor, std::move(scenario));
    connect.host = "127.0.0.1";
    connect.port = impl.sim->port();
    connect.origin = broker::Origin::simulated;
    log::info("Trading on the simulated gateway: no real account and no real money");
  }

  impl.client = std::make_unique<broker::Client>(impl.executor);
  impl.state = std::make_unique<host::State>(impl.executor, *impl.client, *impl.cache);
  impl.state->connectOptions = connect;
  const Dispatch* dispatch = impl.dispatch.get();
  host::State* state = impl.state.get();
  impl.state->runner = [dispatch, state](std::string cmd, std::string oargs) {
    return dispatch->runop(std::move(cmd), std::move(oargs), *state);
  };
  impl.automation = std::make_unique<host::Automation>(*impl.state);
  impl.automation->start();
  WebStreamOptions stream = options_.stream;
  if (stream.formulas && !stream.formulasDir) {
    // The formula files live in the home; without one there are none to load.
    if (options_.home.empty()) {
      log::warning("No formula files are loaded: there is no home directory");
      stream.formulas = false;
    } else {
      stream.formulasDir = options_.home / "formulas";
    }
  }
  impl.web = std::make_unique<WebStream>(*impl.state, std::move(stream));
  impl.onDisconnect = impl.client->disconnectedEvent.connect([this] {
    if (impl_->state->exiting) return;
    log::warning("Lost the gateway; reconnecting");
    impl_->linkDown.set();
  });

  // The toolbar's colours come back before the gateway, which may take a while or be away.
  co_await impl.runIfPresent("tintfetch");
  try {
    co_await impl.connectOnce();
  } catch (const std::exception& failure) {
    rethrowIfCancelled(failure);
    impl.failedToConnect(failure, "; retrying in the background");
  }
  impl.keepConnected();
}

void Console::reportFailure(std::string_view word, std::string_view text) {
  log::error("{}: {}", word, text);
  if (options_.json) jsonOut(toJson(Record{{"failure", text}}, JsonStyle::spaced));
}

Task<bool> Console::runLine(std::string line) {
  if (trim(line).empty()) co_return true;
  Impl& impl = *impl_;
  const std::string word = firstWord(line);
  // A line read as the console ends is answered, not run.
  if (impl.endReason) {
    reportFailure(word, *impl.endReason);
    co_return false;
  }
  const auto slot = std::make_shared<halvo::Outcome>();
  impl.interrupted = false;
  impl.running = true;
  impl.currentWord = word;
  impl.lineAnswered.clear();
  impl.current =
      spawn(impl.executor, runInto(impl.dispatch.get(), impl.state.get(), std::move(line), slot),
            [](std::exception_ptr) {});
  std::exception_ptr failure;
  try {
    co_await impl.current.join();
  } catch (...) {
    failure = std::current_exception();
  }
  impl.running = false;
  // close() answers a line that did not end in time in its place.
  if (impl.lineAnswered.isSet()) co_return false;
  const ScopeExit answered([&impl] { impl.lineAnswered.set(); });

  // A line refused before it ran has logged why already.
  if (const auto* refused = std::get_if<halvo::Refusal>(slot.get()); refused && !failure) {
    if (options_.json) jsonOut(toJson(Record{{"failure", refused->message}}, JsonStyle::spaced));
    co_return false;
  }
  if (!failure) {
    const Value& result = std::get<Value>(*slot);
    if (options_.json) {
      jsonOut(toJson(Record{{"result", result}}, JsonStyle::spaced));
    } else if (!result.isNull()) {
      log::print(result.is<std::string>() ? result.asText() : pretty(result));
    }
    co_return true;
  }
  const std::string text = !isCancellation(failure) ? describeFailure(failure)
                           : impl.endReason         ? *impl.endReason
                           : impl.interrupted       ? std::string("Interrupted")
                                                    : "Cancelled";
  reportFailure(word, text);
  co_return false;
}

void Console::interrupt() {
  if (!impl_->running) return;
  impl_->interrupted = true;
  impl_->current.cancel();
}

Task<> Console::runLines(std::function<Task<std::optional<std::string>>()> next) {
  while (true) {
    std::optional<std::string> line = co_await next();
    if (!line) co_return;
    co_await runLine(std::move(*line));
  }
}

namespace {

/// Marks the state as exiting and stops the command, the reconnection and the background work;
/// gives the background tasks that were still running.
std::vector<std::shared_ptr<halvo::JobClock>> stopWork(host::State& state, Job& reconnecting,
                                                       Job& current) {
  state.exiting = true;
  reconnecting.cancel();
  current.cancel();
  std::vector<std::shared_ptr<halvo::JobClock>> stopped;
  for (const halvo::JobClocks* jobs : {&state.tasks, &state.scheduler}) {
    for (const auto& task : jobs->list()) {
      if (task->stop()) stopped.push_back(task);
    }
  }
  return stopped;
}

}  // namespace

Task<> Console::endOnSignal(std::string name) {
  impl_->endReason = fmt::format("Not finished: the console was ended by {}", name);
  co_await close();
}

Task<> Console::close() {
  Impl& impl = *impl_;
  if (!impl.state || impl.shutDown) co_return;
  impl.closing = true;
  // Held while they are waited on. How each ended is its own report's business; what counts
  // here is that it has.
  const auto stopped = stopWork(*impl.state, impl.reconnecting, impl.current);
  std::vector<Task<>> ending;
  for (const auto& task : stopped) ending.push_back(task->wait());
  // The line that runs is answered before the console goes: its command has been cancelled,
  // and says so as soon as it stops.
  if (impl.running) ending.push_back(impl.lineAnswered.wait());
  try {
    co_await withTimeout(kCloseWait, gatherFailures(std::move(ending)));
  } catch (const TimeoutError&) {
    log::warning("Leaving with background work that did not end within {} s",
                 std::chrono::duration_cast<std::chrono::seconds>(kCloseWait).count());
  }
  if (impl.running && !impl.lineAnswered.isSet()) {
    impl.lineAnswered.set();
    reportFailure(impl.currentWord, impl.endReason.value_or("Cancelled"));
  }
  co_await impl.sendWaiting();
  shutdown();
}

bool Console::closing() const { return impl_->closing; }

broker::DroppedRequests Console::dropWaitingOrders(const std::string& why) {
  if (!impl_->client) return {};
  return impl_->client->dropWaitingOrders(why);
}

std::size_t Console::requestsNotSent() const {
  return impl_->client ? impl_->client->requestsNotSent() : 0;
}

void Console::shutdown() {
  Impl& impl = *impl_;
  // The exit command marks the state as exiting before the console is shut down.
  if (!impl.state || impl.shutDown) return;
  impl.shutDown = true;
  stopWork(*impl.state, impl.reconnecting, impl.current);
  if (impl.client->isConnected()) impl.client->disconnect();
  if (impl.sim) impl.sim->stop();
  // The process may end without destructors: the cache's -wal and -shm go now.
  if (impl.cache) impl.cache->close();
}

}  // namespace tessaline::console
