#include "tessaline/console/startup.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "base/async.h"
#include "base/json.h"
#include "base/worker.h"
#include "tessaline/console/console.h"
#include "tessaline/console/lineeditor.h"
#include "tessaline/console/prompt.h"
#include "tessaline/console/terminal.h"

namespace tessaline::console {

namespace {

class StandardErrorSink final : public log::Sink {
 public:
  void write(const log::Entry& entry) override { fmt::print(stderr, "{}\n", entry.line()); }
  void print(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
};

// A line of standard input, read off the loop so that background work goes on meanwhile. A line
// longer than a terminal takes is refused as there, with its failure line under --json.
Task<std::optional<std::string>> readInputLine(Console* console) {
  while (true) {
    auto line = co_await onWorker([]() -> std::optional<std::string> {
      std::string line;
      if (!std::getline(std::cin, line)) return std::nullopt;
      return line;
    });
    if (!line || line->size() <= kLongestLine) co_return line;
    log::error("{}", longLineRefusal());
    if (console->options().json) {
      console->jsonOut(toJson(Record{{"failure", longLineRefusal()}}, JsonStyle::spaced));
    }
  }
}

Task<> runOverInput(Console* console, int* exitCode) {
  try {
    co_await console->start();
  } catch (const std::exception& failure) {
    rethrowIfCancelled(failure);
    fmt::print(stderr, "tessaline: {}\n", failure.what());
    *exitCode = 1;
    co_return;
  }
  co_await console->runLines([console] { return readInputLine(console); });
}

}  // namespace

std::shared_ptr<log::Sink> standardErrorSink() { return std::make_shared<StandardErrorSink>(); }

int runConsole(Options options) {
  useEnvironmentLocale();
  log::setLevel(options.logLevel);
  if (options.json) log::setSink(standardErrorSink());
  const bool onTerminal = !options.json && ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);

  asio::io_context context;
  Console console(context.get_executor(), std::move(options));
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
        spawn(context.get_executor(), [](Console* console, asio::io_context* context) -> Task<> {
          co_await console->close();
          context->stop();
        }(&console, &context));
      };
  signals.async_wait(onSignal);

  Job session;
  if (onTerminal) {
    session = spawn(context.get_executor(), runPrompt(&console, &exitCode));
  } else {
    session = spawn(context.get_executor(), runOverInput(&console, &exitCode));
  }
  spawn(context.get_executor(),
        [](Job session, Console* console, asio::io_context* context) -> Task<> {
          try {
            co_await session.join();
          } catch (...) {
            // Whatever ended the session, the loop must stop with it.
          }
          co_await console->close();
          context->stop();
        }(session, &console, &context));
  context.run();
  leavePrompt();
  console.shutdown();
  std::fflush(stdout);
  // A worker may still be blocked reading standard input; nothing of it is needed any more.
  std::_Exit(exitCode);
}

}  // namespace tessaline::console
