/*
 * Turns the words of a modify command into an order id plus optional price, stop and quantity,
 * keeping beside each figure the text it was read from.
 */
#include "tessaline/cmds/orders/modify_tokens.h"

#include <stdexcept>

#include "base/number.h"
#include "tessaline/host/orders_lang.h"

namespace tessaline::cmds::orders {

namespace {

broker::OrderId wholeNumber(const std::string& word) {
  const auto id = parseInteger(word);
  if (!id) throw std::invalid_argument("invalid literal for an order id: '" + word + "'");
  return *id;
}

// Read as an order line reads its figures: 1e20 and nan are no numbers here either.
double number(const std::string& word) {
  const auto value = host::parseOrderNumber(word);
  if (!value) throw std::invalid_argument("could not convert text to a number: '" + word + "'");
  return value->toDouble();
}

}  // namespace

ModifyTokens parseModifyTokens(const std::vector<std::string>& words) {
  ModifyTokens parsed;
  // No words at all give the defaults, with orderId 0, and no exception.
  if (words.empty()) return parsed;
  parsed.orderId = wholeNumber(words.front());
  for (std::size_t at = 1; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (word == "@" || word == "-") {
      if (at + 1 == words.size()) break;
      const bool limit = word == "@";
      // The increment consumes the value with its marker, so the loop does not read it again as a
      // quantity: "@ 155.00 200" gives price 155 and quantity 200.
      const std::string& value = words[++at];
      (limit ? parsed.price : parsed.stop) = number(value);
      (limit ? parsed.priceText : parsed.stopText) = value;
    } else {
      parsed.quantity = number(word);
      parsed.quantityText = word;
    }
  }
  return parsed;
}

}  // namespace tessaline::cmds::orders
