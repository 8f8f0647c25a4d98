// Pipelines of real processes. A worker reports through files in a temporary directory, since
// it shares nothing else with the test.
#include "halvo/procgraph/procgraph.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <source_location>
#include <thread>

#include "base/async.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "halvo/procgraph/generation_log.h"
#include "halvo/wirehub/clients.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"

namespace halvo::procgraph {
namespace {

/// Takes the pipeline's log into a directory of its own, before any test captures the log.
class PipelineLog : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    setUpPipelineLog();
    std::filesystem::current_path(here);
  }

  /// The one file the log was opened on.
  Path file() const { return std::filesystem::directory_iterator(dir_.path())->path(); }

 private:
  support::TempDir dir_;
};
auto* const kPipelineLog =
    static_cast<PipelineLog*>(::testing::AddGlobalTestEnvironment(new PipelineLog));

/// The workers that wrote their process id into `dir`, and whether any of them still runs.
std::vector<pid_t> workerPids(const support::TempDir& dir) {
  std::vector<pid_t> pids;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".pid") pids.push_back(std::stoi(readFile(entry.path())));
  }
  return pids;
}

bool anyAlive(const std::vector<pid_t>& pids) {
  return std::any_of(pids.begin(), pids.end(), [](pid_t pid) { return ::kill(pid, 0) == 0; });
}

Startup notePid(const support::TempDir& dir, Startup then = nullptr) {
  return [path = dir.path(), then](Process& p) -> Task<> {
    base::writeFileAtomically(path / (p.id + ".pid"), std::to_string(::getpid()));
    if (then) co_await then(p);
  };
}

/// Real processes end in real time; this waits for them, for at most five seconds.
bool waitUntilGone(const std::vector<pid_t>& pids) {
  for (int i = 0; i < 500 && anyAlive(pids); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !anyAlive(pids);
}

TEST(Procgraph, EveryItemArrivesWholeAndInOrderPerPipe) {
  support::TempDir dir;
  const std::string large(4 << 20, 'L');
  Runner producer{.startup = [&](Process& p) -> Task<> {
    for (std::int64_t n = 0; n < 200; ++n) {
      co_await p.outbound[static_cast<std::size_t>(n % 2)].asyncSendAlways(Record{{"n", n}});
    }
    for (auto& pipe : p.outbound) co_await pipe.asyncSendAlways(Record{{"large", large}});
    for (auto& pipe : p.outbound) co_await pipe.asyncSendAlways(Record{{"done", true}});
    Process::exitWorker(0);
  }};
  Runner relays{.target = AsyncItemFunction([](Process& p, Value item) -> Task<> {
                  if (item.fields().contains("done")) {
                    co_await p.outbound[0].asyncSendAlways(Record{{"done", p.id}});
                    Process::exitWorker(0);
                  }
                  co_await p.outbound[0].asyncSendAlways(Record{{"from", p.id}, {"item", item}});
                }),
                .howMany = 2};
  Runner sink{.target = ItemFunction([path = dir.path()](Process& p, Value item) {
                auto& seen = p.state["seen"];
                if (!seen.has_value()) seen = List{};
                std::any_cast<List&>(seen).push_back(item);
                if (item.fields().contains("done") && std::any_cast<List&>(seen).size() == 204) {
                  base::writeFileAtomically(path / "seen.json",
                                            toJson(Value(std::any_cast<List&>(seen))));
                  Process::exitWorker(0);
                }
              })};
  Procgraph graph({producer, relays, sink});
  ASSERT_TRUE(graph.built());
  EXPECT_EQ(graph.run(), 0);

  const auto seen = parseJson(readFile(dir / "seen.json")).asList();
  std::map<std::string, std::vector<Value>> byRelay;
  for (const auto& entry : seen) {
    if (!entry.fields().contains("done")) byRelay[entry["from"].asText()].push_back(entry["item"]);
  }
  ASSERT_EQ(byRelay.size(), 2u);
  for (const auto& [relay, items] : byRelay) {
    SCOPED_TRACE(relay);
    ASSERT_EQ(items.size(), 101u);
    const std::int64_t first = relay == "1.0" ? 0 : 1;
    for (std::size_t i = 0; i < 100; ++i)
      EXPECT_EQ(items[i]["n"].asInteger(), first + 2 * static_cast<std::int64_t>(i));
    EXPECT_EQ(items[100]["large"].asText(), large);
  }
}

TEST(Procgraph, AKilledWorkerEndsThePipelineWith254) {
  support::TempDir dir;
  Runner producer{.startup = notePid(dir, [](Process& p) -> Task<> {
                    co_await p.outbound[0].asyncSendAlways(Value(1));
                  })};
  Runner victim{.target = ItemFunction([](Process&, Value) { ::raise(SIGKILL); }),
                .startup = notePid(dir)};
  Runner idle{
      .target = ItemFunction([](Process&, Value) {}), .howMany = 2, .startup = notePid(dir)};
  support::LogCapture logs;
  Procgraph graph({producer, victim, idle});
  EXPECT_EQ(graph.run(), 254);
  EXPECT_TRUE(logs.has("name=NetworkMode.Worker:1.0"));
  EXPECT_TRUE(logs.has("exitcode=-9), shutting down program"));
  EXPECT_FALSE(anyAlive(workerPids(dir)));
}

TEST(PipelineLog, NamesTheFunctionEvenInAnAnonymousNamespace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"void halvo::procgraph::Procgraph::setupTopology()", "setupTopology"},
      {"void halvo::procgraph::(anonymous namespace)::growPipe(int)", "growPipe"},
      {"std::string halvo::(anonymous namespace)::describe(WorkerProcess &)", "describe"},
      {"int main(int, char **)", "main"},
      {"void halvo::each(void (*)(int), T) [T = int]", "each"},
      // A lambda is named after the function it is written in, however deep.
      {"auto halvo::Procgraph::run()::(anonymous class)::operator()() const", "run"},
      {"auto a::(anonymous namespace)::P::setupTopology()::(anonymous class)::operator()()::"
       "(anonymous class)::operator()(int) const",
       "setupTopology"},
      {"auto a::f(T)::(anonymous class)::operator()(auto) const [T = int, v:auto = int]", "f"},
      {"auto a::g()::(lambda at src/a.cpp:3:5)::operator()() const", "g"},
      {"auto (anonymous class)::operator()() const", "operator()"},
      {"void a::Box::operator()(int)", "operator()"},
  };
  for (const auto& [signature, name] : cases) EXPECT_EQ(functionName(signature), name) << signature;
  const auto fromLambda = [] { return std::source_location::current().function_name(); };
  EXPECT_EQ(functionName(fromLambda()), "TestBody");
}

