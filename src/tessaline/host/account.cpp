#include "tessaline/host/account.h"

#include <array>

#include "base/number.h"

namespace tessaline::host {

namespace {

constexpr std::array<std::string_view, 9> kStatusTags = {
    "AvailableFunds",      "TotalCashValue", "NetLiquidation",  "OptionMarketValue",
    "GrossPositionValue",  "MaintMarginReq", "ExcessLiquidity", "SMA",
    "EquityWithLoanValue",
};

bool isStatusTag(std::string_view tag) {
  return std::ranges::find(kStatusTags, tag) != kStatusTags.end();
}

}  // namespace

Account::Account(broker::Client& ib) : ib_(ib) {
  subscriptions_.push_back(
      ib.accountValueEvent.connect([this](const broker::AccountValue& value) { take(value); }));
  subscriptions_.push_back(ib.pnlEvent.connect([this](const broker::PnL& pnl) { take(pnl); }));
  subscriptions_.push_back(ib.connectedEvent.connect([this] { onConnected(); }));
}

void Account::take(const broker::AccountValue& value) {
  const auto number = parseNumber(value.value);
  const bool base = value.currency.empty() || value.currency == "USD" || value.currency == "BASE";
  const std::string name =
      base || value.currency.empty() ? value.tag : value.tag + "-" + value.currency;
  if (value.currency != "BASE") summary.set(name, number ? Value(*number) : Value(value.value));
  if (!number || value.currency == "BASE") return;
  if (value.currency != "USD" && !value.currency.empty()) return;

  if (value.tag == "BuyingPower") {
    accountStatus.set("BuyingPower4", *number);
    accountStatus.set("BuyingPower3", *number * 3 / 4);
    accountStatus.set("BuyingPower2", *number * 2 / 4);
  } else if (isStatusTag(value.tag)) {
    accountStatus.set(value.tag, *number);
  } else {
    return;
  }
  changedEvent.emit();
}

void Account::take(const broker::PnL& pnl) {
  if (hasPrice(pnl.dailyPnL)) accountStatus.set("DailyPnL", pnl.dailyPnL);
  if (hasPrice(pnl.unrealizedPnL)) accountStatus.set("UnrealizedPnL", pnl.unrealizedPnL);
  if (hasPrice(pnl.realizedPnL)) accountStatus.set("RealizedPnL", pnl.realizedPnL);
  changedEvent.emit();
}

void Account::onConnected() {
  // Subscribing again is harmless: the client keeps one record for the account.
  if (!ib_.account().empty()) pnl_ = ib_.reqPnL(ib_.account());
}

void Account::clear() {
  accountStatus.clear();
  summary = Record();
  pnlSingle.clear();
  changedEvent.emit();
}

}  // namespace tessaline::host
