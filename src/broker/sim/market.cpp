#include "broker/sim/market.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <stdexcept>

#include "base/number.h"
#include "base/occ.h"
#include "base/text.h"

namespace broker::sim {

namespace {

constexpr double kRate = 0.04;
constexpr std::string_view kMonthCodes = "FGHJKMNQUVXZ";

double normalCdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }
double normalPdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * std::numbers::pi); }

/// Black and Scholes without dividends: the price and greeks of one option.
OptionComputation blackScholes(bool call, double spot, double strike, double years, double vol) {
  OptionComputation out;
  out.impliedVol = vol;
  out.undPrice = spot;
  out.pvDividend = 0;
  const double root = vol * std::sqrt(years);
  const double d1 = (std::log(spot / strike) + (kRate + vol * vol / 2) * years) / root;
  const double d2 = d1 - root;
  const double discount = std::exp(-kRate * years);
  if (call) {
    out.optPrice = spot * normalCdf(d1) - strike * discount * normalCdf(d2);
    out.delta = normalCdf(d1);
    out.theta = (-spot * normalPdf(d1) * vol / (2 * std::sqrt(years)) -
                 kRate * strike * discount * normalCdf(d2)) /
                365;
  } else {
    out.optPrice = strike * discount * normalCdf(-d2) - spot * normalCdf(-d1);
    out.delta = normalCdf(d1) - 1;
    out.theta = (-spot * normalPdf(d1) * vol / (2 * std::sqrt(years)) +
                 kRate * strike * discount * normalCdf(-d2)) /
                365;
  }
  out.gamma = normalPdf(d1) / (spot * root);
  out.vega = spot * normalPdf(d1) * std::sqrt(years) / 100;
  return out;
}

std::string yyyymmdd(Date date) { return formatDate(date, "%Y%m%d"); }

Date thirdFriday(int year, unsigned month) {
  Date first{std::chrono::year(year), std::chrono::month(month), std::chrono::day(1)};
  const std::chrono::weekday weekday{std::chrono::sys_days(first)};
  const int toFriday = (5 - static_cast<int>(weekday.c_encoding()) + 7) % 7;
  return addDays(first, toFriday + 14);
}

/// A monthly expiration: the third Friday, or the trading day before it when that is a holiday.
Date monthlyExpiry(int year, unsigned month) {
  return tradingDayOnOrBefore(thirdFriday(year, month));
}

/// The next quarterly contract month whose last day of trade has not passed.
Date frontQuarter(Date today) {
  int year = static_cast<int>(today.year());
  for (int i = 0; i < 8; ++i) {
    for (unsigned month : {3u, 6u, 9u, 12u}) {
      const Date expiry = monthlyExpiry(year, month);
      if (daysBetween(today, expiry) >= 0) return expiry;
    }
    ++year;
  }
  return today;
}

std::vector<Date> expirationsFrom(Date today, const std::string& cycle, int count) {
  std::vector<Date> dates;
  if (cycle == "monthly") {
    int year = static_cast<int>(today.year());
    unsigned month = static_cast<unsigned>(today.month());
    while (static_cast<int>(dates.size()) < count) {
      const Date expiry = monthlyExpiry(year, month);
      if (daysBetween(today, expiry) >= 0) dates.push_back(expiry);
      if (++month > 12) month = 1, ++year;
    }
    return dates;
  }
  // A weekly expiration whose Friday is a holiday comes the trading day before.
  for (Date day = today; static_cast<int>(dates.size()) < count; day = addDays(day, 1)) {
    const std::chrono::weekday weekday{std::chrono::sys_days(day)};
    if (cycle == "daily") {
      if (isTradingDay(day)) dates.push_back(day);
    } else if (weekday == std::chrono::Friday) {
      const Date expiry = tradingDayOnOrBefore(day);
      if (daysBetween(today, expiry) >= 0) dates.push_back(expiry);
    }
  }
  return dates;
}

/// Where a fill of the listing takes place: one exchange, the first it lists after SMART.
std::string venueOf(const Listing& listing) {
  for (const auto& exchange : split(listing.details.validExchanges, ",")) {
    if (!exchange.empty() && exchange != "SMART") return exchange;
  }
  return listing.spec.contract.exchange;
}

double onTick(double price, double tick) {
  if (!(tick > 0)) return price;
  return roundTo(std::round(price / tick) * tick, 6);
}

/// The microsecond the market opened, counted from 2020. A gateway's permanent ids and execution
/// ids are never handed out twice, also not after it restarts: counted from this moment, the ids
/// of a new run begin past every id of the runs before it, unless one of them handed out more ids
/// than it lived microseconds.
std::int64_t runStart() {
  constexpr std::int64_t kSince2020 = 1577836800;  // 2020-01-01 00:00 UTC
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now().time_since_epoch()).count();
  return std::max<std::int64_t>(micros - kSince2020 * 1000000, 0);
}

/// A futures option's local symbol: its class, expiry, right and strike, "ES 250117C5925".
std::string futuresOptionSymbol(const Contract& c, Date expiry) {
  const std::string strike = c.strike == std::floor(c.strike)
                                 ? fmt::format("{}", static_cast<std::int64_t>(c.strike))
                                 : shortestText(c.strike);
  return fmt::format("{} {}{}{}", c.tradingClass, formatDate(expiry, "%y%m%d"), c.right, strike);
}

/// An option's model price, brought onto its tick, and its greeks with the underlying at `spot`,
/// `daysBack` days before `today`.
struct OptionModel {
  OptionComputation greeks;  ///< The price among them, on `tick`.
  double tick = 0;           ///< The option's price increment at that price.
};

OptionModel priceOption(const Instrument& option, std::span<const PriceIncrement> rule, Date today,
                        double spot, int daysBack) {
  const Contract& c = option.contract;
  const auto expiry = parseDate(c.lastTradeDateOrContractMonth);
  const double days = expiry ? daysBetween(today, *expiry) + daysBack + 0.3 : 0.3;
  auto greeks = blackScholes(c.right == "C", spot, c.strike, std::max(days, 0.05) / 365,
                             option.impliedVolatility);
  const double price = std::max(greeks.optPrice, option.minTick);
  const double tick = incrementAt(option.minTick, rule, price);
  greeks.optPrice = std::max(onTick(price, tick), tick);
  return {greeks, tick};
}

}  // namespace

