/*
 * Feeds a rule runtime with quotes, connection state, time and console variables, and runs the
 * commands of the rules that fire. Ticker events pass through onTickers() to the runtime, which
 * reads values back through field(), secondsOfDay() and flag() and reports a firing to fire().
 * Before that, resolveRows() turns row numbers in a rule's text into lasting names, and
 * predicateSetup() quotes the symbols that the rule reads. Where a rule's spelling differs from
 * the quote's key, predicateSetup() notes it in writtenFor_, which onTickers() consults to reach
 * that rule.
 */
#include "tessaline/host/automation.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "base/calendar.h"
#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "tessaline/host/state.h"
#include "tessaline/host/symbols.h"

namespace tessaline::host {

namespace {

// A symbol without a field name reads as the entry's current() value, and an unknown name as NaN,
// the same as a missing figure.
double quoteField(const QuoteEntry& entry, std::string_view name) {
  const auto& t = *entry.ticker;
  if (name.empty()) return entry.current();
  if (name == "last") return t.last;
  if (name == "bid") return t.bid;
  if (name == "ask") return t.ask;
  if (name == "mid") return t.midpoint();
  if (name == "close") return t.close;
  if (name == "open") return t.open;
  if (name == "high") return t.high;
  if (name == "low") return t.low;
  if (name == "volume") return t.volume;
  if (name == "vwap") return t.vwap;
  return kNaN;
}

/// Whether one word of a rule can stand for the row's quote: a spread's key is its legs, and a
/// key with blanks or quotes would read as other words.
bool nameable(const QuoteRef& row) {
  return row.contract->kind() != broker::Kind::bag &&
         row.key.find_first_of(kWhiteSpace) == std::string::npos &&
         row.key.find_first_of("\"';\\") == std::string::npos;
}

/// The name a rule keeps for a row: one that reads back as the row's contract whatever the table
/// holds later. That is its key, with an index written "I:SPX": a bare name that no row holds is
/// read as a stock unless it is one of the few indexes the console knows by name.
std::string rowName(const QuoteRef& row) {
  return row.contract->kind() == broker::Kind::index ? "I:" + row.key : row.key;
}

// These two go to the replaceable `indicators` function instead of quoteField(), and only they
// make use of the parameter.
bool isIndicator(std::string_view name) { return name == "ema" || name == "rsi"; }

// Blanks and case do not matter: " Off " is false, while "2" or any word not listed here is true.
bool truthyWord(std::string_view word) {
  const auto lower = toLower(trim(word));
  return !lower.empty() && lower != "0" && lower != "false" && lower != "no" && lower != "off" &&
         lower != "none";
}

}  // namespace

// The two lambdas are made before state_ is set, because the members are initialized in the order
// they are declared. They reach state_ through `this`, so neither may be called until the
// initializers are done.
Automation::Automation(State& state)
    : whensoRuntime(this,
                    [this](PredicateId id, const quentra::Actions& actions) { fire(id, actions); }),
      whensoTemplates(whensoRuntime, [this](std::string_view rule) { return resolveRows(rule); }),
      state_(state),
      connectedSince_(now()),
      connected_(state.connected()) {
  // Gives one key for each contract in the same order, with nullopt for one that did not resolve;
  // predicateSetup() pairs keys with symbols by index and relies on that.
  addQuotes =
      [this](std::vector<std::string> symbols) -> Task<std::vector<std::optional<std::string>>> {
    const auto contracts = co_await state_.addQuotes(symbols);
    std::vector<std::optional<std::string>> keys;
    keys.reserve(contracts.size());
    for (const auto& contract : contracts) {
      keys.push_back(contract ? std::optional(lookupKey(*contract)) : std::nullopt);
    }
    co_return keys;
  };
  // The quote table keeps time-based moving averages over a few fixed spans, and the RSI of
  // one-minute bars; any other span reads as missing, so rules on it never fire.
  indicators = [](const QuoteEntry& entry, std::string_view field,
                  std::optional<std::int64_t> seconds) {
    if (field == "rsi") return entry.rsi();
    if (field != "ema" || !seconds) return kNaN;
    if (std::ranges::find(EmaMeter::kDurations, *seconds) == std::end(EmaMeter::kDurations)) {
      return kNaN;
    }
    return entry.ema[*seconds];
  };
  whensoTemplates.setFireEvents(&fires_);
  subscriptions_.push_back(state.ib.pendingTickersEvent.connect(
      [this](const std::vector<broker::TickerPtr>& tickers) { onTickers(tickers); }));
  subscriptions_.push_back(state.ib.connectedEvent.connect([this] {
    connected_ = true;
    connectedSince_ = now();
  }));
  subscriptions_.push_back(state.ib.disconnectedEvent.connect([this] { connected_ = false; }));
  state.automation = this;
}

// The clock's task holds a bare pointer to this object, so it is cancelled first. The state's
// pointer is cleared only if it still names this object, as a later Automation on the same state
// will have replaced it.
Automation::~Automation() {
  clock_.cancel();
  if (state_.automation == this) state_.automation = nullptr;
}

Automation& automationOf(State& state) {
  if (!state.automation) throw std::logic_error("The console has no automation");
  return *state.automation;
}

void Automation::start() {
  // The lambda takes the object as a parameter and captures nothing: parameters are kept in the
  // coroutine's frame, while captures would die with this temporary closure at the end of the
  // statement.
  clock_ = spawn(state_.executor, [](Automation* self) -> Task<> {
    while (true) {
      co_await sleep(1s);
      self->whensoRuntime.onTick();
    }
  }(this));
}

void Automation::onTickers(const std::vector<broker::TickerPtr>& tickers) {
  if (!whensoRuntime.armed()) return;
  for (const auto& ticker : tickers) {
    const auto key = lookupKey(ticker->contract);
    whensoRuntime.onQuote(key);
    if (const auto it = writtenFor_.find(key); it != writtenFor_.end()) {
      // Rules that spelled the symbol differently are told under their own spelling. The list is
      // walked as a copy, because a rule fired from here starts commands, and one that reaches
      // predicateSetup() could append to the list and move its storage.
      for (const auto& written : std::vector(it->second)) whensoRuntime.onQuote(written);
    }
  }
}

double Automation::field(std::string_view symbol, std::string_view name,
                         std::optional<std::int64_t> parameter) {
  if (!connected_) return kNaN;
  const auto entry = state_.quoteState.find(symbol);
  // A ticker last updated before the current connection reads as missing until it ticks again, so
  // after a reconnect no rule fires on a price from before the break.
  if (!entry || !entry->ticker || entry->ticker->time < connectedSince_) return kNaN;
  if (isIndicator(name)) return indicators ? indicators(*entry, name, parameter) : kNaN;
  return quoteField(*entry, name);
}

// The wall clock of the Eastern zone, whatever zone the machine is set to: half past nine in the
// morning reads as 34200.
double Automation::secondsOfDay() { return toSeconds(ZonedTime::now(easternZone()).timeOfDay()); }

bool Automation::flag(std::string_view name) {
  const auto* value = state_.localvars.find(std::string(name));
  return value && truthyWord(*value);
}

void Automation::fire(PredicateId id, const quentra::Actions& actions) {
  log::info("[{}] Predicate fired: running {}", id, actions);
  fires_.push_back({now(), id, actions});
  if (fires_.size() > kFireEvents) fires_.pop_front();
  // The lines run one after another in a task of their own, so the quote or clock pass that fired
  // the rule does not wait for them. They are copied into the task, since `actions` is only a
  // reference, and the task works on the State without touching this object.
  spawn(state_.executor, [](State* state, PredicateId id, quentra::Actions lines) -> Task<> {
    for (const auto& line : lines) {
      try {
        co_await state->buildAndRun(line);
      } catch (const std::exception& e) {
        // A cancellation must end the whole task, so it is passed on. Any other failure is logged,
        // and the next line still runs.
        rethrowIfCancelled(e);
        log::error("[{} :: {}] Predicate command failed: {}", id, line, e.what());
      }
    }
  }(&state_, id, actions));
}

Task<> Automation::predicateSetup(std::shared_ptr<const Record> record) {
  co_await predicateSetup(std::vector{std::move(record)});
}

Task<> Automation::predicateSetup(std::vector<std::shared_ptr<const Record>> records) {
  std::vector<PredicateId> ids;
  ids.reserve(records.size());
  // Every record is checked before a symbol is quoted, so one bad record makes the call throw with
  // nothing quoted and writtenFor_ unchanged.
  for (const auto& record : records) {
    if (!record || record->empty()) throw std::invalid_argument("No predicate to set up");
    const auto id = (*record)["id"].integer();
    if (!id) throw std::invalid_argument("A predicate record without an id");
    ids.push_back(*id);
  }
  const auto read = whensoRuntime.symbolsOf(ids);
  if (read.empty()) co_return;
  std::vector<std::string> symbols;
  symbols.reserve(read.size());
  for (const auto& [symbol, id] : read) symbols.push_back(symbol);
  const auto keys = co_await addQuotes(symbols);
  // keys[i] answers read[i], as the symbols were passed in that order. The second bound covers a
  // replaced addQuotes that returns fewer keys.
  for (std::size_t i = 0; i < read.size() && i < keys.size(); ++i) {
    const auto& [symbol, id] = read[i];
    if (!keys[i]) {
      log::warning("[{}] Predicate {} reads a symbol that does not resolve", symbol, id);
      continue;
    }
    // With equal spellings the plain onQuote(key) in onTickers() reaches the rule already; an
    // entry here would report each tick twice.
    if (*keys[i] == symbol) continue;
    auto& written = writtenFor_[*keys[i]];
    // Setting up a second rule with the same spelling, or the same rule again, must not add
    // another entry.
    if (std::ranges::find(written, symbol) == written.end()) written.push_back(symbol);
  }
}

// Copies the text character by character, except for words made of a colon and digits alone. With
// row 3 keyed SPY, "buy :3" becomes "buy SPY", while "a:3" and ":3x" stay.
std::string Automation::scanStringReplacePositionsWithSymbols(std::string_view text) const {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool wordStart = i == 0 || isSpace(text[i - 1]);
    if (wordStart && text[i] == ':') {
      std::size_t end = i + 1;
      while (end < text.size() && isDigit(text[end])) ++end;
      const bool wholeWord = end == text.size() || isSpace(text[end]);
      if (end > i + 1 && wholeWord) {
        const auto written = text.substr(i, end - i);
        const auto row = state_.quoteResolve(written);
        // A row that cannot be named leaves the word as written, where resolveRows() would throw.
        out += row && nameable(row) ? rowName(row) : std::string(written);
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// Works in two passes, the second on the result of the first: renameSymbols() for what the
// condition reads, then renameActionWords() for the command lines.
std::string Automation::resolveRows(std::string_view rule) const {
  // A row is read now, as the quote it holds: rows move as others are removed.
  const auto rowAt = [&](std::string_view written, std::string_view missing) -> QuoteRef {
    QuoteRef row = state_.quoteResolve(written);
    if (!row) throw std::invalid_argument(formatted("Row {} holds {}", written, missing));
    if (!nameable(row)) {
      throw std::invalid_argument(formatted(
          "Row {} holds {}, which a rule cannot name by its row; write the {} in its place",
          written, row.contract->kind() == broker::Kind::bag ? "a spread" : row.key,
          row.contract->kind() == broker::Kind::bag ? "spread's legs" : "symbol"));
    }
    return row;
  };
  std::vector<std::pair<std::string, std::string>> rows;  // as written, then the row's name
  const std::string watched = whensoRuntime.whenso.renameSymbols(
      rule, [&](std::string_view symbol) -> std::optional<std::string> {
        // quoteResolve() refuses a ":" that no row number follows.
        if (!symbol.starts_with(':')) return std::nullopt;
        auto key = rowName(rowAt(symbol, "no quote to watch"));
        rows.emplace_back(symbol, key);
        return key;
      });
  if (!rows.empty()) {
    // The rewritten rule is parsed to prove that each name put in comes back as one of its
    // symbols. A key that the rule language reads in another way would otherwise leave the rule
    // watching something else.
    const auto symbols = whensoRuntime.whenso.parse(watched).symbols();
    for (const auto& [written, key] : rows) {
      if (std::ranges::find(symbols, key) == symbols.end()) {
        throw std::invalid_argument(
            formatted("Row {} holds {}, which a rule cannot read by name", written, key));
      }
    }
  }
  return whensoRuntime.whenso.renameActionWords(
      watched, [&](std::string_view word, std::string_view command) -> std::optional<std::string> {
        // ":3" is a row reference; ":" and ":3x" are left as written.
        if (word.size() < 2 || word[0] != ':' || !allDigits(word.substr(1))) return std::nullopt;
        const QuoteRef row = rowAt(word, "no quote to act on");
        // Other commands get the lasting name, so an index row keyed SPX is written "I:SPX".
        if (command != "cancel" && command != "evict") return rowName(row);
        // These match their patterns against local symbols, which a future's quote key is not
        // ("/ESH7" against "ESH7"), nor a futures option's.
        std::string local = row.contract->localSymbol.empty() ? row.key : row.contract->localSymbol;
        // The name must stay one word of the command line, and an option's local symbol can be
        // padded with blanks inside.
        std::erase(local, ' ');
        return local;
      });
}

quentra::RuntimeFlows Automation::flows() {
  // The lambda holds `this`, so the returned flows must not be used after this object is gone.
  return quentra::RuntimeFlows(whensoRuntime,
                               [this](std::string_view rule) { return resolveRows(rule); });
}

}  // namespace tessaline::host