// Each line carries the worker's own name and the function that logged; a worker that a signal
// killed shows minus the signal as its exit code.
TEST(PipelineLog, LinesNameTheWorkerAndItsEnd) {
  std::filesystem::resize_file(kPipelineLog->file(), 0);
  Runner producer{
      .startup = [](Process& p) -> Task<> { co_await p.outbound[0].asyncSendAlways(Value(1)); }};
  Runner victim{.target = ItemFunction([](Process&, Value) { ::raise(SIGKILL); })};
  Procgraph graph({producer, victim});
  EXPECT_EQ(graph.run(), 254);
  const std::string log = readFile(kPipelineLog->file());
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       ":NetworkMode.Worker:1.0 [-0-9: .]+ \\| INFO     \\| "
                       "halvo.procgraph.procgraph:startProcessing:[0-9]+ - Starting..."));
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       "procgraph:setupTopology:[0-9]+ - Creating 1 worker!\n.*"
                       "procgraph:setupTopology:[0-9]+ - \\[0.0\\] Populating inbound outbound"));
  EXPECT_THAT(log, ::testing::HasSubstr("| halvo.procgraph.chanlink:growPipe:"));
  EXPECT_THAT(log, ::testing::HasSubstr("name=NetworkMode.Worker:1.0, pid="));
  EXPECT_THAT(log, ::testing::HasSubstr("exitcode=-9), shutting down program"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("procgraph 1.0")));
}

TEST(Procgraph, AnInterruptEndsThePipelineWith253) {
  support::TempDir dir;
  Runner first{.startup = notePid(dir)};
  Runner second{.target = ItemFunction([](Process&, Value) {}),
                .howMany = 2,
                .startup = notePid(dir, [](Process& p) -> Task<> {
                  if (p.id == "1.1") ::kill(::getppid(), SIGINT);
                  co_return;
                })};
  Procgraph graph({first, second});
  EXPECT_EQ(graph.run(), 253);
  EXPECT_FALSE(anyAlive(workerPids(dir)));
}

TEST(Procgraph, WorkersEndWithAParentThatIsKilled) {
  support::TempDir dir;
  const pid_t parent = ::fork();
  if (parent == 0) {
    Procgraph graph(
        {Runner{.startup = notePid(dir)}, Runner{.target = ItemFunction([](Process&, Value) {}),
                                                 .howMany = 3,
                                                 .startup = notePid(dir)}});
    ::_exit(graph.run());
  }
  std::vector<pid_t> pids;
  for (int i = 0; i < 500 && pids.size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pids = workerPids(dir);
  }
  ASSERT_EQ(pids.size(), 4u);
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  EXPECT_TRUE(waitUntilGone(pids));
}

TEST(Procgraph, ALayersPipesAreOneSetSeenFromEachEnd) {
  Runner layer{.howMany = 2};
  layer.setup(3);
  ASSERT_EQ(layer.pipesByTarget.size(), 2u);
  ASSERT_EQ(layer.pipesByWorker.size(), 3u);
  for (std::size_t sender = 0; sender < 3; ++sender) {
    ASSERT_EQ(layer.pipesByWorker[sender].size(), 2u);
    for (std::size_t worker = 0; worker < 2; ++worker) {
      EXPECT_EQ(layer.pipesByWorker[sender][worker].pipe,
                layer.pipesByTarget[worker].at(sender).pipe);
    }
  }
  // Set up once; a second call finds the senders' pipes and keeps them.
  const auto first = layer.pipesByWorker[0][0].pipe;
  layer.setup(3);
  EXPECT_EQ(layer.pipesByTarget.size(), 2u);
  EXPECT_EQ(layer.pipesByWorker[0][0].pipe, first);

  // A first layer has no senders: every worker's list is empty, and so is the other view.
  Runner head{.howMany = 2};
  head.setup(0);
  EXPECT_EQ(head.pipesByTarget.size(), 2u);
  EXPECT_TRUE(head.pipesByWorker.empty());
}

