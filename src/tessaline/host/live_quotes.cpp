/*
 * Keeps the rows of the quote table matched with market data requests at the broker. Typed text is
 * looked up in the table first and qualified only when no row answers; addContract() then requests
 * the data, records the request in subscribed_ and inserts the row. comply() compares that record
 * with the table in both directions. Ticker updates flow the other way, from the broker's event to
 * each row and its levels.
 */
#include "tessaline/host/live_quotes.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "base/log.h"
#include "base/number.h"
#include "tessaline/host/symbols.h"

namespace tessaline::host {

using broker::Contract;

LiveQuotes::LiveQuotes(broker::Client& ib, Contracts& contracts, QuoteTable& table, Namer namer,
                       Signal<>& changed)
    : ib_(ib), contracts_(contracts), table_(table), namer_(std::move(namer)), changed_(changed) {
  subscriptions_.push_back(ib.pendingTickersEvent.connect(
      [this](const std::vector<broker::TickerPtr>& tickers) { onTickers(tickers); }));
  // Quotes asked for while there was no connection are subscribed once there is one.
  subscriptions_.push_back(ib.connectedEvent.connect([this] { comply(); }));
}

void LiveQuotes::onTickers(const std::vector<broker::TickerPtr>& tickers) {
  std::vector<const broker::Ticker*> changed;
  changed.reserve(tickers.size());
  for (const auto& ticker : tickers) changed.push_back(ticker.get());
  // Sorted by address so that each row can find its ticker by binary search.
  std::ranges::sort(changed);
  const Instant at = now();
  for (const auto& [key, entry] : table_) {
    if (!entry->ticker || !std::ranges::binary_search(changed, entry->ticker.get())) continue;
    // Runs even when the ticker has no last price; only the levels need one.
    entry->observe(at);
    if (entry->levels.empty() || !hasPrice(entry->ticker->last)) continue;
    for (const auto& [seconds, level] : entry->levels) {
      if (level) level->onPrice(entry->ticker->last);
    }
  }
}

QuotePtr LiveQuotes::addContract(const Contract& given) {
  Contract contract = given;
  // A quote's contract is used to size orders: an option without its multiplier would be
  // sized a hundredfold.
  if (contract.multiplier.empty() && contract.kind() == broker::Kind::option) {
    contract.multiplier = "100";
  }
  const std::string key = lookupKey(contract);
  // Null means the key already has a row, and nothing was requested.
  if (table_.find(key)) return nullptr;
  auto entry = std::make_shared<QuoteEntry>();
  entry->name = namer_(contract);
  entry->symbol = key;
  entry->contract = contract;
  entry->ticker = ib_.reqMktData(contract, tickFieldsForContract(contract));
  // Overwrites, because a row removed and added again before comply() ran still has its old record
  // here.
  subscribed_.insert_or_assign(key, contract);
  table_.insert(entry);
  changed_.emit();
  return entry;
}

Task<std::vector<std::optional<Contract>>> LiveQuotes::add(Words texts) {
  // Answers keep the positions of the texts: if only the third of three needs qualifying,
  // wantedFor is {2} and qualified[0] fills added[2]. This relies on qualify() answering in the
  // order asked.
  std::vector<std::optional<Contract>> added(texts.size());
  std::vector<Contract> wanted;
  std::vector<std::size_t> wantedFor;
  for (std::size_t at = 0; at < texts.size(); ++at) {
    const std::string text = toUpper(trim(texts[at]));
    if (text.starts_with(':')) {
      // A malformed row number throws here, before anything is requested for the other texts.
      if (const QuoteRef row = resolve(text)) added[at] = row.contract;
      continue;
    }
    if (const QuotePtr live = table_.find(text)) {
      added[at] = live->contract;
      continue;
    }
    wanted.push_back(contractForName(text));
    wantedFor.push_back(at);
  }
  if (wanted.empty()) co_return added;

  const auto qualified = co_await contracts_.qualify(wanted);
  for (std::size_t at = 0; at < qualified.size(); ++at) {
    const Contract& contract = qualified[at];
    const std::string typed = toUpper(trim(texts[wantedFor[at]]));
    // A combination is accepted by its legs, without a contract id of its own.
    const bool resolved = contract.conId != 0 ||
                          (contract.kind() == broker::Kind::bag && !contract.comboLegs.empty());
    if (!resolved) {
      log::warning("[{}] Not found", typed);
      continue;
    }
    // Looked up again because the table may have changed during the wait, or an earlier text in
    // this batch may have led to the same contract.
    if (const QuotePtr live = table_.find(lookupKey(contract))) {
      added[wantedFor[at]] = live->contract;
    } else {
      added[wantedFor[at]] = addContract(contract)->contract;
    }
    table_.alias(typed, lookupKey(contract));
  }
  co_return added;
}

void LiveQuotes::comply() {
  for (auto it = subscribed_.begin(); it != subscribed_.end();) {
    if (table_.find(it->first)) {
      ++it;
      continue;
    }
    // The record goes whether or not the cancel succeeds, so it is not tried again on the next
    // call.
    if (!ib_.cancelMktData(it->second)) {
      log::debug("[{}] Was not subscribed", it->first);
    }
    it = subscribed_.erase(it);
  }
  for (const auto& [key, entry] : table_) {
    if (!ib_.ticker(entry->contract)) {
      entry->ticker = ib_.reqMktData(entry->contract, tickFieldsForContract(entry->contract));
      subscribed_.insert_or_assign(key, entry->contract);
    }
  }
}

QuoteRef LiveQuotes::resolve(std::string_view text) const {
  if (!text.starts_with(':')) return {};
  const auto row = parseInteger(text.substr(1));
  if (!row) throw std::invalid_argument(fmt::format("Not a row number: {}", text));
  // Checked before the cast, which would turn -1 into a huge row index.
  if (*row < 0) return {};
  const QuotePtr entry = table_.row(static_cast<std::size_t>(*row));
  if (!entry) return {};
  return {entry->symbol, entry->contract};
}

Task<QuoteRef> LiveQuotes::repopulate(std::string text) {
  text = toUpper(trim(text));
  if (text.starts_with(':')) co_return resolve(text);
  if (const QuotePtr live = table_.find(text)) co_return QuoteRef{live->symbol, live->contract};
  const auto added = co_await add({text});
  if (added.empty() || !added.front()) co_return QuoteRef{};
  co_return QuoteRef{lookupKey(*added.front()), added.front()};
}

}  // namespace tessaline::host
