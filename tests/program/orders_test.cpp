// The real tessaline program running scripts of orders against tessaline-sim, whose output lists
// every request it receives: what the console took goes out before it leaves, or is told as not
// sent and fails the run; SIGINT, a reader that has gone and a line cut short by a failed read
// send nothing more.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/number.h"
#include "base/text.h"
#include "support/sandbox.h"
#include "support/simulator.h"

namespace support {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string readFile(const Path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

/// Polls every 20 ms until `ready` holds; false after `most`.
bool waitUntil(const std::function<bool()>& ready,
               std::chrono::milliseconds most = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void writeAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(descriptor, text.data(), text.size());
    ASSERT_GT(put, 0);
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

std::string buys(int count) {
  std::string lines;
  for (int quantity = 1; quantity <= count; ++quantity) {
    lines += fmt::format("buy AAPL {} LMT @ 150.00\n", quantity);
  }
  return lines;
}

/// The ids of the orders placed at the simulator.
std::set<long> placed(const SimulatorProgram& simulator) {
  std::set<long> ids;
  for (const std::string& request : simulator.requests()) {
    if (request.find(R"("request":"place")") == std::string::npos) continue;
    const auto at = request.find(R"("orderId":)");
    if (at != std::string::npos) ids.insert(std::stol(request.substr(at + 10)));
  }
  return ids;
}

/// The ids that a warning names after `before`, as runs ("78-300", "3, 5-9").
std::set<long> named(const std::string& log, std::string_view before) {
  std::set<long> ids;
  const auto at = log.find(before);
  if (at == std::string::npos) return ids;
  const char* text = log.c_str() + at + before.size();
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (digit(*text)) {
    char* end = nullptr;
    const long first = std::strtol(text, &end, 10);
    long last = first;
    if (*end == '-' && digit(end[1])) last = std::strtol(end + 1, &end, 10);
    for (long id = first; id <= last; ++id) ids.insert(id);
    text = end;
    if (text[0] != ',' || text[1] != ' ' || !digit(text[2])) break;
    text += 2;
  }
  return ids;
}

/// tessaline --json against the simulator as a process of its own: standard input from `in`,
/// results to `out` (a file when -1), the log to a file; both files are read as they grow.
class ConsoleProgram {
 public:
  ConsoleProgram(const TempDir& home, const SimulatorProgram& simulator, int in, int out = -1)
      : outPath_(home / "results.txt"), errPath_(home / "log.txt") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out >= 0) {
      posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words = {TESSALINE_PROGRAM,   "--json",      "--gateway",
                                      simulator.address(), "--client-id", "33"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8",
                                         "HOME=" + home.path().string()};
    std::vector<char*> envp;
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot run " << TESSALINE_PROGRAM;
    }
  }
  ConsoleProgram(const ConsoleProgram&) = delete;
  ConsoleProgram& operator=(const ConsoleProgram&) = delete;
  ~ConsoleProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
  }

  std::string results() const { return readFile(outPath_); }
  std::string log() const { return readFile(errPath_); }
  bool logs(std::string_view text) const {
    return waitUntil([&] { return log().find(text) != std::string::npos; });
  }
  void signal(int number) const { ::kill(pid_, number); }

  /// Its exit status, 128 and the signal for one that ended it.
  int wait() {
    if (pid_ <= 0) return -1;
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }

 private:
  Path outPath_;
  Path errPath_;
  pid_t pid_ = -1;
};

/// A pipe; each end is closed once, by the test or at the end.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() { closeEnd(ends[0]); }
  void closeWrite() { closeEnd(ends[1]); }
  static void closeEnd(int& end) {
    if (end >= 0) ::close(end);
    end = -1;
  }
  int read() const { return ends[0]; }
  int write() const { return ends[1]; }
  int ends[2] = {-1, -1};
};

class ScriptOrders : public ::testing::Test {
 protected:
  ScriptOrders() : simulator_(TESSALINE_SIM_PROGRAM, home_ / "sim.txt") {}

  /// Runs `script` to its end of input; gives the exit status.
  int run(std::string_view script) {
    Pipe in;
    ConsoleProgram console(home_, simulator_, in.read());
    in.closeRead();
    writeAll(in.write(), script);
    in.closeWrite();
    const int status = console.wait();
    results_ = console.results();
    log_ = console.log();
    return status;
  }

  TempDir home_;
  SimulatorProgram simulator_;
  std::string results_;
  std::string log_;
};

// Each buy answers once its order is taken; those still waiting for their turn at the end of
// the input go out before the console leaves, and its own closing is no lost connection.
TEST_F(ScriptOrders, EveryOrderTakenReachesTheGatewayBeforeTheConsoleLeaves) {
  EXPECT_EQ(run(buys(60)), 0) << log_;
  EXPECT_EQ(std::ranges::count(results_, '\n'), 60) << results_;
  EXPECT_EQ(placed(simulator_).size(), 60u) << log_;
  EXPECT_THAT(log_, Not(HasSubstr("not sent")));
  EXPECT_THAT(log_, Not(HasSubstr("lost")));
}

