/*
 * Converts contracts to their stored record and back. Writing is left to broker::toRecord(), while
 * reading goes field by field through textField() and wholeField(), so a record that lacks a field
 * still loads. A field of the wrong kind or a leg ratio out of range throws, and then no contract
 * is returned at all.
 */
#include "tessaline/host/contract_value.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace tessaline::host {

using broker::ComboLeg;
using broker::Contract;

Value contractValue(const Contract& contract) { return broker::toRecord(contract); }

namespace {

// A field stored as null counts as missing, so both give `fallback`; a present field of another
// kind is not replaced but fails in asText().
std::string textField(const Record& record, std::string_view key, std::string fallback) {
  const Value* found = record.find(key);
  if (found && !found->isNull()) return found->asText();
  return fallback;
}

std::int64_t wholeField(const Record& record, std::string_view key, std::int64_t fallback) {
  const Value* found = record.find(key);
  return found && !found->isNull() ? found->asInteger() : fallback;
}

ComboLeg legFromValue(const Value& value) {
  const Record& record = value.asRecord();
  ComboLeg leg;
  leg.conId = wholeField(record, "conId", 0);
  const auto ratio = wholeField(record, "ratio", 1);
  // Checked while still 64 bits wide, since the cast below would change a large number silently:
  // 3000000000 is refused here, and so is 0. A missing ratio has already become 1.
  if (ratio < 1 || ratio > std::numeric_limits<int>::max()) {
    throw std::invalid_argument("A leg's ratio of " + std::to_string(ratio) + " is out of range");
  }
  leg.ratio = static_cast<int>(ratio);
  leg.action = textField(record, "action", leg.action);
  leg.exchange = textField(record, "exchange", leg.exchange);
  return leg;
}

}  // namespace

Contract contractFromValue(const Value& value) {
  const Record& record = value.asRecord();
  Contract contract;
  contract.conId = wholeField(record, "conId", 0);
  contract.symbol = textField(record, "symbol", "");
  contract.secType = textField(record, "secType", "");
  contract.lastTradeDateOrContractMonth = textField(record, "lastTradeDateOrContractMonth", "");
  // Without a stored strike the contract keeps the default that Contract itself sets.
  if (const Value* strike = record.find("strike"); strike && !strike->isNull()) {
    contract.strike = strike->asNumber();
  }
  contract.right = textField(record, "right", "");
  contract.multiplier = textField(record, "multiplier", "");
  contract.exchange = textField(record, "exchange", "");
  contract.primaryExchange = textField(record, "primaryExchange", "");
  contract.currency = textField(record, "currency", "");
  contract.localSymbol = textField(record, "localSymbol", "");
  contract.tradingClass = textField(record, "tradingClass", "");
  if (const Value* legs = record.find("comboLegs"); legs && !legs->isNull()) {
    for (const Value& leg : legs->asList()) contract.comboLegs.push_back(legFromValue(leg));
  }
  return contract;
}

}  // namespace tessaline::host
