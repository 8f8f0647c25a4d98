/*
 * Turns quotes, account figures and formula results into JSON text for the web clients. A quote
 * waits in pending_ until its alarm calls sendQuote(); account and profit-and-loss updates go
 * straight on. Both end in broadcastChanged(), which compares the text with lastSent_ and drops a
 * repeat. Formula results take another path: computeFormulasForTicker() stores them in results_,
 * from which broadcastFormulaUpdate() and getFormulaValue() read. sendSnapshot() bypasses the hub
 * and writes to one client, drawing its position figures from positionsWithGreeks().
 */
#include "tessaline/gateway/streamer.h"

#include <chrono>
#include <cmath>
#include <exception>

#include "base/json.h"
#include "base/log.h"
#include "base/number.h"
#include "base/text.h"

namespace tessaline::gateway {

namespace {

/// A figure past 1e300, the infinities included, is no figure a client can use.
double sanitize(double value) { return std::abs(value) > 1e300 ? 0.0 : value; }

/// A number, or a text holding one; throws ValueError for anything else.
double asFloat(const Value& value, std::string_view what) {
  if (const auto number = value.number()) return *number;
  if (const auto* text = value.getIf<std::string>())
    if (const auto parsed = parseNumber(*text)) return *parsed;
  // Null ends here too. positionsWithGreeks() does not catch this, so one unreadable position
  // fails the whole set, whereas an unreadable quote is passed over.
  throw ValueError("a position's " + std::string(what) + " is no number: " + value.repr());
}

/// A contract's multiplier, or `fallback` when it has none; nothing for text that is no number.
std::optional<double> multiplierOf(const Value& multiplier, double fallback) {
  if (multiplier.isNull()) return fallback;
  if (const auto* text = multiplier.getIf<std::string>()) {
    if (text->empty()) return fallback;
    // Only the number zero means "none"; the text "0" is a multiplier of zero.
    return parseNumber(*text);
  }
  // A numeric zero would wipe out every total it multiplies, so it is read as a missing
  // multiplier.
  if (const auto number = multiplier.number()) return *number == 0 ? fallback : *number;
  return std::nullopt;
}

/// Per-unit Greeks; an option's are unknown until its quote's model has them.
struct UnitExposure {
  // An empty figure ends as null in the position record, while zero is shown as a number; the two
  // must not be merged.
  std::optional<double> delta = 0.0, gamma = 0.0, theta = 0.0, vega = 0.0;
  double multiplier = 1;
  // Zero stands for unknown. Only an option's model fills it in; for other contracts
  // positionsWithGreeks() derives a price from the market value.
  double undPrice = 0;
  bool option = false;
  std::string symbol;
};

// Gives nothing when the quote has no contract or its multiplier is unreadable; the position is
// then reported as one without a quote.
std::optional<UnitExposure> exposureOf(const LiveQuoteView& quote) {
  const auto contract = quote.contract();
  if (!contract) return std::nullopt;
  UnitExposure unit;
  unit.option = contract->secType == "OPT" || contract->secType == "FOP";
  if (unit.option) {
    // Cleared before the model is looked at, so an option whose model has not arrived keeps
    // unknown Greeks instead of the zero defaults.
    unit.delta = unit.gamma = unit.theta = unit.vega = std::nullopt;
    if (const auto greeks = quote.modelGreeks()) {
      const auto perUnit = [](const std::optional<double>& greek) -> std::optional<double> {
        if (!greek || !std::isfinite(*greek)) return std::nullopt;
        // Rounded per unit, before position and multiplier are applied: a delta of 0.52346 becomes
        // 0.5235, and two contracts of 100 then give 104.7, not 104.692.
        return roundTo(*greek, 4);
      };
      unit.delta = perUnit(greeks->delta);
      unit.gamma = perUnit(greeks->gamma);
      unit.theta = perUnit(greeks->theta);
      unit.vega = perUnit(greeks->vega);
      if (greeks->undPrice && std::isfinite(*greeks->undPrice) && *greeks->undPrice != 0)
        unit.undPrice = *greeks->undPrice;
    }
  } else if (contract->secType == "STK") {
    unit.delta = 1.0;
  }
  // An option without a multiplier is taken as 100 units a contract, anything else as one.
  const auto multiplier = multiplierOf(contract->multiplier, unit.option ? 100.0 : 1.0);
  if (!multiplier) return std::nullopt;
  unit.multiplier = *multiplier;
  unit.symbol = contract->localSymbol.empty() ? contract->symbol : contract->localSymbol;
  // Option local symbols can be padded with blanks inside, so all of them go, not just those at
  // the ends.
  std::erase(unit.symbol, ' ');
  return unit;
}

}  // namespace

// broadcastChanged() compares these texts rather than the records, so a NaN, written as the same
// token each time, counts as unchanged although NaN never equals itself as a number.
std::string encodeMessage(const Record& message) {
  return toJson(message, JsonStyle::spaced, NonFinite::tokens);
}

std::int64_t millisecondStamp() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

// One symbol's waiting quote and its timer. An entry lives from the first quote of a burst until
// sendQuote() erases it, so the size of pending_ is the number of messages still to go out.
struct DataStreamer::Pending {
  explicit Pending(Executor executor) : alarm(std::move(executor)) {}
  std::shared_ptr<const LiveQuoteView> quote;
  Alarm alarm;
};

DataStreamer::DataStreamer(Executor executor, ClientHub& hub,
                           const formulas::FormulaRegistry& registry)
    : executor_(std::move(executor)), hub_(hub), registry_(registry) {}

// Defined here because destroying pending_ needs the full Pending type, which the header only
// declares.
DataStreamer::~DataStreamer() = default;

void DataStreamer::broadcast(std::string_view operation, const Record& message) {
  try {
    hub_.broadcastText(encodeMessage(message));
  } catch (const std::exception& failure) {
    log::error("{} failed: {}", operation, failure.what());
  }
}

// Asked first by the quote, account and profit-and-loss updates. Forgetting the last texts matters
// because an unchanged value would otherwise be withheld from a client that arrives later.
bool DataStreamer::connected() {
  if (hub_.hasClients()) return true;
  // The next client starts from its snapshot, not from what others were sent.
  lastSent_.clear();
  return false;
}

void DataStreamer::broadcastChanged(std::string_view operation, std::string key,
                                    const Record& message) {
  try {
    std::string text = encodeMessage(message);
    // A new key starts with an empty text, which no encoded record equals, so the first message
    // under it goes out. The keys begin with quote, account or position to keep the kinds apart in
    // one map.
    auto& last = lastSent_[std::move(key)];
    if (text == last) return;
    last = text;
    hub_.broadcastText(text);
  } catch (const std::exception& failure) {
    log::error("{} failed: {}", operation, failure.what());
  }
}

// Each quote restarts the 50 ms wait: with quotes at 0 and 30 ms, one message goes out at about 80
// ms and carries the second.
void DataStreamer::broadcastQuote(std::shared_ptr<const LiveQuoteView> quote) {
  if (!connected()) return;
  // Read before the pointer is moved into the pending entry below.
  std::string symbol = quote->quoteSymbol();
  auto& pending = pending_[symbol];
  if (!pending) pending = std::make_unique<Pending>(executor_);
  pending->quote = std::move(quote);
  // Setting the alarm again drops the call it had: only the burst's last quote is sent.
  pending->alarm.after(kQuoteThrottle, [this, symbol] { sendQuote(symbol); });
}

void DataStreamer::sendQuote(const std::string& symbol) {
  const auto found = pending_.find(symbol);
  if (found == pending_.end()) return;
  // Taken out first, since erasing the entry destroys the Pending that holds it. With the entry
  // gone, a later quote of the symbol starts a new wait.
  const auto quote = std::move(found->second->quote);
  pending_.erase(found);
  Record message;
  try {
    // Reading the quote may throw, and broadcastChanged() guards only the encoding and sending, so
    // this step has its own handler.
    message = Record{{"type", "quote_update"}, {"data", quote->quoteRecord()}};
  } catch (const std::exception& failure) {
    log::error("_delayed_broadcast failed: {}", failure.what());
    return;
  }
  broadcastChanged("_delayed_broadcast", "quote " + symbol, message);
}

void DataStreamer::broadcastAccountField(const std::string& tag, double value) {
  if (!connected()) return;
  Record data;
  data.append(tag, value);
  broadcastChanged("broadcast_account_field", "account " + tag,
                   Record{{"type", "account_update"}, {"data", std::move(data)}});
}

void DataStreamer::broadcastPnl(const Record& pnl) {
  if (!connected()) return;
  // Apart from the account values: no tag holds a blank.
  broadcastChanged("broadcast_pnl", "account pnl",
                   Record{{"type", "account_update"}, {"data", pnl}});
}

void DataStreamer::broadcastPnlSingle(std::int64_t conId, const Record& pnl) {
  if (!connected()) return;
  Record data{{"conId", conId}};
  data.update(pnl);
  // The key uses the conId argument, even when pnl carries a conId of its own that replaces the
  // one in the data.
  broadcastChanged("broadcast_pnlsingle", "position " + std::to_string(conId),
                   Record{{"type", "pnlsingle_update"}, {"data", std::move(data)}});
}

void DataStreamer::broadcastConnectionStatus(bool connected, const std::string& accountId) {
  // Asks the hub directly because this message has no entry in lastSent_: it is sent even when it
  // repeats the previous status.
  if (!hub_.hasClients()) return;
  broadcast("broadcast_connection_status",
            Record{{"type", "connection_status"},
                   {"data", Record{{"ib_connected", connected}, {"account_id", accountId}}}});
}

// Runs whether or not a client is connected, so getFormulaValue() has current figures without one.
void DataStreamer::computeFormulasForTicker(const LiveQuoteView& quote, std::int64_t period) {
  const std::string symbol = quote.quoteSymbol();
  const BarAggregator* aggregator = quote.bars(period);
  if (aggregator == nullptr) return;
  // Copied so that the bar in progress can be appended and the formulas get one contiguous span.
  std::vector<Bar> bars(aggregator->history().begin(), aggregator->history().end());
  if (aggregator->current()) bars.push_back(*aggregator->current());
  if (bars.empty()) return;
  for (const std::string& name : registry_.list()) {
    const formulas::Formula* formula = registry_.get(name);
    if (formula == nullptr) continue;
    Value result;
    try {
      result = (*formula)(bars);
    } catch (const std::exception& failure) {
      // The error record replaces the formula's earlier result, so an old value is not mistaken
      // for a current one; the loop goes on with the remaining formulas.
      result = Record{{"value", nullptr}, {"error", failure.what()}};
    }
    results_[symbol].set(name, std::move(result));
  }
  broadcastFormulaUpdate(symbol);
}

void DataStreamer::broadcastFormulaUpdate(const std::string& symbol) {
  const auto found = results_.find(symbol);
  // With no formula registered nothing was ever stored for the symbol, and no message is sent.
  if (found == results_.end() || found->second.empty()) return;
  // Built field by field: a braced record would copy every result twice more.
  Record data;
  data.append("symbol", symbol);
  data.append("results", found->second);
  data.append("ts", millisecondStamp());
  Record message;
  message.append("type", "formula_update");
  message.append("data", std::move(data));
  hub_.broadcastText(encodeMessage(message));
}

std::optional<double> DataStreamer::getFormulaValue(std::string_view symbol,
                                                    std::string_view formulaName) const {
  const auto found = results_.find(toUpper(symbol));
  if (found == results_.end()) return std::nullopt;
  const Value* record = found->second.find(toUpper(formulaName));
  if (record == nullptr) return std::nullopt;
  const Value& value = record->asRecord()["value"];
  // A formula that threw or had too few bars has a null value, and its caller sees the same as for
  // an unknown name.
  if (value.isNull()) return std::nullopt;
  if (const auto number = value.number()) return number;
  throw ValueError("the value of " + toUpper(formulaName) + " is no number: " + value.repr());
}

// Works in two passes: the quotes are turned into per-unit exposures by contract id, then each
// position is scaled by its own. When two quotes share a contract, the later one counts.
Record DataStreamer::positionsWithGreeks(const GatewayView& gateway) {
  std::map<std::int64_t, UnitExposure> units;
  for (const auto& quote : gateway.quotes()) {
    // One quote that cannot be read costs only its own Greeks.
    try {
      if (auto unit = exposureOf(*quote)) units.insert_or_assign(quote->contract()->conId, *unit);
    } catch (const std::exception&) {
    }
  }
  Record positions;
  for (const auto& [conId, pnl] : gateway.pnlSingle()) {
    const double position = sanitize(asFloat(pnl.position, "position"));
    const double marketValue = sanitize(asFloat(pnl.value, "value"));
    std::string symbol = std::to_string(conId);
    // Null while not known: a script would believe a 0.0.
    Value delta = 0.0, gamma = 0.0, theta = 0.0, vega = 0.0, dollarValue = 0.0;
    if (const auto found = units.find(conId); found != units.end()) {
      const UnitExposure& unit = found->second;
      symbol = unit.symbol;
      const auto total = [&](const std::optional<double>& perUnit) -> std::optional<double> {
        if (!perUnit) return std::nullopt;
        // An option delta of 0.5 with a position of -2 and a multiplier of 100 gives -100; a short
        // position thus turns the sign.
        return (*perUnit * position) * unit.multiplier;
      };
      const auto shown = [](const std::optional<double>& figure, int places) {
        return figure ? Value(roundTo(*figure, places)) : Value();
      };
      // Kept unrounded for the dollar value below; only the figures shown are rounded.
      const auto deltaTotal = total(unit.delta);
      delta = shown(deltaTotal, 4);
      gamma = shown(total(unit.gamma), 4);
      theta = shown(total(unit.theta), 4);
      vega = shown(total(unit.vega), 4);
      double undPrice = unit.undPrice;
      // The value of one contract of an option is no price of its underlying.
      if (undPrice == 0 && position != 0 && !unit.option)
        undPrice = std::abs(marketValue / position);
      // For 10 shares short worth -1500, the derived price is 150 and the delta total -10, giving
      // -1500. The price is made positive above so that the sign comes from the position alone. An
      // unknown delta leaves the dollar value null.
      dollarValue = shown(deltaTotal ? std::optional(*deltaTotal * undPrice) : std::nullopt, 2);
    } else {
      // Without an exposure the market value itself serves as the dollar value, and the symbol
      // stays the contract id as text.
      dollarValue = roundTo(marketValue, 2);
    }
    positions.append(std::to_string(conId),
                     Record{{"conId", conId},
                            {"symbol", symbol},
                            {"dailyPnL", sanitize(pnl.dailyPnL.value_or(0.0))},
                            {"unrealizedPnL", sanitize(pnl.unrealizedPnL.value_or(0.0))},
                            {"realizedPnL", sanitize(pnl.realizedPnL.value_or(0.0))},
                            {"position", position},
                            {"marketValue", marketValue},
                            {"dollarValue", dollarValue},
                            {"delta", delta},
                            {"gamma", gamma},
                            {"theta", theta},
                            {"vega", vega}});
  }
  return positions;
}

// Both pointers are taken by value, so the coroutine's own copies keep client and gateway alive
// across the wait. Everything is encoded before that wait, which is what makes the four messages
// describe one moment.
Task<> DataStreamer::sendSnapshot(std::shared_ptr<ClientLink> client,
                                  std::shared_ptr<const GatewayView> gateway) {
  const std::int64_t ts = millisecondStamp();
  const auto message = [ts](const char* type, Value data) {
    return encodeMessage(Record{{"type", type}, {"ts", ts}, {"data", std::move(data)}});
  };
  std::vector<std::string> texts;
  // Held until the texts already built have been sent; C++ also forbids co_await inside a catch
  // handler, so sending cannot happen there.
  std::exception_ptr failure;
  try {
    texts.push_back(message("account_snapshot", gateway->accountStatus()));
    List quotes;
    // If a quote throws here, only the account snapshot has been built: the client gets that one
    // message and the caller gets the failure.
    for (const auto& quote : gateway->quotes()) quotes.push_back(quote->quoteRecord());
    texts.push_back(message("quote_snapshot", std::move(quotes)));
    texts.push_back(message("connection_status", Record{{"ib_connected", gateway->connected()},
                                                        {"account_id", gateway->accountId()}}));
    texts.push_back(message("pnlsingle_snapshot", positionsWithGreeks(*gateway)));
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // Empty only when the account status itself failed; nothing is sent then and the failure is
  // raised at once.
  if (!texts.empty()) {
    // Written in order, so once the last is written all are.
    std::string last = std::move(texts.back());
    texts.pop_back();
    for (std::string& text : texts) client->postText(std::move(text));
    co_await client->sendText(std::move(last));
  }
  // Reached only if the send succeeded; a send that throws reports its own error in place of this
  // one.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tessaline::gateway