// A link that falls while the orders wait leaves the rest unsent: each is named, none is sent
// later, and the run fails.
TEST_F(ScriptOrders, OrdersLeftUnsentByAFallenLinkAreNamedAndFailTheRun) {
  Pipe in;
  ConsoleProgram console(home_, simulator_, in.read());
  in.closeRead();
  writeAll(in.write(), buys(300));
  in.closeWrite();
  ASSERT_TRUE(console.logs("still waiting have been sent")) << console.log();
  simulator_.stop();
  EXPECT_EQ(console.wait(), 1);
  const std::string log = console.log();
  const std::set<long> unsent = named(log, "as the connection was lost: orders ");
  // Those written as the link went may or may not have arrived; they are told so.
  const std::set<long> unknown = named(log, "did not say it had read them: orders ");
  const std::set<long> sent = placed(simulator_);
  EXPECT_FALSE(unsent.empty()) << log;
  for (const long id : unsent) EXPECT_FALSE(sent.contains(id)) << id;
  std::set<long> told = sent;
  told.insert(unknown.begin(), unknown.end());
  EXPECT_EQ(told.size() + unsent.size(), 300u) << log;
  EXPECT_THAT(log, HasSubstr("of the orders, changes and cancels taken were not sent"));
}

// SIGINT stops a script as it stops a shell script: the line that runs, the orders that wait
// to be sent (each told, none sent) and the lines not yet run; the status is 130.
TEST_F(ScriptOrders, SigintStopsTheLineThatRunsWhatWaitsToBeSentAndTheRest) {
  struct Case {
    std::string name;
    std::string script;
    // Logged once the moment to stop it has come.
    std::string running;
    std::size_t answers;
  };
  const Case cases[] = {
      {"during a long first line", "depth AAPL 30\n" + buys(2), "1 of 30", 1},
      {"while the orders wait to go", buys(300), "still waiting have been sent", 300},
  };
  for (const auto& [name, script, running, answers] : cases) {
    SCOPED_TRACE(name);
    const std::set<long> before = placed(simulator_);
    Pipe in;
    ConsoleProgram console(home_, simulator_, in.read());
    in.closeRead();
    writeAll(in.write(), script);
    in.closeWrite();
    ASSERT_TRUE(console.logs(running)) << console.log();
    console.signal(SIGINT);
    EXPECT_EQ(console.wait(), 130);
    const std::string log = console.log();
    std::set<long> sent;
    for (const long id : placed(simulator_)) {
      if (!before.contains(id)) sent.insert(id);
    }
    EXPECT_EQ(std::ranges::count(console.results(), '\n'), answers) << console.results();
    // "SIGINT: dropped 223 orders not yet sent (78-300, shown Inactive)"
    const std::set<long> dropped = named(log, "orders not yet sent (");
    if (answers == 1) {
      EXPECT_TRUE(sent.empty()) << log;
      EXPECT_TRUE(dropped.empty()) << log;
    } else {
      EXPECT_FALSE(dropped.empty()) << log;
      EXPECT_EQ(sent.size() + dropped.size(), 300u) << log;
      for (const long id : dropped) EXPECT_FALSE(sent.contains(id)) << id;
    }
  }
}

// A reader that has gone is seen before the next line runs: its order is never sent, and the
// run ends as a write to that reader would end it.
TEST_F(ScriptOrders, NoLineRunsOnceTheReaderOfTheResultsHasGone) {
  Pipe in;
  Pipe out;
  ConsoleProgram console(home_, simulator_, in.read(), out.write());
  in.closeRead();
  out.closeWrite();
  writeAll(in.write(), "set a 1\nset b 2\nset c 3\n");
  // As `head -3` reads.
  std::string read;
  char byte = 0;
  while (std::ranges::count(read, '\n') < 3 && ::read(out.read(), &byte, 1) == 1) read += byte;
  EXPECT_EQ(std::ranges::count(read, '\n'), 3) << read;
  out.closeRead();
  writeAll(in.write(), "buy AAPL 7 LMT @ 150.00\n");
  in.closeWrite();
  EXPECT_EQ(console.wait(), 128 + SIGPIPE) << console.log();
  EXPECT_TRUE(placed(simulator_).empty()) << console.log();
}

// Standard input a socket that sends a line and the start of another, then is reset: the line
// cut short is not run, and is answered with the failure.
TEST_F(ScriptOrders, ALineCutShortByAResetSocketIsNeverRun) {
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listening, 1), 0);
  ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int reading = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(reading, 0);
  ASSERT_EQ(::connect(reading, reinterpret_cast<sockaddr*>(&address), size), 0);
  const int sending = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listening);
  ASSERT_GE(sending, 0);

  ConsoleProgram console(home_, simulator_, reading);
  ::close(reading);
  writeAll(sending, "set r 1\nbuy AAPL 10");
  EXPECT_TRUE(
      waitUntil([&] { return console.results().find(R"("key": "r")") != std::string::npos; }));
  const linger reset{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(sending, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(sending);
  EXPECT_EQ(console.wait(), 1);
  EXPECT_TRUE(placed(simulator_).empty()) << console.log();
  const std::vector<std::string> answers = split(trim(console.results()), "\n");
  ASSERT_EQ(answers.size(), 2u) << console.results();
  EXPECT_THAT(answers[1], HasSubstr("Standard input cannot be read: Connection reset by peer"));
  EXPECT_THAT(answers[1], HasSubstr("buy AAPL 10"));
}

}  // namespace
}  // namespace support
