#include "tessaline/tradier.h"

#include <cmath>
#include <map>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/number.h"
#include "base/text.h"
#include "base/worker.h"

namespace tessaline::tradier {
namespace {

constexpr std::string_view kOpenInterest = "Tradier's open interest";

}  // namespace

Task<Value> fetchChainOi(Service service, std::string symbol, std::string expiration) {
  auto reply = co_await chainReply(std::move(service), std::move(symbol), std::move(expiration));
  if (!reply) co_return Value();
  // A whole chain takes a while to read: off the loop, and the body gone once it is read.
  co_return co_await onWorker([body = std::make_shared<std::string>(std::move(*reply))] {
    auto document = parseOutsideJson(*body);
    body->clear();
    body->shrink_to_fit();
    return document;
  });
}

std::int64_t openInterestCount(const Value& number) {
  if (const auto* whole = number.getIf<std::int64_t>()) {
    return outsideInteger(*whole, IntegerKind::count, kOpenInterest);
  }
  return outsideInteger(number.number().value_or(kNaN), IntegerKind::count, kOpenInterest);
}

std::optional<ChainEntry> chainEntry(const Value& entry) {
  // Null, false, 0 and "" stand for none; any other member that is no number is a reply this
  // reader does not know, and counting around it would give totals without it.
  for (const auto& [key, what] :
       {std::pair{"strike", "strike"}, std::pair{"open_interest", "open interest"}}) {
    const auto& member = entry[key];
    if (member.truthy() && !member.number()) {
      throw OutsideNumberError(
          formatted("Tradier's {} of {} is not a number", what, shownText(member.repr())));
    }
  }
  const auto strike = entry["strike"].number();
  const auto kind = entry["option_type"].text();
  const auto count = entry["open_interest"].number();
  if (!strike || !std::isfinite(*strike) || *strike <= 0 || !kind || kind->empty() || !count ||
      *count == 0) {
    return std::nullopt;
  }
  return ChainEntry{*strike, *kind, openInterestCount(entry["open_interest"])};
}

std::span<const Value> optionEntries(const Value& reply) {
  const Value& option = reply["options"]["option"];
  if (option.is<List>()) return option.asList();
  if (option.is<Record>()) return {&option, 1};
  return {};
}

Task<std::vector<exposure::OpenInterest>> getOptionChainOIFromTradier(Service service,
                                                                      std::string symbol,
                                                                      std::string expiration) {
  const Value reply =
      co_await fetchChainOi(std::move(service), std::move(symbol), std::move(expiration));
  std::vector<exposure::OpenInterest> items;
  std::map<std::pair<double, std::string>, std::size_t> placeOf;
  for (const Value& entry : optionEntries(reply)) {
    const auto usable = chainEntry(entry);
    if (!usable) continue;
    const auto [place, isNew] = placeOf.try_emplace({usable->strike, usable->kind}, items.size());
    if (isNew) {
      items.push_back({usable->strike, usable->kind, usable->openInterest});
    } else {
      auto& sum = items[place->second].count;
      sum = checkedSum(sum, usable->openInterest, kOpenInterest);
    }
  }
  co_return items;
}

}  // namespace tessaline::tradier
