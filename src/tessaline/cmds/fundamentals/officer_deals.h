// officer-deals: a company's most recent insider trades, from its Form 4 filings.
#pragma once

#include <cstddef>
#include <string>

#include "base/value.h"
#include "feeds/edgar/client.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::fundamentals {

/// The number of trades asked for: digits only, at most 200; anything else gives 20.
std::size_t parseTradeCount(const std::string& word);

/// Up to `limit` trades, newest filing first, as the command's record; blocks.
Value insiderTrades(feeds::edgar::Client& client, const std::string& symbol, std::size_t limit);

}  // namespace tessaline::cmds::fundamentals
