// The words of "modify 123 @ 155.00 - 150.00 200": an order id, then "@" before a limit price,
// "-" before a stop price, and a bare number for the quantity.
#pragma once

#include <string>
#include <vector>

#include "broker/order.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::orders {

struct ModifyTokens {
  broker::OrderId orderId = 0;
  double price = 0;
  double stop = 0;
  double quantity = 0;
  /// The words the three were read from, empty when not typed: a double cannot tell 2^63 from
  /// 9223372036854776000, the text can.
  std::string priceText, stopText, quantityText;
};

/// The first word is always the id. A later value overwrites an earlier one of its kind; a lone
/// trailing marker sets nothing. Throws std::invalid_argument for a word that is no number there.
ModifyTokens parseModifyTokens(const std::vector<std::string>& words);

}  // namespace tessaline::cmds::orders
