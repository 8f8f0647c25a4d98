// Which open orders the cancel command's words select. Pure: the trades, the words and this
// client's id go in, the orders to cancel come out.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "broker/order.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::orders {

/// An order id, or a text word: a pattern on the local symbol, a ":N" row, or "safe".
using CancelWord = std::variant<broker::OrderId, std::string>;

/// The typed words as a set in first-typed order: digits become ids (007 is 7), repeats go.
/// Throws std::invalid_argument for digits too long for an id.
std::vector<CancelWord> classifyCancelWords(const std::vector<std::string>& words);

/// "{12, 'AAPL*'}", or "set()" for none.
std::string wordSetText(const std::vector<CancelWord>& words);

/// The orders to cancel, in selection order; an order several words select stands once for each.
/// Only `clientId`'s working trades are looked at, never an Inactive one. An id takes its order, a
/// child too. A pattern matches the blank-free local symbol, case-sensitively, and leaves out a
/// child that is not yet working: one "PreSubmitted", or one whose parent has not filled, whatever
/// its status. "safe" leaves out every child; alone it selects all parent orders. An empty word, or
/// a row that `resolveRow` does not resolve, selects nothing.
std::vector<broker::Order> selectToCancel(
    const std::vector<broker::TradePtr>& trades, const std::vector<CancelWord>& words, int clientId,
    const std::function<std::optional<std::string>(std::string_view)>& resolveRow);

}  // namespace tessaline::cmds::orders
