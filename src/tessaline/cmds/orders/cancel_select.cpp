#include "tessaline/cmds/orders/cancel_select.h"

#include <fmt/format.h>
#include <unictype.h>
#include <unistr.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "base/shell.h"

namespace tessaline::cmds::orders {

namespace {

/// The order id that a word of digits spells, in any script (٣ is 3); none for a word that is
/// not all digits. Digits that spell no number, such as superscripts, and an id too large to
/// hold are refused.
std::optional<broker::OrderId> orderIdOf(const std::string& word) {
  if (word.empty()) return std::nullopt;
  std::string ascii;
  bool spellsNumber = true;
  const auto* at = reinterpret_cast<const std::uint8_t*>(word.data());
  const auto* end = at + word.size();
  while (at < end) {
    ucs4_t character = 0;
    const int length = u8_mbtouc(&character, at, static_cast<std::size_t>(end - at));
    if (character == 0xFFFD || uc_digit_value(character) < 0) return std::nullopt;
    const int value = uc_decimal_value(character);
    if (value < 0) spellsNumber = false;
    ascii += static_cast<char>('0' + std::max(value, 0));
    at += length;
  }
  broker::OrderId id = 0;
  const auto [stop, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), id);
  if (!spellsNumber || error != std::errc()) throw std::invalid_argument("No order id: " + word);
  return id;
}

std::string blankFree(std::string text) {
  std::erase(text, ' ');
  return text;
}

const std::string& lastStatus(const broker::Trade& trade) {
  return trade.log.empty() ? trade.orderStatus.status : trade.log.back().status;
}

}  // namespace

std::vector<CancelWord> classifyCancelWords(const std::vector<std::string>& words) {
  std::vector<CancelWord> set;
  for (const auto& word : words) {
    CancelWord member = word;
    if (const auto id = orderIdOf(word)) member = *id;
    if (std::ranges::find(set, member) == set.end()) set.push_back(std::move(member));
  }
  return set;
}

std::string wordSetText(const std::vector<CancelWord>& words) {
  if (words.empty()) return "set()";
  std::string text = "{";
  for (const auto& word : words) {
    if (text.size() > 1) text += ", ";
    if (const auto* id = std::get_if<broker::OrderId>(&word)) {
      text += std::to_string(*id);
    } else {
      text += "'" + std::get<std::string>(word) + "'";
    }
  }
  return text + "}";
}

std::vector<broker::Order> selectToCancel(
    const std::vector<broker::TradePtr>& trades, const std::vector<CancelWord>& words, int clientId,
    const std::function<std::optional<std::string>(std::string_view)>& resolveRow) {
  const bool safe = std::ranges::find(words, CancelWord(std::string("safe"))) != words.end();
  std::vector<broker::Order> selected;
  // An Inactive order is not at the gateway: there is nothing to cancel, and counting it would
  // tell of a request that never goes out.
  const auto mine = [&](const broker::TradePtr& trade) {
    return trade->orderStatus.clientId == clientId && trade->isActive();
  };
  if (safe && words.size() == 1) {
    for (const auto& trade : trades) {
      if (mine(trade) && trade->order.parentId == 0) {
        selected.push_back(trade->order);
      }
    }
    return selected;
  }
  for (const auto& word : words) {
    if (const auto* id = std::get_if<broker::OrderId>(&word)) {
      for (const auto& trade : trades) {
        if (mine(trade) && trade->order.orderId == *id) selected.push_back(trade->order);
      }
      continue;
    }
    std::string pattern = std::get<std::string>(word);
    if (pattern == "safe") continue;
    if (pattern.starts_with(':')) {
      const auto symbol = resolveRow(pattern);
      if (!symbol) continue;
      pattern = blankFree(*symbol);
    }
    if (pattern.empty()) continue;
    for (const auto& trade : trades) {
      if (!mine(trade) || !globMatch(pattern, blankFree(trade->contract.localSymbol))) continue;
      // A child not yet working goes with its parent: the gateway cancels it then, and a cancel
      // of its own would only be refused.
      const bool child = trade->order.parentId != 0;
      if (child &&
          (safe || lastStatus(*trade) == "PreSubmitted" || broker::waitsOnParent(*trade, trades))) {
        continue;
      }
      selected.push_back(trade->order);
    }
  }
  return selected;
}

}  // namespace tessaline::cmds::orders
