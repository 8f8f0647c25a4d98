#include "halvo/joblane.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "base/log.h"

namespace halvo {

namespace {

constexpr std::string_view kDoneLine = "{\"done\":true}\n";

// Set by an interrupt in a worker. A signal handler can reach nothing else.
volatile std::sig_atomic_t interrupted = 0;

struct Interrupted {};

/// In a worker, an interrupt (Ctrl-C reaches the whole process group) ends the wait for the next
/// item, or the worker once the call under way has returned. It also replaces whatever handler
/// the parent had, so that the parent's own handling never hears the worker's signals.
void endOnInterrupt() {
  struct sigaction action = {};
  action.sa_handler = [](int) { interrupted = 1; };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // No restart: a read under way returns.
  ::sigaction(SIGINT, &action, nullptr);
}

/// Reads one line from `channel`, keeping the rest in `buffer`; nothing at the end of file.
std::optional<std::string> readLine(int channel, std::string& buffer) {
  for (;;) {
    if (const auto end = buffer.find('\n'); end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    char chunk[4096];
    const auto got = ::read(channel, chunk, sizeof chunk);
    if (interrupted) throw Interrupted{};
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throwErrno("read");
    if (got == 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

/// In a worker: sends each log line to the pool, which writes it.
class ChannelSink : public log::Sink {
 public:
  explicit ChannelSink(int channel) : channel_(channel) {}

  void write(const log::Entry& entry) override {
    send(Record{{"level", std::string(log::nameOf(entry.level))}, {"message", entry.message}});
  }
  void print(std::string_view text) override { send(Record{{"print", std::string(text)}}); }

 private:
  void send(Record message) {
    WorkerProcess::sendAll(channel_, toJson(Value(std::move(message))) + "\n");
  }
  int channel_;
};

/// What each worker runs: one call a line until the pool closes its side.
int serveItems(int channel, const BackgroundProcessPool::Target& target,
               const std::string& targetName) {
  log::setSink(std::make_shared<ChannelSink>(channel));
  endOnInterrupt();
  const auto leaveOnInterrupt = [] {
    log::info("Worker process exiting due to KeyboardInterrupt/SystemExit.");
    return 0;
  };
  std::string buffer;
  for (;;) {
    std::optional<std::string> line;
    Value item;
    try {
      line = readLine(channel, buffer);
      if (!line) {
        log::debug("Worker process received sentinel, exiting.");
        return 0;
      }
      item = parseJson(*line);
      if (!item.is<List>()) throw ValueError("An item that is no list: " + *line);
    } catch (const Interrupted&) {
      return leaveOnInterrupt();
    } catch (const std::exception& error) {
      log::error("Unexpected error in worker process loop. Exiting. {}", std::string(error.what()));
      return 1;
    }
    try {
      target(item.asList());
    } catch (const std::exception& error) {
      log::error("Unhandled exception in background task execution for target: {}. {}", targetName,
                 std::string(error.what()));
    }
    WorkerProcess::sendAll(channel, kDoneLine);
    if (interrupted) return leaveOnInterrupt();
  }
}

}  // namespace

BackgroundProcessPool::BackgroundProcessPool(std::string targetName, Target target,
                                             PoolOptions options)
    : targetName_(targetName.empty() ? "unknown_function" : std::move(targetName)),
      target_(std::move(target)),
      options_(options) {}

BackgroundProcessPool::~BackgroundProcessPool() {
  try {
    exit();
  } catch (const std::exception& error) {
    log::error("BackgroundProcessPool for target {} failed to shut down: {}", targetName_,
               std::string(error.what()));
  }
}

std::int64_t BackgroundProcessPool::workerCount(std::optional<std::int64_t> maxWorkers,
                                                double cpuMultiple, unsigned cpus) {
  if (maxWorkers) return std::max<std::int64_t>(*maxWorkers, 1);
  // The default rounding mode takes a half to the even neighbour.
  const double wanted = std::nearbyint((cpus == 0 ? 4.0 : double(cpus)) * cpuMultiple);
  return wanted > 1 ? static_cast<std::int64_t>(wanted) : 1;
}

BackgroundProcessPool::Submit BackgroundProcessPool::enter(std::source_location where) {
  if (!target_) {
    log::debug("No target function provided; BackgroundProcessPool will be a no-op.");
    return [](List) {};
  }
  require(!entered_, "BackgroundProcessPool is entered already");
  const auto count =
      workerCount(options_.maxWorkers, options_.cpuMultiple, std::thread::hardware_concurrency());
  try {
    for (std::int64_t i = 1; i <= count; ++i) {
      // A worker keeps none of its siblings' channels, so each one sees its own end of file.
      std::vector<int> siblings;
      siblings.reserve(workers_.size());
      for (const auto& worker : workers_) siblings.push_back(worker.process.channel());
      auto process = WorkerProcess::launch(
          "Worker-" + std::to_string(i),
          [this](int channel) { return serveItems(channel, target_, targetName_); }, siblings);
      log::debug("Spawned worker process: {} (PID: {}) for target: {}", process.name(),
                 static_cast<std::int64_t>(process.pid()), targetName_);
      workers_.push_back(Worker{std::move(process)});
    }
  } catch (...) {
    endWorkers();
    throw;
  }
  entered_ = true;
  stopping_ = false;
  log::write(log::Level::info,
             formatted("BackgroundProcessPool started with {} worker process(es) for target: {}.",
                       count, targetName_),
             where);
  return [this](List arguments) { submit(std::move(arguments)); };
}

void BackgroundProcessPool::submit(List arguments) {
  require(entered_ && !stopping_, "BackgroundProcessPool takes no items unless it is entered");
  queue_.push_back(std::move(arguments));
  pump(false);
}

void BackgroundProcessPool::exit() {
  if (!entered_ || workers_.empty()) {
    log::debug("BackgroundProcessPool exiting (no-op or not started).");
    return;
  }
  log::debug("BackgroundProcessPool shutting down. Signaling workers to exit...");
  stopping_ = true;
  log::debug("Waiting for all tasks to be processed...");
  // A worker is told to stop once nothing is left for it, so all are gone when all is done;
  // and when none is left, nothing more can be done.
  const auto anyLeft = [&] {
    return std::ranges::any_of(workers_, [](const Worker& worker) { return !worker.gone; });
  };
  pump(false);
  while (anyLeft()) pump(true);
  if (queue_.empty()) {
    log::debug("All tasks processed.");
  } else {
    log::warning("{} submitted item(s) were never processed: no worker process is left.",
                 static_cast<std::int64_t>(queue_.size()));
  }
  log::debug("Joining worker processes...");
  for (auto& worker : workers_) {
    auto& process = worker.process;
    if (!process.join(options_.joinLimit)) {
      log::warning(
          "Worker process {} (PID: {}) did not exit cleanly after sentinel and timeout, "
          "terminating.",
          process.name(), static_cast<std::int64_t>(process.pid()));
      process.terminate();
      process.join();
    }
    log::debug("Joined worker process: {} (PID: {})", process.name(),
               static_cast<std::int64_t>(process.pid()));
  }
  log::info("BackgroundProcessPool for target {} shut down successfully.", targetName_);
  workers_.clear();
  queue_.clear();
  entered_ = false;
  stopping_ = false;
}

std::vector<pid_t> BackgroundProcessPool::workerIds() const {
  std::vector<pid_t> ids;
  for (const auto& worker : workers_) {
    if (!worker.gone) ids.push_back(worker.process.pid());
  }
  return ids;
}

void BackgroundProcessPool::pump(bool block) {
  dispatch();
  std::vector<pollfd> watched;
  std::vector<Worker*> owners;
  for (auto& worker : workers_) {
    if (worker.gone) continue;
    watched.push_back({worker.process.channel(), POLLIN, 0});
    owners.push_back(&worker);
  }
  if (watched.empty()) return;
  int ready;
  do {
    ready = ::poll(watched.data(), watched.size(), block ? -1 : 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) throwErrno("poll");
  for (std::size_t i = 0; i < watched.size(); ++i) {
    if (watched[i].revents != 0) receive(*owners[i]);
  }
  dispatch();
}

void BackgroundProcessPool::receive(Worker& worker) {
  char chunk[4096];
  ssize_t got;
  do {
    got = ::read(worker.process.channel(), chunk, sizeof chunk);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    worker.received.append(chunk, static_cast<std::size_t>(got));
    for (auto end = worker.received.find('\n'); end != std::string::npos;
         end = worker.received.find('\n')) {
      const auto line = worker.received.substr(0, end);
      worker.received.erase(0, end + 1);
      handle(worker, line);
    }
    return;
  }
  // The end of file, or a failed channel: either way the worker is lost to the pool.
  worker.gone = true;
  if (worker.busy) {
    worker.busy = false;
    log::error(
        "Worker process {} (PID: {}) ended before finishing its item for {}; the item counts "
        "as done.",
        worker.process.name(), static_cast<std::int64_t>(worker.process.pid()), targetName_);
  }
}

void BackgroundProcessPool::handle(Worker& worker, const std::string& line) {
  Value message;
  try {
    message = parseJson(line);
  } catch (const JsonError&) {
    log::warning("Worker process {} sent a line that is not JSON: {}", worker.process.name(), line);
    return;
  }
  if (message["done"].truthy()) {
    worker.busy = false;
  } else if (const auto text = message["print"].text()) {
    log::print(text->ends_with('\n') ? text->substr(0, text->size() - 1) : *text);
  } else {
    const auto level = log::parseLevel(message["level"].text().value_or("info"));
    log::write(level.value_or(log::Level::info), message["message"].text().value_or(line));
  }
}

void BackgroundProcessPool::dispatch() {
  for (auto& worker : workers_) {
    if (worker.gone || worker.busy || worker.stopSent) continue;
    if (!queue_.empty()) {
      try {
        WorkerProcess::sendAll(worker.process.channel(), toJson(Value(queue_.front())) + "\n");
      } catch (const std::system_error&) {
        continue;  // It has died; its end of file comes in through pump().
      }
      queue_.pop_front();
      worker.busy = true;
    } else if (stopping_) {
      // The stop: the end of file, behind everything sent before it.
      ::shutdown(worker.process.channel(), SHUT_WR);
      worker.stopSent = true;
    }
  }
}

void BackgroundProcessPool::endWorkers() {
  for (auto& worker : workers_) {
    worker.process.terminate();
    worker.process.join();
  }
  workers_.clear();
}

}  // namespace halvo
