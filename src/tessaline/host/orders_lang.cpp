/*
 * Turns a typed line into an OrderRequest and back into text. parseRequest() splits the line like
 * a shell, takes the symbol and the quantity by position, then reads the remaining words in any
 * order. kAlgoWords serves both directions, and parseOrderNumber() is the one gate for quantities,
 * prices and settings. Refusals go through refuse(), which throws, so a caller never receives a
 * half-filled request.
 */
#include "tessaline/host/orders_lang.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/shell.h"
#include "base/text.h"

namespace tessaline::host {

namespace {

// The order matters: algoWord() returns the first match, so midprice is written back as MID. The
// words stand in upper case because the parser upper-cases its input before comparing.
constexpr std::array<std::pair<std::string_view, Algo>, 6> kAlgoWords{{
    {"LMT", Algo::limit},
    {"MKT", Algo::market},
    {"PRTMKT", Algo::protectedMarket},
    {"MID", Algo::midprice},
    {"MIDPRICE", Algo::midprice},
    {"AF", Algo::adaptiveFast},
}};

constexpr std::array<std::string_view, 2> kSettings{"ticklow", "tickhigh"};

// Never returns, which lets callers dereference an optional right after the check that calls it.
[[noreturn]] void refuse(std::string_view text, const std::string& why) {
  throw RequestError(fmt::format("Not an order: {} ({})", why, text));
}

// Plain decimal text only: a sign, digits and a point. No exponent, so no figure of a thousand
// digits, and no "nan" or "inf".
bool plainNumber(std::string_view word) {
  // At most one sign comes off, so "+-5" fails in the loop below. Both ".5" and "5." pass this
  // check, while "." has no digit and fails.
  if (word.starts_with('+') || word.starts_with('-')) word.remove_prefix(1);
  bool digits = false, point = false;
  for (const char c : word) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits && word.size() <= 32;
}

}  // namespace

std::optional<Decimal> parseOrderNumber(std::string_view word) {
  if (!plainNumber(word)) return std::nullopt;
  auto number = Decimal::parse(word);
  if (!number || !number->isFinite() || number->isNan()) return std::nullopt;
  return number;
}

std::string_view algoWord(Algo algo) {
  for (const auto& [word, named] : kAlgoWords) {
    if (named == algo) return word;
  }
  return "LMT";
}

std::optional<Decimal> OrderRequest::setting(std::string_view key) const {
  if (const Decimal* found = config.find(key)) return *found;
  return std::nullopt;
}

std::string OrderRequest::str() const {
  std::string line = shellQuote(symbol) + " " + qty.plain() + " " + std::string(algoWord(algo));
  if (price) line += " @ " + price->plain();
  for (const auto& [key, value] : config) line += " " + key + "=" + value.plain();
  if (preview) line += " preview";
  return line;
}

OrderRequest parseRequest(std::string_view text) {
  const Words words = shellSplit(text);
  if (words.empty() || words.front().empty()) refuse(text, "no symbol");
  if (words.size() < 2) refuse(text, "no quantity");

  OrderRequest request;
  request.symbol = words[0];
  const auto qty = parseOrderNumber(words[1]);
  if (!qty || qty->isZero()) refuse(text, fmt::format("'{}' is no quantity", words[1]));
  request.qty = *qty;

  bool algoGiven = false;
  for (std::size_t at = 2; at < words.size(); ++at) {
    const std::string& word = words[at];
    const std::string upper = toUpper(word);
    if (word == "@") {
      // The sign must be a word of its own: "@150" does not get here and ends as an unknown word.
      if (request.price) refuse(text, "two prices");
      if (++at == words.size()) refuse(text, "no price after '@'");
      // Zero and below are a combination's credits: whether the contract takes one is the
      // entry's to say, once it knows the contract.
      const auto price = parseOrderNumber(words[at]);
      if (!price) refuse(text, fmt::format("'{}' is no price", words[at]));
      // Any spelling of zero, such as "-0" or "0.00", is replaced by a default Decimal.
      request.price = price->isZero() ? Decimal() : *price;
      continue;
    }
    if (upper == "PREVIEW") {
      request.preview = true;
      continue;
    }
    // The split is at the first '=', so "TickLow=0.25" gives the key ticklow and the value 0.25,
    // while "ticklow=1=2" fails as a number.
    if (const auto equals = word.find('='); equals != std::string::npos) {
      const std::string key = toLower(word.substr(0, equals));
      if (std::ranges::find(kSettings, key) == kSettings.end()) {
        refuse(text, fmt::format("unknown setting '{}'", key));
      }
      const auto value = parseOrderNumber(std::string_view(word).substr(equals + 1));
      if (!value) refuse(text, fmt::format("the setting {} needs a number", key));
      request.config.set(key, *value);
      continue;
    }
    const auto algo =
        std::ranges::find(kAlgoWords, upper, &std::pair<std::string_view, Algo>::first);
    if (algo == kAlgoWords.end()) refuse(text, fmt::format("unknown word '{}'", word));
    if (algoGiven) refuse(text, "two algorithm words");
    algoGiven = true;
    request.algo = algo->second;
  }
  // This has to wait for the end of the loop, because the algorithm word may follow the price, as
  // in "AAPL 1 @ 5 MKT".
  if (request.price && request.algo != Algo::limit && request.algo != Algo::adaptiveFast &&
      request.algo != Algo::midprice) {
    refuse(text, fmt::format("{} takes no price", algoWord(request.algo)));
  }
  return request;
}

}  // namespace tessaline::host
