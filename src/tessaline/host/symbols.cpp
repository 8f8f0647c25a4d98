/*
 * Turns typed text into contracts, and contracts back into text. contractForName() tries one form
 * after another and works from the text and constant tables alone, so a spread comes back without
 * its legs. lookupKey() goes the other way and gives the key a quote stands under; the naming
 * functions fall back on it. optionFor() and occText() share the class table, so that a root such
 * as SPXW survives the round trip.
 */
#include "tessaline/host/symbols.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/decimal.h"
#include "base/number.h"
#include "base/occ.h"
#include "base/shell.h"
#include "halvo/expand.h"
#include "tessaline/contractbook.h"

namespace tessaline::host {

using broker::Contract;
using broker::Kind;

namespace {

// Symbols that name an index, not a stock, when typed bare; with the exchange that lists each.
struct IndexListing {
  std::string_view symbol;
  std::string_view exchange;
};
constexpr std::array kIndexes = {
    IndexListing{"SPX", "CBOE"},    IndexListing{"NDX", "NASDAQ"}, IndexListing{"VIX", "CBOE"},
    IndexListing{"RUT", "RUSSELL"}, IndexListing{"XSP", "CBOE"},   IndexListing{"OEX", "CBOE"},
    IndexListing{"DJX", "CBOE"},    IndexListing{"VXN", "CBOE"},
};

// Option roots that are a trading class of another underlying: SPXW options are SPX options.
struct ClassRoot {
  std::string_view tradingClass;
  std::string_view symbol;
};
constexpr std::array kClassRoots = {
    ClassRoot{"SPXW", "SPX"}, ClassRoot{"NDXP", "NDX"}, ClassRoot{"RUTW", "RUT"},
    ClassRoot{"VIXW", "VIX"}, ClassRoot{"XSPW", "XSP"},
};

const IndexListing* findIndex(std::string_view symbol) {
  const auto found = std::ranges::find(kIndexes, symbol, &IndexListing::symbol);
  return found == kIndexes.end() ? nullptr : &*found;
}

// An unknown root comes back as a view of the caller's own text, which must outlive the result.
std::string_view underlyingOfClass(std::string_view root) {
  const auto found = std::ranges::find(kClassRoots, root, &ClassRoot::tradingClass);
  return found == kClassRoots.end() ? root : found->symbol;
}

// Opening and closing forms fold into the plain side: "bto" and "BTC" both give "BUY", and the
// difference is not kept.
std::optional<std::string> normalAction(std::string_view word) {
  const std::string upper = toUpper(word);
  if (upper == "BUY" || upper == "BTO" || upper == "BTC") return "BUY";
  if (upper == "SELL" || upper == "STO" || upper == "STC") return "SELL";
  return std::nullopt;
}

// "BUY:1:265598,SELL:2:265599": the key form of a spread.
std::optional<std::vector<SpreadLeg>> parseSpreadKey(std::string_view text) {
  // Text with blanks is left to the word form in parseSpread(). A colon alone does not make a key:
  // "I:SPX" and ":3" split into two fields, not three, and are refused below.
  if (!contains(text, ":") || contains(text, " ")) return std::nullopt;
  std::vector<SpreadLeg> legs;
  for (const std::string& part : split(text, ",")) {
    const Words fields = split(part, ":");
    if (fields.size() != 3) return std::nullopt;
    const auto action = normalAction(fields[0]);
    const auto ratio = parseInteger(fields[1]);
    // The upper bound is checked before the cast to int below, which could not hold a larger
    // ratio.
    if (!action || !ratio || *ratio <= 0 || *ratio > std::numeric_limits<int>::max() ||
        fields[2].empty()) {
      return std::nullopt;
    }
    legs.push_back({*action, static_cast<int>(*ratio), toUpper(fields[2])});
  }
  if (legs.size() < 2) return std::nullopt;
  return legs;
}

// "/ESH5" is the March 2025 contract: a month letter, then one or two year digits.
bool hasMonthCode(std::string_view local) {
  std::size_t digits = 0;
  while (digits < local.size() && isDigit(local[local.size() - 1 - digits])) ++digits;
  // The month letter needs at least one root character before it, hence digits + 2: "ESH5" has 1
  // digit and 4 characters and passes, "H5" does not.
  if (digits == 0 || digits > 2 || local.size() < digits + 2) return false;
  return contains("FGHJKMNQUVXZ", std::string_view(&local[local.size() - 1 - digits], 1));
}

Contract futureFor(std::string_view body) {
  // "/ES" the front month, "/ESH5" a month by its code, "/ES202503" a month by number.
  if (body.size() > 6 && allDigits(body.substr(body.size() - 6))) {
    // "ES202503" has 8 characters: the first 2 are the root, the last 6 the month. The size test
    // above keeps the root from being empty.
    const std::string root(body.substr(0, body.size() - 6));
    return Contract::future(root, std::string(body.substr(body.size() - 6)), futuresExchange(root));
  }
  if (hasMonthCode(body)) {
    // hasMonthCode() has found a letter before the digits, so the loop stops inside the text. For
    // "ESH5" cut falls from 4 to 3, and the root is what stands before the H: "ES".
    std::size_t cut = body.size();
    while (isDigit(body[cut - 1])) --cut;
    const std::string root(body.substr(0, cut - 1));
    if (!root.empty()) {
      // The month stays empty here; the local symbol carries it, and lookupKey() prefers that.
      Contract contract = Contract::future(root, "", futuresExchange(root));
      contract.localSymbol = std::string(body);
      return contract;
    }
  }
  const std::string root(body);
  return Contract::continuousFuture(root, futuresExchange(root));
}

Contract optionFor(const OccSymbol& occ) {
  const std::string expiration = formatDate(occ.expiration, "%Y%m%d");
  const std::string right(1, occ.right);
  if (occ.root.starts_with('/')) {
    const std::string root = occ.root.substr(1);
    return Contract::futuresOption(root, expiration, occ.strike, right, futuresExchange(root),
                                   occ.tradingClass);
  }
  const std::string symbol(underlyingOfClass(occ.root));
  std::string tradingClass = occ.tradingClass;
  // Typed with the root SPXW, the option gets the symbol SPX and the class SPXW. A class given in
  // the text itself is kept.
  if (tradingClass.empty() && symbol != occ.root) tradingClass = occ.root;
  return Contract::option(symbol, expiration, occ.strike, right, "SMART", tradingClass);
}

// An SPX option of class SPXW is written with the root SPXW and no class after the strike. A
// futures option comes with the prefix "/", so a class that differs from its symbol always follows
// the strike. Without a readable expiration or a right no option symbol can be built, and the
// local symbol stands in.
std::string occText(const Contract& contract, std::string_view prefix) {
  const auto expiration = parseDate(contract.lastTradeDateOrContractMonth);
  if (!expiration || contract.right.empty()) return toUpper(contract.localSymbol);
  // The root is the trading class when that is a known class of the symbol, as OCC writes it;
  // another class follows the strike.
  const std::string& cls = contract.tradingClass;
  const bool classIsRoot = cls.empty() || cls == contract.symbol ||
                           (prefix.empty() && underlyingOfClass(cls) == contract.symbol);
  OccSymbol occ;
  occ.root =
      fmt::format("{}{}", prefix, toUpper(classIsRoot && !cls.empty() ? cls : contract.symbol));
  occ.expiration = *expiration;
  occ.right = toUpper(contract.right).front();
  occ.strike = contract.strike;
  if (!classIsRoot) occ.tradingClass = toUpper(cls);
  return occ.str();
}

}  // namespace

std::optional<std::vector<SpreadLeg>> parseSpread(std::string_view text) {
  if (auto legs = parseSpreadKey(trim(text))) return legs;
  const Words words = splitWords(text);
  // Three words a leg and at least two legs: "buy 1 AAPL sell 2 MSFT" has 6 words and gives BUY 1
  // AAPL and SELL 2 MSFT. One bad action or ratio refuses the whole text.
  if (words.size() < 6 || words.size() % 3 != 0) return std::nullopt;
  std::vector<SpreadLeg> legs;
  for (std::size_t at = 0; at < words.size(); at += 3) {
    const auto action = normalAction(words[at]);
    const auto ratio = parseInteger(words[at + 1]);
    if (!action || !ratio || *ratio <= 0 || *ratio > std::numeric_limits<int>::max()) {
      return std::nullopt;
    }
    legs.push_back({*action, static_cast<int>(*ratio), toUpper(words[at + 2])});
  }
  return legs;
}

std::string futuresExchange(std::string_view root) {
  const FutureSymbol* listed = futureSymbol(toUpper(root));
  return std::string(listed ? listed->exchange : "CME");
}

// The order of the tests matters. The option form comes before the plain "/" form, or a futures
// option would be read as a future. Whatever no test claims becomes a stock, so unknown text is no
// error here; "0", which is no valid id, ends there too.
Contract contractForName(std::string_view typed) {
  const std::string text = toUpper(trim(typed));
  if (const auto legs = parseSpread(text)) {
    // The parsed legs only prove the form. The bag carries the text as its symbol, and
    // parseSpread() can read the legs from it again.
    Contract spread = Contract::bag(text, {});
    return spread;
  }
  if (text.starts_with("I:")) {
    const std::string symbol = text.substr(2);
    const IndexListing* index = findIndex(symbol);
    return Contract::index(symbol, index ? std::string(index->exchange) : "");
  }
  if (const auto occ = OccSymbol::parse(text); occ && !occ->root.empty() && occ->root != "/") {
    return optionFor(*occ);
  }
  if (text.starts_with('/') && text.size() > 1) return futureFor(std::string_view(text).substr(1));
  if (allDigits(text)) {
    if (const auto id = parseInteger(text); id && *id > 0) return Contract::fromConId(*id);
  }
  if (const IndexListing* index = findIndex(text)) {
    return Contract::index(text, std::string(index->exchange));
  }
  return Contract::stock(text);
}

// Quotes are stored and found by this text, so a change of format must keep both sides in step.
// The order of a combination's legs counts: the same legs in another order give another key.
std::string lookupKey(const Contract& contract) {
  switch (contract.kind()) {
    case Kind::option:
      return occText(contract, "");
    case Kind::futuresOption:
      return occText(contract, "/");
    case Kind::future:
      // With its local symbol a future stands under "/ESH5", without it under the symbol and
      // month, "/ES202503". The key can therefore change once the local symbol is filled in.
      if (!contract.localSymbol.empty()) {
        return "/" + replaceAll(toUpper(contract.localSymbol), " ", "");
      }
      return "/" + toUpper(contract.symbol) + contract.lastTradeDateOrContractMonth;
    case Kind::bag: {
      if (contract.comboLegs.empty()) return replaceAll(toUpper(contract.symbol), " ", "");
      Words legs;
      for (const auto& leg : contract.comboLegs) {
        legs.push_back(fmt::format("{}:{}:{}", toUpper(leg.action), leg.ratio, leg.conId));
      }
      return join(legs, ",");
    }
    case Kind::forex:
      return toUpper(contract.symbol + contract.currency);
    default:
      // A contract made from an id alone has no symbol; its digits keep such contracts from
      // sharing one empty key.
      if (contract.symbol.empty() && contract.conId != 0) return std::to_string(contract.conId);
      return replaceAll(toUpper(contract.symbol), " ", "");
  }
}

std::string nameForContract(const Contract& contract) {
  switch (contract.kind()) {
    case Kind::future:
      if (contract.localSymbol.empty()) return lookupKey(contract);
      return fmt::format("/{} {}", toUpper(contract.symbol), toUpper(contract.localSymbol));
    case Kind::bag: {
      Words legs;
      for (const auto& leg : contract.comboLegs) {
        legs.push_back(fmt::format("{} {} {}", toUpper(leg.action), leg.ratio, leg.conId));
      }
      return fmt::format("{} {}", toUpper(contract.symbol), join(legs, " "));
    }
    default:
      return lookupKey(contract);
  }
}

// Buying one 5005 put and selling one 4995 put on SPX, both for 20261230, gives "SPX 261230 +1
// 5005P -1 4995P". If the second expires on 20270129, the dates move into the legs: "SPX +1 261230
// 5005P -1 270129 4995P". When one leg is unknown or no option, nothing is shared, and each option
// leg carries its own symbol and date.
std::string legsName(const Contract& contract,
                     const std::function<const Contract*(broker::ConId)>& legOf) {
  if (contract.kind() != Kind::bag || contract.comboLegs.empty()) {
    return nameForContract(contract);
  }
  std::vector<const Contract*> legs;
  legs.reserve(contract.comboLegs.size());
  for (const auto& leg : contract.comboLegs) legs.push_back(legOf(leg.conId));
  const auto isOption = [](const Contract* leg) {
    return leg && (leg->kind() == Kind::option || leg->kind() == Kind::futuresOption);
  };
  // What every option leg shares is said once, before the legs.
  const bool allOptions = std::ranges::all_of(legs, isOption);
  // allOptions must be tested first: it is false when legOf gave null for a leg, so no null is
  // dereferenced. The early return above has ruled out an empty list.
  const auto shared = [&](auto field) {
    return allOptions && std::ranges::all_of(legs, [&](const Contract* leg) {
             return field(*leg) == field(*legs.front());
           });
  };
  const auto symbolOf = [](const Contract& leg) { return toUpper(leg.symbol); };
  // "261230": the expiration as an option symbol writes it.
  const auto expiryOf = [](const Contract& leg) {
    const std::string& date = leg.lastTradeDateOrContractMonth;
    return date.size() == 8 ? date.substr(2) : date;
  };
  const bool oneSymbol = shared(symbolOf);
  const bool oneExpiry = shared(expiryOf);
  Words words;
  if (oneSymbol) words.push_back(symbolOf(*legs.front()));
  if (oneExpiry) words.push_back(expiryOf(*legs.front()));
  for (std::size_t at = 0; at < legs.size(); ++at) {
    const auto& leg = contract.comboLegs[at];
    words.push_back(fmt::format("{}{}", toUpper(leg.action) == "SELL" ? "-" : "+", leg.ratio));
    const Contract* known = legs[at];
    if (!known) {
      words.push_back(std::to_string(leg.conId));
    } else if (isOption(known)) {
      if (!oneSymbol) words.push_back(symbolOf(*known));
      if (!oneExpiry) words.push_back(expiryOf(*known));
      words.push_back(Decimal::shortest(known->strike).reduced().plain() +
                      toUpper(known->right).substr(0, 1));
    } else {
      words.push_back(lookupKey(*known));
    }
  }
  return join(words, " ");
}

// Any other kind leaves the row untouched. A date that does not parse is stored as the contract
// has it.
void parseContractOptionFields(const Contract& contract, Record& row) {
  const Kind kind = contract.kind();
  if (kind != Kind::option && kind != Kind::futuresOption) return;
  row.set("PC", toUpper(contract.right).substr(0, 1));
  const auto date = parseDate(contract.lastTradeDateOrContractMonth);
  row.set("date", date ? Value(isoDate(*date)) : Value(contract.lastTradeDateOrContractMonth));
  row.set("strike", contract.strike);
}

bool isset(double number) {
  // The gateway's unset double is the largest double.
  return std::isfinite(number) && number != std::numeric_limits<double>::max();
}

// The values must be sorted, as the binary search relies on it. In {10, 20, 30} a price of 16 lies
// 4 below 20 and 6 above 10 and gives index 1, while 15 is a tie and gives 0. Prices beyond either
// end give the first or last index.
std::size_t find_nearest(std::span<const double> ascending, double price) {
  if (ascending.empty()) throw std::invalid_argument("find_nearest needs at least one value");
  const auto above = std::ranges::lower_bound(ascending, price);
  if (above == ascending.begin()) return 0;
  if (above == ascending.end()) return ascending.size() - 1;
  const auto below = above - 1;
  // A tie goes to the lower value.
  return static_cast<std::size_t>((*above - price < price - *below ? above : below) -
                                  ascending.begin());
}

// A combination asks for no extra fields. Options leave out 165, 221, 318 and 411 from the default
// list, and stocks add 236 and 595 to it.
std::string tickFieldsForContract(const Contract& contract) {
  switch (contract.kind()) {
    case Kind::stock:
      return "100,101,104,106,165,221,225,233,236,293,294,295,318,411,595";
    case Kind::option:
    case Kind::futuresOption:
      return "100,101,104,106,225,233,293,294,295";
    case Kind::bag:
      return "";
    default:
      return "100,101,104,106,165,221,225,233,293,294,295,318,411";
  }
}

Words expand_symbols(const Words& texts, std::size_t limit) {
  Words expanded;
  for (const std::string& text : texts) {
    // Row references and patterns are for the commands to resolve against the table.
    if (text.starts_with(':') || (isGlob(text) && !contains(text, "{"))) {
      expanded.push_back(text);
      continue;
    }
    for (std::string& one : halvo::expand_string_curly_braces(text, limit)) {
      // The limit covers all texts together, not just each one: with a limit of 3, "{A,B}" and
      // "{C,D}" yield A, B and C, and D throws.
      if (expanded.size() >= limit) {
        throw halvo::ExpandError(fmt::format("More than {} symbols", limit));
      }
      expanded.push_back(std::move(one));
    }
  }
  return expanded;
}

}  // namespace tessaline::host
