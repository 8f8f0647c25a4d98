#include "tessaline/console/startup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "base/async.h"
#include "base/json.h"
#include "base/streams.h"
#include "base/worker.h"
#include "tessaline/console/console.h"
#include "tessaline/console/inputlines.h"
#include "tessaline/console/lineeditor.h"
#include "tessaline/console/prompt.h"
#include "tessaline/console/terminal.h"

namespace tessaline::console {

namespace {

class StandardErrorSink final : public log::Sink {
 public:
  void write(const log::Entry& entry) override { writeStandardError(entry.line() + "\n"); }
  void print(std::string_view text) override { writeStandardError(text); }
};

// Where results go when the console reads no terminal. Standard output is what a script reads,
// so a result that cannot be written there ends the run: nothing more is written or read, and
// the exit status says so.
class ResultOutput {
 public:
  /// `text` ends with a line end.
  void write(std::string_view text) {
    if (failed()) return;
    const int failure = writeStandardOutput(text);
    failure_ = failure;
    if (failure == 0 || failure == EPIPE) return;
    log::error("Results can no longer be written to standard output: {}; no more lines are read",
               std::system_category().message(failure));
  }

  bool failed() const { return failure_ != 0; }

  /// The exit status of a run whose output failed: a reader that has gone away ends it as the
  /// signal for that would.
  int exitCode() const { return failure_ == EPIPE ? 128 + SIGPIPE : 1; }

 private:
  // Plain output may come from any thread, under the logger's lock; the loop reads it.
  std::atomic<int> failure_ = 0;
};

// Plain output to standard output, as results; log lines to standard error.
class PipedSink final : public log::Sink {
 public:
  explicit PipedSink(ResultOutput& output) : output_(output) {}
  void write(const log::Entry& entry) override { writeStandardError(entry.line() + "\n"); }
  void print(std::string_view text) override { output_.write(text); }

 private:
  ResultOutput& output_;
};

void refuseLongLine(Console* console) {
  log::error("{}", longLineRefusal());
  if (console->options().json) {
    console->jsonOut(toJson(Record{{"failure", longLineRefusal()}}, JsonStyle::spaced));
  }
}

// A line of standard input, read off the loop so that background work goes on meanwhile. A line
// longer than a terminal takes is refused as there, with its failure line under --json.
// Once a result could not be written, no more lines are read.
Task<std::optional<std::string>> readInputLine(Console* console, ResultOutput* output,
                                               std::shared_ptr<InputLines> input, int* exitCode) {
  while (!output->failed()) {
    auto item = co_await onWorker([input] { return input->next(); });
    if (!item) co_return std::nullopt;
    if (auto* line = std::get_if<std::string>(&*item)) co_return std::move(*line);
    if (std::holds_alternative<LineRefused>(*item)) {
      refuseLongLine(console);
      continue;
    }
    log::error("Standard input cannot be read: {}",
               std::system_category().message(std::get<InputFailed>(*item).error));
    *exitCode = 1;
    co_return std::nullopt;
  }
  co_return std::nullopt;
}

Task<> runOverInput(Console* console, ResultOutput* output, int* exitCode) {
  try {
    co_await console->start();
  } catch (const std::exception& failure) {
    rethrowIfCancelled(failure);
    *exitCode = 1;
    writeStandardError(fmt::format("tessaline: {}\n", failure.what()));
    co_return;
  }
  auto input = std::make_shared<InputLines>(STDIN_FILENO, kLongestLine);
  co_await console->runLines([console, output, input, exitCode] {
    return readInputLine(console, output, input, exitCode);
  });
  if (output->failed()) *exitCode = output->exitCode();
}

// SIGTERM, SIGHUP and an interrupt that ends the console: the line that runs is answered, and
// the loop stops within a second whatever it waited on.
Task<> endOnSignal(Console* console, asio::io_context* context, int number) {
  const std::string name = number == SIGTERM  ? "SIGTERM"
                           : number == SIGHUP ? "SIGHUP"
                           : number == SIGINT ? "SIGINT"
                                              : fmt::format("signal {}", number);
  co_await console->endOnSignal(name);
  context->stop();
}

}  // namespace

std::shared_ptr<log::Sink> standardErrorSink() { return std::make_shared<StandardErrorSink>(); }

int runConsole(Options options) {
  useEnvironmentLocale();
  log::setLevel(options.logLevel);
  const bool onTerminal = !options.json && ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  ResultOutput output;
  if (options.json) {
    log::setSink(standardErrorSink());
  } else if (!onTerminal) {
    log::setSink(std::make_shared<PipedSink>(output));
  }

  asio::io_context context;
  Console console(context.get_executor(), std::move(options));
  if (!onTerminal) {
    console.jsonOut = [&output](std::string_view line) { output.write(std::string(line) + "\n"); };
  }
  int exitCode = 0;

  // SIGHUP: the terminal has closed.
  asio::signal_set signals(context, SIGINT, SIGTERM, SIGHUP);
  std::function<void(const boost::system::error_code&, int)> onSignal =
      [&](const boost::system::error_code& error, int number) {
        if (error) return;
        // Ctrl-C stops the command that runs, not the console.
        if (number == SIGINT && console.busy()) {
          console.interrupt();
          signals.async_wait(onSignal);
          return;
        }
        if (number == SIGINT && onTerminal) {
          signals.async_wait(onSignal);
          return;
        }
        exitCode = 128 + number;
        spawn(context.get_executor(), endOnSignal(&console, &context, number));
      };
  signals.async_wait(onSignal);

  Job session;
  if (onTerminal) {
    session = spawn(context.get_executor(), runPrompt(&console, &exitCode));
  } else {
    session = spawn(context.get_executor(), runOverInput(&console, &output, &exitCode));
  }
  spawn(context.get_executor(),
        [](Job session, Console* console, asio::io_context* context, int* exitCode) -> Task<> {
          // Whatever ended the session, the loop must stop with it; a failure is no success.
          std::exception_ptr failure;
          try {
            co_await session.join();
          } catch (...) {
            failure = std::current_exception();
          }
          if (failure && !isCancellation(failure)) {
            log::error("The console stopped: {}", describeFailure(failure));
            if (*exitCode == 0) *exitCode = 1;
          }
          co_await console->close();
          context->stop();
        }(session, &console, &context, &exitCode));
  context.run();
  leavePrompt();
  console.shutdown();
  std::fflush(stdout);
  // A worker may still be blocked reading standard input; nothing of it is needed any more.
  std::_Exit(exitCode);
}

}  // namespace tessaline::console
