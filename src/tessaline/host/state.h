// The console state: the one object that every command works on. It carries the names commands
// use and hands the work to the services behind it: the live quotes, the contracts, the account,
// the cache, the settings and the background tasks.
//
// Everything here belongs to the loop thread. Awaited operations may be in flight several at a
// time; none holds a reference into the table across a wait.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/calendar.h"
#include "base/ordered_map.h"
#include "base/task.h"
#include "base/value.h"
#include "broker/client.h"
#include "halvo/jobclock.h"
#include "tessaline/host/account.h"
#include "tessaline/host/cache.h"
#include "tessaline/host/contracts.h"
#include "tessaline/host/orders.h"
#include "tessaline/host/orders_lang.h"
#include "tessaline/host/paper_log.h"
#include "tessaline/host/quotes.h"
#include "tessaline/host/symbols.h"
#include "tessaline/prelude.h"
#include "tessaline/tradier_service.h"
#include "tessaline/voxbell.h"

namespace feeds::edgar {
class Client;
}
namespace feeds::yahoo {
class Client;
}

namespace tessaline::host {

class Automation;
class LiveQuotes;

/// A typed line as its command word and its argument text, both without the blanks around them.
std::pair<std::string, std::string> splitLine(std::string_view line);

/// Runs a command by name with its argument text, as if typed: the console's dispatcher.
using CommandRunner = std::function<Task<Value>(std::string cmd, std::string oargs)>;

class State {
  // The services come first: the public names below refer into them.
  Contracts contracts_;
  Account account_;

 public:
  /// `ib` and `cache` must outlive the state.
  State(Executor executor, broker::Client& ib, Cache& cache);
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();

  Executor executor;
  broker::Client& ib;
  Cache& cache;

  // --- Connection and identity

  /// How the console connects: its client id and the account it asks for. Set before the
  /// first connection, so that what runs before it knows the client id.
  broker::ConnectOptions connectOptions;
  int clientId() const { return connectOptions.clientId; }
  /// The account in use once connected; before, the one asked for.
  std::string accountId() const { return connected() ? ib.account() : connectOptions.account; }
  bool connected() const { return ib.isConnected(); }
  /// Set once the console is leaving: long-running work stops at its next look.
  bool exiting = false;

  // --- The live quote table

  QuoteTable quoteState;

  /// One entry for each text: the contract of the quote added (or already live), or nothing when
  /// the text does not resolve. Texts are symbols, spreads and ":N" rows; awaited.
  Task<std::vector<std::optional<broker::Contract>>> addQuotes(Words texts);
  /// Adds a qualified contract (a combination too) at once; null when it is live already.
  QuotePtr addQuoteFromContract(const broker::Contract& contract);
  bool quoteExists(const broker::Contract& contract) const;
  /// Cancels the quotes of the tickers no row holds any more, and subscribes the rows that lack
  /// one: the table and the broker's subscriptions agree afterwards.
  void complyITickersSharedState();

  /// A row reference ":N": its key and contract, both empty when there is no such row.
  QuoteRef quoteResolve(std::string_view text) const;
  /// The same pair for a row reference, a symbol, a spread or a contract id in digits, adding the
  /// quote when it is not live yet; both empty when nothing resolves. Awaited.
  Task<QuoteRef> positionalQuoteRepopulate(std::string text);
  /// The rows in order, from 0.
  std::vector<std::pair<std::string, QuotePtr>> quotesPositional() const;
  /// Bid and ask of a live quote; nothing for an unknown key. `show` logs the quote.
  std::optional<BidAsk> currentQuote(std::string_view key, bool show = true) const;

  // --- Contracts

  Task<std::vector<broker::Contract>> qualify(std::vector<broker::Contract> contracts,
                                              bool overwrite = false);
  const std::map<broker::ConId, broker::Contract>& conIdCache() const;
  broker::Contract contractForName(std::string_view text) const;
  /// As the free nameForContract(), with the names of a spread's legs filled in.
  std::string nameForContract(const broker::Contract& contract) const;
  /// The short name a toolbar row or a fill line shows: a spread by its legs (legsName()),
  /// anything else by its key.
  std::string shortName(const broker::Contract& contract) const;
  int decimals(const broker::Contract& contract) const;
  double multiplier(const broker::Contract& contract) const;
  /// The next `count` trading dates from today in US Eastern time.
  std::vector<Date> tradingDays(int count) const;
  Task<ExpiryStrikes> fetchContractExpirations(broker::Contract underlying,
                                               std::vector<std::string> months);
  Contracts& contracts() { return contracts_; }

