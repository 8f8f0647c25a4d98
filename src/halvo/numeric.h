// Price arithmetic and price printing for tables. Rounding works in exact decimals on the shortest
// text of a price, so 1.225 is the decimal 1.225 and not the double just below it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/decimal.h"
#include "halvo/prelude.h"

namespace halvo {

/// Which multiple of an increment a price goes to.
enum class ROUND { UP = 1, DOWN = 2, NEAR = 3 };

/// A price or an increment as an exact decimal: a double through its shortest text, an integer
/// through its digits, a text as decimal text (DecimalError when it is none).
class DecimalOf {
 public:
  DecimalOf(double number);
  DecimalOf(std::int64_t whole);
  DecimalOf(int whole) : DecimalOf(std::int64_t{whole}) {}
  DecimalOf(Decimal number) : value_(std::move(number)) {}
  DecimalOf(std::string_view text);
  DecimalOf(const char* text) : DecimalOf(std::string_view(text)) {}
  DecimalOf(const std::string& text) : DecimalOf(std::string_view(text)) {}

  const Decimal& value() const { return value_; }

 private:
  Decimal value_;
};

/// The multiple of `increment` that `price` goes to in `direction`, with exactly `decimals`
/// fractional digits; a price already on a multiple comes back as it is, digits and all. Ties go
/// to the even multiple. When the increment is finer than `decimals`, the last rounding can leave
/// the result off the increment: order prices pass the tick's own decimals. Throws DecimalError
/// for a zero increment, an infinite price, or a NaN price to be rounded NEAR (UP and DOWN give
/// NaN).
Decimal roundnear(const DecimalOf& increment, const DecimalOf& price, ROUND direction = ROUND::NEAR,
                  int decimals = 2);
/// To a multiple of 0.05 and of 0.1.
Decimal roundnear5(double price, ROUND direction);
Decimal roundnear10(double price, ROUND direction);

/// A price with commas: exactly two decimals when its shortest text has at most two, else up to
/// `decimals` fractional digits without trailing zeros: "120.00", "1,234.5679", "1", "5e-05".
/// NaN gives "nan"; throws std::invalid_argument for an infinity.
std::string fmtPrice(double x, int decimals = 4);

/// The price rounded to `decimals` places, right-aligned in at least `padding` columns: "    1.20",
/// "1,234.5679", "     -0.00"; blanks for zero or no price, "NaN" for NaN. Throws
/// std::invalid_argument for an infinity.
std::string fmtPricePad(std::optional<double> n, int padding = 10, int decimals = 4);

}  // namespace halvo
