/*
 * Builds the setup of the simulated market: a fixed built-in one, and the same with the contents
 * of a YAML file laid over it. Loading starts from the built-in values, and for the top of the
 * file and every list entry checks the key names before it reads a value. Values pass through
 * Fields, which leaves a field as it was when its key is absent and refuses a value of the wrong
 * kind. The finished scenario is tried out by constructing a Market, and a runtime error on the
 * way comes out with the file's path in front. A new key has to go both into its key list and into
 * the function that reads that section.
 */
#include "broker/sim/scenario.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "base/files.h"
#include "base/text.h"
#include "broker/sim/market.h"

namespace broker::sim {

namespace {

// The two market rule ids pair up with the two valid exchanges, SMART and the primary one, so the
// two lists have to stay the same length. The historical volatility is set a tenth below the
// implied one: 0.25 for AAPL gives 0.225.
Instrument stock(std::string symbol, std::string primary, double price, std::string name,
                 double impliedVolatility) {
  Instrument i;
  i.contract = Contract::stock(std::move(symbol));
  i.contract.primaryExchange = primary;
  i.validExchanges = "SMART," + primary;
  i.marketRuleIds = "26,26";
  i.price = price;
  i.longName = std::move(name);
  i.impliedVolatility = impliedVolatility;
  i.histVolatility = impliedVolatility * 0.9;
  return i;
}

Instrument index(std::string symbol, std::string exchange, double price, std::string name,
                 double impliedVolatility) {
  Instrument i;
  i.contract = Contract::index(std::move(symbol), exchange);
  i.validExchanges = exchange;
  i.price = price;
  i.longName = std::move(name);
  i.impliedVolatility = impliedVolatility;
  i.histVolatility = impliedVolatility * 0.9;
  i.depthRows = 0;  // An index has no book.
  return i;
}

Instrument future(std::string symbol, std::string multiplier, double price, double tick,
                  std::string rule, std::string name) {
  Instrument i;
  i.contract = Contract::future(std::move(symbol), "", "CME");
  i.contract.multiplier = std::move(multiplier);
  i.validExchanges = "CME";
  i.marketRuleIds = std::move(rule);
  i.minTick = tick;
  i.halfSpread = tick;
  i.price = price;
  i.longName = std::move(name);
  i.impliedVolatility = 0.16;
  i.histVolatility = 0.15;
  i.tradingHours = "";
  return i;
}

// The security type, exchange, multiplier and number of strikes each side keep ChainSpec's
// defaults; futuresChain overwrites the first three for options on futures.
ChainSpec chain(std::string symbol, std::string tradingClass, double step, std::string cycle,
                int expirations, std::string rule = "26", double tick = 0.01) {
  ChainSpec c;
  c.symbol = std::move(symbol);
  c.tradingClass = std::move(tradingClass);
  c.strikeStep = step;
  c.cycle = std::move(cycle);
  c.expirations = expirations;
  c.marketRuleIds = std::move(rule);
  c.minTick = tick;
  return c;
}

// The multiplier repeats the one its future is given in builtinScenario (ES has 50 in both
// places), so a change to one belongs in the other too.
ChainSpec futuresChain(std::string symbol, double step, std::string multiplier) {
  // The symbol is copied into both arguments and not moved: the order in which arguments are
  // evaluated is not fixed, and a move into one could empty the other.
  ChainSpec c = chain(symbol, symbol, step, "weekly", 3, "319", 0.05);
  c.secType = "FOP";
  c.exchange = "CME";
  c.multiplier = std::move(multiplier);
  return c;
}

}  // namespace

// The result depends on nothing but the date passed in. It is also the base that loadScenario
// starts from, so a change here shows in every file that leaves the matching key out.
Scenario builtinScenario(Date today) {
  Scenario s;
  s.today = today;
  s.instruments = {
      stock("AAPL", "NASDAQ", 232.50, "APPLE INC", 0.25),
      stock("MSFT", "NASDAQ", 420.00, "MICROSOFT CORP", 0.22),
      stock("NVDA", "NASDAQ", 135.00, "NVIDIA CORP", 0.45),
      stock("SPY", "ARCA", 590.00, "SPDR S&P 500 ETF TRUST", 0.14),
      stock("QQQ", "NASDAQ", 515.00, "INVESCO QQQ TRUST SERIES 1", 0.18),
      index("SPX", "CBOE", 5900.00, "S&P 500 Stock Index", 0.14),
      index("NDX", "NASDAQ", 21000.00, "NASDAQ 100 Stock Index", 0.18),
      index("VIX", "CBOE", 16.00, "CBOE Volatility Index", 0.80),
      future("ES", "50", 5920.00, 0.25, "67", "E-mini S&P 500"),
      future("NQ", "20", 21100.00, 0.25, "67", "E-mini Nasdaq-100"),
      future("RTY", "50", 2250.00, 0.10, "68", "E-mini Russell 2000 Index"),
      future("MES", "5", 5920.00, 0.25, "67", "Micro E-mini S&P 500"),
      future("MNQ", "2", 21100.00, 0.25, "67", "Micro E-mini Nasdaq-100"),
  };
  // Each chain names as its symbol one of the instruments above. SPX appears twice, under the
  // trading classes SPX (monthly) and SPXW (daily), so a symbol alone does not single out a chain.
  s.chains = {
      chain("AAPL", "AAPL", 5, "weekly", 4),
      chain("MSFT", "MSFT", 5, "weekly", 4),
      chain("NVDA", "NVDA", 1, "weekly", 4),
      chain("SPY", "SPY", 1, "daily", 5),
      chain("QQQ", "QQQ", 1, "daily", 5),
      chain("SPX", "SPX", 25, "monthly", 2, "239", 0.05),
      chain("SPX", "SPXW", 25, "daily", 5, "239", 0.05),
      chain("NDX", "NDX", 100, "monthly", 2, "239", 0.05),
      chain("VIX", "VIX", 1, "weekly", 3, "110", 0.01),
      futuresChain("ES", 25, "50"),
      futuresChain("NQ", 100, "20"),
      futuresChain("RTY", 10, "50"),
      futuresChain("MES", 25, "5"),
      futuresChain("MNQ", 100, "2"),
  };
  // A negative quantity is a short position. The two SPY calls form a spread, bought at 6.10 and
  // sold at 3.20, and both strikes fit the strike step of 1 in the SPY chain above.
  s.positions = {
      {Contract::stock("AAPL"), 100, 210.00},
      {Contract::option("SPY", "+0", 590, "C", "SMART", "SPY"), 1, 6.10},
      {Contract::option("SPY", "+0", 595, "C", "SMART", "SPY"), -1, 3.20},
  };
  // Placed by hand at the gateway, so it is no client's to change.
  ScenarioOrder resting;
  // A buy limit of 200.00 lies far under AAPL's starting price of 232.50, which keeps the order
  // resting at the start.
  resting.contract = Contract::stock("AAPL");
  resting.action = "BUY";
  resting.totalQuantity = 10;
  resting.orderType = "LMT";
  resting.lmtPrice = 200.00;
  resting.tif = "GTC";
  s.openOrders = {resting};
  return s;
}

namespace {

// The keys a file may give, by where they stand; a key that is none of these is refused, so that a
// misspelt one never leaves the built-in value in its place without a word.
constexpr std::string_view kTopKeys[] = {
    "account", "seed",      "tickMilliseconds", "cash",       "instruments",
    "chains",  "positions", "openOrders",       "rejections", "accountValues"};
// Shared by instruments, positions and openOrders, whose entries each describe a contract next to
// their own keys. Both "expiration" and "lastTradeDateOrContractMonth" fill the same field.
constexpr std::string_view kContractKeys[] = {
    "conId",    "symbol",      "secType",     "expiration", "lastTradeDateOrContractMonth",
    "strike",   "right",       "multiplier",  "exchange",   "primaryExchange",
    "currency", "localSymbol", "tradingClass"};
constexpr std::string_view kInstrumentKeys[] = {
    "price",          "close",         "minTick",           "halfSpread",
    "longName",       "timeZoneId",    "tradingHours",      "liquidHours",
    "validExchanges", "marketRuleIds", "impliedVolatility", "histVolatility",
    "greeks",         "depthRows"};
constexpr std::string_view kChainKeys[] = {
    "symbol",        "tradingClass", "exchange",   "multiplier",      "secType",     "minTick",
    "marketRuleIds", "greeks",       "strikeStep", "strikesEachSide", "expirations", "cycle"};
constexpr std::string_view kPositionKeys[] = {"position", "avgCost", "close"};
constexpr std::string_view kOrderKeys[] = {"action",   "totalQuantity", "orderType", "lmtPrice",
                                           "auxPrice", "tif",           "clientId",  "orderId",
                                           "parentId", "status"};
constexpr std::string_view kRejectionKeys[] = {"symbol", "code", "message"};

/// Refuses a key of `node` that none of `lists` holds, naming the list it stood in ("" for the
/// top of the file).
void checkKeys(const YAML::Node& node, std::string_view section,
               std::initializer_list<std::span<const std::string_view>> lists) {
  // Worked out up front for the message below, as in "no such key in chains: strikeSteps".
  const std::string where =
      section.empty() ? "at the top of the file" : fmt::format("in {}", section);
  if (!node.IsMap()) {
    throw std::runtime_error(section.empty()
                                 ? std::string("the file is not a mapping of keys")
                                 : fmt::format("an entry of {} is not a mapping of keys", section));
  }
  for (const auto& entry : node) {
    // A key that is itself a list or a mapping cannot become text; yaml-cpp throws here, and
    // loadScenario adds the file's name.
    const auto key = entry.first.as<std::string>();
    const bool known = std::ranges::any_of(
        lists, [&](const auto& list) { return std::ranges::find(list, key) != list.end(); });
    if (!known) throw std::runtime_error(fmt::format("no such key {}: {}", where, key));
  }
}

/// The kind of value a field takes, as a refusal names it.
template <class T>
constexpr std::string_view kindOf() {
  // The order of these tests matters: the standard traits count bool as unsigned, and unsigned
  // types as integral, so each narrower kind has to be asked for before the wider one.
  if constexpr (std::is_same_v<T, bool>) {
    return "true or false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "text";
  } else if constexpr (std::is_unsigned_v<T>) {
    return "a whole number from 0 up";
  } else if constexpr (std::is_integral_v<T>) {
    return "a whole number";
  } else {
    return "a number";
  }
}

/// What a value of the file is, as a refusal quotes it.
std::string shown(const YAML::Node& value) {
  if (value.IsScalar()) return fmt::format("'{}'", value.Scalar());
  if (value.IsSequence()) return "a list";
  if (value.IsMap()) return "a mapping";
  return "nothing";
}

/// The fields of one mapping of the file: the top of it (`section` "") or an entry of a list. A
/// value of the wrong kind, or none of the words a field takes, is refused naming its key.
class Fields {
 public:
  // Keeps only a view of the section name, so the text behind it must outlive the object; the
  // callers here pass literals.
  Fields(const YAML::Node& node, std::string_view section) : node_(node), section_(section) {}

