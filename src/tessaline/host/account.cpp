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
  // Each position is followed from when it is first reported, so that every view has its day
  // from the start; one closed is no longer the account's, in the web snapshot either.
  subscriptions_.push_back(
      ib.updatePortfolioEvent.connect([this](const broker::PortfolioItem& item) {
        if (item.position == 0) {
          dropPosition(item.contract.conId);
        } else {
          follow(item.contract.conId);
        }
      }));
  subscriptions_.push_back(
      ib.pnlSingleEvent.connect([this](const broker::PnLSingle& pnl) { take(pnl); }));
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
  for (const auto& item : ib_.portfolio()) {
    held.insert(item.contract.conId);
    follow(item.contract.conId);
  }
  std::vector<broker::ConId> closed;
  for (const auto& [conId, record] : pnlSingle) {
    if (!held.contains(conId)) closed.push_back(conId);
  }
  for (const broker::ConId conId : closed) dropPosition(conId);
  // The lists just read are the gateway's word on what is held: nothing more is awaited.
  closed.clear();
  for (const auto& [conId, record] : closing_) closed.push_back(conId);
  for (const broker::ConId conId : closed) stopFollowing(conId);
  changedEvent.emit();
}

void Account::follow(broker::ConId conId) {
  if (pnlSingle.contains(conId)) return;
  // Bought back before the gateway's last word on its close: the same record goes on.
  if (const auto found = closing_.find(conId); found != closing_.end()) {
    pnlSingle.set(conId, found->second);
    closing_.erase(found);
    return;
  }
  // Before the gateway has named the account, the next connect subscribes.
  if (ib_.account().empty()) return;
  pnlSingle.set(conId, ib_.reqPnLSingle(ib_.account(), "", conId));
}

void Account::take(const broker::PnLSingle& pnl) {
  if (pnlSingle.contains(pnl.conId)) {
    positionPnlEvent.emit(pnl);
    return;
  }
  if (!closing_.contains(pnl.conId)) return;
  positionPnlEvent.emit(pnl);
  if (pnl.position == 0) stopFollowing(pnl.conId);
}

void Account::dropPosition(broker::ConId conId) {
  const auto* found = pnlSingle.find(conId);
  if (found == nullptr) return;
  const std::shared_ptr<const broker::PnLSingle> record = *found;
  pnlSingle.erase(conId);
  // A record never answered has no position to tell of.
  const bool answered = hasPrice(record->value);
  if (answered && record->position == 0) {
    // The gateway has told of the close already.
    ib_.cancelPnLSingle(record->account, record->modelCode, conId);
    return;
  }
  closing_[conId] = record;
  if (!answered) return;
  broker::PnLSingle last = *record;
  last.position = 0;
  last.value = 0;
  last.unrealizedPnL = 0;
  positionPnlEvent.emit(last);
}

void Account::stopFollowing(broker::ConId conId) {
  const auto found = closing_.find(conId);
  if (found == closing_.end()) return;
  // The record may be the one whose event is being told to other listeners: it is kept until
  // the next one stops.
  retired_ = std::move(found->second);
  closing_.erase(found);
  ib_.cancelPnLSingle(retired_->account, retired_->modelCode, conId);
}

void Account::clear() {
  accountStatus.clear();
  summary = Record();
  pnlSingle.clear();
  closing_.clear();
  changedEvent.emit();
}

}  // namespace tessaline::host