Market::Market(Scenario scenario, Date today)
    : scenario_(std::move(scenario)),
      today_(today),
      random_(scenario_.seed),
      runStart_(runStart()),
      nextPermId_(runStart_ + 1) {
  cash_ = scenario_.cash;
  for (const auto& instrument : scenario_.instruments) list(instrument);
  for (const auto& chain : scenario_.chains) listChain(chain);
  for (const auto& held : scenario_.positions) {
    const Listing* listing = &resolve(held.contract, "position");
    const ConId conId = listing->spec.contract.conId;
    // A second entry would replace the first without a word: the file means one holding or the
    // other, and says which by giving one.
    if (holdings_.contains(conId)) {
      throw std::runtime_error(fmt::format("The scenario gives two positions in one contract: {}",
                                           describe(listing->spec.contract)));
    }
    if (held.close > 0) listings_[byConId_.at(conId)].closePrice = held.close;
    const double multiplier = listing->spec.contract.multiplierValue();
    Holding& holding = holdings_[conId];
    holding.quantity = held.position;
    // Without a cost of its own the position was bought at today's price: an option's is its
    // model's, as its listing holds no price.
    const double price = listing->underlying ? quote(*listing).last : listing->price;
    holding.avgCost = (held.avgCost != 0 ? held.avgCost : price) * multiplier;
    holding.overnight = held.position;
  }
  for (const auto& resting : scenario_.openOrders) {
    const Listing* listing = &resolve(resting.contract, "order");
    SimOrder order;
    order.contract = listing->spec.contract;
    order.order.orderId = resting.orderId;
    order.order.clientId = resting.clientId;
    order.order.parentId = resting.parentId;
    order.order.permId = nextPermId_++;
    order.order.action = resting.action;
    order.order.totalQuantity = Decimal::shortest(resting.totalQuantity);
    order.order.orderType = resting.orderType;
    order.order.lmtPrice = Decimal::shortest(resting.lmtPrice);
    order.order.auxPrice = Decimal::shortest(resting.auxPrice);
    order.order.tif = resting.tif;
    order.order.account = scenario_.account;
    order.status.orderId = resting.orderId;
    order.status.status = resting.status;
    order.status.remaining = order.order.totalQuantity;
    order.status.permId = order.order.permId;
    order.status.clientId = resting.clientId;
    order.status.parentId = resting.parentId;
    orders_.push_back(std::move(order));
  }
  // A child waits for its parent to fill: one whose parent is not there would wait for ever.
  for (const auto& child : scenario_.openOrders) {
    if (child.parentId == 0) continue;
    const bool found = std::ranges::any_of(scenario_.openOrders, [&](const ScenarioOrder& parent) {
      return parent.clientId == child.clientId && parent.orderId == child.parentId;
    });
    if (!found) {
      throw std::runtime_error(fmt::format(
          "Scenario order {} of client {} names as its parent {}, which is no open order of that "
          "client",
          child.orderId, child.clientId, child.parentId));
    }
  }
}

void Market::list(Instrument instrument, std::optional<std::size_t> underlying) {
  Contract& c = instrument.contract;
  if (c.conId == 0) c.conId = nextConId_++;
  if (const Listing* taken = byConId(c.conId)) {
    throw std::runtime_error(
        fmt::format("The scenario gives the contract id {} twice: to {} and to {}", c.conId,
                    describe(taken->spec.contract), describe(c)));
  }
  if (c.currency.empty()) c.currency = "USD";
  if (c.kind() == Kind::future && c.lastTradeDateOrContractMonth.empty()) {
    const Date expiry = frontQuarter(today_);
    c.lastTradeDateOrContractMonth = yyyymmdd(expiry);
    if (c.localSymbol.empty()) {
      c.localSymbol =
          fmt::format("{}{}{}", c.symbol, kMonthCodes[static_cast<unsigned>(expiry.month()) - 1],
                      static_cast<int>(expiry.year()) % 10);
    }
  }
  if (c.localSymbol.empty()) c.localSymbol = c.symbol;
  if (c.tradingClass.empty()) c.tradingClass = c.symbol;
  if (c.exchange.empty()) c.exchange = c.kind() == Kind::stock ? "SMART" : c.primaryExchange;

  Listing listing;
  listing.spec = instrument;
  listing.underlying = underlying;
  listing.price = instrument.price;
  ContractDetails& d = listing.details;
  d.contract = c;
  d.marketName = c.tradingClass;
  d.minTick = instrument.minTick;
  d.orderTypes = "LMT,MKT,STP,STP LMT,REL,TRAIL,MOC,LOC,MIDPRICE";
  d.validExchanges = instrument.validExchanges;
  d.marketRuleIds = instrument.marketRuleIds;
  d.longName = instrument.longName.empty() ? c.symbol : instrument.longName;
  d.timeZoneId = instrument.timeZoneId;
  // The exchanges list a weekend or holiday as closed.
  const std::string day = yyyymmdd(today_);
  const bool open = isTradingDay(today_);
  d.tradingHours = !instrument.tradingHours.empty() ? instrument.tradingHours
                   : open                           ? fmt::format("{0}:0400-{0}:2000", day)
                                                    : day + ":CLOSED";
  d.liquidHours = !instrument.liquidHours.empty() ? instrument.liquidHours
                  : open                          ? fmt::format("{0}:0930-{0}:1600", day)
                                                  : day + ":CLOSED";
  d.contractMonth = c.lastTradeDateOrContractMonth.substr(0, 6);
  d.realExpirationDate = c.lastTradeDateOrContractMonth;
  d.stockType = c.kind() == Kind::stock ? "COMMON" : "";
  if (underlying) {
    const auto& under = listings_[*underlying].spec.contract;
    d.underConId = under.conId;
    d.underSymbol = under.symbol;
    d.underSecType = under.secType;
    d.lastTradeTime = "16:00:00 US/Eastern";
  }
  listing.openPrice = listing.highPrice = listing.lowPrice = listing.closePrice = listing.price;
  byConId_[c.conId] = listings_.size();
  listings_.push_back(std::move(listing));
  Listing& placed = listings_.back();
  if (underlying) {
    // Yesterday's close of an option is its price at the underlying's close, a day further from
    // its expiry.
    placed.closePrice =
        instrument.close > 0
            ? instrument.close
            : optionPrice(placed, listings_[*underlying].closePrice,
                          daysBetween(tradingDayOnOrBefore(addDays(today_, -1)), today_))
                  .greeks.optPrice;
  } else {
    // Without a close of its own, yesterday's is a little off today's price, so that the day has
    // a change.
    placed.closePrice =
        instrument.close > 0 ? instrument.close : onTick(placed.price * 0.995, instrument.minTick);
    placed.highPrice =
        onTick(std::max(placed.price * 1.004, placed.closePrice), instrument.minTick);
    placed.lowPrice = onTick(std::min(placed.price * 0.993, placed.closePrice), instrument.minTick);
    placed.openPrice = placed.closePrice;
    placed.volume = 1000000;
  }
}

