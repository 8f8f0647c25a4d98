// details: what the broker knows about the contracts behind symbols: ids, exchanges, the price
// increment rules each exchange applies (exchanges with equal rules grouped), trading sessions,
// and for futures the catalogue's rows.
#include <fmt/format.h>

#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "base/async.h"
#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"
#include "tessaline/contractbook.h"
#include "tessaline/host/contract_value.h"

namespace tessaline::cmds::utilities {

namespace {

// Turns symbols into one list of records, each holding a contract's details or the reason there
// are none. run() resolves the symbols, qualifies the usable contracts together, then takes them
// one at a time: it fetches the details, has exchangeRules() fetch and group the price increment
// rules, and lets entry() build and log the record. A failure while fetching one contract's
// details or rules costs only that entry, while cancellation ends the run. Fetched rules collect
// in a map shared by the whole run.
constexpr std::string_view kHelp = R"(Show the IBKR contract market details for a symbol.

    Usage:
        details <symbol> [symbol ...]

    Arguments:
        * symbol: One or more symbols to check for contract details.

    Returns:
        Dictionary with keys:
            - details: One entry per symbol, each with:
                - symbol: Local symbol of the contract
                - conId: Contract id
                - secType: Security type
                - exchange: Exchange of the contract
                - validExchanges: Exchanges the contract trades on
                - marketRuleIds: Price increment rule id of each exchange
                - contract: Symbol, expiry, strike, right, currency and multiplier
                - tradingSessions: Trading sessions ahead
                - exchangeRules: Price increment rules, each with the exchanges that use it
                - futTickDetail, futExchange: The futures catalogue's rows of its root, for
                  a future or a futures option only: a stock named ES gets none (type /ES
                  for the future)
            - count: Number of entries

    Examples:
        # Get details for a single symbol
        details AAPL

        # Get details for multiple symbols
        details AAPL MSFT NVDA

        # Get details for futures
        details /ES /NQ
    )";

using Rule = std::vector<broker::PriceIncrement>;

/// Every increment of the rule: "[(0.0, 0.01)]".
std::string ruleText(const Rule& rule) {
  // The text is the grouping key in rulesWithExchanges(), so two rules count as equal when their
  // edges and increments print the same, in the same order.
  Words steps;
  for (const broker::PriceIncrement& step : rule) {
    steps.push_back(
        fmt::format("({}, {})", shortestText(step.lowEdge), shortestText(step.increment)));
  }
  return "[" + join(steps, ", ") + "]";
}

std::vector<std::int64_t> ruleIds(std::string_view text) {
  // Repeated ids stay in the list, because position is what pairs an id with its exchange. One bad
  // piece rejects the whole text, and run() then reports the contract as one without details.
  std::vector<std::int64_t> ids;
  for (const std::string& piece : split(text, ",")) {
    const std::optional<std::int64_t> id = parseInteger(piece);
    // The gateway asks for a rule by an int; a larger one would name another rule.
    if (!id || *id < 0 || *id > std::numeric_limits<int>::max()) {
      throw std::invalid_argument("Not a market rule id: '" + piece + "'");
    }
    ids.push_back(*id);
  }
  return ids;
}

/// Exchanges paired with ids by position, as far as both go; a repeated exchange keeps its first
/// place and its last id.
OrderedMap<std::string, std::int64_t> exchangeRuleMapping(const Words& exchanges,
                                                          const std::vector<std::int64_t>& ids) {
  OrderedMap<std::string, std::int64_t> mapping;
  // The shorter list sets the end, so neither is read past its last element. Exchanges A, B, A, C
  // with ids 26, 32, 40 give A: 40 and B: 32, and nothing for C.
  for (std::size_t at = 0; at < std::min(exchanges.size(), ids.size()); ++at) {
    mapping.set(exchanges[at], ids[at]);
  }
  return mapping;
}

/// Rule text to its exchanges: groups in the order of their first exchange.
OrderedMap<std::string, Words> rulesWithExchanges(
    const OrderedMap<std::string, std::int64_t>& mapping,
    const std::map<std::int64_t, Rule>& rules) {
  OrderedMap<std::string, Words> groups;
  // at() throws for an id that was not fetched, so `rules` must already hold each mapped id.
  // Grouping goes by text, not by id: if rules 26 and 32 have the same steps and 41 has others, A:
  // 26, B: 41, C: 32 gives the groups {A, C} and {B}.
  for (const auto& [exchange, id] : mapping) groups[ruleText(rules.at(id))].push_back(exchange);
  return groups;
}

Value sessionsValue(const std::vector<broker::TradingSession>& sessions) {
  List out;
  for (const broker::TradingSession& session : sessions) {
    out.push_back(Record{{"start", session.start}, {"end", session.end}});
  }
  return out;
}

// This wider record goes to the log alone; the command's result carries the one that entry()
// builds.
Record detailRecord(const broker::ContractDetails& detail) {
  return Record{{"contract", host::contractValue(detail.contract)},
                {"marketName", detail.marketName},
                {"minTick", detail.minTick},
                {"orderTypes", detail.orderTypes},
                {"validExchanges", detail.validExchanges},
                {"marketRuleIds", detail.marketRuleIds},
                {"longName", detail.longName},
                {"contractMonth", detail.contractMonth},
                {"industry", detail.industry},
                {"category", detail.category},
                {"subcategory", detail.subcategory},
                {"timeZoneId", detail.timeZoneId},
                {"tradingHours", detail.tradingHours},
                {"liquidHours", detail.liquidHours},
                {"underSymbol", detail.underSymbol},
                {"underSecType", detail.underSecType},
                {"underConId", detail.underConId},
                {"realExpirationDate", detail.realExpirationDate},
                {"lastTradeTime", detail.lastTradeTime},
                {"stockType", detail.stockType}};
}

/// Only futures and their options have catalogue rows: a stock named ES is no E-mini.
bool isFutureLike(const broker::Contract& contract) {
  return contract.secType == "FUT" || contract.secType == "FOP" || contract.secType == "CONTFUT";
}

/// The price-increment rules of one contract, fetched and grouped; throws when they cannot be.
struct ExchangeRules {
  // Both lists keep the order and the repeats of the broker's texts, and they may differ in
  // length; `groups` covers only the part where they pair up.
  Words exchanges;
  std::vector<std::int64_t> ids;
  OrderedMap<std::string, Words> groups;
};

struct IOpDetails final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  Words symbols;

