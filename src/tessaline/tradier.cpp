/*
 * Turns the text of an options-chain reply into a Chain and adds up its open interest per strike
 * and side. fetchChainOi() takes the body from chainReply() and hands it to a worker, where
 * readChain() bounds the memory first and then lets readChainDocument() and readEntry() walk the
 * JSON. The reader goes forward through the text, so members are handled as they come and what
 * outlives the walk is copied into the Chain. A throw on that way ends the whole reading, with no
 * partial chain.
 */
#include "tessaline/tradier.h"

#include <cmath>
#include <map>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/number.h"
#include "base/text.h"
#include "base/worker.h"

namespace tessaline::tradier {
namespace {

constexpr std::string_view kOpenInterest = "Tradier's open interest";

constexpr std::string_view kChain = "Tradier's option chain";

/// A member that stands for none: null, false, 0 or "".
bool isNone(ondemand::value member) {
  switch (member.type().value()) {
    case ondemand::json_type::null:
      return member.is_null().value();
    case ondemand::json_type::boolean:
      return !member.get_bool().value();
    case ondemand::json_type::number: {
      // A number no double holds is no zero: its reader tells what is wrong with it.
      double number = 0;
      return !member.get_double().get(number) && number == 0;
    }
    case ondemand::json_type::string:
      // The raw string starts just behind the opening quote, so a quote there closes an empty
      // string. Text that begins with an escaped quote shows a backslash instead.
      return member.get_raw_json_string().value().raw()[0] == '"';
    default:
      return false;
  }
}

/// A strike's or open interest's number, or nothing for none.
struct SentNumber {
  double number = 0;
  std::optional<std::int64_t> whole;  ///< the number as the reply wrote it, when an integer
};

std::optional<SentNumber> sentNumber(ondemand::value member, std::string_view what) {
  if (isNone(member)) return std::nullopt;
  const bool text = member.type().value() == ondemand::json_type::string;
  const auto written = text ? textOf(member) : std::string();
  const auto number = numberOf(member, what);
  if (!number) return std::nullopt;
  SentNumber sent{*number, std::nullopt};
  // A bare 100 is kept as whole. 100.0 is a floating-point number and 9223372036854775808, one
  // past the largest signed value, an unsigned one, so these keep only their double.
  if (text) {
    sent.whole = parseInteger(written);
  } else if (std::int64_t whole = 0;
             member.get_number_type().value() == ondemand::number_type::signed_integer &&
             !member.get_int64().get(whole)) {
    sent.whole = whole;
  }
  return sent;
}

/// Of a member that is there and not none, the kind of option it names.
std::string optionKind(ondemand::value member) {
  if (member.type().value() == ondemand::json_type::string) {
    auto kind = textOf(member);
    if (kind == "call" || kind == "put") return kind;
    throw OutsideNumberError(formatted("Tradier's option type of {} is neither 'call' nor 'put'",
                                       shownText(Value(kind).repr())));
  }
  throw OutsideNumberError(formatted("Tradier's option type of {} is neither 'call' nor 'put'",
                                     shownText(trim(member.raw_json_token()))));
}

/// Reads one option entry into the chain.
void readEntry(ondemand::value entry, Chain& chain) {
  // Counted before any check, so a list of null and one good entry makes two entries, one of them
  // usable.
  ++chain.entries;
  ondemand::object members;
  if (entry.get_object().get(members)) return;
  std::optional<SentNumber> strike;
  std::optional<SentNumber> count;
  std::string kind;
  // A key that comes twice counts with its last value. A strike or count that is no number throws
  // here, even if the entry would be left out for another member.
  for (ondemand::field member : members) {
    const auto key = member.key();
    ondemand::value value = member.value();
    if (key == "strike") {
      strike = sentNumber(value, "Tradier's strike");
    } else if (key == "open_interest") {
      count = sentNumber(value, "Tradier's open interest");
    } else if (key == "option_type") {
      kind = isNone(value) ? std::string() : optionKind(value);
    } else if (key == "expiration_date" && chain.expirationDate.empty() && !isNone(value)) {
      const bool text = value.type().value() == ondemand::json_type::string;
      chain.expirationDate = text ? textOf(value) : std::string(trim(value.raw_json_token()));
    }
  }
  // A text "0" gets past isNone(), which takes only a bare 0 or "" for none, and is left out here.
  // Requiring a finite strike also keeps NaN out of the map keys in getOptionChainOIFromTradier(),
  // which need a strict order.
  if (!strike || !std::isfinite(strike->number) || strike->number <= 0 || kind.empty() || !count ||
      count->number == 0) {
    return;
  }
  // The integer goes first because a double is exact only up to 2^53: 9007199254740993 would
  // become 9007199254740992.
  const auto openInterest = count->whole
                                ? outsideInteger(*count->whole, IntegerKind::count, kOpenInterest)
                                : outsideInteger(count->number, IntegerKind::count, kOpenInterest);
  chain.usable.push_back(
      {strike->number, strike->whole.has_value(), kind, openInterest, count->whole.has_value()});
}

/// Whether a reply stands for no reply: null, false, 0, "", [] or {}. A scalar document is read
/// through the document itself.
bool isEmptyReply(ondemand::document& document) {
  switch (document.type().value()) {
    case ondemand::json_type::null:
      return true;
    case ondemand::json_type::boolean:
      return !document.get_bool().value();
    case ondemand::json_type::number: {
      double number = 0;
      return !document.get_double().get(number) && number == 0;
    }
    case ondemand::json_type::string:
      return document.get_string().value().empty();
    case ondemand::json_type::array: {
      ondemand::array items = document.get_array();
      return items.is_empty();
    }
    case ondemand::json_type::object:
      break;
  }
  return false;
}

Chain readChainDocument(ondemand::document& document) {
  Chain chain;
  if (document.type().value() != ondemand::json_type::object) {
    chain.answered = !isEmptyReply(document);
    return chain;
  }
  ondemand::object reply = document.get_object();
  for (ondemand::field field : reply) {
    // Set at the first field, so {} stays unanswered, while a reply whose options are null is
    // answered with no entries.
    chain.answered = true;
    if (field.key() != "options") continue;
    ondemand::object options;
    if (field.value().get_object().get(options)) continue;
    for (ondemand::field inner : options) {
      if (inner.key() != "option") continue;
      auto option = inner.value();
      // A second "option" starts afresh, so the count, the date and the usable entries come from
      // the same list.
      chain.entries = 0;
      chain.usable.clear();
      chain.expirationDate.clear();
      if (option.type().value() == ondemand::json_type::object) {
        readEntry(option, chain);
      } else if (option.type().value() == ondemand::json_type::array) {
        ondemand::array entries = option.get_array();
        for (ondemand::value entry : entries) readEntry(entry, chain);
      }
    }
  }
  return chain;
}

}  // namespace

// A strike sent as 100 comes back as an integer, one sent as 100.0 as a double. The integer is
// given only if it equals the stored double.
Value ChainEntry::strikeAsSent() const {
  if (wholeStrike) {
    if (const auto whole = truncateToInteger(strike); whole && *whole == strike) return *whole;
  }
  return strike;
}

Chain readChain(std::string body) {
  OutsideJson reply(body, std::string(kChain));
  // An entry kept names its strike, side and open interest: three keys at least.
  reply.refuseDense();
  // Keys divided by three bound the entries that can be kept: 30,000 keys allow for 10,001. The
  // factor of two leaves room for the capacity a growing vector holds beyond its size. This must
  // come before read(), which fills that vector.
  reply.refuseAbove(2 * sizeof(ChainEntry) * (reply.shape().keys() / 3 + 1));
  return reply.read(readChainDocument);
}

Task<Chain> fetchChainOi(Service service, std::string symbol, std::string expiration) {
  auto reply = co_await chainReply(std::move(service), std::move(symbol), std::move(expiration));
  if (!reply) co_return Chain();
  // A whole chain takes a while to read: off the loop, and the body gone once it is read.
  co_return co_await onWorker([body = std::make_shared<std::string>(std::move(*reply))] {
    // The move empties the shared string, so the closure can give the chain only once.
    return readChain(std::move(*body));
  });
}

Task<std::vector<exposure::OpenInterest>> getOptionChainOIFromTradier(Service service,
                                                                      std::string symbol,
                                                                      std::string expiration) {
  const auto chain =
      co_await fetchChainOi(std::move(service), std::move(symbol), std::move(expiration));
  std::vector<exposure::OpenInterest> items;
  // The map holds indexes, as items may move in memory when the vector grows. items.size() is
  // taken before the push, so a new key gets the place its item is about to fill. Calls of 5 and 7
  // at one strike with a put of 3 between them give a call of 12, then the put.
  std::map<std::pair<double, std::string>, std::size_t> placeOf;
  for (const auto& usable : chain.usable) {
    const auto [place, isNew] = placeOf.try_emplace({usable.strike, usable.kind}, items.size());
    if (isNew) {
      items.push_back({usable.strike, usable.kind, usable.openInterest});
    } else {
      auto& sum = items[place->second].count;
      sum = checkedSum(sum, usable.openInterest, kOpenInterest);
    }
  }
  co_return items;
}

}  // namespace tessaline::tradier
