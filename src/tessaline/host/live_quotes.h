// The work behind the live quote table: resolving typed symbols, subscribing their quotes, and
// keeping the table and the broker's subscriptions in step.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/signal.h"
#include "base/task.h"
#include "base/text.h"
#include "broker/client.h"
#include "tessaline/host/contracts.h"
#include "tessaline/host/quotes.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

class LiveQuotes {
 public:
  using Namer = std::function<std::string(const broker::Contract&)>;

  /// All must outlive this. `changed` is raised whenever rows come or go.
  LiveQuotes(broker::Client& ib, Contracts& contracts, QuoteTable& table, Namer namer,
             Signal<>& changed);

  Task<std::vector<std::optional<broker::Contract>>> add(Words texts);
  QuotePtr addContract(const broker::Contract& contract);
  void comply();
  /// Throws std::invalid_argument when the text after ":" is no whole number.
  QuoteRef resolve(std::string_view text) const;
  Task<QuoteRef> repopulate(std::string text);

 private:
  void onTickers(const std::vector<broker::TickerPtr>& tickers);

  broker::Client& ib_;
  Contracts& contracts_;
  QuoteTable& table_;
  Namer namer_;
  Signal<>& changed_;
  // What the table asked the broker for, by key: comply() cancels what no row holds any more.
  std::map<std::string, broker::Contract> subscribed_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace tessaline::host