void Market::listChain(const ChainSpec& chain) {
  std::optional<std::size_t> under;
  for (std::size_t i = 0; i < listings_.size(); ++i) {
    const auto& c = listings_[i].spec.contract;
    if (c.symbol == chain.symbol && c.kind() != Kind::option && c.kind() != Kind::futuresOption) {
      under = i;
      break;
    }
  }
  if (!under) throw std::runtime_error("Scenario chain of an unknown underlying: " + chain.symbol);
  const Instrument base = listings_[*under].spec;
  const double center = std::round(base.price / chain.strikeStep) * chain.strikeStep;
  for (const Date expiry : expirationsFrom(today_, chain.cycle, chain.expirations)) {
    for (int k = -chain.strikesEachSide; k <= chain.strikesEachSide; ++k) {
      const double strike = roundTo(center + k * chain.strikeStep, 6);
      if (strike <= 0) continue;
      for (const char* right : {"C", "P"}) {
        Instrument option;
        Contract& c = option.contract;
        c.secType = chain.secType;
        c.symbol = chain.symbol;
        c.lastTradeDateOrContractMonth = yyyymmdd(expiry);
        c.strike = strike;
        c.right = right;
        c.multiplier = chain.multiplier;
        c.exchange = chain.exchange;
        c.currency = base.contract.currency;
        c.tradingClass = chain.tradingClass.empty() ? chain.symbol : chain.tradingClass;
        if (chain.secType == "OPT") {
          // The padded form the broker uses: "AAPL  250117C00232500".
          c.localSymbol = fmt::format("{:<6}{}{}{}", c.tradingClass, formatDate(expiry, "%y%m%d"),
                                      right, occStrike(strike));
        } else {
          c.localSymbol = futuresOptionSymbol(c, expiry);
        }
        option.minTick = chain.minTick;
        option.marketRuleIds = chain.marketRuleIds;
        option.validExchanges = chain.exchange;
        option.impliedVolatility = base.impliedVolatility;
        option.histVolatility = base.histVolatility;
        option.greeks = chain.greeks;
        option.depthRows = base.depthRows;
        option.timeZoneId = base.timeZoneId;
        option.longName = base.longName;
        list(std::move(option), under);
      }
    }
  }
}

const Listing* Market::byConId(ConId conId) const {
  const auto found = byConId_.find(conId);
  return found == byConId_.end() ? nullptr : &listings_[found->second];
}

std::vector<const Listing*> Market::match(const Contract& q) const {
  if (q.conId != 0) {
    const Listing* found = byConId(q.conId);
    return found ? std::vector{found} : std::vector<const Listing*>{};
  }
  std::string right = toUpper(q.right);
  if (right == "CALL") right = "C";
  if (right == "PUT") right = "P";
  std::vector<const Listing*> found;
  for (const auto& listing : listings_) {
    const Contract& c = listing.spec.contract;
    if (!q.symbol.empty() && c.symbol != q.symbol) continue;
    if (q.symbol.empty() && (q.localSymbol.empty() || c.localSymbol != q.localSymbol)) continue;
    if (!q.secType.empty() && q.secType != c.secType &&
        !(q.secType == "CONTFUT" && c.secType == "FUT")) {
      continue;
    }
    if (!q.lastTradeDateOrContractMonth.empty() &&
        !c.lastTradeDateOrContractMonth.starts_with(q.lastTradeDateOrContractMonth)) {
      continue;
    }
    if (q.strike != 0 && std::abs(q.strike - c.strike) > 1e-9) continue;
    if (!right.empty() && right != c.right) continue;
    if (!q.exchange.empty() && q.exchange != "SMART" && q.exchange != c.exchange &&
        !contains(listing.details.validExchanges, q.exchange)) {
      continue;
    }
    if (!q.currency.empty() && q.currency != c.currency) continue;
    if (!q.localSymbol.empty() && q.localSymbol != c.localSymbol) continue;
    if (!q.tradingClass.empty() && q.tradingClass != c.tradingClass) continue;
    if (!q.multiplier.empty() && q.multiplier != c.multiplier) continue;
    found.push_back(&listing);
  }
  return found;
}

const Listing& Market::resolve(const Contract& contract, std::string_view what) const {
  Contract query = contract;
  // "+N" is the N-th listed expiration of the symbol's options.
  if (query.lastTradeDateOrContractMonth.starts_with('+')) {
    const std::string typed = query.lastTradeDateOrContractMonth;
    const auto index = parseInteger(typed.substr(1));
    query.lastTradeDateOrContractMonth.clear();
    std::vector<std::string> dates;
    for (const auto* listing : match(query)) {
      dates.push_back(listing->spec.contract.lastTradeDateOrContractMonth);
    }
    std::ranges::sort(dates);
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
    if (!index || *index < 0 || static_cast<std::size_t>(*index) >= dates.size()) {
      const std::string listed = dates.empty()
                                     ? std::string("no expirations")
                                     : fmt::format("{} {}, +0 to +{}", dates.size(),
                                                   plural(static_cast<long long>(dates.size()),
                                                          "expiration", "expirations"),
                                                   dates.size() - 1);
      throw std::runtime_error(
          fmt::format("Scenario {} in an unknown contract: {}: {} is none of "
                      "its symbol's listed ones, which are {}",
                      what, describe(contract), typed, listed));
    }
    query.lastTradeDateOrContractMonth = dates[static_cast<std::size_t>(*index)];
  }
  const auto found = match(query);
  if (found.empty()) {
    throw std::runtime_error(
        fmt::format("Scenario {} in an unknown contract: {}", what, describe(contract)));
  }
  if (found.size() > 1) {
    // Name a few, so that the key that tells them apart shows.
    std::vector<std::string> names;
    for (const auto* listing : found) {
      if (names.size() == 3) break;
      names.push_back(fmt::format("'{}'", listing->spec.contract.localSymbol));
    }
    throw std::runtime_error(fmt::format(
        "Scenario {} names {} contracts, not one: {} matches {}{}; give the keys that tell them "
        "apart (an option's secType, expiration, strike and right, and tradingClass where a "
        "symbol has two chains)",
        what, found.size(), describe(contract), join(names, ", "),
        found.size() > names.size() ? ", ..." : ""));
  }
  return *found.front();
}

std::vector<OptionChain> Market::chains(const std::string& symbol, ConId underlying) const {
  std::map<std::string, OptionChain> byClass;
  for (const auto& listing : listings_) {
    if (!listing.underlying) continue;
    const auto& under = listings_[*listing.underlying].spec.contract;
    if (under.symbol != symbol && under.conId != underlying) continue;
    const Contract& c = listing.spec.contract;
    auto& chain = byClass[c.tradingClass];
    chain.exchange = c.exchange;
    chain.underlyingConId = under.conId;
    chain.tradingClass = c.tradingClass;
    chain.multiplier = c.multiplier;
    chain.expirations.push_back(c.lastTradeDateOrContractMonth);
    chain.strikes.push_back(c.strike);
  }
  std::vector<OptionChain> result;
  for (auto& [name, chain] : byClass) {
    std::ranges::sort(chain.expirations);
    chain.expirations.erase(std::unique(chain.expirations.begin(), chain.expirations.end()),
                            chain.expirations.end());
    std::ranges::sort(chain.strikes);
    chain.strikes.erase(std::unique(chain.strikes.begin(), chain.strikes.end()),
                        chain.strikes.end());
    result.push_back(std::move(chain));
  }
  return result;
}

std::vector<PriceIncrement> Market::marketRule(int id) const {
  switch (id) {
    case 26:
      return {{0, 0.01}};
    case 110:
      return {{0, 0.01}, {3, 0.05}};
    case 239:
      return {{0, 0.05}, {3, 0.1}};
    case 67:
      return {{0, 0.25}};
    case 68:
      return {{0, 0.1}};
    case 319:
      return {{0, 0.05}, {5, 0.25}};
    default:
      return {};
  }
}

