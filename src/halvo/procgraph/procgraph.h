// A pipeline of worker processes: layers of identical workers, each worker joined by a pipe to
// every worker of the next layer. The caller's function runs on every item that reaches a
// worker and sends its results on itself, through the pipes of `outbound`.
//
// Building a Procgraph makes every pipe in the caller's process; `start` forks one worker per
// record, last layer first, and supervises them: the first worker to fail ends the others and
// the program with status 254, an interrupt with 253. Workers end with their parent. Call
// `start` from a thread that is the process's only one: a worker is a fork of it.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/task.h"
#include "base/value.h"
#include "halvo/prelude.h"
#include "halvo/procgraph/chanlink.h"
#include "halvo/wirehub/websocket.h"

namespace halvo::procgraph {

/// One pipe into one worker of the next layer, with the test that the receiving layer puts on
/// the items it takes.
struct Pipe {
  std::shared_ptr<AsyncPIPE> pipe;
  std::function<bool(const Value&)> filter;

  Task<> asyncSendWithFilter(Value item);
  /// Starts the write and returns; a failure of it is logged.
  void sendWithFilter(Value item);
  Task<> asyncSendJSONStringAlways(std::string json);
  Task<> asyncSendAlways(Value item);
  void sendAlways(Value item);

  std::string describe() const;
};

/// "[Pipe(...), Pipe(...)]"
std::string describe(const std::vector<Pipe>& pipes);

struct Process;

/// What a worker runs on each item: the decoded value, or the raw payload.
using ItemFunction = std::function<void(Process&, Value)>;
using AsyncItemFunction = std::function<Task<>(Process&, Value)>;
using RawFunction = std::function<void(Process&, std::string)>;
using AsyncRawFunction = std::function<Task<>(Process&, std::string)>;
using WorkerFunction = std::variant<ItemFunction, AsyncItemFunction, RawFunction, AsyncRawFunction>;
/// Runs once as a worker starts, before it reads.
using Startup = std::function<Task<>(Process&)>;

/// A layer of `howMany` workers that apply `target` to each item.
struct Runner {
  std::optional<WorkerFunction> target;
  std::size_t howMany = 1;
  std::function<bool(const Value&)> filter;
  Startup startup;
  /// Open descriptors that this layer reads in place of pipes from a layer before it, one a
  /// worker; they set `howMany`.
  std::vector<int> readPipes;
  /// Filled by set-up: for each worker, the pipes it reads, one per worker of the layer before.
  std::vector<std::vector<Pipe>> pipesByTarget;
  /// The same pipes the other way round: for each worker of the layer before, the pipes it
  /// writes, one per worker of this layer.
  std::vector<std::vector<Pipe>> pipesByWorker;

  /// Makes this layer's pipes, given the width of the layer before (0 for none), unless it has
  /// them already.
  void setup(std::size_t previousWidth);
  /// Makes the pipes whatever there is: adds to `pipesByTarget` and sets `pipesByWorker` anew.
  void setupPipes(std::size_t previousWidth);
};

/// Brings a network endpoint up inside its worker; it runs as a task of its own.
using NetworkStart = std::function<Task<>(std::shared_ptr<Process>)>;

enum class NetworkMode { Listen, Connect, Worker };
/// The transport of an endpoint: WebSocket, or the framed transport (over TCP when there is a
/// host, else over the Unix socket at `path`).
enum class Server { WebSocket = 1, Python = 2, PythonWebSocket = 3 };
/// Ways a layer could spread items over the next one: by a hash of a key, or to every worker.
/// The pipeline leaves the choice to the worker functions and reads neither.
enum class Forward { Hash = 1, Broadcast = 2 };

/// One network endpoint, served by one worker of its layer.
struct NetworkCxn {
  std::string host;
  std::uint16_t port = 0;
  std::string path;
  std::optional<Server> proto;
  std::optional<NetworkMode> mode;
  /// The framed transport's key; never shown.
  std::string auth;
  /// Set up: the pipes this endpoint's worker reads, one per worker of the layer before.
  std::vector<Pipe> pipes;
  std::function<bool(const Value&)> filter;
  /// For a WebSocket server: what each message from a peer goes to.
  wirehub::WebSocketForward forwardFromClient;
  /// For a WebSocket client: what runs on each connection.
  wirehub::ClientWebSocket::Worker clientWorker;
  std::optional<WorkerFunction> forwardFromInternal;
  Startup startup;
  std::string uri;
  /// Set up: brings the endpoint up.
  NetworkStart start;

  /// Its fields but the key.
  std::string describe() const;
};

/// A layer of endpoints; it gets pipes but no worker.
struct Network {
  std::vector<NetworkCxn> networks;
  std::vector<std::vector<Pipe>> pipesByWorker;

  /// Builds each endpoint's transport and start, then the pipes. Throws CheckError for an
  /// endpoint that neither listens nor connects, one for which no transport can be built (no
  /// host or path for the framed transport, or no transport named), or a framed server without
  /// a key.
  void setup(std::size_t inboundCount);
  void setupPipes(std::size_t inboundCount);
};

/// A layer with one worker per endpoint, which runs `target` on the items from the layer before.
struct NetworkRunner : Network {
  std::optional<WorkerFunction> target;
  Startup startup;
};

using Layer = std::variant<Runner, Network, NetworkRunner>;

/// One worker, as it travels into its process.
struct Process {
  /// "layer.worker"
  std::string id;
  NetworkMode mode = NetworkMode::Worker;
  std::vector<Pipe> inbound;
  std::vector<Pipe> outbound;
  std::optional<WorkerFunction> forwardFromInternal;
  /// Kept for the worker's own use; the pipeline runs neither.
  Startup beforeConnect;
  Startup afterConnect;
  Startup startup;
  NetworkStart server;
  /// The worker's own, kept from one item to the next; a network endpoint keeps its transport
  /// here.
  wirehub::StateMap state;

  /// Ends this worker process at once with `status`; 0 counts as done, anything else as a fault.
  [[noreturn]] static void exitWorker(int status);
  std::string describe() const;
};

class Procgraph {
 public:
  /// Builds every layer's pipes and one record a worker. A failure is logged, and then `start`
  /// refuses to run.
  explicit Procgraph(std::vector<Layer> topology);

  /// Launches the workers and supervises them until every one has ended with status 0. Ends the
  /// program with 254 when one fails and 253 on an interrupt, having ended the others. Throws
  /// CheckError when building failed.
  void start();
  /// The same, giving the status in place of ending the program; 0 once all ended well.
  int run();

  bool built() const { return built_; }
  /// The caller's name for the pipeline; nothing reads it.
  std::string name;
  std::vector<Layer> topology;
  std::vector<Process> processMap;

 private:
  void setupTopology();
  bool built_ = false;
};

/// Lets workers retitle themselves "<program> [NetworkMode.Worker:1.0]" where ps shows the
/// command line: main() passes its arguments here before building a pipeline.
void rememberArguments(int argc, char** argv);
/// "NetworkMode.Listen"
std::string nameOf(NetworkMode mode);

/// The work of one worker, in its own process: binds its pipes to the loop, runs its start-up,
/// then hands each item to its function. Failures are logged and end nothing but the one item,
/// or, for a failed read, all reading.
Task<> startProcessing(std::shared_ptr<Process> p);

}  // namespace halvo::procgraph
