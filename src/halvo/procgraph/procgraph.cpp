#include "halvo/procgraph/procgraph.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/async.h"
#include "base/error.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "halvo/launcher.h"
#include "halvo/procgraph/endlessrun.h"
#include "halvo/procgraph/generation_log.h"
#include "halvo/wirehub/clients.h"
#include "halvo/wirehub/protocol.h"
#include "halvo/wirehub/servers.h"
#include "halvo/wirehub/stream.h"

namespace halvo::procgraph {

namespace {

constexpr int kWorkerFailed = 254;
constexpr int kInterrupted = 253;

bool admits(const Pipe& pipe, const Value& item) { return !pipe.filter || pipe.filter(item); }

void sendInBackground(std::shared_ptr<AsyncPIPE> pipe, Value item) {
  // Posted, so that the send starts after the caller's own step, as a task of its own.
  spawn(
      pipe->executor(),
      [](std::shared_ptr<AsyncPIPE> pipe, Value item) -> Task<> {
        co_await pipe->writePickle(item);
      }(pipe, std::move(item)),
      [](std::exception_ptr failure) {
        if (failure && !isCancellation(failure))
          log::error("A send failed: {}", messageOf(failure));
      });
}

bool decodes(const WorkerFunction& function) {
  return std::holds_alternative<ItemFunction>(function) ||
         std::holds_alternative<AsyncItemFunction>(function);
}

bool awaits(const WorkerFunction& function) {
  return std::holds_alternative<AsyncItemFunction>(function) ||
         std::holds_alternative<AsyncRawFunction>(function);
}

/// `item` is the decoded value for a function that takes one, else unused.
Task<> callWorker(const WorkerFunction& function, Process& p, std::string payload, Value item) {
  switch (function.index()) {
    case 0:
      std::get<ItemFunction>(function)(p, std::move(item));
      break;
    case 1:
      co_await std::get<AsyncItemFunction>(function)(p, std::move(item));
      break;
    case 2:
      std::get<RawFunction>(function)(p, std::move(payload));
      break;
    default:
      co_await std::get<AsyncRawFunction>(function)(p, std::move(payload));
  }
}

/// An item as a log line shows it, cut short: its JSON text, or its bytes escaped.
std::string itemText(std::string_view payload, bool decoded) {
  constexpr std::size_t kShown = 200;
  const auto shown = payload.substr(0, kShown);
  auto text = decoded ? std::string(shown) : wirehub::printableBytes(shown);
  if (payload.size() > kShown) text += fmt::format("... ({} bytes)", payload.size());
  return text;
}

Task<> runProcessing(std::shared_ptr<Process> p) {
  const auto executor = co_await currentExecutor;
  for (auto* pipes : {&p->inbound, &p->outbound}) {
    for (auto& pipe : *pipes) pipe.pipe->setup(executor);
  }
  require(!(p->server && !p->inbound.empty() && !p->outbound.empty()),
          "Server layers can't have inbound and outbound pipes at the same time!");
  if (p->server) {
    spawn(executor, p->server(p), [id = p->id](std::exception_ptr failure) {
      if (failure && !isCancellation(failure)) {
        log::error("[{}] the network endpoint failed: {}", id, messageOf(failure));
      }
    });
  }
  if (p->startup) co_await p->startup(*p);
  if (p->inbound.empty()) co_return;
  require(p->forwardFromInternal.has_value(), "No forward for level?");
  const bool decoded = decodes(*p->forwardFromInternal);
  const auto failedText = awaits(*p->forwardFromInternal) ? "Error while iterating async worker? "
                                                          : "Error while iterating worker? ";
  std::vector<EndlessRun::Runner> reads;
  for (const auto& pipe : p->inbound) {
    reads.push_back([pipe = pipe.pipe] { return pipe->readActual(); });
  }
  co_await EndlessRun::runEach(
      std::move(reads), [p, decoded, failedText](std::size_t, std::string payload) -> Task<> {
        // A payload that is not JSON is a failed read, which ends the reading; it escapes.
        auto item = decoded ? parseJson(payload) : Value();
        try {
          co_await callWorker(*p->forwardFromInternal, *p, payload, std::move(item));
        } catch (const std::exception& failure) {
          rethrowIfCancelled(failure);
          log::error("{}{}, {}: {}", failedText, p->describe(), itemText(payload, decoded),
                     failure.what());
        }
      });
}

char* gTitleBegin = nullptr;
std::size_t gTitleRoom = 0;

/// Writes `title` over the command line, within the space the arguments had.
void setTitle(const std::string& title) {
  if (!gTitleBegin) return;
  const auto length = std::min(gTitleRoom, title.size());
  std::copy_n(title.data(), length, gTitleBegin);
  std::memset(gTitleBegin + length, 0, gTitleRoom - length + 1);
}

std::string gProgram;

/// "NetworkMode.Worker:1.0": what the worker's process and its log lines are called.
std::string workerName(const Process& p) { return nameOf(p.mode) + ":" + p.id; }

/// "WorkerProcess(name=NetworkMode.Worker:1.0, pid=4242, running)", or its exit code once ended:
/// minus the signal when one killed it.
std::string describe(WorkerProcess& worker) {
  const bool running = worker.alive();
  return fmt::format(
      "WorkerProcess(name={}, pid={}, {})", worker.name(), worker.pid(),
      running ? std::string("running") : fmt::format("exitcode={}", worker.exitCode().value_or(0)));
}

/// The worker's process, from the fork on: it never returns.
int workerMain(std::shared_ptr<Process> p, pid_t parent, const sigset_t& parentMask) {
  ::sigprocmask(SIG_SETMASK, &parentMask, nullptr);
  // The parent may have died before the child was set to end with it.
  if (::getppid() != parent) Process::exitWorker(0);
  setTitle(fmt::format("{} [{}]", gProgram, workerName(*p)));
  nameThisProcess(workerName(*p));
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  asio::io_context context;
  const auto guard = asio::make_work_guard(context);
  spawn(context.get_executor(), startProcessing(p));
  // A worker stays alive once its processing has ended, until it is ended.
  context.run();
  return 0;
}

}  // namespace

void rememberArguments(int argc, char** argv) {
  if (argc == 0 || gTitleBegin) return;
  gProgram = argv[0];
  // The arguments, and the environment that follows them, are one stretch of memory that the
  // system shows as the command line. The environment moves out of the way to make room.
  char* end = argv[0] + std::strlen(argv[0]);
  for (int i = 1; i < argc && argv[i] == end + 1; ++i) end = argv[i] + std::strlen(argv[i]);
  std::size_t count = 0;
  while (environ[count]) ++count;
  auto** moved = new char*[count + 1];
  for (std::size_t i = 0; i < count; ++i) {
    if (environ[i] == end + 1) end = environ[i] + std::strlen(environ[i]);
    moved[i] = ::strdup(environ[i]);
  }
  moved[count] = nullptr;
  environ = moved;
  gTitleBegin = argv[0];
  gTitleRoom = static_cast<std::size_t>(end - argv[0]);
}

std::string nameOf(NetworkMode mode) {
  switch (mode) {
    case NetworkMode::Listen:
      return "NetworkMode.Listen";
    case NetworkMode::Connect:
      return "NetworkMode.Connect";
    default:
      return "NetworkMode.Worker";
  }
}

// ----- sending

Task<> Pipe::asyncSendWithFilter(Value item) {
  if (!admits(*this, item)) return yield();
  return asyncSendAlways(std::move(item));
}

void Pipe::sendWithFilter(Value item) {
  if (admits(*this, item)) sendAlways(std::move(item));
}

Task<> Pipe::asyncSendJSONStringAlways(std::string json) {
  return pipe->writeJSONString(std::move(json));
}

Task<> Pipe::asyncSendAlways(Value item) {
  const auto carrier = pipe;
  co_await carrier->writePickle(item);
}

void Pipe::sendAlways(Value item) { sendInBackground(pipe, std::move(item)); }

// ----- set-up

void Runner::setup(std::size_t previousWidth) {
  // A layer whose senders have their pipes is set up.
  if (!pipesByWorker.empty()) return;
  setupPipes(previousWidth);
}

void Runner::setupPipes(std::size_t previousWidth) {
  if (!readPipes.empty()) {
    howMany = readPipes.size();
    for (const int fd : readPipes)
      pipesByTarget.push_back({Pipe{AsyncPIPE::fromReadFd(fd), filter}});
  } else {
    for (std::size_t target = 0; target < howMany; ++target) {
      std::vector<Pipe> pipes;
      pipes.reserve(previousWidth);
      for (std::size_t sender = 0; sender < previousWidth; ++sender) {
        pipes.push_back({std::make_shared<AsyncPIPE>(), filter});
      }
      pipesByTarget.push_back(std::move(pipes));
    }
  }
  // Sender s writes into pipe s of every worker: as far as the shortest worker's list reaches.
  std::size_t senders = pipesByTarget.empty() ? 0 : pipesByTarget.front().size();
  for (const auto& pipes : pipesByTarget) senders = std::min(senders, pipes.size());
  pipesByWorker.assign(senders, {});
  for (std::size_t s = 0; s < senders; ++s) {
    pipesByWorker[s].reserve(pipesByTarget.size());
    for (const auto& pipes : pipesByTarget) pipesByWorker[s].push_back(pipes[s]);
  }
}

void Process::exitWorker(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

std::string Pipe::describe() const {
  return fmt::format("Pipe(pipe=AsyncPIPE(headerBytes={}, read_fd={}, write_fd={}), filter={})",
                     pipe->headerBytes(), pipe->readFd(), pipe->writeFd(),
                     filter ? "<function>" : "None");
}

std::string describe(const std::vector<Pipe>& pipes) {
  std::string text = "[";
  for (const auto& pipe : pipes) {
    if (text.size() > 1) text += ", ";
    text += pipe.describe();
  }
  return text + "]";
}

std::string Process::describe() const {
  return fmt::format("Process(id={}, inbound={}, outbound={})", id, inbound.size(),
                     outbound.size());
}

// ----- network layers

namespace {

std::shared_ptr<wirehub::StateMap> stateOf(const std::shared_ptr<Process>& p) {
  return {p, &p->state};
}

NetworkStart transportStart(const NetworkCxn& endpoint) {
  using wirehub::ClientTCP;
  using wirehub::ClientUnix;
  using wirehub::ClientWebSocket;
  using wirehub::ServerTCP;
  using wirehub::ServerUnix;
  using wirehub::ServerWebSocket;
  require(endpoint.mode == NetworkMode::Listen || endpoint.mode == NetworkMode::Connect,
          "Unexpected mode + proto? Got: " + endpoint.describe());
  const bool listen = endpoint.mode == NetworkMode::Listen;
  if (endpoint.proto == Server::Python) {
    if (listen && !endpoint.host.empty()) {
      // Connections are authenticated and then let go: nothing of theirs reaches the pipeline.
      auto server = std::make_shared<ServerTCP>(
          [](std::shared_ptr<wirehub::PickleCxn>) -> Task<> { co_return; }, endpoint.host,
          endpoint.port, endpoint.auth);
      return [server](std::shared_ptr<Process> p) -> Task<> {
        p->state["transport"] = server;
        co_await server->listen();
      };
    }
    if (listen && !endpoint.path.empty()) {
      auto server = std::make_shared<ServerUnix>(
          endpoint.path,
          [](std::shared_ptr<wirehub::StreamReader>,
             std::shared_ptr<wirehub::StreamWriter>) -> Task<> { co_return; });
      return [server](std::shared_ptr<Process> p) -> Task<> {
        p->state["transport"] = server;
        co_await server->listen();
      };
    }
    if (!listen && !endpoint.host.empty()) {
      auto client = std::make_shared<ClientTCP>();
      client->host = endpoint.host;
      client->port = endpoint.port;
      client->authKey = endpoint.auth;
      return [client](std::shared_ptr<Process> p) -> Task<> {
        p->state["transport"] = client;
        co_await client->connect();
      };
    }
    if (!listen && !endpoint.path.empty()) {
      auto client = std::make_shared<ClientUnix>();
      client->path = endpoint.path;
      client->authKey = endpoint.auth;
      return [client](std::shared_ptr<Process> p) -> Task<> {
        p->state["transport"] = client;
        co_await client->connect();
      };
    }
    return nullptr;
  }
  if (endpoint.proto == Server::WebSocket) {
    if (listen) {
      auto server = std::make_shared<ServerWebSocket>(endpoint.host, endpoint.port);
      return [server, forward = endpoint.forwardFromClient](std::shared_ptr<Process> p) -> Task<> {
        p->state["transport"] = co_await server->server(stateOf(p), forward)();
      };
    }
    auto client = std::make_shared<ClientWebSocket>(endpoint.uri);
    return [client, worker = endpoint.clientWorker](std::shared_ptr<Process> p) -> Task<> {
      p->state["transport"] = client;
      co_await client->connect(stateOf(p), worker)();
    };
  }
  return nullptr;
}

NetworkStart endpointStart(const NetworkCxn& endpoint) {
  auto start = transportStart(endpoint);
  require(static_cast<bool>(start),
          "the endpoint has no transport to start: " + endpoint.describe());
  return start;
}

std::string nameOf(const std::optional<Server>& proto) {
  if (!proto) return "None";
  switch (*proto) {
    case Server::WebSocket:
      return "Server.WebSocket";
    case Server::Python:
      return "Server.Python";
    default:
      return "Server.PythonWebSocket";
  }
}

}  // namespace

std::string NetworkCxn::describe() const {
  const auto given = [](bool set) { return set ? "<function>" : "None"; };
  return fmt::format(
      "NetworkCxn(host={}, port={}, path={}, proto={}, mode={}, pipes={} pipes, filter={}, "
      "forwardFromClient={}, forwardFromInternal={}, startup={}, uri={})",
      host, port, path, nameOf(proto), mode ? nameOf(*mode) : "None", pipes.size(),
      given(static_cast<bool>(filter)), given(forwardFromClient.index() != 0),
      given(forwardFromInternal.has_value()), given(static_cast<bool>(startup)), uri);
}

void Network::setup(std::size_t inboundCount) {
  if (!pipesByWorker.empty()) return;
  for (auto& endpoint : networks) endpoint.start = endpointStart(endpoint);
  setupPipes(inboundCount);
}

void Network::setupPipes(std::size_t inboundCount) {
  for (auto& endpoint : networks) {
    endpoint.pipes.clear();
    for (std::size_t s = 0; s < inboundCount; ++s) {
      endpoint.pipes.push_back({std::make_shared<AsyncPIPE>(), endpoint.filter});
    }
  }
  pipesByWorker.assign(networks.empty() ? 0 : inboundCount, {});
  for (std::size_t s = 0; s < pipesByWorker.size(); ++s) {
    for (const auto& endpoint : networks) pipesByWorker[s].push_back(endpoint.pipes[s]);
  }
}

Procgraph::Procgraph(std::vector<Layer> topology) : topology(std::move(topology)) {
  setUpPipelineLog();
  try {
    setupTopology();
    built_ = true;
  } catch (const std::exception& failure) {
    log::error("Stop breaking things! {}", failure.what());
  }
}

void Procgraph::setupTopology() {
  // The records each layer added; they are described once their outbound pipes are known.
  struct Span {
    bool network;
    std::size_t first;
    std::size_t count;
  };
  std::vector<Span> spans;
  const auto report = [&] {
    for (const auto& span : spans) {
      if (!span.network) {
        log::info("Creating {} {}!", span.count,
                  plural(static_cast<long long>(span.count), "worker", "workers"));
      }
      for (auto i = span.first; i < span.first + span.count; ++i) {
        const auto& p = processMap[i];
        const auto dot = p.id.find('.');
        if (span.network) {
          log::info("[{} :: {}] Next pipes for network: {}", p.id.substr(0, dot),
                    p.id.substr(dot + 1), describe(p.outbound));
        } else {
          log::info("[{}] Populating inbound outbound: {} \u2014\u00a0{}", p.id,
                    describe(p.inbound), describe(p.outbound));
        }
      }
    }
  };
  try {
    // For each worker of the layer before: its record, or none for a layer without workers.
    std::vector<std::optional<std::size_t>> senders;
    for (std::size_t layer = 0; layer < topology.size(); ++layer) {
      const auto previous = senders.size();
      std::vector<std::vector<Pipe>> inbound;
      std::vector<Process> workers;
      bool fedByLayerBefore = true;
      if (auto* runner = std::get_if<Runner>(&topology[layer])) {
        fedByLayerBefore = runner->readPipes.empty();
        require(runner->howMany > 0 || !runner->readPipes.empty(), "a layer needs a worker");
        runner->setup(previous);
        for (std::size_t worker = 0; worker < runner->howMany; ++worker) {
          Process p;
          p.forwardFromInternal = runner->target;
          p.startup = runner->startup;
          workers.push_back(std::move(p));
        }
        inbound = runner->pipesByTarget;
      } else if (auto* network = std::get_if<NetworkRunner>(&topology[layer])) {
        require(!network->networks.empty(), "Your NetworkRunner has no networks!");
        network->setup(previous);
        for (const auto& endpoint : network->networks) {
          Process p;
          p.forwardFromInternal =
              endpoint.forwardFromInternal ? endpoint.forwardFromInternal : network->target;
          p.startup = endpoint.startup ? endpoint.startup : network->startup;
          p.server = endpoint.start;
          p.mode = endpoint.mode.value_or(NetworkMode::Worker);
          workers.push_back(std::move(p));
          inbound.push_back(endpoint.pipes);
        }
      } else {
        auto& plain = std::get<Network>(topology[layer]);
        require(!plain.networks.empty(), "a network layer needs an endpoint");
        plain.setup(previous);
        senders.assign(plain.networks.size(), std::nullopt);
        continue;
      }
      spans.push_back({std::holds_alternative<NetworkRunner>(topology[layer]), processMap.size(),
                       workers.size()});
      std::vector<std::optional<std::size_t>> next;
      for (std::size_t worker = 0; worker < workers.size(); ++worker) {
        auto& p = workers[worker];
        p.id = fmt::format("{}.{}", layer, worker);
        p.inbound = inbound[worker];
        // The sender s of the layer before writes into pipe s of each of our workers.
        for (std::size_t s = 0; fedByLayerBefore && s < p.inbound.size() && s < previous; ++s) {
          if (senders[s]) processMap[*senders[s]].outbound.push_back(p.inbound[s]);
        }
        next.push_back(processMap.size());
        processMap.push_back(std::move(p));
      }
      senders = std::move(next);
    }
  } catch (...) {
    report();
    throw;
  }
  report();
}

void Procgraph::start() {
  const int status = run();
  if (status != 0) std::exit(status);
}

int Procgraph::run() {
  require(built_, "the pipeline failed to build, so it cannot start");
  // A worker whose reader is gone gets EPIPE from its write, not death.
  wirehub::ignoreBrokenPipes();
  // Interrupts wait until supervision looks for them, also those that come while launching.
  sigset_t watched, previous;
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &watched, &previous);
  const pid_t parent = ::getpid();

  // The last layer starts first, so that each worker's readers are there before it writes.
  std::reverse(processMap.begin(), processMap.end());
  std::vector<WorkerProcess> workers;
  for (const auto& record : processMap) {
    auto p = std::make_shared<Process>(record);
    try {
      log::info("Launching with: {}", p->describe());
      workers.push_back(WorkerProcess::launch(workerName(*p), [p, parent, previous](int channel) {
        ::close(channel);
        return workerMain(p, parent, previous);
      }));
      log::info("Launched {}", describe(workers.back()));
    } catch (const std::exception& failure) {
      std::string all;
      for (const auto& each : processMap) all += (all.empty() ? "" : ", ") + each.describe();
      log::error("Badness? [{}]: {}", all, failure.what());
      break;
    }
  }
  const auto endAll = [&] {
    for (auto& worker : workers) worker.terminate();
    for (auto& worker : workers) worker.join(std::chrono::seconds(5));
  };
  int status = 0;
  const auto interrupted = [] {
    sigset_t pending;
    ::sigpending(&pending);
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1;
  };
  for (;;) {
    // Our own interrupt first: the same keystroke may have ended the workers already.
    if (interrupted()) {
      status = kInterrupted;
      break;
    }
    bool anyAlive = false;
    for (auto& worker : workers) {
      if (worker.alive()) {
        anyAlive = true;
        continue;
      }
      if (worker.exitCode().value_or(0) != 0 && status == 0) {
        log::info("Exited {}, shutting down program", describe(worker));
        status = kWorkerFailed;
      }
    }
    if (status != 0 || !anyAlive) break;
    timespec wait{1, 0};
    const int signal = ::sigtimedwait(&watched, nullptr, &wait);
    if (signal == SIGINT || signal == SIGTERM) {
      status = kInterrupted;
      break;
    }
  }
  if (status != 0) endAll();
  // Take the interrupt that was handled here, and the children's signals, before unblocking.
  timespec zero{0, 0};
  while (::sigtimedwait(&watched, nullptr, &zero) > 0) {
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return status;
}

Task<> startProcessing(std::shared_ptr<Process> p) {
  log::info("Starting...");
  try {
    co_await runProcessing(p);
  } catch (const std::exception& failure) {
    if (isCancellation(failure)) co_return;
    log::error("huh what? {}", failure.what());
  }
}

}  // namespace halvo::procgraph