Quote Market::quote(const Listing& listing) const {
  Quote q;
  const Contract& c = listing.spec.contract;
  double tick = listing.spec.minTick;
  double price = listing.price;
  if (listing.underlying) {
    const auto model = optionPrice(listing, listings_[*listing.underlying].price, 0);
    price = model.greeks.optPrice;
    tick = model.tick;
    if (listing.spec.greeks) q.greeks = model.greeks;
  }
  q.last = onTick(price, tick);
  if (c.kind() == Kind::index) return q;
  const double half = std::max(listing.spec.halfSpread, tick);
  q.bid = std::max(onTick(price - half, tick), 0.0);
  q.ask = onTick(price + half, tick);
  if (q.ask <= q.bid) q.ask = onTick(q.bid + tick, tick);
  q.bidSize = static_cast<double>(10 + (c.conId % 7) * 10);
  q.askSize = static_cast<double>(10 + (c.conId % 5) * 10);
  return q;
}

SessionFigures Market::session(const Listing& listing) const {
  const double last = quote(listing).last;
  if (!listing.underlying) {
    return {listing.openPrice, std::max(listing.highPrice, last), std::min(listing.lowPrice, last),
            listing.closePrice, last};
  }
  const Listing& under = listings_[*listing.underlying];
  const auto at = [&](double spot) { return optionPrice(listing, spot, 0).greeks.optPrice; };
  const double open = at(under.openPrice);
  const double one = at(under.highPrice), other = at(under.lowPrice);
  return {open, std::max({one, other, open, last}), std::min({one, other, open, last}),
          listing.closePrice, last};
}

Market::ModelPrice Market::optionPrice(const Listing& option, double spot, int daysBack) const {
  const auto model =
      priceOption(option.spec, marketRule(option.details.firstMarketRule().value_or(0)), today_,
                  spot, daysBack);
  return {model.greeks, model.tick};
}

double Market::mid(const Contract& contract) const {
  if (contract.kind() == Kind::bag) {
    double total = 0;
    for (const auto& leg : contract.comboLegs) {
      const Listing* listing = byConId(leg.conId);
      if (!listing) return kNaN;
      total += (leg.action == "BUY" ? 1 : -1) * leg.ratio * mid(listing->spec.contract);
    }
    return total;
  }
  const Listing* listing = byConId(contract.conId);
  if (!listing) return kNaN;
  const Quote q = quote(*listing);
  return hasPrice(q.bid) && hasPrice(q.ask) ? (q.bid + q.ask) / 2 : q.last;
}

void Market::step() {
  if (frozen()) return;
  const double years = toSeconds(scenario_.tickInterval) / (252 * 6.5 * 3600);
  std::normal_distribution<double> normal;
  for (auto& listing : listings_) {
    if (listing.underlying) continue;
    const double move = listing.spec.histVolatility * std::sqrt(years) * normal(random_);
    listing.price = std::max(onTick(listing.price * std::exp(move), listing.spec.minTick),
                             listing.spec.minTick);
    listing.highPrice = std::max(listing.highPrice, listing.price);
    listing.lowPrice = std::min(listing.lowPrice, listing.price);
    listing.volume += 100;
  }
}

SimOrder* Market::orderOf(int clientId, OrderId orderId) {
  for (auto* kept : {&orders_, &refused_}) {
    for (auto& order : *kept) {
      if (order.order.clientId == clientId && order.order.orderId == orderId) return &order;
    }
  }
  return nullptr;
}

namespace {

/// How a finished order ended, as a refusal of it says.
std::string_view endedWord(const std::string& status) {
  if (status == "Filled") return "filled";
  if (status == "Inactive") return "inactive";
  return "cancelled";
}

}  // namespace

Market::Placed Market::place(int clientId, const Contract& contract, const Order& order) {
  Placed placed;
  SimOrder* const existing = orderOf(clientId, order.orderId);
  // An order that is done stays as it ended: its id names it for good, so a change of it, or a
  // new order under its id, is refused and nothing is booked.
  if (existing && isDoneStatus(existing->status.status)) {
    const std::string& status = existing->status.status;
    placed.code = status == "Filled" ? 104 : 103;
    placed.refusal =
        fmt::format("Order {} is {} and cannot be changed; a new order needs an id of its own",
                    order.orderId, endedWord(status));
    placed.order = *existing;
    return placed;
  }
  SimOrder* const live = existing;
  // A refused change leaves the working order as it was; a refused new order is inactive.
  const auto refuse = [&](int code, std::string message) {
    placed.code = code;
    placed.refusal = std::move(message);
    if (live) {
      placed.order = *live;
      return placed;
    }
    placed.order.contract = contract;
    placed.order.order = order;
    placed.order.order.clientId = clientId;
    placed.order.order.permId = nextPermId_++;
    placed.order.status.orderId = order.orderId;
    placed.order.status.clientId = clientId;
    placed.order.status.permId = placed.order.order.permId;
    placed.order.status.status = "Inactive";
    placed.order.doneAt = now();
    refused_.push_back(placed.order);
    return placed;
  };
  // Positions and cash are doubles: past 2^53 whole units would no longer count exactly.
  const Decimal& quantity = order.totalQuantity;
  if (!quantity.isFinite() || quantity.isNan() || quantity.isZero() || quantity.isNegative() ||
      quantity > Decimal(std::int64_t{1} << 53)) {
    return refuse(201, fmt::format("Order rejected - reason:The order size {} is not one this "
                                   "account can take",
                                   quantity.plain()));
  }
  Contract known = contract;
  if (contract.kind() == Kind::bag) {
    for (const auto& leg : contract.comboLegs) {
      if (!byConId(leg.conId)) return refuse(200, "No security definition has been found");
    }
  } else {
    const Listing* listing = byConId(contract.conId);
    if (!listing) return refuse(200, "No security definition has been found for the request");
    if (listing->spec.contract.kind() == Kind::index) {
      return refuse(201, "Order rejected - reason:An index cannot be traded");
    }
    // Only a combination is priced below zero, for a credit.
    if (usesLimitPrice(order.orderType) && order.lmtPrice.isNegative()) {
      return refuse(201, "Order rejected - reason:The limit price is below zero");
    }
    known = listing->spec.contract;
  }
  // A child works only under a parent that is working or filled: one under a parent that ended
  // otherwise, or under none, would wait for ever.
  if (order.parentId != 0) {
    const SimOrder* parent = orderOf(clientId, order.parentId);
    if (!parent || parent == live) {
      return refuse(10006, fmt::format("Missing parent order: this client has no order {} to "
                                       "place order {} under",
                                       order.parentId, order.orderId));
    }
    const std::string& status = parent->status.status;
    if (status != "Filled" && isDoneStatus(status)) {
      return refuse(201, fmt::format("Order rejected - reason:Its parent order {} is {}",
                                     order.parentId, endedWord(status)));
    }
  }
  for (const auto& rejection : scenario_.rejections) {
    if (rejection.symbol == contract.symbol) return refuse(rejection.code, rejection.message);
  }

  SimOrder* target = live;
  if (!target) {
    orders_.push_back({});
    target = &orders_.back();
    target->order.permId = nextPermId_++;
    target->status.status = "Submitted";
  }
  const std::int64_t permId = target->order.permId;
  target->contract = known;
  target->order = order;
  target->order.clientId = clientId;
  target->order.permId = permId;
  if (target->order.account.empty()) target->order.account = scenario_.account;
  target->status.orderId = order.orderId;
  target->status.clientId = clientId;
  target->status.permId = permId;
  target->status.parentId = order.parentId;
  target->status.remaining = order.totalQuantity;
  if (auto report = tryFill(*target)) placed.fills.push_back(std::move(*report));
  placed.order = *target;
  return placed;
}

