// A simulated gateway: a small test double of the market that speaks the gateway's socket
// protocol on loopback, so that the console and its tests run the code that trades for real.
// It quotes, fills marketable orders, rests the others, and moves positions, cash and profit.
#pragma once

#include <memory>
#include <vector>

#include "base/signal.h"
#include "base/task.h"
#include "base/value.h"
#include "broker/prelude.h"
#include "broker/sim/scenario.h"

namespace broker::sim {

struct Session;

class Gateway {
 public:
  /// Listens on 127.0.0.1:`port`; port 0 takes a free one. Serves any number of clients, each
  /// under its own client id, until stopped or destroyed.
  Gateway(Executor executor, Scenario scenario, int port = 0);
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;
  ~Gateway();

  int port() const;
  /// Closes the listener and every connection.
  void stop();
  /// Drops every connection but keeps listening, as a gateway does when it restarts.
  void dropConnections();

  /// Every order request as it arrives: {"request": "place" or "cancel", "orderId", and for a
  /// place "conId", "symbol", "secType", "action", "totalQuantity", "orderType", "lmtPrice", and
  /// "auxPrice" for an order that carries one, such as a stop}.
  base::Signal<const Record&> orderRequestEvent;
  /// The same records, kept.
  const std::vector<Record>& orderRequests() const;

 private:
  friend struct Session;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace broker::sim
