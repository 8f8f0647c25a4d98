#include "tessaline/tradier.h"

#include <cmath>
#include <map>
#include <utility>

#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/number.h"
#include "base/text.h"
#include "base/worker.h"
#include "net/http.h"

namespace tessaline::tradier {
namespace {

constexpr std::string_view kDefaultBase = "https://api.tradier.com";
constexpr std::string_view kOpenInterest = "Tradier's open interest";

std::string baseUrl() {
  auto base = environmentOr("TRADIER_URL", "");
  if (base.empty()) base = kDefaultBase;
  while (base.ends_with('/')) base.pop_back();
  return base;
}

}  // namespace

Task<Value> fetchChainOi(std::string symbol, std::string expiration) {
  const auto token = environmentOr("TRADIER_KEY", "");
  if (token.empty()) co_return Value();
  const net::HttpClient client;
  auto response = co_await client.send({
      .url = baseUrl() + "/v1/markets/options/chains",
      .query = {{"symbol", symbol}, {"expiration", expiration}},
      .headers = {{"Authorization", "Bearer " + token}, {"Accept", "application/json"}},
  });
  // A whole chain takes a while to read: off the loop, and the body gone once it is read.
  const int status = response.status;
  auto body = std::make_shared<std::string>(std::move(response.body));
  if (status < 200 || status >= 300) {
    // A refusal comes as an error object, which the callers read as no data, or as plain text.
    try {
      co_return co_await onWorker([body] { return parseOutsideJson(*body); });
    } catch (const JsonError&) {
      if (status == 401 || status == 403) {
        throw TradierError(formatted("Tradier refused the token (HTTP {})", status));
      }
      throw TradierError(formatted("Tradier answered HTTP {} without JSON", status));
    }
  }
  co_return co_await onWorker([body = std::move(body)] {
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

Task<std::vector<exposure::OpenInterest>> getOptionChainOIFromTradier(std::string symbol,
                                                                      std::string expiration) {
  const Value reply = co_await fetchChainOi(std::move(symbol), std::move(expiration));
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