std::vector<SimOrder> Market::cancel(int clientId, OrderId orderId) {
  std::vector<SimOrder> cancelled;
  // Children go with their parent, and theirs with them: each pass takes one generation.
  std::vector<OrderId> parents{orderId};
  while (!parents.empty()) {
    std::vector<OrderId> children;
    for (auto& order : orders_) {
      if (order.order.clientId != clientId || isDoneStatus(order.status.status)) continue;
      const bool first = cancelled.empty() && order.order.orderId == orderId;
      const bool child = !cancelled.empty() && order.order.parentId != 0 &&
                         std::ranges::find(parents, order.order.parentId) != parents.end();
      if (!first && !child) continue;
      order.status.status = "Cancelled";
      order.doneAt = now();
      cancelled.push_back(order);
      children.push_back(order.order.orderId);
    }
    if (cancelled.empty()) break;
    parents = std::move(children);
  }
  return cancelled;
}

std::optional<FillReport> Market::tryFill(SimOrder& order) {
  const Contract& c = order.contract;
  if (order.order.parentId != 0) {
    // A child waits until its parent has filled.
    for (const auto& parent : orders_) {
      if (parent.order.orderId == order.order.parentId &&
          parent.order.clientId == order.order.clientId && parent.status.status != "Filled") {
        return std::nullopt;
      }
    }
  }
  double bid = 0, ask = 0;
  if (c.kind() == Kind::bag) {
    for (const auto& leg : c.comboLegs) {
      const Quote q = quote(*byConId(leg.conId));
      const double sign = leg.action == "BUY" ? 1 : -1;
      bid += leg.ratio * (sign > 0 ? q.bid : -q.ask);
      ask += leg.ratio * (sign > 0 ? q.ask : -q.bid);
    }
    // As quoted: the legs' doubles add up with noise (1.00 - 1.91 is -0.9099999999999999, a hair
    // above -0.91), and a limit at the quoted price, a credit's too, must meet the quote.
    bid = roundTo(bid, 6), ask = roundTo(ask, 6);
  } else {
    const Quote q = quote(*byConId(c.conId));
    bid = q.bid, ask = q.ask;
  }
  if (!hasPrice(bid) || !hasPrice(ask)) return std::nullopt;
  const bool buy = order.order.isBuy();
  const std::string& type = order.order.orderType;
  const double limit = order.order.lmtPrice.toDouble();
  const double stop = order.order.auxPrice.toDouble();
  const double market = buy ? ask : bid;
  if (type == "MKT" || type == "MKT PRT" || type == "MOC" || type == "MOO") {
    return fill(order, market);
  }
  if (type == "MIDPRICE" || type == "PEG MID") {
    const double middle = (bid + ask) / 2;
    // A midpoint order without a cap takes the middle whatever it is.
    const bool capped = !order.order.lmtPrice.isZero();
    if (type == "MIDPRICE" && capped && (buy ? middle > limit : middle < limit)) {
      return std::nullopt;
    }
    return fill(order, middle);
  }
  if (type == "STP" || type == "STP LMT") {
    const bool triggered = buy ? ask >= stop : bid <= stop;
    if (!triggered) return std::nullopt;
    if (type == "STP") return fill(order, market);
  }
  if (type == "LMT" || type == "STP LMT" || type == "LOC" || type == "LOO") {
    if (buy ? limit >= ask : limit <= bid) return fill(order, market);
  }
  return std::nullopt;
}

FillReport Market::fill(SimOrder& order, double price) {
  const double quantity = order.status.remaining.toDouble();
  const double sign = order.order.isBuy() ? 1 : -1;
  const Contract& c = order.contract;
  FillReport report;
  if (c.kind() == Kind::bag) {
    // Each leg is booked as far across its own quote as the fill is across the combination's,
    // so that the legs' prices add up to the price of the fill.
    double bid = 0, ask = 0;
    for (const auto& leg : c.comboLegs) {
      const Quote q = quote(*byConId(leg.conId));
      bid += leg.ratio * (leg.action == "BUY" ? q.bid : -q.ask);
      ask += leg.ratio * (leg.action == "BUY" ? q.ask : -q.bid);
    }
    const double across = ask > bid ? (price - bid) / (ask - bid) : 0;
    for (const auto& leg : c.comboLegs) {
      const Quote q = quote(*byConId(leg.conId));
      const bool bought = leg.action == "BUY";
      const double width = q.ask - q.bid;
      const double legPrice = roundTo(bought ? q.bid + across * width : q.ask - across * width, 6);
      move(leg.conId, sign * (bought ? 1 : -1) * leg.ratio * quantity, legPrice);
      report.moved.push_back(leg.conId);
    }
  } else {
    move(c.conId, sign * quantity, price);
    report.moved.push_back(c.conId);
  }
  const bool options =
      c.kind() == Kind::option || c.kind() == Kind::futuresOption || c.kind() == Kind::bag;
  const double commission = options ? 0.65 * quantity : std::max(1.0, 0.005 * quantity);
  cash_ -= commission;
  charge(c, commission);

  order.status.status = "Filled";
  order.doneAt = now();
  order.status.filled = order.order.totalQuantity;
  order.status.remaining = Decimal();
  order.status.avgFillPrice = price;
  order.status.lastFillPrice = price;

  Execution& e = report.execution;
  e.execId = fmt::format("{:012x}.{:04}.01.01", runStart_, nextExecId_++);
  e.time = now();
  e.account = scenario_.account;
  e.exchange = c.kind() == Kind::bag ? "SMART" : venueOf(*byConId(c.conId));
  e.side = sign > 0 ? "BOT" : "SLD";
  e.shares = order.order.totalQuantity;
  e.price = price;
  e.permId = order.order.permId;
  e.clientId = order.order.clientId;
  e.orderId = order.order.orderId;
  e.cumQty = order.order.totalQuantity;
  e.avgPrice = price;
  e.orderRef = order.order.orderRef;
  report.commission = {e.execId, commission, "USD", kNaN};
  report.order = order;
  executions_.push_back(report);
  return report;
}

void Market::move(ConId conId, double quantity, double price) {
  const Listing* listing = byConId(conId);
  const double multiplier = listing->spec.contract.multiplierValue();
  // A future is marked to market: trading one moves no cash, only its gains and losses do.
  const bool future = listing->spec.contract.kind() == Kind::future;
  if (!future) cash_ -= quantity * price * multiplier;
  Holding& held = holdings_[conId];
  held.tradedToday += quantity * price * multiplier;
  const double cost = price * multiplier;
  if (held.quantity == 0 || (held.quantity > 0) == (quantity > 0)) {
    const double total = std::abs(held.quantity) + std::abs(quantity);
    held.avgCost = (std::abs(held.quantity) * held.avgCost + std::abs(quantity) * cost) / total;
    held.quantity += quantity;
    return;
  }
  const double closed = std::min(std::abs(quantity), std::abs(held.quantity));
  const double gain = closed * (cost - held.avgCost) * (held.quantity > 0 ? 1 : -1);
  if (future) cash_ += gain;
  held.realized += gain;
  realizedToday_ += gain;
  held.quantity += quantity;
  if (std::abs(quantity) > closed) held.avgCost = cost;  // The position reversed.
  if (held.quantity == 0) held.avgCost = 0;
}