  DArgs argmap() override {
    return {DArg("*symbols", symbols).desc("Symbols to check for contract details")};
  }

  Task<Value> run() override {
    List entries;
    std::vector<broker::Contract> usable;
    for (const std::string& symbol : symbols) {
      const host::QuoteRef resolved = co_await state.positionalQuoteRepopulate(symbol);
      if (!resolved.contract || resolved.contract->kind() == broker::Kind::bag) {
        const std::string shown = resolved.contract ? broker::describe(*resolved.contract) : "None";
        log::warning("[{}] Contract not usable for detail request: {}", symbol, shown);
        // Refused symbols are entered during this first pass, so their entries come before those
        // of the contracts looked up below, whatever order was typed.
        entries.push_back(Record{{"symbol", symbol},
                                 {"error", "Contract not usable for detail request"},
                                 {"contract", shown}});
        continue;
      }
      usable.push_back(*resolved.contract);
    }

    const std::vector<broker::Contract> qualified = co_await state.qualify(std::move(usable));
    const auto ruleCache = std::make_shared<std::map<std::int64_t, Rule>>();
    for (const broker::Contract& contract : qualified) {
      std::optional<broker::ContractDetails> detail;
      std::optional<ExchangeRules> rules;
      try {
        auto found = co_await ib.reqContractDetailsAsync(contract);
        // No match and several matches both count as a failure: only a single answer settles which
        // contract is meant, and front() below needs at least one.
        if (found.size() != 1) {
          throw std::runtime_error(fmt::format("{} details", found.size()));
        }
        detail = std::move(found.front());
        rules = co_await exchangeRules(detail->marketRuleIds, detail->validExchanges, ruleCache);
      } catch (const std::exception& failure) {
        // Cancellation can arrive here as an exception too. It has to be passed on before the
        // error entry is written, or a cancelled run would report this contract as not found and
        // carry on with the next.
        rethrowIfCancelled(failure);
        log::error("Contract details not found for: {}", broker::describe(contract));
        entries.push_back(
            Record{{"symbol", contract.symbol}, {"error", "Contract details not found"}});
        continue;
      }
      entries.push_back(entry(*detail, *rules));
    }
    // Read before the move below, which may leave `entries` empty. The count includes the error
    // entries.
    const std::size_t count = entries.size();
    co_return Record{{"details", std::move(entries)}, {"count", count}};
  }

