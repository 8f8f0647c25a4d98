#include "tessaline/console/startup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>
#include <poll.h>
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

  /// Whether results can still be written, seen without writing one: a pipe whose reader has
  /// gone (POLLERR) fails as a write to it would, so that no line runs for a reader that will
  /// never read its result.
  bool writable() {
    if (failed()) return false;
    pollfd out{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
    if (::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0) failure_ = EPIPE;
    return !failed();
  }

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

// What ends the logs of the orders and changes that SIGINT drops from a script.
constexpr std::string_view kScriptStopped = "SIGINT stopped the script";

void tellDropped(const broker::DroppedRequests& dropped, std::string_view by) {
  if (dropped.count() > 0) log::warning("{}: dropped {}", by, dropped.told());
}

void refuseLongLine(Console* console) {
  log::error("{}", longLineRefusal());
  if (console->options().json) {
    console->jsonOut(toJson(Record{{"failure", longLineRefusal()}}, JsonStyle::spaced));
  }
}

// How much of a line cut short by a failed read its failure quotes.
constexpr std::size_t kCutShown = 60;

// The input failed: the line it cut short, if any, is dropped with the failure, and is a failure
// line under --json, as every line read is answered.
void inputFailed(Console* console, const InputFailed& failed) {
  std::string text = fmt::format("Standard input cannot be read: {}",
                                 std::system_category().message(failed.error));
  const std::string_view cut = trim(failed.cut);
  if (cut.empty()) {
    log::error("{}", text);
    return;
  }
  text += fmt::format("; the line it cut short is not run: \"{}{}\"", cut.substr(0, kCutShown),
                      cut.size() > kCutShown ? "..." : "");
  log::error("{}", text);
  if (console->options().json) {
    console->jsonOut(toJson(Record{{"failure", text}}, JsonStyle::spaced));
  }
}

// A line of standard input, read off the loop so that background work goes on meanwhile. A line
// longer than a terminal takes is refused as there, with its failure line under --json.
// Once a result could not be written, or could not be if one were (the reader has gone), or
// SIGINT has stopped the script, no more lines are read.
Task<std::optional<std::string>> readInputLine(Console* console, ResultOutput* output,
                                               std::shared_ptr<InputLines> input, int* exitCode,
                                               const bool* stopped) {
  while (!output->failed() && !*stopped) {
    auto item = co_await onWorker([input] { return input->next(); });
    // What came while the signal was handled is not run.
    if (*stopped || console->closing()) co_return std::nullopt;
    if (!item) co_return std::nullopt;
    if (auto* line = std::get_if<std::string>(&*item)) {
      if (!output->writable()) co_return std::nullopt;
      co_return std::move(*line);
    }
    if (std::holds_alternative<LineRefused>(*item)) {
      refuseLongLine(console);
      continue;
    }
    inputFailed(console, std::get<InputFailed>(*item));
    *exitCode = 1;
    co_return std::nullopt;
  }
  co_return std::nullopt;
}

Task<> runOverInput(Console* console, ResultOutput* output, int* exitCode, const bool* stopped) {
  try {
    co_await console->start();
  } catch (const std::exception& failure) {
    rethrowIfCancelled(failure);
    *exitCode = 1;
    writeStandardError(fmt::format("tessaline: {}\n", failure.what()));
    co_return;
  }
  auto input = std::make_shared<InputLines>(STDIN_FILENO, kLongestLine);
  co_await console->runLines([console, output, input, exitCode, stopped] {
    return readInputLine(console, output, input, exitCode, stopped);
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
  // Standard input is a terminal, read with the prompt or without it.
  const bool typed = ::isatty(STDIN_FILENO) != 0;
  // SIGINT has stopped the script.
  bool scriptStopped = false;

  // SIGHUP: the terminal has closed.
  asio::signal_set signals(context, SIGINT, SIGTERM, SIGHUP);
  std::function<void(const boost::system::error_code&, int)> onSignal =
      [&](const boost::system::error_code& error, int number) {
        if (error) return;
        if (number == SIGINT && onTerminal) {
          // Ctrl-C stops the command that runs, not the console. The prompt drops what waits
          // to be sent and tells it with the pasted lines it drops; once the console is leaving,
          // the prompt has gone, and this does.
          if (console.busy()) console.interrupt();
          if (console.closing()) {
            tellDropped(console.dropWaitingOrders(std::string(kDroppedByCtrlC)), "Ctrl-C");
          }
          signals.async_wait(onSignal);
          return;
        }
        if (number == SIGINT && typed) {
          // Lines typed at a terminal without the prompt (--json): Ctrl-C stops the command
          // that runs and what waits to be sent; between commands it leaves.
          tellDropped(console.dropWaitingOrders(std::string(kDroppedByCtrlC)), "Ctrl-C");
          if (console.busy()) {
            console.interrupt();
            signals.async_wait(onSignal);
            return;
          }
        } else if (number == SIGINT && !scriptStopped) {
          // A script stops as a shell script does: the line that runs, what waits to be sent
          // and the lines not yet read; the line stopped is answered before the exit.
          scriptStopped = true;
          exitCode = 128 + SIGINT;
          tellDropped(console.dropWaitingOrders(std::string(kScriptStopped)), "SIGINT");
          if (console.busy()) {
            console.interrupt();
            signals.async_wait(onSignal);
            return;
          }
        }
        exitCode = 128 + number;
        spawn(context.get_executor(), endOnSignal(&console, &context, number));
      };
  signals.async_wait(onSignal);

  Job session;
  if (onTerminal) {
    session = spawn(context.get_executor(), runPrompt(&console, &exitCode));
  } else {
    session =
        spawn(context.get_executor(), runOverInput(&console, &output, &exitCode, &scriptStopped));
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
  // A script's orders were each answered as taken: one that did not go fails the run.
  if (const std::size_t unsent = console.requestsNotSent(); unsent > 0 && exitCode == 0) {
    log::error(
        "{} of the orders, changes and cancels taken {} not sent, or not known to have reached "
        "the gateway, as told above",
        unsent, unsent == 1 ? "was" : "were");
    exitCode = 1;
  }
  std::fflush(stdout);
  // A worker may still be blocked reading standard input; nothing of it is needed any more.
  std::_Exit(exitCode);
}

}  // namespace tessaline::console