TEST(Procgraph, APipelineThatFailedToBuildStartsNothing) {
  support::LogCapture logs;
  Procgraph graph({Runner{}, Runner{.howMany = 0}});
  EXPECT_FALSE(graph.built());
  EXPECT_TRUE(logs.has("Stop breaking things!"));
  EXPECT_THROW(graph.run(), CheckError);
}

}  // namespace
}  // namespace halvo::procgraph

namespace halvo::procgraph {
namespace {

TEST(ProcgraphNetwork, AnEndpointWorkerListensWithItsKey) {
  std::uint16_t port = 0;
  {
    asio::io_context probe;
    asio::ip::tcp::acceptor acceptor(probe, {asio::ip::make_address("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  const pid_t parent = ::fork();
  if (parent == 0) {
    NetworkRunner layer;
    layer.networks.push_back({.host = "127.0.0.1",
                              .port = port,
                              .proto = Server::Python,
                              .mode = NetworkMode::Listen,
                              .auth = "pipeline key"});
    Procgraph graph({layer});
    ::_exit(graph.run());
  }
  // The worker listens once it has started, in real time.
  bool connected = false;
  for (int attempt = 0; attempt < 200 && !connected; ++attempt) {
    asio::io_context context;
    wirehub::ClientTCP client;
    client.host = "127.0.0.1";
    client.port = port;
    client.authKey = "pipeline key";
    spawn(context.get_executor(), client.connect(),
          [&](std::exception_ptr failure) { connected = failure == nullptr; });
    context.run();
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(connected);
  ::kill(parent, SIGTERM);
  int status = 0;
  ::waitpid(parent, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 253);
}

TEST(ProcgraphNetwork, AFramedServerWithoutAKeyFailsTheBuild) {
  support::LogCapture logs;
  NetworkRunner layer;
  layer.networks.push_back(
      {.host = "127.0.0.1", .port = 1, .proto = Server::Python, .mode = NetworkMode::Listen});
  Procgraph graph({layer});
  EXPECT_FALSE(graph.built());
  EXPECT_TRUE(logs.has("Need an auth key to auth!"));
}

TEST(ProcgraphNetwork, AFailingItemIsLoggedButAPayloadThatIsNotJsonEndsTheReading) {
  support::TestLoop loop;
  support::LogCapture logs;
  auto p = std::make_shared<Process>();
  p->id = "1.0";
  p->inbound.push_back({std::make_shared<AsyncPIPE>(), nullptr});
  std::vector<Value> seen;
  p->forwardFromInternal = ItemFunction([&](Process&, Value item) {
    if (item == Value(2)) throw std::runtime_error("two is refused");
    seen.push_back(item);
  });
  const auto frames = std::string(
      "\x01\0\0\0"
      "1"
      "\x01\0\0\0"
      "2"
      "\x03\0\0\0"
      "{no"
      "\x01\0\0\0"
      "3",
      18);
  base::FileDescriptor(::dup(p->inbound[0].pipe->writeFd())).writeAll(frames);
  loop.run(startProcessing(p));
  EXPECT_EQ(seen, std::vector<Value>{Value(1)});
  EXPECT_TRUE(logs.has("Error while iterating worker? Process(id=1.0"));
  EXPECT_TRUE(logs.has(", 2: two is refused"));
  EXPECT_TRUE(logs.has("huh what?"));
}

TEST(ProcgraphNetwork, AnEndpointWithoutATransportFailsTheBuildWithoutShowingItsKey) {
  const struct {
    NetworkCxn endpoint;
    std::string_view message;
  } cases[] = {
      {{.host = "127.0.0.1", .port = 1, .proto = Server::Python, .auth = "sekrit"},
       "Unexpected mode + proto? Got: NetworkCxn(host=127.0.0.1, port=1,"},
      {{.proto = Server::Python, .mode = NetworkMode::Connect, .auth = "sekrit"},
       "the endpoint has no transport to start: NetworkCxn("},
      {{.host = "127.0.0.1",
        .port = 1,
        .proto = Server::PythonWebSocket,
        .mode = NetworkMode::Listen,
        .auth = "sekrit"},
       "proto=Server.PythonWebSocket, mode=NetworkMode.Listen"},
  };
  for (const auto& [endpoint, message] : cases) {
    support::LogCapture logs;
    NetworkRunner layer;
    layer.networks.push_back(endpoint);
    Procgraph graph({layer});
    EXPECT_FALSE(graph.built());
    EXPECT_TRUE(logs.has(std::string(message))) << message;
    EXPECT_FALSE(logs.has("sekrit"));
  }
}

}  // namespace
}  // namespace halvo::procgraph
