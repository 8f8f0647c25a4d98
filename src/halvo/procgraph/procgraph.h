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
};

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

  /// Makes this layer's pipes, given the width of the layer before (0 for none).
  void setup(std::size_t previousWidth);
};

/// One worker, as it travels into its process.
struct Process {
  /// "layer.worker"
  std::string id;
  std::vector<Pipe> inbound;
  std::vector<Pipe> outbound;
  std::optional<WorkerFunction> forwardFromInternal;
  Startup startup;
  /// The worker's own, kept from one item to the next.
  std::map<std::string, std::any> state;

  /// Ends this worker process at once with `status`; 0 counts as done, anything else as a fault.
  [[noreturn]] static void exitWorker(int status);
  std::string describe() const;
};

class Procgraph {
 public:
  /// Builds every layer's pipes and one record a worker. A failure is logged, and then `start`
  /// refuses to run.
  explicit Procgraph(std::vector<Runner> topology);

  /// Launches the workers and supervises them until every one has ended with status 0. Ends the
  /// program with 254 when one fails and 253 on an interrupt, having ended the others. Throws
  /// CheckError when building failed.
  void start();
  /// The same, giving the status in place of ending the program; 0 once all ended well.
  int run();

  bool built() const { return built_; }
  std::vector<Runner> topology;
  std::vector<Process> processMap;

 private:
  void setupTopology();
  bool built_ = false;
};

/// The work of one worker, in its own process: binds its pipes to the loop, runs its start-up,
/// then hands each item to its function. Failures are logged and end nothing but the one item,
/// or, for a failed read, all reading.
Task<> startProcessing(std::shared_ptr<Process> p);

}  // namespace halvo::procgraph