void Market::charge(const Contract& c, double commission) {
  std::vector<std::pair<ConId, double>> fees;
  if (c.kind() == Kind::bag) {
    double ratios = 0;
    for (const auto& leg : c.comboLegs) ratios += leg.ratio;
    for (const auto& leg : c.comboLegs)
      fees.emplace_back(leg.conId, commission * leg.ratio / ratios);
  } else {
    fees.emplace_back(c.conId, commission);
  }
  for (const auto& [conId, fee] : fees) {
    Holding& held = holdings_[conId];
    held.tradedToday += fee;
    held.realized -= fee;
  }
  realizedToday_ -= commission;
}

std::vector<FillReport> Market::matchResting() {
  std::vector<FillReport> reports;
  for (auto& order : orders_) {
    if (isDoneStatus(order.status.status)) continue;
    if (auto report = tryFill(order)) reports.push_back(std::move(*report));
  }
  return reports;
}

std::vector<SimOrder> Market::liveOrders(std::optional<int> clientId) const {
  std::vector<SimOrder> live;
  for (const auto& order : orders_) {
    if (isDoneStatus(order.status.status) && order.status.status != "Inactive") continue;
    if (clientId && order.order.clientId != *clientId) continue;
    live.push_back(order);
  }
  return live;
}

std::vector<SimOrder> Market::completedOrders() const {
  std::vector<SimOrder> done;
  for (const auto& order : orders_) {
    if (isDoneStatus(order.status.status)) done.push_back(order);
  }
  done.insert(done.end(), refused_.begin(), refused_.end());
  return done;
}

OrderId Market::nextOrderId(int clientId) const {
  // Past every id the client has used, refused orders' too: a done order keeps its id.
  OrderId next = 1;
  for (const auto* kept : {&orders_, &refused_}) {
    for (const auto& order : *kept) {
      if (order.order.clientId == clientId) next = std::max(next, order.order.orderId + 1);
    }
  }
  return next;
}

double Market::valueOf(ConId conId) const {
  const Listing* listing = byConId(conId);
  const auto found = holdings_.find(conId);
  if (!listing || found == holdings_.end()) return 0;
  return found->second.quantity * mid(listing->spec.contract) *
         listing->spec.contract.multiplierValue();
}

std::vector<Position> Market::positions() const {
  std::vector<Position> list;
  for (const auto& [conId, held] : holdings_) {
    if (held.quantity == 0) continue;
    list.push_back({scenario_.account, byConId(conId)->spec.contract, held.quantity, held.avgCost});
  }
  return list;
}

std::vector<PortfolioItem> Market::portfolio() const {
  std::vector<PortfolioItem> list;
  for (const auto& [conId, held] : holdings_) {
    if (held.quantity == 0) continue;
    const Listing& listing = *byConId(conId);
    PortfolioItem item;
    item.contract = listing.spec.contract;
    item.position = held.quantity;
    item.marketPrice = mid(listing.spec.contract);
    item.marketValue = valueOf(conId);
    item.averageCost = held.avgCost;
    item.unrealizedPNL = item.marketValue - held.quantity * held.avgCost;
    item.realizedPNL = held.realized;
    item.account = scenario_.account;
    list.push_back(item);
  }
  return list;
}

std::vector<AccountValue> Market::accountValues() const {
  // A future's notional is no value the account holds: only its gain or loss since it was
  // bought counts, and it is margined on a twentieth of the notional.
  double gross = 0, net = 0, unrealized = 0, futures = 0;
  for (const auto& item : portfolio()) {
    unrealized += item.unrealizedPNL;
    if (item.contract.kind() == Kind::future) {
      net += item.unrealizedPNL;
      futures += std::abs(item.marketValue);
      continue;
    }
    gross += std::abs(item.marketValue);
    net += item.marketValue;
  }
  const double liquidation = cash_ + net;
  const double margin = gross * 0.25 + futures * 0.05;
  std::vector<std::pair<std::string, double>> figures{
      {"NetLiquidation", liquidation},
      {"TotalCashValue", cash_},
      {"SettledCash", cash_},
      {"GrossPositionValue", gross},
      {"UnrealizedPnL", unrealized},
      {"RealizedPnL", realizedToday_},
      {"EquityWithLoanValue", liquidation},
      {"InitMarginReq", margin},
      {"MaintMarginReq", margin * 0.8},
      {"AvailableFunds", liquidation - margin},
      {"ExcessLiquidity", liquidation - margin * 0.8},
      {"BuyingPower", (liquidation - margin) * 4}};
  std::vector<AccountValue> values;
  values.reserve(figures.size() + scenario_.accountValues.size());
  for (const auto& [tag, figure] : figures) {
    values.push_back({scenario_.account, tag, fixedText(figure, 2), "USD", ""});
  }
  for (const auto& [tag, text] : scenario_.accountValues) {
    const auto same = std::ranges::find(values, tag, &AccountValue::tag);
    if (same != values.end()) {
      same->value = text;
    } else {
      values.push_back({scenario_.account, tag, text, "USD", ""});
    }
  }
  return values;
}

PnL Market::pnl() const {
  // The day's figure of a position closed today is still in its holding.
  PnL result{scenario_.account, "", 0, 0, realizedToday_};
  for (const auto& [conId, held] : holdings_) {
    const PnLSingle one = pnlSingle(conId);
    result.dailyPnL += one.dailyPnL;
    result.unrealizedPnL += one.unrealizedPnL;
  }
  return result;
}

PnLSingle Market::pnlSingle(ConId conId) const {
  PnLSingle result;
  result.account = scenario_.account;
  result.conId = conId;
  const Listing* listing = byConId(conId);
  const auto found = holdings_.find(conId);
  if (!listing || found == holdings_.end()) {
    result.dailyPnL = result.unrealizedPnL = result.realizedPnL = result.value = 0;
    return result;
  }
  const Holding& held = found->second;
  const double multiplier = listing->spec.contract.multiplierValue();
  const double price = mid(listing->spec.contract);
  result.position = held.quantity;
  result.value = held.quantity * price * multiplier;
  result.unrealizedPnL = result.value - held.quantity * held.avgCost;
  result.realizedPnL = held.realized;
  // Against yesterday's close for what was held overnight, against its price for each trade.
  result.dailyPnL =
      result.value - held.overnight * listing->closePrice * multiplier - held.tradedToday;
  return result;
}

