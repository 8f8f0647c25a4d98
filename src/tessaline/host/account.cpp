#include "tessaline/host/account.h"

#include <array>
#include <set>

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

// The figures made here from the account's profit and loss, not from its values.
constexpr std::array<std::string_view, 3> kPnLTags = {"DailyPnL", "UnrealizedPnL", "RealizedPnL"};

bool isBase(const broker::AccountValue& value) {
  return value.currency.empty() || value.currency == "USD" || value.currency == "BASE";
}

// The summary's name of a value: "Tag", or "Tag-CUR" for other currencies.
std::string summaryName(const broker::AccountValue& value) {
  return isBase(value) ? value.tag : value.tag + "-" + value.currency;
}

}  // namespace

Account::Account(broker::Client& ib) : ib_(ib) {
  subscriptions_.push_back(
      ib.accountValueEvent.connect([this](const broker::AccountValue& value) { take(value); }));
  subscriptions_.push_back(ib.pnlEvent.connect([this](const broker::PnL& pnl) { take(pnl); }));
  subscriptions_.push_back(ib.connectedEvent.connect([this] { onConnected(); }));
  // A position closed is no longer one of the account's, in the web snapshot either.
  subscriptions_.push_back(
      ib.updatePortfolioEvent.connect([this](const broker::PortfolioItem& item) {
        if (item.position == 0) dropPosition(item.contract.conId);
      }));
}

void Account::take(const broker::AccountValue& value) {
  const auto number = parseNumber(value.value);
  if (value.currency != "BASE") {
    summary.set(summaryName(value), number ? Value(*number) : Value(value.value));
  }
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
  keepReported();
}

void Account::keepReported() {
  std::set<std::string> named;
  std::set<std::string> figures{kPnLTags.begin(), kPnLTags.end()};
  for (const auto& value : ib_.accountValues()) {
    named.insert(summaryName(value));
    if (value.tag == "BuyingPower") {
      figures.insert({"BuyingPower4", "BuyingPower3", "BuyingPower2"});
    } else {
      figures.insert(value.tag);
    }
  }
  std::vector<std::string> gone;
  for (const auto& [name, value] : summary) {
    if (!named.contains(name)) gone.push_back(name);
  }
  for (const auto& name : gone) summary.erase(name);
  gone.clear();
  for (const auto& [tag, value] : accountStatus) {
    if (!figures.contains(tag)) gone.push_back(tag);
  }
  for (const auto& tag : gone) accountStatus.erase(tag);

  std::set<broker::ConId> held;
  for (const auto& item : ib_.portfolio()) held.insert(item.contract.conId);
  std::vector<broker::ConId> closed;
  for (const auto& [conId, record] : pnlSingle) {
    if (!held.contains(conId)) closed.push_back(conId);
  }
  for (const broker::ConId conId : closed) dropPosition(conId);
  changedEvent.emit();
}

void Account::dropPosition(broker::ConId conId) {
  if (!pnlSingle.erase(conId)) return;
  ib_.cancelPnLSingle(ib_.account(), "", conId);
}

void Account::clear() {
  accountStatus.clear();
  summary = Record();
  pnlSingle.clear();
  changedEvent.emit();
}

}  // namespace tessaline::host
