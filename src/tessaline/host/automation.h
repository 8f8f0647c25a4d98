// The console's automation: the rule runtime fed with the live quote table, the clock and the
// console variables, whose rules run their command lines through the console when they fire; the
// preparation of a rule's quotes; and the rule templates.
//
// The console makes one beside its state and keeps it for the session:
//
//   host::Automation automation(state);
//   automation.start();   // the once-a-second clock for rules on the time and on flags
//
// Commands reach it with automationOf(state). Everything here belongs to the loop thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/async.h"
#include "base/signal.h"
#include "base/task.h"
#include "base/value.h"
#include "broker/ticker.h"
#include "quentra/whenso.h"
#include "tessaline/host/automation_templates.h"
#include "tessaline/host/quotes.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

class State;

using quentra::PredicateId;

class Automation final : public quentra::WhensoValues {
 public:
  /// `state` must outlive this. Listens to the broker's quotes and connection from here on.
  explicit Automation(State& state);
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;
  ~Automation() override;

  /// Starts the clock that tests rules on the time of day and on flags, once a second.
  void start();

  quentra::WhensoRuntime whensoRuntime;
  WhensoTemplates whensoTemplates;

  /// Qualifies and quotes every symbol that the record's rule, tree or group reads. Throws
  /// std::invalid_argument for a missing or empty record.
  Task<> predicateSetup(std::shared_ptr<const Record> record);
  /// The same for many records at once, such as all that one file made: each symbol is
  /// quoted once, however many of the records read it.
  Task<> predicateSetup(std::vector<std::shared_ptr<const Record>> records);
  /// The text with each ":N" that begins a word replaced by the symbol of row N; "15:00" and
  /// "I:SPX" stay as they are, and so does a row that holds no quote or a spread, which no one
  /// word can name.
  std::string scanStringReplacePositionsWithSymbols(std::string_view text) const;
  /// The rule with each row reference put in the words of the quote that the row holds now:
  /// those its condition reads (":3", ":3.last") and each word ":N" of its command lines, so
  /// that the rule watches, and acts on, the quotes it named however the rows move later.
  /// Throws quentra::RuleSyntaxError for a rule that does not read, and std::invalid_argument
  /// naming a row that holds no quote or a spread, or a ":" without a row number in the
  /// condition.
  std::string resolveRows(std::string_view rule) const;
  /// The loader's view of the runtime, with every rule it makes put through resolveRows().
  quentra::RuntimeFlows flows();

  /// How set-up quotes symbols; the console's addQuotes() unless a test says otherwise.
  std::function<Task<std::vector<std::optional<std::string>>>(std::vector<std::string>)> addQuotes;

  /// Where rules read a quote's indicators ("ema" with its window in seconds, "rsi"). By default
  /// the quote table's own moving averages and RSI; what it does not keep reads as missing.
  std::function<double(const QuoteEntry&, std::string_view field, std::optional<std::int64_t>)>
      indicators;

  /// The latest firings, oldest first; at most kFireEvents of them.
  static constexpr std::size_t kFireEvents = 1000;
  const std::deque<FireEvent>& fireEvents() const { return fires_; }

  // What the rules read.
  double field(std::string_view symbol, std::string_view name,
               std::optional<std::int64_t> parameter) override;
  double secondsOfDay() override;
  bool flag(std::string_view name) override;

 private:
  void fire(PredicateId id, const quentra::Actions& actions);
  void onTickers(const std::vector<broker::TickerPtr>& tickers);

  State& state_;
  std::deque<FireEvent> fires_;
  // Quote keys to the symbols that rules wrote for them, where the two differ ("/ES", "/ESH5").
  std::unordered_map<std::string, std::vector<std::string>> writtenFor_;
  // Prices that arrived before the current connection are not trusted.
  Instant connectedSince_;
  bool connected_ = false;
  std::vector<Subscription> subscriptions_;
  Job clock_;
};

/// The automation made beside `state`. Throws std::logic_error when there is none.
Automation& automationOf(State& state);

}  // namespace tessaline::host
