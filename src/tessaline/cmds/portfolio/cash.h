// Buying power at cash (1x), overnight (2x) and day (4x) margin, from the account's available
// funds and its net liquidation value; each also with a tenth kept back (divided by 1.1).
#pragma once

#include <string>

#include "base/frame.h"
#include "base/value.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::portfolio {

struct Projection {
  double cash = 0;
  double overnight = 0;
  double day = 0;
};

struct BuyingPower {
  double available = 0;
  double net = 0;
  Projection availableFull;
  Projection availableBuffer;
  Projection netFull;
  Projection netBuffer;
};

BuyingPower buyingPower(double available, double net);

/// "$1,234.50", "$-5.00".
std::string dollars(double amount);

/// Rows "Avail Full", "Avail Buffer", "Net Full", "Net Buffer" by "Cash", "Overnight", "Day".
Frame cashTable(const BuyingPower& power);

/// The unrounded figures: available_funds, net_liquidation, then the "cash" and "net" levels.
Record cashRecord(const BuyingPower& power);

}  // namespace tessaline::cmds::portfolio
