// OCC option symbols: root, expiration as YYMMDD, C or P, and the strike in thousandths as at
// least eight digits, as in AAPL250117C00232500. A trading class may follow after "-".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/calendar.h"

namespace base {

struct OccSymbol {
  std::string root;  ///< As written: may begin with "/", and is empty for a bare tail.
  Date expiration;
  char right = 'C';
  double strike = 0;
  std::string tradingClass;

  /// Takes the right in either case and blanks after the root. Years are 2000 to 2099.
  static std::optional<OccSymbol> parse(std::string_view text);

  std::string str() const;
};

/// The strike's decimal value in thousandths, truncated: 32.3 is "00032300".
/// Throws std::invalid_argument for a strike that is negative, not finite or absurdly large.
std::string occStrike(double strike);

}  // namespace base