namespace {

constexpr std::int64_t kDaySeconds = 86400;

std::optional<std::int64_t> barSeconds(const std::string& size) {
  const auto words = splitWords(size);
  if (words.size() != 2) return std::nullopt;
  const auto count = parseInteger(words[0]);
  if (!count || *count <= 0 || *count > 36500) return std::nullopt;
  const std::string& unit = words[1];
  std::int64_t each = 0;
  if (unit == "secs" || unit == "sec") each = 1;
  if (unit == "min" || unit == "mins") each = 60;
  if (unit == "hour" || unit == "hours") each = 3600;
  if (unit == "day" || unit == "days") each = kDaySeconds;
  if (unit == "week" || unit == "weeks") each = 7 * kDaySeconds;
  if (unit == "month" || unit == "months") each = 30 * kDaySeconds;
  if (each == 0) return std::nullopt;
  return *count * each;
}

/// How far back a request reaches: calendar days ("30 D", "1 Y"), or trading seconds ("3600 S").
struct Span {
  std::int64_t days = 0;
  std::int64_t seconds = 0;
};

std::optional<Span> spanOf(const std::string& duration) {
  const auto words = splitWords(duration);
  if (words.size() != 2) return std::nullopt;
  const auto count = parseInteger(words[0]);
  // No history reaches back beyond a century.
  constexpr std::int64_t kMostDays = 36500;
  if (!count || *count <= 0 || *count > kMostDays * kDaySeconds) return std::nullopt;
  static const std::map<std::string, std::int64_t> kDays{{"D", 1}, {"W", 7}, {"M", 30}, {"Y", 365}};
  if (words[1] == "S") return Span{0, *count};
  const auto unit = kDays.find(words[1]);
  if (unit == kDays.end() || *count > kMostDays / unit->second) return std::nullopt;
  return Span{*count * unit->second, 0};
}

/// The most bars one request is answered with; more is refused, never cut short.
constexpr std::size_t kMostBars = 100000;

std::length_error tooManyBars(const std::string& duration, const std::string& barSize) {
  return std::length_error(fmt::format(
      "Historical Market Data Service error message:{} of '{}' bars come to more than the {} "
      "bars one request is answered with",
      duration, barSize, kMostBars));
}

Instant sessionOpen(Date day) {
  return ZonedTime::at(day, std::chrono::hours(9) + std::chrono::minutes(30), easternZone())
      .instant;
}

/// Bar opening times, newest first: trading days only, intraday bars within regular hours, and
/// none that opens at `until` or later.
std::vector<BarTime> barTimes(Date today, Instant until, std::int64_t step, const Span& span,
                              const std::string& duration, const std::string& barSize) {
  std::vector<BarTime> times;
  Date last = tradingDayOnOrBefore(today);
  if (until <= sessionOpen(last)) last = tradingDayOnOrBefore(addDays(last, -1));
  // A span of days reaches back that many calendar days from the last trading day; one of
  // seconds, that much trading time.
  const Date first = addDays(last, -static_cast<int>(span.days) + 1);
  const auto within = [&](Date day) { return span.days > 0 && day >= first; };
  if (step >= kDaySeconds) {
    const int days = static_cast<int>(step / kDaySeconds);
    const std::size_t wanted =
        static_cast<std::size_t>((span.seconds + step - 1) / step);  // spans in seconds
    for (Date day = last; within(day) || times.size() < wanted; day = addDays(day, -days)) {
      // A bar of a day is there only for a trading day; one of weeks or months is dated at its
      // last trading day.
      if (days == 1 && !isTradingDay(day)) continue;
      const Date opens = tradingDayOnOrBefore(day);
      if (span.days > 0 && opens < first) break;
      if (!times.empty() && std::get<Date>(times.back()) == opens) continue;
      times.emplace_back(opens);
      if (times.size() > kMostBars) throw tooManyBars(duration, barSize);
    }
    return times;
  }
  const auto zone = easternZone();
  const std::size_t wanted = static_cast<std::size_t>((span.seconds + step - 1) / step);
  for (Date day = last; within(day) || times.size() < wanted; day = addDays(day, -1)) {
    if (!isTradingDay(day)) continue;
    // The bars that open within the day's session, newest first.
    const Instant open = sessionOpen(day);
    const Instant close = std::min(ZonedTime::at(day, std::chrono::hours(16), zone).instant, until);
    std::vector<Instant> starts;
    for (Instant at = open; at < close; at += std::chrono::seconds(step)) starts.push_back(at);
    for (auto at = starts.rbegin(); at != starts.rend(); ++at) {
      if (span.days == 0 && times.size() == wanted) break;
      times.emplace_back(ZonedTime{*at, zone});
    }
    if (times.size() > kMostBars) throw tooManyBars(duration, barSize);
  }
  return times;
}

/// How much of a year one bar covers, in trading time: a day is one session, and a week or a
/// month counts its weekdays.
double yearsPerBar(std::int64_t step) {
  if (step < kDaySeconds) return static_cast<double>(step) / (252.0 * 6.5 * 3600);
  const double days = static_cast<double>(step / kDaySeconds);
  return (days == 1 ? 1.0 : days * 5 / 7) / 252;
}

/// The trading day a bar falls on.
Date dayOf(const BarTime& time) {
  if (const auto* date = std::get_if<Date>(&time)) return *date;
  return std::get<ZonedTime>(time).in(easternZone()).date();
}

/// Shapes bars at random around the prices they are given, and walks back from a close to
/// where the bar before it closed.
/// A bar's average price, as the gateway gives it for a simulated history: the mean of its four
/// figures. Set again whenever one of them moves.
void averageBar(BarData& bar) {
  bar.average = roundTo((bar.open + bar.high + bar.low + bar.close) / 4, 4);
}

class BarMaker {
 public:
  BarMaker(const Instrument& spec, std::int64_t step)
      : tick_(spec.minTick > 0 ? spec.minTick : 0.01),
        vol_(spec.histVolatility * std::sqrt(yearsPerBar(step))) {
    // The same contract, bar size and quote always give the same bars.
    std::seed_seq seed{static_cast<std::uint64_t>(spec.contract.conId),
                       static_cast<std::uint64_t>(step)};
    random_.seed(seed);
  }

  /// One bar from `open` to `close`, its range a little beyond both and within [floor, ceiling].
  BarData bar(BarTime date, double open, double close, double floor = 0,
              double ceiling = std::numeric_limits<double>::infinity()) {
    BarData made;
    made.date = date;
    made.open = onTick(open, tick_);
    made.close = onTick(close, tick_);
    const double wiggle = std::abs(normal_(random_)) * vol_ * close / 2;
    made.high = std::min(onTick(std::max(open, close) + wiggle, tick_), ceiling);
    made.low = std::max(onTick(std::min(open, close) - wiggle, tick_), floor);
    made.high = std::max({made.high, made.open, made.close});
    made.low = std::min({made.low, made.open, made.close});
    made.volume = std::round(1000 + 500 * std::abs(normal_(random_)));
    averageBar(made);
    made.barCount = static_cast<int>(made.volume / 10);
    return made;
  }

  /// Where a bar that closes at `close` opened.
  double openBefore(double close) { return close * std::exp(-vol_ * normal_(random_)); }

