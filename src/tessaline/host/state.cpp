/*
 * Forwards the commands' calls to the services the state owns, and holds some logic of its own:
 * naming spreads, checking settings and splitting a typed line. A line goes from buildAndRun()
 * through splitLine() to runoplive(), which awaits the runner the console has set. Calls that only
 * read rows or prices go straight to quoteState, while those that add, resolve or reconcile quotes
 * go through quotes_, which is built on that table.
 */
#include "tessaline/host/state.h"

#include <fmt/format.h>

#include <stdexcept>

#include "base/log.h"
#include "feeds/edgar/client.h"
#include "feeds/yahoo/client.h"
#include "tessaline/host/live_quotes.h"

namespace tessaline::host {

using broker::Contract;

namespace {
constexpr std::array<std::string_view, 2> kToolbarStyles = {"dark", "light"};
}

// Members are built in the order the class declares them. contracts_, quoteState and
// quotesChangedEvent are declared before quotes_, so they exist when it is built and are destroyed
// after it; moving quotes_ up in the class would break that. The lambda captures this, which stays
// valid because a state can be neither copied nor moved.
State::State(Executor executor, broker::Client& ib, Cache& cache)
    : contracts_(ib, cache),
      account_(ib),
      executor(executor),
      ib(ib),
      cache(cache),
      tasks(executor, "tasks"),
      scheduler(executor, "scheduler"),
      quotes_(std::make_unique<LiveQuotes>(
          ib, contracts_, quoteState,
          [this](const Contract& contract) { return nameForContract(contract); },
          quotesChangedEvent)),
      fillsTold_(tellFills(*this)) {}

// Defined here because the header only forward-declares the classes its unique_ptrs hold, and
// deleting them needs the full types.
State::~State() = default;

feeds::edgar::Client& State::secClient() {
  // The filings kept parsed are those a trader comes back to within a few commands.
  if (!secClient_) {
    secClient_ =
        std::make_unique<feeds::edgar::Client>(feeds::edgar::ClientOptions{.keptFilings = 16});
  }
  return *secClient_;
}

feeds::yahoo::Client State::yahooClient() {
  if (!yahooClient_) yahooClient_ = std::make_unique<feeds::yahoo::Client>();
  return yahooClient_->forOneRun();
}

Task<std::vector<std::optional<Contract>>> State::addQuotes(Words texts) {
  return quotes_->add(std::move(texts));
}

QuotePtr State::addQuoteFromContract(const Contract& contract) {
  return quotes_->addContract(contract);
}

bool State::quoteExists(const Contract& contract) const {
  return quoteState.contains(lookupKey(contract));
}

void State::complyITickersSharedState() { quotes_->comply(); }

QuoteRef State::quoteResolve(std::string_view text) const { return quotes_->resolve(text); }

Task<QuoteRef> State::positionalQuoteRepopulate(std::string text) {
  return quotes_->repopulate(std::move(text));
}

std::vector<std::pair<std::string, QuotePtr>> State::quotesPositional() const {
  return quoteState.positional();
}

std::optional<BidAsk> State::currentQuote(std::string_view key, bool show) const {
  const QuotePtr entry = quoteState.find(key);
  if (!entry || !entry->ticker) return std::nullopt;
  // Prices pass through as they stand, so a side that has not arrived is NaN in the pair. Only a
  // missing row or ticker gives nothing.
  const BidAsk quote{entry->bid(), entry->ask()};
  if (show) log::info("[{}] bid {} ask {}", entry->symbol, quote.bid, quote.ask);
  return quote;
}

Task<std::vector<Contract>> State::qualify(std::vector<Contract> contracts, bool overwrite) {
  return contracts_.qualify(std::move(contracts), overwrite);
}

const std::map<broker::ConId, Contract>& State::conIdCache() const {
  return contracts_.conIdCache();
}

Contract State::contractForName(std::string_view text) const { return host::contractForName(text); }

// A leg whose id is known is named, any other keeps its id in digits. With legs 11 and 12, where
// only 11 is known and is KO, a spread under SPX reads "SPX BUY 1 KO SELL 2 12".
std::string State::nameForContract(const Contract& contract) const {
  if (contract.kind() != broker::Kind::bag || contract.comboLegs.empty()) {
    return host::nameForContract(contract);
  }
  Words legs;
  for (const auto& leg : contract.comboLegs) {
    const Contract* known = contracts_.byConId(leg.conId);
    legs.push_back(fmt::format("{} {} {}", toUpper(leg.action), leg.ratio,
                               known ? host::nameForContract(*known) : std::to_string(leg.conId)));
  }
  return fmt::format("{} {}", toUpper(contract.symbol), join(legs, " "));
}

std::string State::shortName(const Contract& contract) const {
  if (contract.kind() != broker::Kind::bag) return lookupKey(contract);
  return legsName(contract, [this](broker::ConId id) { return contracts_.byConId(id); });
}

int State::decimals(const Contract& contract) const { return contracts_.decimals(contract); }

double State::multiplier(const Contract& contract) const { return contracts_.multiplier(contract); }

std::vector<Date> State::tradingDays(int count) const {
  return host::tradingDays(today(easternZone()), count);
}

Task<ExpiryStrikes> State::fetchContractExpirations(Contract underlying,
                                                    std::vector<std::string> months) {
  return contracts_.fetchContractExpirations(std::move(underlying), std::move(months));
}

void State::updateGlobalStateVariable(const std::string& name, std::optional<std::string> value) {
  if (!value) return;
  if (value->empty()) {
    localvars.erase(name);
  } else {
    localvars.set(name, std::move(*value));
  }
}

void State::updateToolbarStyle(std::optional<std::string> style) {
  if (!style) return;
  // The match is exact, case included, so "Dark" is refused.
  if (std::ranges::find(kToolbarStyles, *style) == kToolbarStyles.end()) {
    log::warning("Unknown toolbar style '{}': keeping '{}'", *style, toolbarStyle);
    return;
  }
  toolbarStyle = std::move(*style);
}

std::shared_ptr<halvo::JobClock> State::task_create(std::string name, Task<> work, Value meta) {
  return tasks.create(std::move(name), std::move(work), {.meta = std::move(meta)});
}

Task<Value> State::runoplive(std::string cmd, std::string oargs) {
  // Calling an empty std::function would throw std::bad_function_call; this check says what is
  // missing instead.
  if (!runner) throw std::logic_error("No command table: the console has not started");
  co_return co_await runner(std::move(cmd), std::move(oargs));
}

// For " buy  AAPL 10 " the first trim leaves "buy  AAPL 10", the gap is at 3, and the result is
// "buy" and "AAPL 10"; the second trim drops the extra blank before the arguments. With no gap,
// substr() up to npos takes the whole text and oargs stays empty.
std::pair<std::string, std::string> splitLine(std::string_view line) {
  const std::string_view text = trim(line);
  const auto gap = text.find_first_of(kWhiteSpace);
  std::string cmd(text.substr(0, gap));
  std::string oargs;
  if (gap != std::string_view::npos) oargs = trim(text.substr(gap));
  return {std::move(cmd), std::move(oargs)};
}

Task<Value> State::buildAndRun(std::string line) {
  // A blank line ends here, before the runner is looked at, so it gives null even while no command
  // table is set.
  if (trim(line).empty()) co_return nullptr;
  auto [cmd, oargs] = splitLine(line);
  co_return co_await runoplive(std::move(cmd), std::move(oargs));
}

}  // namespace tessaline::host