  // --- Account

  Account& account = account_;
  OrderedMap<std::string, double>& accountStatus = account_.accountStatus;
  Record& summary = account_.summary;
  OrderedMap<broker::ConId, std::shared_ptr<const broker::PnLSingle>>& pnlSingle =
      account_.pnlSingle;
  double dim() const { return account.dim; }
  double diy() const { return account.diy; }

  // --- Settings

  /// Console variables by name. Known: exchange, last, hide, hidemissing, bigerror, dte, roundto.
  OrderedMap<std::string, std::string> localvars;
  /// Text stores, an empty text deletes, nothing changes nothing.
  void updateGlobalStateVariable(const std::string& name, std::optional<std::string> value);

  /// "dark" or "light"; the toolbar reads it.
  std::string toolbarStyle = "dark";
  /// Takes a style name ("dark", "light"); nothing keeps the current one, and so does a name
  /// the toolbar does not know, with a warning.
  void updateToolbarStyle(std::optional<std::string> style);

  // --- Orders

  /// The order language's parser.
  RequestLang requestlang;
  /// Asks the order pickers' questions on the terminal; unset, they count as abandoned.
  Asker asker;
  Task<Answers> qask(std::vector<Question> questions);

  // --- Utilities

  /// Paper trades by quote key or symbol text, made on first use; they last as long as the state.
  std::map<std::string, PaperLog, std::less<>> paperLog;
  /// The aliases being expanded right now; a name in it is refused as circular.
  std::set<std::string, std::less<>> aliasesResolving;
  /// The console's voice.
  voxbell::VoxbellClient speak;

  // --- Background work

  /// Named background tasks; names may repeat.
  halvo::JobClocks tasks;
  /// Commands set to run at a time.
  halvo::JobClocks scheduler;
  /// The rule runtime that works on this state, while one does; it sets and clears this itself.
  Automation* automation = nullptr;
  std::shared_ptr<halvo::JobClock> task_create(std::string name, Task<> work, Value meta = nullptr);
  /// Stops the first background task with that id; false when there is none.
  bool task_stop_id(std::string_view id) { return tasks.stopId(id); }

  // --- Running commands

  /// Set by the console once its command table is built.
  CommandRunner runner;
  /// The called command's value; null when it did not run (help, no such command, refused
  /// arguments). Errors and cancellation reach the caller. Re-entrant.
  Task<Value> runoplive(std::string cmd, std::string oargs = "");
  /// Runs one typed line: the first word is the command, the rest its argument text (see
  /// splitLine()). A blank line gives null. The line is not split at ";".
  Task<Value> buildAndRun(std::string line);

  // --- Outside services

  /// The console's one SEC client: every command that reads filings shares its rate limit and
  /// its ticker list. Made on first use; its calls block, so commands make them on a worker.
  feeds::edgar::Client& secClient();
  /// A run's copy of the console's one Yahoo client: every command that reads the service shares
  /// its session and the pause it asked for after a 429, and each call gives a run of its own, so
  /// that a service that did not answer is waited on once per command. Made on first use;
  /// commands take it onto the worker that makes the blocking calls.
  feeds::yahoo::Client yahooClient();
  /// The console's link to Tradier: every command that reads a chain shares its connections and
  /// the pause the service asked for.
  tradier::Service tradier;

  /// Raised whenever rows come or go.
  Signal<> quotesChangedEvent;

 private:
  std::unique_ptr<LiveQuotes> quotes_;
  Subscription fillsTold_;
  std::unique_ptr<feeds::edgar::Client> secClient_;
  std::unique_ptr<feeds::yahoo::Client> yahooClient_;
};

}  // namespace tessaline::host
