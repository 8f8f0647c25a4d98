/*
 * Speaks the gateway's message protocol over one socket: requests are framed into two queues that
 * a write loop drains, and a read loop feeds arriving bytes to a frame reader and dispatches each
 * whole message. connect() starts both loops, picks the account, asks anew for state and
 * subscriptions and only then counts as connected; lost() and disconnect() end that. All three
 * raise a shared generation number, by which a coroutine that resumes later sees that its
 * connection is over. A request that needs an answer registers a pending entry and waits for it
 * with a limit. The Client methods at the end are a front over this shared state.
 */
#include "broker/client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <limits>
#include <set>

#include "base/async.h"
#include "base/error.h"
#include "base/log.h"
#include "base/number.h"
#include "base/scope_exit.h"
#include "base/text.h"
#include "broker/client_impl.h"
#include "broker/wire/messages.h"

namespace broker {

namespace {

// The fundamental reports request has no limit of its own.
constexpr Duration kFundamentalTimeout = std::chrono::seconds(60);

// Carries the same code as failAll(), so that a caller such as reqHistoricalDataAsync() can tell
// an absent connection from a request the gateway refused or left unanswered.
BrokerError notConnected() { return BrokerError(504, "Not connected to the gateway"); }

// The reason alone: the text of Asio's failure names its own source file and function.
std::string socketTrouble(const boost::system::error_code& code) {
  if (code == asio::error::eof) return "The gateway closed the connection";
  return code.message();
}

// Gives up to six significant digits without trailing zeros: 60 seconds read "60 s" and 1500
// milliseconds "1.5 s".
std::string secondsText(Duration span) { return fmt::format("{:g} s", toSeconds(span)); }

// How many requests given up are remembered, so that a late answer can be named.
constexpr std::size_t kGivenUpKept = 256;

// A contract as a request names it: "AAPL", "ES FUT", or its id when that is all there is.
std::string askedFor(const Contract& contract) {
  if (contract.symbol.empty() && contract.localSymbol.empty()) {
    return fmt::format("contract id {}", contract.conId);
  }
  // The local symbol wins when both are set: symbol ES with local symbol ESZ5 and type FUT reads
  // "ESZ5 FUT". A stock, or a contract without a type, gets no suffix.
  std::string name = contract.localSymbol.empty() ? contract.symbol : contract.localSymbol;
  if (contract.kind() != Kind::stock && !contract.secType.empty()) name += " " + contract.secType;
  return name;
}

}  // namespace

// --- Sending

template <class Message>
void Client::Impl::send(const Message& message, bool isUrgent) {
  // Without a socket the message is dropped silently. Market data, depth and profit-and-loss
  // requests can bear that, since their entries stay in the maps and resubscribe() sends them on
  // the next connection; the awaited requests of the front check connected() first.
  if (!socket) return;
  Outgoing outgoing{wire::frame(wire::encode(message)), nullptr};
  (isUrgent ? urgent : normal).push_back(std::move(outgoing));
  outboxReady.set();
}

// `self` keeps the client alive for as long as this coroutine is suspended, and `mine` is the
// connection it writes for. Each turn sends at most one message and chooses the queue afresh, so
// an urgent message waits for no more than the one being written.
Task<> Client::Impl::writeLoop(std::shared_ptr<Impl> self, std::uint64_t mine) {
  while (generation == mine && socket) {
    if (urgent.empty() && normal.empty()) {
      // No suspension lies between the look at the queues and this wait, so a later send() sets
      // the event again and no message is overlooked. lost() and disconnect() set it too, which
      // lets the loop see the new generation and end.
      outboxReady.clear();
      co_await outboxReady.wait();
      continue;
    }
    // Only a real gateway is paced. After sleeping until its slot the loop starts over instead of
    // sending at once: meanwhile the connection may have ended, the queues may have been emptied,
    // or an urgent message may have come that has to go first.
    if (options.origin == Origin::gateway) {
      const Instant slot = pacer.nextSlot(now());
      if (slot > now()) {
        co_await sleepUntil(slot);
        continue;
      }
      pacer.sent(now());
    }
    auto& queue = urgent.empty() ? normal : urgent;
    Outgoing next = std::move(queue.front());
    queue.pop_front();
    if (generation != mine || !socket) break;
    try {
      // The message was moved out of its queue into this coroutine, so its bytes stay in place for
      // the whole write even when the queues change or are cleared meanwhile.
      co_await asio::async_write(*socket, asio::buffer(next.framed), asio::use_awaitable);
    } catch (const boost::system::system_error& failure) {
      if (generation == mine) {
        // It did not go whole, so the gateway did not take it: it is told as not sent.
        queue.push_front(std::move(next));
        lost("Sending to the gateway failed: " + socketTrouble(failure.code()));
      }
      co_return;
    }
    if (next.request == Request::place || next.request == Request::modify) {
      record(next.trade, next.trade->orderStatus.status, "Sent");
    }
    if (next.request == Request::modify || next.request == Request::cancel) {
      // There is one entry for each trade: a cancel written after a change of the same order takes
      // the place of the change.
      inFlight[next.trade.get()] = {next.trade, next.request, next.summary, next.orderAfter, mine};
    }
    if (next.asksTime) ++timesWritten;
    if (next.trade && next.request != Request::other) {
      // The number of time questions written so far dates the request. One stamped 2 is known to
      // have been read when the third question is answered, because the gateway reads in turn.
      unread.push_back({next.trade, next.request, timesWritten});
      if (unread.size() > kMostUnread) unread.pop_front();
    }
    // sendWaiting() relies on this after each write: without it the wait there would run into its
    // limit and give up a working connection.
    progress.notifyAll();
  }
}

// --- Receiving

Task<> Client::Impl::readHello(Duration limit) {
  // The reader below holds its own shares of the client and the buffer, so neither depends on this
  // frame while a read is being ended by the limit.
  auto buffer = std::make_shared<std::array<char, 4096>>();
  co_await withTimeout(
      limit,
      [](std::shared_ptr<Impl> self, std::shared_ptr<std::array<char, 4096>> buffer) -> Task<> {
        for (;;) {
          // Whole messages are taken before more is read, and the loop stops at the first one.
          // Bytes that came along behind the greeting stay in `frames`, where readLoop() finds
          // them.
          if (auto payload = self->frames.next()) {
            const auto fields = wire::splitFields(*payload);
            const auto version = fields.empty() ? std::nullopt : parseInteger(fields[0]);
            // The range is checked before the cast to int. An absent, unreadable, zero, negative
            // or oversized number is a garbled greeting; a proper number that merely differs from
            // the one needed is left to connect(), which names both.
            if (!version || *version <= 0 || *version > std::numeric_limits<int>::max()) {
              throw wire::WireError("Garbled greeting from the gateway");
            }
            self->serverVersion = static_cast<int>(*version);
            co_return;
          }
          const std::size_t count =
              co_await self->socket->async_read_some(asio::buffer(*buffer), asio::use_awaitable);
          self->frames.feed(std::string_view(buffer->data(), count));
        }
      }(shared_from_this(), buffer));
}

Task<> Client::Impl::readLoop(std::shared_ptr<Impl> self, std::uint64_t mine) {
  std::array<char, 65536> buffer;
  try {
    for (;;) {
      bool ended = false;
      // The reader is emptied before the first read, as the handshake may have left whole messages
      // in it; they would otherwise lie there until the gateway sent something more.
      while (auto payload = frames.next()) {
        ended = true;
        dispatch(*payload);
        // A handler run by dispatch() may disconnect or even reconnect. The frame reader and the
        // socket are then no longer this loop's to touch.
        if (generation != mine) co_return;
      }
      // What is left is the start of a message; one that follows an ended one is a new one.
      if (frames.pending() == 0) {
        partialSince.reset();
      } else if (ended || !partialSince) {
        // Later pieces of the same message leave this moment as it is. A message that trickles in
        // without ending thus reaches the limit in watchLink(), although each piece renews
        // lastHeard.
        partialSince = now();
      }
      // Told once for all messages that came together, just before the loop waits again: a ticker
      // changed by five of them is in the batch once.
      emitTickers();
      const std::size_t count =
          co_await socket->async_read_some(asio::buffer(buffer), asio::use_awaitable);
      if (generation != mine) co_return;
      lastHeard = now();
      frames.feed(std::string_view(buffer.data(), count));
    }
  } catch (const wire::WireError& failure) {
    if (generation == mine) lost(failure.what());
  } catch (const boost::system::system_error& failure) {
    // Closing the socket in lost() or disconnect() makes a waiting read fail as well. The changed
    // generation marks that end as already handled, and keeps it from tearing down a newer
    // connection.
    if (generation != mine) co_return;
    if (frames.pending() > 0) {
      lost(fmt::format("Connection to the gateway lost inside a message ({} bytes of it came): {}",
                       frames.pending(), socketTrouble(failure.code())));
    } else {
      lost("Connection to the gateway lost: " + socketTrouble(failure.code()));
    }
  } catch (const std::exception& failure) {
    // A cancellation must go on to whoever stopped this coroutine; it is no loss of the
    // connection.
    rethrowIfCancelled(failure);
    if (generation == mine) lost(fmt::format("Connection to the gateway lost: {}", failure.what()));
  }
}

// --- Connection

Task<> Client::Impl::connect(ConnectOptions wanted) {
  const auto self = shared_from_this();
  require(state == State::disconnected, "The broker client is already connected");
  options = std::move(wanted);
  state = State::connecting;
  const std::uint64_t mine = ++generation;
  // What belongs to a single connection starts afresh from here on. The subscriptions, the trades,
  // the traded account and the next order id are not reset, as they carry over to the new
  // connection.
  frames = wire::FrameReader();
  receivedOrderId.reset();
  refusal.reset();
  lossReason.clear();
  greeted.clear();
  // The accounts are this gateway's to tell: an earlier connection's list would let the greeting
  // pass before it has, and the account check read another gateway's accounts.
  accounts.clear();
  accountChecked = false;
  heldNotices.clear();
  timesAsked = 0;
  timesWritten = 0;
  timesAnswered = 0;
  // What an earlier connection left unread is settled against the gateway's lists below.
  unread.clear();
  // Undoes a half-made connection however the attempt ends, by failure or by cancellation, until
  // it is dismissed below. If the generation has moved on, lost() or disconnect() has already
  // cleaned up and there is nothing left to undo for this attempt.
  auto failed = ScopeExit([&] {
    if (generation == mine) {
      ++generation;
      if (socket) {
        boost::system::error_code ignored;
        socket->close(ignored);
        socket.reset();
      }
      urgent.clear();
      normal.clear();
      failAll("Connecting to the gateway failed");
      state = State::disconnected;
    }
  });

  socket.emplace(executor);
  std::vector<asio::ip::tcp::endpoint> endpoints;
  boost::system::error_code notAnAddress;
  const auto address = asio::ip::make_address(options.host, notAnAddress);
  // A numeric address is used as it is; only a name goes through the resolver, which may give
  // several endpoints to try in turn.
  if (!notAnAddress) {
    endpoints.emplace_back(address, static_cast<unsigned short>(options.port));
  } else {
    // The resolver works on a thread of its own, in real time.
    const OutsideWork resolving;
    asio::ip::tcp::resolver resolver(executor);
    for (const auto& entry : co_await withTimeout(
             options.timeout, resolver.async_resolve(options.host, std::to_string(options.port),
                                                     asio::use_awaitable))) {
      endpoints.push_back(entry.endpoint());
    }
  }
  try {
    co_await withTimeout(
        options.timeout,
        [](std::shared_ptr<Impl> impl, std::vector<asio::ip::tcp::endpoint> to) -> Task<> {
          co_await asio::async_connect(*impl->socket, to, asio::use_awaitable);
        }(self, endpoints));
  } catch (const TimeoutError&) {
    throw BrokerError(-1, "No answer within " + secondsText(options.timeout));
  } catch (const boost::system::system_error& failure) {
    // A cancellation arrives as a system_error too. Turned into a BrokerError it would look like a
    // failed connection, and a caller that tries again would not stop. The handshake below makes
    // the same distinction.
    if (isCancellation(failure)) throw;
    throw BrokerError(-1, socketTrouble(failure.code()));
  }

  try {
    boost::system::error_code ignored;
    socket->set_option(asio::ip::tcp::no_delay(true), ignored);
    std::string hello(wire::kGreeting);
    // The range offered has the same lowest and highest version, so the gateway has nothing to
    // choose: a version of 100 would be sent as "v100..100". The greeting in front of it goes
    // without a frame of its own.
    const std::string range = fmt::format("v{0}..{0}", wire::kServerVersion);
    hello += wire::frame(range);
    co_await asio::async_write(*socket, asio::buffer(hello), asio::use_awaitable);
    co_await readHello(options.timeout);
  } catch (const TimeoutError&) {
    throw BrokerError(-1, "Connected, but no greeting came within " + secondsText(options.timeout));
  } catch (const boost::system::system_error& failure) {
    if (isCancellation(failure)) throw;
    throw BrokerError(-1, "The handshake failed: " + socketTrouble(failure.code()));
  }
  if (serverVersion != wire::kServerVersion) {
    throw BrokerError(-1,
                      fmt::format("The gateway speaks protocol version {}; this client needs {}",
                                  serverVersion, wire::kServerVersion));
  }

  state = State::starting;
  // The loops start only after the greeting: readHello() and readLoop() draw on the same socket
  // and frame reader, and two reads at the same time would split messages between them.
  spawn(executor, readLoop(self, mine));
  spawn(executor, writeLoop(self, mine));
  send(wire::StartApi{options.clientId, ""});
  try {
    co_await withTimeout(options.timeout, greeted.wait());
  } catch (const TimeoutError&) {
    throw BrokerError(
        -1, "The gateway did not finish the handshake within " + secondsText(options.timeout));
  }
  // The event awaited above is also set by lost(), so its coming does not prove a good handshake.
  // The refusal is looked at first, then whether this connection still stands, and only then what
  // it told.
  if (refusal) throw *refusal;
  if (generation != mine) throw BrokerError(-1, lossReason);
  if (accounts.empty()) throw BrokerError(-1, "The gateway manages no account");
  // Once a connection has succeeded, its account binds the later ones, whatever their options ask
  // for. Before that the account in the options counts, or the gateway's first one when the
  // options name none.
  const std::string& wantedAccount = tradedAccount.empty() ? options.account : tradedAccount;
  if (wantedAccount.empty()) {
    account = accounts.front();
  } else if (std::ranges::find(accounts, wantedAccount) == accounts.end()) {
    // Nothing has been asked of this gateway yet, and nothing will be.
    if (tradedAccount.empty()) {
      throw WrongAccount(-1, fmt::format("The gateway does not manage account {} (it manages {})",
                                         wantedAccount, join(accounts, ", ")));
    }
    throw WrongAccount(
        -1, fmt::format("The gateway manages {}, not account {} that this console traded: "
                        "nothing is sent to it, and only {} is traded until a restart",
                        join(accounts, ", "), wantedAccount, wantedAccount));
  } else {
    account = wantedAccount;
  }
  accountChecked = true;
  for (const std::string& notice : heldNotices) log::info("{}", notice);
  heldNotices.clear();
  // The next id never goes back: if the gateway names 40 and this client has reached 57, it stays
  // at 57, so that no id is used for two orders. Without a number from the gateway, counting
  // starts at 1 or goes on from where it was.
  nextOrderId = std::max(nextOrderId, receivedOrderId.value_or(1));

  // The streams that keep the live state, then the subscriptions of an earlier connection.
  const auto positionsDone = open<Pending>(kPositionsRequest);
  const auto accountDone = open<Pending>(kAccountRequest);
  // Starts both refreshes with empty sets of what was seen. endPositionRefresh() and
  // endAccountRefresh() later drop what an earlier connection left and this one did not report.
  refresh = AccountRefresh{.positions = true, .account = true};
  send(wire::ReqAccountUpdates{true, account});
  send(wire::ReqPositions{});
  const GatewayLists lists = askForLists();
  resubscribe();
  co_await awaitLists(lists, options.timeout);
  co_await await(kPositionsRequest, positionsDone, options.timeout, "the positions");
  co_await await(kAccountRequest, accountDone, options.timeout, "the account values");

  // The last wait is over, so nothing can interrupt the attempt any more. A failure at any earlier
  // step, the lists and account values included, undoes the whole connection.
  failed.dismiss();
  state = State::connected;
  tradedAccount = account;
  lastHeard = now();
  log::info("Connected to the {} at {}:{} as client {} (account {})",
            options.origin == Origin::simulated ? "simulated gateway" : "gateway", options.host,
            options.port, options.clientId, account);
  // Orders are settled only when all the lists are in: one absent from the open orders may have
  // been filled or completed while the link was down.
  settleUnlisted(lists, "it did not reach the gateway, or was lost with the link");
  settleOthers(*lists.open, lists.completed.get());
  checkInFlight(*lists.open);
  spawn(executor, watchLink(self, mine));
  // Told last, so that a handler finds isConnected() true, the positions and account values in
  // place and the orders settled.
  if (owner) owner->connectedEvent.emit();
}

// Ends a connection that is open but silent. With a heartbeat of 10 s and a grace of 5 s, a
// gateway last heard at 0 s is asked the time at 10 s and given up at 15 s. A message begun at 0 s
// and still unfinished at 15 s ends the connection as well, however many bytes keep coming.
Task<> Client::Impl::watchLink(std::shared_ptr<Impl> self, std::uint64_t mine) {
  const Duration quiet = options.heartbeat;
  const Duration grace = options.heartbeatGrace;
  // A heartbeat of zero or less turns the whole watch off, including the check for unfinished
  // messages.
  if (quiet <= Duration::zero()) co_return;
  std::optional<Instant> asked;
  while (generation == mine) {
    const Instant at = now();
    if (partialSince && at - *partialSince >= quiet + grace) {
      lost(
          fmt::format("The gateway stopped answering: a message from it began {} ago and has "
                      "not ended",
                      secondsText(at - *partialSince)));
      co_return;
    }
    // Whatever was heard after the question settles it, whether or not it is the answer. The next
    // question then waits for a new silence.
    if (asked && lastHeard > *asked) asked.reset();
    if (asked && at - *asked >= grace) {
      lost(fmt::format("The gateway stopped answering: nothing came from it for {}",
                       secondsText(at - lastHeard)));
      co_return;
    }
    if (!asked && at - lastHeard >= quiet) {
      // Anything it sends will do; the time is the cheapest question.
      askTime();
      asked = at;
    }
    // Sleeps until the earliest moment at which one of the checks above could hold. Something
    // heard meanwhile only moves that moment on, and the loop works it out again when it wakes.
    Instant next = asked ? *asked + grace : lastHeard + quiet;
    if (partialSince && *partialSince + quiet + grace < next) next = *partialSince + quiet + grace;
    // A moment already reached would make the loop turn without time passing, so it sleeps at
    // least a millisecond.
    if (next <= at) next = at + std::chrono::milliseconds(1);
    co_await sleepUntil(next);
  }
}

// Everything is sent again under the ids it already had. The tickers in tickersById and the
// profit-and-loss records that callers hold therefore go on being filled, without the callers
// doing anything.
void Client::Impl::resubscribe() {
  for (auto& [key, sub] : marketData) {
    send(wire::ReqMktData{sub.tickerId, sub.ticker->contract, sub.genericTicks});
  }
  for (auto& [key, sub] : depth) {
    send(wire::ReqMktDepth{sub.tickerId, sub.ticker->contract, std::stoi(sub.genericTicks), false});
  }
  for (const auto& [reqId, record] : pnl) {
    send(wire::ReqPnL{reqId, record->account, record->modelCode});
  }
  for (const auto& [reqId, record] : pnlSingle) {
    send(wire::ReqPnLSingle{reqId, record->account, record->modelCode, record->conId});
  }
}

namespace {

// Erases what `seen` does not hold, and hands each erased entry to `gone`.
template <class Map, class Seen, class Gone>
void keepSeen(Map& held, const Seen& seen, Gone gone) {
  for (auto entry = held.begin(); entry != held.end();) {
    if (seen.contains(entry->first)) {
      ++entry;
      continue;
    }
    // The entry is moved out and erased before it is handed on, so a handler told of it already
    // finds the map without it.
    auto erased = std::move(entry->second);
    entry = held.erase(entry);
    gone(erased);
  }
}

}  // namespace

// Closes the books on one round of positions. A position held from before that the gateway did not
// repeat no longer exists: of two held and one reported, the other is told once with a size of 0
// and is gone from the map.
void Client::Impl::endPositionRefresh() {
  refresh.positions = false;
  keepSeen(positions, refresh.positionsSeen, [&](Position& gone) {
    gone.position = 0;
    if (owner) owner->positionEvent.emit(gone);
  });
  refresh.positionsSeen.clear();
}

// Does the same for the account stream. Vanished portfolio items go out with size, market value
// and unrealized profit at zero, while their price and realized profit keep the last figures;
// vanished account values are dropped without an event.
void Client::Impl::endAccountRefresh() {
  refresh.account = false;
  keepSeen(portfolio, refresh.portfolioSeen, [&](PortfolioItem& gone) {
    gone.position = 0;
    gone.marketValue = 0;
    gone.unrealizedPNL = 0;
    if (owner) owner->updatePortfolioEvent.emit(gone);
  });
  keepSeen(accountValues, refresh.valuesSeen, [](const AccountValue&) {});
  refresh.portfolioSeen.clear();
  refresh.valuesSeen.clear();
}

// The question goes to the normal queue, behind all that waits at this moment, so its answer shows
// that the gateway has read what was queued before it. It is counted as asked here, but as written
// only by writeLoop(), which the asksTime mark tells to do so.
void Client::Impl::askTime() {
  if (!socket) return;
  ++timesAsked;
  Outgoing outgoing{wire::frame(wire::encode(wire::ReqCurrentTime{})), nullptr};
  outgoing.asksTime = true;
  normal.push_back(std::move(outgoing));
  outboxReady.set();
}

void Client::Impl::tellUnread() {
  if (unread.empty()) return;
  // All three sets have the same type, so the conditional below picks one of the sets themselves
  // and not a copy. They put the ids in order and keep repeats once: two changes of order 7 are
  // named as one.
  std::set<OrderId> orders, changes, cancels;
  for (const Written& written : unread) {
    const OrderId id = written.trade->order.orderId;
    (written.request == Request::place    ? orders
     : written.request == Request::modify ? changes
                                          : cancels)
        .insert(id);
  }
  notSent += unread.size();
  unread.clear();
  std::vector<std::string> parts;
  const auto add = [&](std::string_view what, const std::set<OrderId>& ids) {
    if (!ids.empty()) parts.push_back(fmt::format("{} {}", what, idRuns({ids.begin(), ids.end()})));
  };
  add("orders", orders);
  add("changes of orders", changes);
  add("cancels of orders", cancels);
  log::warning(
      "{} requests went out as the connection was lost, and the gateway did not say it had read "
      "them: {}; whether it has them is not known",
      orders.size() + changes.size() + cancels.size(), join(parts, "; "));
}

void Client::Impl::lost(const std::string& reason) {
  // The first to notice a loss does the work. Read, write and watch loops may all come here for
  // the same one, and later calls return at once.
  if (state == State::disconnected) return;
  const bool wasUp = state == State::connected;
  // A connection still being made was never up: connect() fails with the reason instead.
  if (wasUp) {
    log::error("{}", reason);
    lastLoss = now();
  }
  lossReason = reason;
  // Raised before anything is closed or failed, so that whatever wakes up because of it sees that
  // the connection is over and does not report the loss again.
  ++generation;
  if (socket) {
    boost::system::error_code ignored;
    socket->close(ignored);
    socket.reset();
  }
  dropUnsent("the connection was lost");
  failAll(reason);
  state = State::disconnected;
  outboxReady.set();
  greeted.set();  // A handshake under way ends too.
  // The event comes last, when the state is already disconnected and the queues and requests are
  // settled, so a handler may start a new connection at once.
  if (wasUp && owner) owner->disconnectedEvent.emit();
}

// Gives a record whose "disconnected" entry says whether there was anything to end, so calling it
// twice does no harm. The event goes out only for a connection that had been fully up, not for an
// attempt stopped half-way.
Value Client::Impl::disconnect() {
  const bool wasConnected = state != State::disconnected;
  Record result{{"host", options.host},
                {"port", options.port},
                {"clientId", options.clientId},
                {"disconnected", wasConnected}};
  if (!wasConnected) return result;
  const bool wasUp = state == State::connected;
  if (wasUp) lastLoss = now();
  lossReason = "Disconnected from the gateway";
  ++generation;
  if (socket) {
    boost::system::error_code ignored;
    socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
    socket.reset();
  }
  dropUnsent(kClosedFirst);
  failAll("Disconnected from the gateway");
  state = State::disconnected;
  outboxReady.set();
  log::info("Disconnected from {}:{}", options.host, options.port);
  if (wasUp && owner) owner->disconnectedEvent.emit();
  return result;
}

// --- Awaited requests

Task<> Client::Impl::await(int reqId, std::shared_ptr<Pending> pending, Duration limit,
                           std::string what) {
  const auto self = shared_from_this();
  // Removes the entry however the wait ends, but only while it is still the one waited for.
  // failAll() may have emptied the map, and the fixed ids of the positions and account requests
  // are used again by the next connection.
  auto forget = ScopeExit([&] {
    const auto found = requests.find(reqId);
    if (found != requests.end() && found->second == pending) requests.erase(found);
  });
  try {
    co_await withTimeout(limit, pending->done.wait());
  } catch (const TimeoutError&) {
    // Kept so that answeredLate() can say what an answer belonged to and how late it is. When a
    // 257th entry comes in, the first one in the map goes.
    givenUp[reqId] = {what, now()};
    if (givenUp.size() > kGivenUpKept) givenUp.erase(givenUp.begin());
    throw BrokerError(
        -1, fmt::format("The gateway did not answer within {}: {}", secondsText(limit), what));
  }
  if (pending->failure) std::rethrow_exception(pending->failure);
}

// Uses the entry up: the first late message for an id is logged and gives true, while a second one
// gives false, just as an id never given up does.
bool Client::Impl::answeredLate(int reqId, const std::string& error) {
  const auto found = givenUp.find(reqId);
  if (found == givenUp.end()) return false;
  log::warning("A late answer to {} came {} after it was given up{}; it is dropped",
               found->second.what, secondsText(now() - found->second.at),
               error.empty() ? "" : ": " + error);
  givenUp.erase(found);
  return true;
}

void Client::Impl::failAll(const std::string& why) {
  const auto failure = std::make_exception_ptr(BrokerError(504, why));
  // The map is emptied before any request is failed. Failing one may wake its waiter, whose
  // cleanup in await() erases from this very map and would upset a loop over it.
  auto waiting = std::move(requests);
  requests.clear();
  for (auto& [id, pending] : waiting) pending->fail(failure);
  failEvery(listings, failure);
  failEvery(completedListings, failure);
  auto rules = std::move(ruleRequests);
  ruleRequests.clear();
  for (auto& [id, list] : rules) {
    for (auto& pending : list) pending->fail(failure);
  }
}

std::shared_ptr<OrderListing> Client::Impl::listOpenOrders() {
  auto listing = std::make_shared<OrderListing>();
  // An order the gateway has reported (it gave it a permanent id) went before this request.
  for (const auto& trade : allTrades) {
    const Order& order = trade->order;
    // Only this client's own working orders are expected in the answer. One without a permanent id
    // may still be on its way, so its absence would prove nothing.
    if (order.clientId == options.clientId && order.orderId > 0 && order.permId != 0 &&
        trade->isActive()) {
      listing->expected.push_back(trade);
    }
  }
  // The message carries no id, so answers are matched to listings by their order in this line. The
  // listing has to join it in step with the sending, or an answer would close the wrong one.
  listings.push_back(listing);
  send(wire::ReqAllOpenOrders{});
  return listing;
}

Task<> Client::Impl::awaitListing(std::shared_ptr<Pending> listing, Duration limit,
                                  std::string what) {
  const auto self = shared_from_this();
  try {
    co_await withTimeout(limit, listing->done.wait());
  } catch (const TimeoutError&) {
    // Out of line: left in, it would be closed by the answer to the next request, and each
    // later request by the answer to the one after it. An answer that comes late comes as news.
    takeOutOfLine(listing.get());
    throw BrokerError(-1, fmt::format("The gateway did not send its {} in time", what));
  }
  if (listing->failure) std::rethrow_exception(listing->failure);
}

void Client::Impl::takeOutOfLine(const Pending* listing) {
  std::erase_if(listings, [&](const auto& held) { return held.get() == listing; });
  std::erase_if(completedListings, [&](const auto& held) { return held.get() == listing; });
}

void Client::Impl::withdraw(const GatewayLists& lists) {
  takeOutOfLine(lists.open.get());
  takeOutOfLine(lists.completed.get());
  // The executions have an id of their own: their answer, if it comes, is only news.
  const auto found = requests.find(lists.executionsId);
  if (found != requests.end() && found->second == lists.executions) requests.erase(found);
}

int Client::Impl::listExecutions() {
  const int reqId = newRequestId();
  open<Pending>(reqId);
  send(wire::ReqExecutions{.reqId = reqId, .clientId = 0});
  return reqId;
}

GatewayLists Client::Impl::askForLists() {
  GatewayLists lists;
  lists.open = listOpenOrders();
  lists.executionsId = listExecutions();
  // Taken at once, before anything can suspend: later an answer, a failure or a limit may have
  // removed the entry.
  lists.executions = requests.at(lists.executionsId);
  lists.completed = std::make_shared<CompletedListing>();
  completedListings.push_back(lists.completed);
  send(wire::ReqCompletedOrders{false});
  return lists;
}

Task<> Client::Impl::awaitLists(GatewayLists lists, Duration limit) {
  const auto self = shared_from_this();
  // Given up at one list, the others are given up too: none must wait in line for an answer
  // that may never come.
  ScopeExit giveUp([&] { withdraw(lists); });
  // All three were asked for together, so waiting for them in turn costs no extra time. Each wait
  // has the full limit to itself, though: with 10 s the whole can take close to 30 s.
  co_await awaitListing(lists.open, limit, "open orders");
  co_await await(lists.executionsId, lists.executions, limit, "the executions");
  co_await awaitListing(lists.completed, limit, "completed orders");
  giveUp.dismiss();
}

// --- Subscriptions

std::string Client::Impl::subscriptionKey(const Contract& contract) const {
  // A contract without an id is keyed by its description and one with an id by that id. A
  // subscription must therefore be cancelled with the contract in the form it was made with: one
  // made before qualifying is not found under the id.
  if (contract.conId != 0) return fmt::format("{}", contract.conId);
  return describe(contract);
}

// Market data and depth of one contract share a ticker, and cancelling either leaves it in the
// map. A later subscription therefore fills the same object, and those who still hold it see the
// new values.
TickerPtr Client::Impl::tickerFor(const Contract& contract) {
  auto& ticker = tickersByKey[subscriptionKey(contract)];
  if (!ticker) {
    ticker = std::make_shared<Ticker>();
    ticker->contract = contract;
  }
  return ticker;
}

void Client::Impl::tickersChanged(const TickerPtr& ticker) {
  // The first change of a batch sets the time for all of them. The set keeps out repeats and the
  // vector keeps the order of first change: changes to tickers 1, 2 and 1 again give a batch of 1
  // and 2 with a single time.
  if (changedTickers.empty()) batchTime = now();
  ticker->time = batchTime;
  if (changedSet.insert(ticker.get()).second) changedTickers.push_back(ticker);
}

void Client::Impl::emitTickers() {
  if (changedTickers.empty()) return;
  // The batch is taken out before it is told, so changes made while handlers run begin a new batch
  // and are not lost with this one.
  auto changed = std::move(changedTickers);
  changedTickers.clear();
  changedSet.clear();
  if (owner) owner->pendingTickersEvent.emit(changed);
}

// --- The front

Client::Client(Executor executor) : impl_(std::make_shared<Impl>(*this, std::move(executor))) {}

Client::~Client() {
  // Coroutines may hold the implementation beyond this point. Cutting its way back first keeps
  // disconnect(), and whatever ends after it, from raising events on a front that is being
  // destroyed.
  impl_->owner = nullptr;
  impl_->disconnect();
}

Task<> Client::connect(ConnectOptions options) { return impl_->connect(std::move(options)); }
Value Client::disconnect() { return impl_->disconnect(); }
bool Client::isConnected() const { return impl_->state == Impl::State::connected; }
std::optional<Instant> Client::lastLoss() const { return impl_->lastLoss; }
const ConnectOptions& Client::options() const { return impl_->options; }
Origin Client::origin() const { return impl_->options.origin; }

std::string Client::cacheScope() const {
  if (origin() == Origin::simulated) return "sim";
  return "gateway:" + impl_->account;
}

std::string Client::originLabel() const {
  // An account not yet known has an empty id and so reads LIVE until the first connection.
  if (origin() == Origin::simulated) return "SIM";
  // Paper accounts are the ones whose ids begin with D.
  return impl_->account.starts_with('D') ? "PAPER" : "LIVE";
}

int Client::clientId() const { return impl_->options.clientId; }
int Client::serverVersion() const { return impl_->serverVersion; }
std::vector<std::string> Client::managedAccounts() const { return impl_->accounts; }
std::string Client::account() const { return impl_->account; }

Task<std::vector<Contract>> Client::qualifyContractsAsync(std::vector<Contract> contracts) {
  std::vector<Task<std::vector<ContractDetails>>> lookups;
  for (const auto& contract : contracts) {
    if (contract.kind() == Kind::bag) continue;
    lookups.push_back(reqContractDetailsAsync(contract));
  }
  const auto found = co_await gather(std::move(lookups));
  // Counts look-ups and not contracts: bags got none above and must be passed over in the same way
  // here, or later contracts would take their neighbours' matches. For a stock, a bag and a stock,
  // the first result goes to the first contract and the second to the third.
  std::size_t next = 0;
  for (auto& contract : contracts) {
    if (contract.kind() == Kind::bag) continue;
    const auto& matches = found[next++];
    // A contract with no match or several comes back as it was given, in its place, so the result
    // has as many entries as the input. Callers have to look at each for a missing id.
    if (matches.size() != 1) {
      if (matches.size() > 1) {
        log::warning("Ambiguous contract: {} matches {}", describe(contract), matches.size());
      } else {
        log::warning("Unknown contract: {}", describe(contract));
      }
      continue;
    }
    Contract qualified = matches.front().contract;
    // An asked-for routing such as SMART stays.
    if (!contract.exchange.empty()) qualified.exchange = contract.exchange;
    contract = std::move(qualified);
  }
  // A contract whose increments follow a rule not yet known cannot be priced: its orders are
  // refused until the rule comes. Each missing rule is asked for once, all at the same time.
  std::set<int> missing;
  for (const auto& contract : contracts) {
    const auto known = impl_->details.find(contract.conId);
    if (contract.conId == 0 || known == impl_->details.end()) continue;
    const auto rule = known->second.firstMarketRule();
    if (rule && !impl_->marketRules.contains(*rule)) missing.insert(*rule);
  }
  std::vector<Task<>> asks;
  for (const int rule : missing) {
    // The client and the rule id are passed as parameters, which the coroutine copies into its own
    // frame. Captures would live in the lambda object, which is gone at the end of this statement
    // while the task still runs.
    asks.push_back([](Client* self, int id) -> Task<> {
      try {
        co_await self->reqMarketRuleAsync(id);
      } catch (const BrokerError& failure) {
        // Told when an order needs the rule; qualifying itself stands.
        log::debug("Market rule {} not learnt: {}", id, failure.what());
      }
    }(this, rule));
  }
  co_await gather(std::move(asks));
  co_return contracts;
}

Task<std::vector<ContractDetails>> Client::reqContractDetailsAsync(Contract contract) {
  // The copy of the shared pointer, here and in the other awaited requests, lets the coroutine
  // finish even if the Client is destroyed during the wait; failAll() then ends it with code 504.
  const auto impl = impl_;
  if (!impl->connected()) throw notConnected();
  const int reqId = impl->newRequestId();
  const auto pending = impl->open<Collected<ContractDetails>>(reqId);
  impl->send(wire::ReqContractDetails{reqId, contract, false});
  try {
    co_await impl->await(reqId, pending, impl->options.timeout,
                         "contract details of " + askedFor(contract));
  } catch (const BrokerError& failure) {
    // No security definition: nothing matches.
    if (failure.code != 200) throw;
    co_return std::vector<ContractDetails>{};
  }
  for (const auto& found : pending->items) impl->details[found.contract.conId] = found;
  co_return pending->items;
}

Task<std::vector<PriceIncrement>> Client::reqMarketRuleAsync(int marketRuleId) {
  const auto impl = impl_;
  // A rule once learnt is answered from memory, even without a connection.
  if (const auto known = impl->marketRules.find(marketRuleId); known != impl->marketRules.end()) {
    co_return known->second;
  }
  if (!impl->connected()) throw notConnected();
  const auto pending = std::make_shared<Collected<PriceIncrement>>();
  auto& waiting = impl->ruleRequests[marketRuleId];
  // Requests for the same rule share one message.
  if (waiting.empty()) impl->send(wire::ReqMarketRule{marketRuleId});
  waiting.push_back(pending);
  try {
    co_await withTimeout(impl->options.timeout, pending->done.wait());
  } catch (const TimeoutError&) {
    // Only this waiter leaves; others waiting for the same rule stay. The list is looked up anew,
    // as the reference from before the wait may no longer hold. When the last one has left, the
    // list is empty and the next call sends the request again.
    std::erase(impl->ruleRequests[marketRuleId], pending);
    throw BrokerError(-1, fmt::format("The gateway did not send market rule {}", marketRuleId));
  }
  if (pending->failure) std::rethrow_exception(pending->failure);
  co_return pending->items;
}

Task<std::vector<OptionChain>> Client::reqSecDefOptParamsAsync(std::string underlyingSymbol,
                                                               std::string futFopExchange,
                                                               std::string underlyingSecType,
                                                               ConId underlyingConId) {
  const auto impl = impl_;
  if (!impl->connected()) throw notConnected();
  const int reqId = impl->newRequestId();
  const auto pending = impl->open<Collected<OptionChain>>(reqId);
  impl->send(wire::ReqSecDefOptParams{reqId, underlyingSymbol, futFopExchange, underlyingSecType,
                                      underlyingConId});
  co_await impl->await(reqId, pending, impl->options.timeout,
                       fmt::format("option chains of {} {}", underlyingSymbol, underlyingSecType));
  co_return pending->items;
}

// The pointer leads into the store itself. A new answer for the same contract overwrites the
// object, so a caller that suspends should copy what it needs.
const ContractDetails* Client::knownDetails(ConId conId) const {
  const auto found = impl_->details.find(conId);
  return found == impl_->details.end() ? nullptr : &found->second;
}

Task<std::optional<ContractDetails>> Client::detailsByIdAsync(ConId conId) {
  const auto impl = impl_;
  const auto known = [&]() -> std::optional<ContractDetails> {
    const auto found = impl->details.find(conId);
    if (found == impl->details.end()) return std::nullopt;
    return found->second;
  };
  // Callers asking for the same id share one look-up. Each waits for the one under way, and if
  // that fails the loop starts over: the first to find no look-up registered becomes the asker and
  // the others wait for it.
  while (true) {
    if (auto details = known()) co_return details;
    const auto waiting = impl->detailLookups.find(conId);
    if (waiting == impl->detailLookups.end()) break;
    const auto pending = waiting->second;
    co_await pending->done.wait();
    if (!pending->failure) co_return known();
    // The look-up failed or its caller was stopped: this caller asks for itself.
  }
  const auto pending = std::make_shared<Pending>();
  impl->detailLookups[conId] = pending;
  Contract byId;
  byId.conId = conId;
  try {
    co_await reqContractDetailsAsync(byId);
  } catch (...) {
    // Catches cancellation as well, so that waiters are not left hanging when the asking caller is
    // stopped. The entry goes before they are woken; otherwise they would find the failed look-up
    // again.
    impl->detailLookups.erase(conId);
    pending->fail(std::current_exception());
    throw;
  }
  impl->detailLookups.erase(conId);
  pending->finish();
  // Still empty when the gateway knows no such contract, since an answer without a match is no
  // failure.
  co_return known();
}

TickerPtr Client::reqMktData(const Contract& contract, std::string genericTicks) {
  auto& impl = *impl_;
  auto& sub = impl.marketData[impl.subscriptionKey(contract)];
  // Only the first call asks the gateway. Later ones raise the count and share the ticker along
  // with the tick list of the first, whatever list they pass themselves.
  if (sub.count++ > 0) return sub.ticker;
  sub.ticker = impl.tickerFor(contract);
  sub.tickerId = impl.newRequestId();
  sub.genericTicks = std::move(genericTicks);
  impl.tickersById[sub.tickerId] = sub.ticker;
  impl.send(wire::ReqMktData{sub.tickerId, contract, sub.genericTicks});
  return sub.ticker;
}

// Tells whether there was a subscription to cancel, not whether it has ended: after three requests
// the first two cancels give true and only lower the count, and the third sends the message.
bool Client::cancelMktData(const Contract& contract) {
  auto& impl = *impl_;
  const auto found = impl.marketData.find(impl.subscriptionKey(contract));
  if (found == impl.marketData.end()) return false;
  if (--found->second.count > 0) return true;
  impl.send(wire::CancelMktData{found->second.tickerId});
  impl.tickersById.erase(found->second.tickerId);
  impl.marketData.erase(found);
  return true;
}

TickerPtr Client::reqMktDepth(const Contract& contract, int rows, bool smartDepth) {
  auto& impl = *impl_;
  auto& sub = impl.depth[impl.subscriptionKey(contract)];
  if (sub.count++ > 0) return sub.ticker;
  sub.ticker = impl.tickerFor(contract);
  sub.tickerId = impl.newRequestId();
  // The row count travels as text in the field for tick types, where resubscribe() reads it back.
  sub.genericTicks = std::to_string(rows);
  // The ticker may come from an earlier subscription and still hold its book, whose rows would mix
  // with the new ones.
  sub.ticker->domBids.clear();
  sub.ticker->domAsks.clear();
  impl.tickersById[sub.tickerId] = sub.ticker;
  impl.send(wire::ReqMktDepth{sub.tickerId, contract, rows, smartDepth});
  return sub.ticker;
}

bool Client::cancelMktDepth(const Contract& contract, bool smartDepth) {
  auto& impl = *impl_;
  const auto found = impl.depth.find(impl.subscriptionKey(contract));
  if (found == impl.depth.end()) return false;
  if (--found->second.count > 0) return true;
  impl.send(wire::CancelMktDepth{found->second.tickerId, smartDepth});
  impl.tickersById.erase(found->second.tickerId);
  impl.depth.erase(found);
  return true;
}

TickerPtr Client::ticker(const Contract& contract) const {
  const auto found = impl_->marketData.find(impl_->subscriptionKey(contract));
  return found == impl_->marketData.end() ? nullptr : found->second.ticker;
}

std::vector<TickerPtr> Client::tickers() const {
  std::vector<TickerPtr> all;
  for (const auto& [key, sub] : impl_->marketData) all.push_back(sub.ticker);
  return all;
}

namespace {

// "20250115" for daily bars; "20250115 09:30:00" or "20250115 09:30:00 US/Eastern" for shorter
// ones; or seconds since the epoch.
BarTime barTime(const std::string& text) {
  if (text.size() == 8) {
    if (const auto date = parseDate(text)) return *date;
  }
  // A day has exactly eight characters, so a longer run of digits is taken as seconds: 1736951400
  // is 09:30 Eastern on 15 January 2025.
  if (text.size() > 8 && allDigits(text)) {
    return ZonedTime{fromEpochSeconds(static_cast<double>(*parseInteger(text))), easternZone()};
  }
  const auto words = splitWords(text);
  if (words.size() >= 2) {
    // Eastern time is assumed only when no zone is given. A named zone that is not known makes the
    // text unreadable, since falling back would shift the bar by hours unnoticed.
    const auto zone = words.size() >= 3 ? findZone(words[2]) : std::optional(easternZone());
    const auto date = parseDate(words[0]);
    if (date && zone) {
      const auto moment = ZonedTime::parse(isoDate(*date) + "T" + words[1], *zone);
      if (moment) return *moment;
    }
  }
  throw BrokerError(-1, fmt::format("Unreadable bar time '{}'", text));
}

}  // namespace

Task<std::vector<BarData>> Client::reqHistoricalDataAsync(
    Contract contract, std::string endDateTime, std::string durationStr, std::string barSizeSetting,
    std::string whatToShow, bool useRTH, Duration timeout) {
  const auto impl = impl_;
  if (!impl->connected()) throw notConnected();
  const int reqId = impl->newRequestId();
  const auto pending = impl->open<Collected<wire::HistoricalData::Bar>>(reqId);
  wire::ReqHistoricalData request;
  request.reqId = reqId;
  request.contract = contract;
  request.endDateTime = endDateTime;
  request.durationStr = durationStr;
  request.barSizeSetting = barSizeSetting;
  request.whatToShow = whatToShow;
  request.useRTH = useRTH;
  impl->send(request);
  try {
    co_await impl->await(reqId, pending, timeout,
                         fmt::format("{} bars of {}", barSizeSetting, askedFor(contract)));
  } catch (const BrokerError& failure) {
    // A lost connection goes on to the caller. All other failures give an empty list, so a caller
    // cannot tell a refused request from one that has no bars except by the log.
    if (failure.code == 504) throw;
    log::warning("[{}] No bars: {}", contract.symbol, failure.what());
    // Code -1 comes from await() when the limit has passed. The gateway may still be working on
    // the request then, so it is told to stop; after an error of its own there is nothing to
    // cancel.
    if (failure.code == -1) impl->send(wire::CancelHistoricalData{reqId});
    co_return std::vector<BarData>{};
  }
  std::vector<BarData> bars;
  bars.reserve(pending->items.size());
  for (const auto& bar : pending->items) {
    // barTime() throws on a time it cannot read, so a single such bar fails the whole request
    // instead of leaving a gap.
    bars.push_back({barTime(bar.date), bar.open, bar.high, bar.low, bar.close, bar.volume,
                    bar.average, bar.barCount});
  }
  co_return bars;
}

Task<std::string> Client::reqFundamentalDataAsync(Contract contract, std::string reportType) {
  const auto impl = impl_;
  if (!impl->connected()) throw notConnected();
  const int reqId = impl->newRequestId();
  const auto pending = impl->open<Collected<std::string>>(reqId);
  impl->send(wire::ReqFundamentalData{reqId, contract, reportType});
  try {
    co_await impl->await(reqId, pending, kFundamentalTimeout,
                         fmt::format("the {} report of {}", reportType, askedFor(contract)));
  } catch (const BrokerError& failure) {
    // Gives up in the same way as for bars, but here the failure reaches the caller, so an empty
    // text means that the gateway answered without a report.
    if (failure.code == -1) impl->send(wire::CancelFundamentalData{reqId});
    throw;
  }
  co_return pending->items.empty() ? std::string() : pending->items.front();
}

// Puts bytes through the same path as readLoop(), but without a socket or a change of state. A
// message cut off at the end stays in the reader and is completed by the next call.
void Client::replay(std::string_view bytes) {
  auto& impl = *impl_;
  impl.frames.feed(bytes);
  while (auto payload = impl.frames.next()) impl.dispatch(*payload);
  impl.emitTickers();
}

void Client::checkOrder(const Contract& contract, const Order& order) const {
  impl_->checkOrder(contract, order);
}

TradePtr Client::placeOrder(const Contract& contract, Order order) {
  return impl_->placeOrder(contract, std::move(order), false);
}

TradePtr Client::placeClosingOrder(const Contract& contract, Order order) {
  return impl_->placeOrder(contract, std::move(order), true);
}

TradePtr Client::cancelOrder(const Order& order) { return impl_->cancelOrder(order); }

std::size_t Client::requestsWaiting() const { return impl_->ordersWaiting(); }

// Counts the urgent queue alone, at the pace the gateway allows: at 50 messages a second, 100
// urgent ones waiting would give 2 s. A simulated gateway is not paced and gives zero.
Duration Client::sendingTime() const {
  if (impl_->options.origin != Origin::gateway) return Duration::zero();
  // Everything urgent goes before the rest.
  return std::chrono::duration_cast<Duration>(std::chrono::seconds(1) *
                                              static_cast<double>(impl_->urgent.size()) /
                                              static_cast<double>(kMessagesPerSecond));
}

Task<> Client::sendWaiting() {
  const auto self = impl_;
  const std::uint64_t mine = self->generation;
  // Asked again after each wait, because the connection may have been lost, or even replaced by
  // another, while this coroutine slept.
  const auto up = [&] { return self->generation == mine && self->state == Impl::State::connected; };
  const Duration limit = self->options.timeout;
  while (up() && self->ordersWaiting() > 0) {
    // Each request written tells; a gateway that takes none for so long is gone, whatever it
    // still sends.
    try {
      co_await withTimeout(limit, self->progress.wait());
    } catch (const TimeoutError&) {
      if (up()) {
        self->lost(fmt::format("The gateway took nothing sent to it for {}", secondsText(limit)));
      }
    }
  }
  // The gateway reads in turn: once it has answered a question asked after the last request, it
  // has read that request. A connection closed before then could lose what it still carried.
  if (up() && !self->unread.empty()) {
    self->askTime();
    // Read after askTime() has counted its own question, so it is the number of answers to wait
    // for: if four were asked before, this is 5. Answers to questions from watchLink() count
    // toward it too, as they come in turn.
    const std::uint64_t asked = self->timesAsked;
    try {
      co_await withTimeout(
          limit, [](std::shared_ptr<Impl> self, std::uint64_t mine, std::uint64_t asked) -> Task<> {
            while (self->generation == mine && self->timesAnswered < asked) {
              co_await self->progress.wait();
            }
          }(self, mine, asked));
    } catch (const TimeoutError&) {
      log::warning(
          "The gateway did not answer within {}: whether it read the last requests sent is not "
          "known",
          secondsText(limit));
    }
  }
  // A link lost meanwhile took what was written last with it, or not: no reconnect will ask.
  if (self->generation != mine) self->tellUnread();
}

DroppedRequests Client::dropWaitingOrders(const std::string& why) {
  auto unsent = impl_->takeUnsent(why, false);
  return {.orders = std::move(unsent.orders), .changes = std::move(unsent.changes)};
}

std::size_t Client::requestsNotSent() const { return impl_->notSent; }

std::vector<TradePtr> Client::openTrades() const {
  std::vector<TradePtr> open;
  for (const auto& trade : impl_->allTrades) {
    const auto& status = trade->orderStatus.status;
    // Whatever is in none of these three end states counts as open, so an order that is not yet
    // acknowledged is listed as well.
    if (status != "Filled" && status != "Cancelled" && status != "ApiCancelled") {
      open.push_back(trade);
    }
  }
  return open;
}

std::vector<TradePtr> Client::trades() const { return impl_->allTrades; }

Task<std::vector<TradePtr>> Client::reqAllOpenOrdersAsync() {
  const auto impl = impl_;
  if (!impl->connected()) throw notConnected();
  const auto listing = impl->listOpenOrders();
  co_await impl->awaitListing(listing, impl->options.timeout, "open orders");
  impl->settleOthers(*listing, nullptr);
  // An order of this client's that the fresh listing leaves out, with no status that says why,
  // is not shown working on the word of an older one: it is checked as after a reconnect.
  if (auto missing = impl->unlisted(*listing); !missing.empty()) {
    co_await impl->recheck(impl, std::move(missing), impl->generation);
  }
  // The result is the client's own view once the listing has been settled against it, not the bare
  // answer of the gateway.
  co_return openTrades();
}

Task<std::vector<Fill>> Client::reqExecutionsAsync() {
  const auto impl = impl_;
  if (!impl->connected()) throw notConnected();
  // The entry is fetched from the map in the next statement, before anything suspends. The wait
  // only tells that the answer has ended; what is returned is all the fills the client has
  // gathered, not just those of this answer.
  const int reqId = impl->listExecutions();
  co_await impl->await(reqId, impl->requests.at(reqId), impl->options.timeout, "the executions");
  co_return impl->allFills;
}

std::vector<Fill> Client::fills() const { return impl_->allFills; }

std::vector<AccountValue> Client::accountValues() const {
  std::vector<AccountValue> values;
  for (const auto& [key, value] : impl_->accountValues) values.push_back(value);
  return values;
}

std::vector<PortfolioItem> Client::portfolio() const {
  std::vector<PortfolioItem> items;
  for (const auto& [key, item] : impl_->portfolio) items.push_back(item);
  return items;
}

std::vector<Position> Client::positions() const {
  std::vector<Position> items;
  for (const auto& [key, item] : impl_->positions) items.push_back(item);
  return items;
}

// Gives one shared record for each account and model, which goes on being filled after the return;
// until the first answer its figures are not numbers. It may be called without a connection, since
// the entry is enough for resubscribe() to ask later.
std::shared_ptr<const PnL> Client::reqPnL(std::string account, std::string modelCode) {
  auto& impl = *impl_;
  for (const auto& [reqId, record] : impl.pnl) {
    if (record->account == account && record->modelCode == modelCode) return record;
  }
  const int reqId = impl.newRequestId();
  auto record = std::make_shared<PnL>();
  record->account = account;
  record->modelCode = modelCode;
  impl.pnl[reqId] = record;
  impl.send(wire::ReqPnL{reqId, account, modelCode});
  return record;
}

std::shared_ptr<const PnLSingle> Client::reqPnLSingle(std::string account, std::string modelCode,
                                                      ConId conId) {
  auto& impl = *impl_;
  for (const auto& [reqId, record] : impl.pnlSingle) {
    if (record->account == account && record->modelCode == modelCode && record->conId == conId) {
      return record;
    }
  }
  const int reqId = impl.newRequestId();
  auto record = std::make_shared<PnLSingle>();
  record->account = account;
  record->modelCode = modelCode;
  record->conId = conId;
  impl.pnlSingle[reqId] = record;
  impl.send(wire::ReqPnLSingle{reqId, account, modelCode, conId});
  return record;
}

// Requests are not counted here as they are for market data: one cancel ends the stream for all
// who share the record. They keep their pointer, but the figures in it stay as they were last
// told.
bool Client::cancelPnLSingle(std::string account, std::string modelCode, ConId conId) {
  auto& impl = *impl_;
  for (const auto& [reqId, record] : impl.pnlSingle) {
    if (record->account == account && record->modelCode == modelCode && record->conId == conId) {
      impl.send(wire::CancelPnLSingle{reqId});
      // Erasing makes the loop's iterator invalid, so the return has to follow directly.
      impl.pnlSingle.erase(reqId);
      return true;
    }
  }
  return false;
}

}  // namespace broker
