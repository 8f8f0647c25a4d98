#include "tessaline/cmds/orders/cancel_select.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "base/shell.h"

namespace tessaline::cmds::orders {

namespace {

bool allDigits(std::string_view word) {
  return !word.empty() && std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; });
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
    if (allDigits(word)) {
      broker::OrderId id = 0;
      const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), id);
      if (error != std::errc()) throw std::invalid_argument("No order id: " + word);
      member = id;
    }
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
  const auto mine = [&](const broker::TradePtr& trade) {
    return trade->orderStatus.clientId == clientId;
  };
  if (safe && words.size() == 1) {
    for (const auto& trade : trades) {
      if (mine(trade) && trade->isActive() && trade->order.parentId == 0) {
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
      const bool child = trade->order.parentId != 0;
      if (child && (safe || lastStatus(*trade) == "PreSubmitted")) continue;
      selected.push_back(trade->order);
    }
  }
  return selected;
}

}  // namespace tessaline::cmds::orders
