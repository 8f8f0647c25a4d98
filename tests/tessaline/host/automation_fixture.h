// A console state with its automation, no gateway, and a recording command runner.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/client.h"
#include "support/loop.h"
#include "tessaline/host/automation.h"
#include "tessaline/host/cache.h"
#include "tessaline/host/state.h"

namespace tessaline::host::testing {

class AutomationTest : public ::testing::Test {
 protected:
  explicit AutomationTest(Instant start = support::kTestStart) : loop(start) {
    state.runner = [this](std::string cmd, std::string oargs) -> Task<Value> {
      ran.push_back(oargs.empty() ? cmd : cmd + " " + oargs);
      co_return nullptr;
    };
    // Every symbol resolves to itself, and set-up notes which it was asked for.
    automation.addQuotes =
        [this](std::vector<std::string> symbols) -> Task<std::vector<std::optional<std::string>>> {
      quoted.insert(quoted.end(), symbols.begin(), symbols.end());
      co_return std::vector<std::optional<std::string>>(symbols.begin(), symbols.end());
    };
  }

  /// As if the gateway had just connected.
  void connect() { ib.connectedEvent.emit(); }

  /// A live row for `symbol` whose last price just arrived.
  void tick(const std::string& symbol, double last) {
    auto entry = state.quoteState.find(symbol);
    if (!entry) {
      entry = std::make_shared<QuoteEntry>();
      entry->name = entry->symbol = symbol;
      entry->contract = broker::Contract::stock(symbol);
      entry->ticker = std::make_shared<broker::Ticker>();
      entry->ticker->contract = entry->contract;
      state.quoteState.insert(entry);
    }
    entry->ticker->last = last;
    entry->ticker->time = now();
    ib.pendingTickersEvent.emit({entry->ticker});
    loop.settle();
  }

  support::TestLoop loop;
  broker::Client ib{loop.executor()};
  Cache cache;
  State state{loop.executor(), ib, cache};
  Automation automation{state};
  std::vector<std::string> ran;
  std::vector<std::string> quoted;
};

}  // namespace tessaline::host::testing
