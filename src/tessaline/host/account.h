// The account as the console shows it: the main figures by tag, profit and loss, and the account
// summary, kept current from the broker client's events.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ordered_map.h"
#include "base/signal.h"
#include "base/value.h"
#include "broker/account.h"
#include "broker/client.h"
#include "tessaline/prelude.h"

namespace tessaline::host {

class Account {
 public:
  /// Follows the client's account and profit-and-loss events for as long as it lives.
  explicit Account(broker::Client& ib);

  /// Tag to number, in the order first reported. From the broker: AvailableFunds,
  /// TotalCashValue, NetLiquidation, OptionMarketValue, GrossPositionValue, MaintMarginReq,
  /// ExcessLiquidity, SMA, EquityWithLoanValue. Made here: BuyingPower4 (the broker's buying
  /// power), BuyingPower3 and BuyingPower2 (three and two quarters of it), and DailyPnL,
  /// UnrealizedPnL and RealizedPnL from the account's profit and loss. Commands may erase tags;
  /// the next report brings them back.
  OrderedMap<std::string, double> accountStatus;

  /// Every account value the gateway reported, as "Tag" or "Tag-CUR" for other currencies, in
  /// the order first reported; numbers where the value reads as one.
  Record summary;

  /// Contract id to the live profit and loss of each position the account holds, in the order
  /// the positions became known. A position is followed from the moment it is first reported.
  OrderedMap<broker::ConId, std::shared_ptr<const broker::PnLSingle>> pnlSingle;

  /// Dividends of this month and of this year; the broker reports none, so they stay 0.
  double dim = 0;
  double diy = 0;

  /// Subscribes to the account's profit and loss once connected; called on every connect. The
  /// client has then read the whole account afresh: values it no longer reports are dropped, and
  /// so is the profit and loss of each position it no longer holds.
  void onConnected();
  /// Forgets the figures, as after a change of gateway.
  void clear();

  /// Raised after accountStatus changed.
  Signal<> changedEvent;
  /// Raised for every new figure of a position's profit and loss, and once with a position of 0
  /// when it closes, at which point it has left pnlSingle. The gateway's own figures for the
  /// closed position follow while it still sends them.
  Signal<const broker::PnLSingle&> positionPnlEvent;

 private:
  void take(const broker::AccountValue& value);
  void take(const broker::PnL& pnl);
  /// Keeps only the figures and positions that the client's account holds now.
  void keepReported();
  /// Starts following a position the account holds, unless it is followed already.
  void follow(broker::ConId conId);
  void take(const broker::PnLSingle& pnl);
  /// Takes a position that is gone out of pnlSingle and tells so. Its updates stop once the
  /// gateway has said it is 0, or at the next connect.
  void dropPosition(broker::ConId conId);
  void stopFollowing(broker::ConId conId);

  broker::Client& ib_;
  std::shared_ptr<const broker::PnL> pnl_;
  /// Closed positions whose last figures from the gateway are still awaited.
  std::map<broker::ConId, std::shared_ptr<const broker::PnLSingle>> closing_;
  std::shared_ptr<const broker::PnLSingle> retired_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace tessaline::host