  // A key that is present without a value is not the same as an absent one: a number field then
  // fails to convert, and the message reads "price in instruments takes a number, not nothing".
  // The conversion throws before the assignment, so a refused value leaves the field untouched.
  template <class T>
  void read(const char* key, T& field) const {
    const YAML::Node value = node_[key];
    if (!value) return;
    try {
      field = value.as<T>();
    } catch (const YAML::BadConversion&) {
      throw std::runtime_error(
          fmt::format("{} takes {}, not {}", name(key), kindOf<T>(), shown(value)));
    }
  }

  /// A text field that takes one of `words`; with `anyCase`, in any letter case.
  void readWord(const char* key, std::string& field, std::span<const std::string_view> words,
                bool anyCase = false) const {
    // Works on a copy, so that the field changes only once the word has been accepted.
    std::string word = field;
    read(key, word);
    // An absent key returns before the check, so a default is kept without being compared with the
    // words.
    if (!node_[key]) return;
    // Letter case is ignored for the comparison only; the field receives the spelling of the file,
    // so "call" is stored as "call" and not as "CALL".
    if (std::ranges::find(words, anyCase ? toUpper(word) : word) == words.end()) {
      throw std::runtime_error(
          fmt::format("{} takes {}, not '{}'", name(key), listed(words), word));
    }
    field = std::move(word);
  }