  /// `count` steps from `from` to `to` that stay within [low, high]: a walk pinned at both ends.
  std::vector<double> path(double from, double to, std::size_t count, double low, double high) {
    std::vector<double> walk(count + 1, 0.0);
    for (std::size_t i = 1; i <= count; ++i) walk[i] = walk[i - 1] + vol_ * normal_(random_);
    std::vector<double> points(count + 1);
    const double rise = std::log(to / from);
    for (std::size_t i = 0; i <= count; ++i) {
      const double share = static_cast<double>(i) / static_cast<double>(count);
      const double pinned = walk[i] - share * walk[count];
      points[i] = std::clamp(from * std::exp(share * rise + pinned), low, high);
    }
    points.front() = from;
    points.back() = to;
    return points;
  }

 private:
  std::mt19937_64 random_;
  std::normal_distribution<double> normal_;
  double tick_;
  double vol_;
};

/// Today's intraday bars, the newest `count` of those that open before `until`: from the
/// session's open to the last price, reaching the day's high and low.
std::vector<BarData> todaysBars(BarMaker& maker, const SessionFigures& day, Date today,
                                Instant until, std::int64_t step, std::size_t count) {
  const auto zone = easternZone();
  const Instant close = std::min(ZonedTime::at(today, std::chrono::hours(16), zone).instant, until);
  std::vector<Instant> starts;
  for (Instant at = sessionOpen(today); at < close; at += std::chrono::seconds(step))
    starts.push_back(at);
  const auto prices = maker.path(day.open, day.last, starts.size(), day.low, day.high);
  std::vector<BarData> bars;
  for (std::size_t i = 0; i < starts.size(); ++i)
    bars.push_back(
        maker.bar(ZonedTime{starts[i], zone}, prices[i], prices[i + 1], day.low, day.high));
  // The session's extremes fall in the bars nearest them.
  std::ranges::max_element(bars, {}, &BarData::high)->high = day.high;
  std::ranges::min_element(bars, {}, &BarData::low)->low = day.low;
  bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(std::min(count, bars.size())));
  return bars;
}

/// The bars of `spec` over the span back from `today`, none opening at `until` or later. They
/// end on the quote's figures: a bar of today opens at the session's open (a bar of a day) and
/// closes at the last price within the day's range, and the day before closes at the close.
std::vector<BarData> historyBars(const Instrument& spec, const SessionFigures& rawDay, Date today,
                                 Instant until, const std::string& durationStr,
                                 const std::string& barSize) {
  const auto step = barSeconds(barSize);
  const auto span = spanOf(durationStr);
  if (!step || !span) throw std::invalid_argument("Error validating request: bar size or duration");
  const std::vector<BarTime> times = barTimes(today, until, *step, *span, durationStr, barSize);
  // A figure the quote lacks is taken from the others, so that every bar has a price.
  const double tick = spec.minTick > 0 ? spec.minTick : 0.01;
  const auto priced = [&](double value, double fallback) {
    return hasPrice(value) && value > 0 ? value : std::max(fallback, tick);
  };
  SessionFigures day = rawDay;
  day.last = priced(day.last, spec.price);
  day.close = priced(day.close, day.last);
  day.open = priced(day.open, day.last);
  day.high = std::max({priced(day.high, day.last), day.open, day.last});
  day.low = std::min({priced(day.low, day.last), day.open, day.last});

  BarMaker maker(spec, *step);
  std::vector<BarData> newestFirst;
  std::size_t todayCount = 0;
  while (todayCount < times.size() && dayOf(times[todayCount]) == today) ++todayCount;
  double close = day.close;
  if (todayCount > 0 && *step < kDaySeconds) {
    auto bars = todaysBars(maker, day, today, until, *step, todayCount);
    newestFirst.assign(bars.rbegin(), bars.rend());
  } else if (todayCount > 0 && *step == kDaySeconds) {
    BarData bar = maker.bar(times.front(), day.open, day.last);
    bar.high = day.high;
    bar.low = day.low;
    newestFirst.push_back(bar);
  } else if (todayCount > 0) {
    // A week or a month that holds today closes at the last price and spans the day's range.
    const double open = maker.openBefore(day.last);
    BarData bar = maker.bar(times.front(), open, day.last);
    bar.high = std::max(bar.high, day.high);
    bar.low = std::min(bar.low, day.low);
    newestFirst.push_back(bar);
    close = open;
  }
  for (std::size_t i = newestFirst.size(); i < times.size(); ++i) {
    const double open = maker.openBefore(close);
    newestFirst.push_back(maker.bar(times[i], open, close));
    close = open;
  }
  // Today's bars were stretched to the session's range after they were made.
  for (BarData& bar : newestFirst) averageBar(bar);
  return {newestFirst.rbegin(), newestFirst.rend()};
}

/// An option's bars are its model's over its underlying's: a call is dearest when the underlying
/// is highest, a put when it is lowest. The bar before today closes at the option's own close,
/// which a scenario may give apart from the model.
std::vector<BarData> optionBars(const Instrument& option, std::span<const PriceIncrement> rule,
                                const std::vector<BarData>& underlying, Date today, double close) {
  const bool call = option.contract.right == "C";
  std::vector<BarData> bars;
  bars.reserve(underlying.size());
  for (const BarData& under : underlying) {
    const int daysBack = std::max(daysBetween(dayOf(under.date), today), 0);
    const auto at = [&](double spot) {
      return priceOption(option, rule, today, spot, daysBack).greeks.optPrice;
    };
    BarData bar = under;
    bar.open = at(under.open);
    bar.close = at(under.close);
    bar.high = at(call ? under.high : under.low);
    bar.low = at(call ? under.low : under.high);
    bars.push_back(bar);
  }
  const auto before = std::ranges::find_if(
      bars.rbegin(), bars.rend(), [&](const BarData& bar) { return dayOf(bar.date) < today; });
  if (before != bars.rend() && close > 0) {
    before->close = close;
    before->high = std::max(before->high, close);
    before->low = std::min(before->low, close);
  }
  for (BarData& bar : bars) averageBar(bar);
  return bars;
}

}  // namespace

std::vector<BarData> Market::bars(const Listing& listing, const std::string& durationStr,
                                  const std::string& barSize) const {
  return barsWork(listing, durationStr, barSize)();
}

std::function<std::vector<BarData>()> Market::barsWork(const Listing& listing,
                                                       std::string durationStr,
                                                       std::string barSize) const {
  // No bar opens after the present: on the market's own day its session ends at the clock's
  // time, and before the opening bell the history ends with the trading day before.
  const ZonedTime clock = ZonedTime::now(easternZone());
  const Instant until = clock.date() == today_ ? clock.instant : Instant::max();
  if (!listing.underlying) {
    return [spec = listing.spec, day = session(listing), today = today_, until,
            durationStr = std::move(durationStr), barSize = std::move(barSize)] {
      return historyBars(spec, day, today, until, durationStr, barSize);
    };
  }
  const Listing& under = listings_[*listing.underlying];
  return [option = listing.spec, rule = marketRule(listing.details.firstMarketRule().value_or(0)),
          close = listing.closePrice, spec = under.spec, day = session(under), today = today_,
          until, durationStr = std::move(durationStr), barSize = std::move(barSize)] {
    return optionBars(option, rule, historyBars(spec, day, today, until, durationStr, barSize),
                      today, close);
  };
}

}  // namespace broker::sim
