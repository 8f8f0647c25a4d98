// The real console on the simulated gateway, with its prices frozen and its clock set, for
// testing commands through the lines a trader types. The snapshot command is answered here, so
// that a test sees each time a command asks for it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async.h"
#include "base/clock.h"
#include "base/value.h"
#include "broker/sim/gateway.h"
#include "broker/sim/scenario.h"
#include "support/log_capture.h"
#include "support/loop.h"
#include "support/sandbox.h"
#include "tessaline/console/console.h"

namespace tessaline::cmds::testing {

class ConsoleTest : public ::testing::Test {
 protected:
  /// `edit` changes the built-in scenario before the gateway starts.
  explicit ConsoleTest(const std::function<void(broker::sim::Scenario&)>& edit = {}) {
    console::Options options;
    options.home = home_ / ".tessaline";
    broker::sim::Scenario scenario = broker::sim::builtinScenario(*makeDate(2025, 1, 15));
    scenario.seed = 0;
    if (edit) edit(scenario);
    console_ = std::make_unique<console::Console>(loop_.executor(), options, std::move(scenario));
    drive(console_->start());
    host::CommandRunner inner = state().runner;
    state().runner = [this, inner](std::string cmd, std::string oargs) -> Task<Value> {
      calls.push_back(oargs.empty() ? cmd : cmd + " " + oargs);
      if (cmd == "wlfreeze") co_return nullptr;
      co_return co_await inner(std::move(cmd), std::move(oargs));
    };
  }

  ~ConsoleTest() override {
    console_->shutdown();
    asio::io_context& context = loop_.context();
    if (context.stopped()) context.restart();
    while (context.poll() > 0) {
    }
  }

  host::State& state() { return console_->state(); }
  console::Console& console() { return *console_; }

  /// Lets the loop run for `span` of test time: what was sent reaches the gateway, and answers
  /// come back.
  void settle(Duration span = std::chrono::milliseconds(100)) {
    drive([](Duration span) -> Task<> { co_await sleep(span); }(span));
  }

  /// What reached the gateway since the test began, of one kind: "place" or "cancel" records.
  std::vector<Record> requests(std::string_view kind) {
    settle();
    std::vector<Record> kept;
    for (const Record& request : console().simulator()->orderRequests()) {
      if (request.at("request").asText() == kind) kept.push_back(request);
    }
    return kept;
  }

  /// Runs one typed line to its end; gives its value. Clears `calls` first.
  Value run(std::string line) {
    calls.clear();
    const auto slot = std::make_shared<Value>();
    drive([](host::State* state, std::string line, std::shared_ptr<Value> slot) -> Task<> {
      *slot = co_await state->buildAndRun(std::move(line));
    }(&state(), std::move(line), slot));
    if (!calls.empty()) calls.erase(calls.begin());  // the typed line itself
    return *slot;
  }

  /// How often the lines run so far asked for the snapshot.
  std::size_t freezes() const { return std::ranges::count(calls, std::string("wlfreeze")); }

  Words keys() const { return console_->state().quoteState.keys(); }

  /// Every command run by another since the last run(), with its argument text.
  Words calls;
  support::LogCapture log;

 private:
  void drive(Task<> task) { loop_.run(std::move(task)); }

  support::TempDir home_;
  // Time moves only once the loop has been idle a moment of real time, so that the gateway's
  // answers over loopback arrive before any time-out.
  support::TestLoop loop_{support::Quiet{}};
  std::unique_ptr<console::Console> console_;
};

}  // namespace tessaline::cmds::testing