  /// Every distinct id is asked for at once, even when an earlier contract of the run had it.
  /// The answers join `ruleCache`, which the caller keeps alive across the wait.
  Task<ExchangeRules> exchangeRules(std::string marketRuleIds, std::string validExchanges,
                                    std::shared_ptr<std::map<std::int64_t, Rule>> ruleCache) {
    ExchangeRules rules;
    rules.ids = ruleIds(marketRuleIds);
    rules.exchanges = split(validExchanges, ",");
    // The set asks only once for an id that several exchanges share: ids 26, 26, 32 make two
    // requests.
    const std::set<std::int64_t> distinct(rules.ids.begin(), rules.ids.end());
    const auto answers = std::make_shared<std::map<std::int64_t, Rule>>();
    std::vector<Task<>> requests;
    requests.reserve(distinct.size());
    for (const std::int64_t id : distinct) {
      // A coroutine lambda keeps its captures in the lambda object, and this temporary is gone at
      // the end of the statement, while the request may still be waiting. Passed as parameters,
      // the id and the shared pointer are copied into the coroutine's frame and live as long as it
      // does. The cast cannot cut an id short, since ruleIds() refuses those beyond the int range.
      requests.push_back([](broker::Client& ib, std::int64_t id,
                            std::shared_ptr<std::map<std::int64_t, Rule>> answers) -> Task<> {
        (*answers)[id] = co_await ib.reqMarketRuleAsync(static_cast<int>(id));
      }(ib, id, answers));
    }
    // The answers join the cache only once the wait is over; if it throws, the cache stays as it
    // was. Grouping has to follow the merge, since it looks up each mapped id in the cache.
    co_await gather(std::move(requests));
    for (auto& [id, rule] : *answers) (*ruleCache)[id] = std::move(rule);
    rules.groups = rulesWithExchanges(exchangeRuleMapping(rules.exchanges, rules.ids), *ruleCache);
    co_return rules;
  }

  Record entry(const broker::ContractDetails& detail, const ExchangeRules& rules) const {
    const broker::Contract& contract = detail.contract;
    const std::vector<broker::TradingSession> sessions = detail.tradingSessions();
    const bool future = isFutureLike(contract);
    // The catalogue is asked by root symbol, and only for futures and their options. For other
    // contracts both pointers stay null and become empty values in the record.
    const FutureDetail* tick = future ? futureDetail(contract.symbol) : nullptr;
    const FutureSymbol* listing = future ? futureSymbol(contract.symbol) : nullptr;

    Record exchangeRules;
    for (const auto& [rule, exchanges] : rules.groups) exchangeRules.append(rule, exchanges);
    Record record{{"symbol", contract.localSymbol},
                  {"conId", contract.conId},
                  {"secType", contract.secType},
                  {"exchange", contract.exchange},
                  {"validExchanges", rules.exchanges},
                  {"marketRuleIds", rules.ids},
                  {"contract", Record{{"symbol", contract.symbol},
                                      {"localSymbol", contract.localSymbol},
                                      {"primaryExchange", contract.primaryExchange},
                                      {"currency", contract.currency},
                                      {"multiplier", contract.multiplier},
                                      {"strike", contract.strike},
                                      {"expiry", contract.lastTradeDateOrContractMonth},
                                      {"right", contract.right}}},
                  {"tradingSessions", sessionsValue(sessions)},
                  {"exchangeRules", std::move(exchangeRules)},
                  {"futTickDetail", tick != nullptr ? Value(toRecord(*tick)) : Value()},
                  {"futExchange", listing != nullptr ? Value(toRecord(*listing)) : Value()}};

    const std::string& name = contract.localSymbol;
    log::info("[{}] Details: {}", name, pretty(detailRecord(detail)));
    if (tick != nullptr) {
      log::info("[{}] Extra: {}", name, pretty(toRecord(*tick)));
      if (listing != nullptr) log::info("[{}] Extra: {}", name, pretty(toRecord(*listing)));
    }
    log::info("[{}] Trading Sessions: {}", name, pretty(sessionsValue(sessions)));
    // The first copy of the groups was moved into `record`, so the log line builds its own.
    Record groups;
    for (const auto& [rule, exchanges] : rules.groups) groups.append(rule, exchanges);
    log::info("[{}] Exchange Rule Pairs:\n{}", name, pretty(groups));
    return record;
  }
};

}  // namespace

CommandClass details() {
  return command<IOpDetails>({.names = {"details"}, .category = "Utilities", .help = kHelp});
}

}  // namespace tessaline::cmds::utilities
