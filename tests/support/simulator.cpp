#include "support/simulator.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "base/task.h"

namespace support {

namespace {

using asio::ip::tcp;

int freePort() {
  asio::io_context context;
  const tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace

SimulatorProgram::SimulatorProgram(const Path& program, const Path& output,
                                   const std::optional<Path>& scenario)
    : output_(output) {
  // Another program may take the free port before the simulator does: then try another.
  for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
    port_ = freePort();
    std::vector<std::string> words{program.string(), "--port", std::to_string(port_)};
    if (scenario) words.insert(words.end(), {"--scenario", scenario->string()});
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + words[0]);
    pid_ = pid;
    if (!awaitListening()) stop();
  }
  if (pid_ < 0) throw std::runtime_error("tessaline-sim did not start listening");
}

SimulatorProgram::~SimulatorProgram() { stop(); }

std::string SimulatorProgram::address() const { return fmt::format("127.0.0.1:{}", port_); }

std::vector<std::string> SimulatorProgram::requests() const {
  std::vector<std::string> lines;
  std::ifstream file(output_);
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("{\"request\"")) lines.push_back(line);
  }
  return lines;
}

// Another process: only real time moves it along.
bool SimulatorProgram::awaitListening() {
  for (int tries = 0; tries < 200; ++tries) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    asio::io_context context;
    tcp::socket probe(context);
    boost::system::error_code error;
    probe.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)}, error);
    if (!error) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void SimulatorProgram::stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace support