 private:
  std::string name(const char* key) const {
    return section_.empty() ? std::string(key) : fmt::format("{} in {}", key, section_);
  }

  static std::string listed(std::span<const std::string_view> words) {
    std::string text;
    for (std::size_t at = 0; at < words.size(); ++at) {
      // Three words come out as "STK, IND or FUT", two as "OPT or FOP", and a single one stands
      // alone.
      if (at > 0) text += at + 1 == words.size() ? " or " : ", ";
      text += words[at];
    }
    return text;
  }

  // A copied YAML node still refers to the same tree. Being const, it uses the lookup that leaves
  // the tree alone; the non-const one can turn an empty node into a mapping.
  const YAML::Node node_;
  std::string_view section_;
};

// The words some fields take; a contract of another type or right would be listed or looked for
// under a name the console never asks for.
constexpr std::string_view kSecTypes[] = {"STK", "IND", "FUT", "OPT", "FOP"};
constexpr std::string_view kInstrumentSecTypes[] = {"STK", "IND", "FUT"};
constexpr std::string_view kChainSecTypes[] = {"OPT", "FOP"};
constexpr std::string_view kRights[] = {"C", "P", "CALL", "PUT"};
constexpr std::string_view kActions[] = {"BUY", "SELL"};

// `secTypes` is what the calling section allows: instruments take no options, since those come
// from chains, while positions and orders may name any of the five types.
Contract readContract(const Fields& in, std::span<const std::string_view> secTypes) {
  Contract c;
  in.read("conId", c.conId);
  in.read("symbol", c.symbol);
  // Set before the read, so that an entry without a secType is a stock.
  c.secType = "STK";
  in.readWord("secType", c.secType, secTypes);
  in.read("expiration", c.lastTradeDateOrContractMonth);
  // Read after "expiration", so this key wins when an entry gives both.
  in.read("lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth);
  in.read("strike", c.strike);
  in.readWord("right", c.right, kRights, true);
  in.read("multiplier", c.multiplier);
  in.read("exchange", c.exchange);
  in.read("primaryExchange", c.primaryExchange);
  in.read("currency", c.currency);
  in.read("localSymbol", c.localSymbol);
  in.read("tradingClass", c.tradingClass);
  // Runs after the type is known, because only a stock gets SMART as its exchange; other types
  // keep what they have.
  if (c.exchange.empty() && c.kind() == Kind::stock) c.exchange = "SMART";
  return c;
}

Instrument readInstrument(const YAML::Node& node) {
  checkKeys(node, "instruments", {kContractKeys, kInstrumentKeys});
  const Fields in(node, "instruments");
  Instrument i;
  i.contract = readContract(in, kInstrumentSecTypes);
  in.read("price", i.price);
  in.read("close", i.close);
  in.read("minTick", i.minTick);
  in.read("halfSpread", i.halfSpread);
  in.read("longName", i.longName);
  in.read("timeZoneId", i.timeZoneId);
  in.read("tradingHours", i.tradingHours);
  in.read("liquidHours", i.liquidHours);
  in.read("validExchanges", i.validExchanges);
  in.read("marketRuleIds", i.marketRuleIds);
  in.read("impliedVolatility", i.impliedVolatility);
  in.read("histVolatility", i.histVolatility);
  in.read("greeks", i.greeks);
  in.read("depthRows", i.depthRows);
  // Written as a negation so that a price of .nan, which YAML can spell, is refused along with
  // zero and negatives: a comparison with NaN is false. The close below is tested the same way but
  // may be zero.
  if (!(i.price > 0)) throw std::runtime_error("an instrument needs a positive price");
  if (!(i.close >= 0)) throw std::runtime_error("an instrument's close cannot be negative");
  return i;
}

ChainSpec readChain(const YAML::Node& node) {
  checkKeys(node, "chains", {kChainKeys});
  const Fields in(node, "chains");
  ChainSpec c;
  in.read("symbol", c.symbol);
  in.read("tradingClass", c.tradingClass);
  in.read("exchange", c.exchange);
  in.read("multiplier", c.multiplier);
  in.readWord("secType", c.secType, kChainSecTypes);
  in.read("minTick", c.minTick);
  in.read("marketRuleIds", c.marketRuleIds);
  in.read("greeks", c.greeks);
  in.read("strikeStep", c.strikeStep);
  in.read("strikesEachSide", c.strikesEachSide);
  in.read("expirations", c.expirations);
  in.read("cycle", c.cycle);
  if (c.strikeStep <= 0) throw std::runtime_error("a chain needs a positive strikeStep");
  // Checks the value the chain ends up with, whether it came from the file or from the default.
  if (c.cycle != "daily" && c.cycle != "weekly" && c.cycle != "monthly") {
    throw std::runtime_error("a chain's cycle is daily, weekly or monthly, not " + c.cycle);
  }
  return c;
}

ScenarioPosition readPosition(const YAML::Node& node) {
  checkKeys(node, "positions", {kContractKeys, kPositionKeys});
  const Fields in(node, "positions");
  ScenarioPosition p;
  p.contract = readContract(in, kSecTypes);
  in.read("position", p.position);
  in.read("avgCost", p.avgCost);
  in.read("close", p.close);
  if (!(p.close >= 0)) throw std::runtime_error("a position's close cannot be negative");
  return p;
}

// Among the order's own fields only the action is held to a list of words here; the order type,
// time in force and status are passed on as written.
ScenarioOrder readOrder(const YAML::Node& node) {
  checkKeys(node, "openOrders", {kContractKeys, kOrderKeys});
  const Fields in(node, "openOrders");
  ScenarioOrder o;
  o.contract = readContract(in, kSecTypes);
  in.readWord("action", o.action, kActions);
  in.read("totalQuantity", o.totalQuantity);
  in.read("orderType", o.orderType);
  in.read("lmtPrice", o.lmtPrice);
  in.read("auxPrice", o.auxPrice);
  in.read("tif", o.tif);
  in.read("clientId", o.clientId);
  in.read("orderId", o.orderId);
  in.read("parentId", o.parentId);
  in.read("status", o.status);
  return o;
}

Rejection readRejection(const YAML::Node& node) {
  checkKeys(node, "rejections", {kRejectionKeys});
  const Fields in(node, "rejections");
  Rejection r;
  in.read("symbol", r.symbol);
  in.read("code", r.code);
  in.read("message", r.message);
  return r;
}

/// The entries of the list `key`, or nothing when the file does not give it; a key given with no
/// value is an empty list. Anything but a list is refused, so that `instruments: 5` is not read as
/// no instruments.
std::optional<YAML::Node> entries(const YAML::Node& root, const char* key) {
  const YAML::Node node = root[key];
  // Absence has to be tested first: asking a missing node for its type makes yaml-cpp throw.
  if (!node) return std::nullopt;
  if (node.IsNull()) return YAML::Node(YAML::NodeType::Sequence);
  if (!node.IsSequence()) throw std::runtime_error(fmt::format("{} is not a list of entries", key));
  return node;
}

std::vector<std::string> words(std::span<const std::string_view> list) {
  return {list.begin(), list.end()};
}

}  // namespace

// The flag is true for just those sections whose entries also accept the "contract" keys, matching
// the lists their readers hand to checkKeys. "contract" itself is no section of the file, and
// accountValues has no row because its tags are free.
std::vector<ScenarioKeys> scenarioKeys() {
  return {
      {"", false, words(kTopKeys)},
      {"contract", false, words(kContractKeys)},
      {"instruments", true, words(kInstrumentKeys)},
      {"chains", false, words(kChainKeys)},
      {"positions", true, words(kPositionKeys)},
      {"openOrders", true, words(kOrderKeys)},
      {"rejections", false, words(kRejectionKeys)},
  };
}

Scenario loadScenario(const Path& file, Date today) {
  Scenario s = builtinScenario(today);
  try {
    // Const for the sake of the lookups below: on an empty file they then find nothing, and each
    // section is passed over.
    const YAML::Node root = YAML::Load(readFile(file));
    // An empty file is the built-in market.
    if (!root.IsNull()) checkKeys(root, "", {kTopKeys});
    const Fields top(root, "");
    top.read("account", s.account);
    top.read("seed", s.seed);
    if (root["tickMilliseconds"]) {
      // The market ticks also with frozen prices: a tick of no length would never let go.
      std::int64_t count = 0;
      // Goes through a plain integer because the interval is a duration; without the key the
      // interval stays as it was.
      top.read("tickMilliseconds", count);
      if (count <= 0) throw std::runtime_error("tickMilliseconds must be positive");
      s.tickInterval = std::chrono::milliseconds(count);
    }
    top.read("cash", s.cash);
    // Has to come before the chains, positions and orders: it clears all three, and read later it
    // would wipe out what the file gives for them. Even `instruments:` with no value does this, as
    // it counts as an empty list.
    if (const auto list = entries(root, "instruments")) {
      // The built-in chains, positions and orders are all of built-in instruments: a file that
      // lists its own starts without them, and gives those of its own market.
      s.instruments.clear();
      s.chains.clear();
      s.positions.clear();
      s.openOrders.clear();
      for (const auto& node : *list) s.instruments.push_back(readInstrument(node));
    }
    // A file that gives only chains keeps the built-in instruments, positions and orders.
    if (const auto list = entries(root, "chains")) {
      s.chains.clear();
      for (const auto& node : *list) s.chains.push_back(readChain(node));
    }
    if (const auto list = entries(root, "positions")) {
      s.positions.clear();
      for (const auto& node : *list) s.positions.push_back(readPosition(node));
    }
    if (const auto list = entries(root, "openOrders")) {
      s.openOrders.clear();
      for (const auto& node : *list) s.openOrders.push_back(readOrder(node));
    }
    if (const auto list = entries(root, "rejections")) {
      // Appended to the rejections already there, where the lists above replace theirs.
      for (const auto& node : *list) s.rejections.push_back(readRejection(node));
    }
    if (const auto values = root["accountValues"]; values && !values.IsNull()) {
      if (!values.IsMap()) {
        throw std::runtime_error("accountValues is not a mapping of tags to their text");
      }
      const Fields tags(values, "accountValues");
      for (const auto& entry : values) {
        const auto tag = entry.first.as<std::string>();
        // The subscript creates the tag's entry if there is none, so tags of the file are added to
        // the existing ones or overwrite them. The text is kept as written: 1000.00 keeps its two
        // zeros.
        tags.read(tag.c_str(), s.accountValues[tag]);
      }
    }
    // The market is built once here, so that what it cannot take is told with the file's name.
    [[maybe_unused]] const Market market(s, today);
  } catch (const YAML::Exception& failure) {
    // Reached for malformed YAML and for yaml-cpp errors that Fields has not already reworded.
    // This type derives from std::runtime_error, so its handler has to stand before the general
    // one.
    throw std::runtime_error(fmt::format("{}: {}", file.string(), failure.what()));
  } catch (const std::runtime_error& failure) {
    // Takes the refusals thrown above as well as those from building the Market, such as a
    // position that matches no listing or several.
    throw std::runtime_error(fmt::format("{}: {}", file.string(), failure.what()));
  }
  // The trial Market received its own copy, so the scenario returned is just as it was read.
  return s;
}

}  // namespace broker::sim
