#include "halvo/numeric.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "base/number.h"
#include "base/text.h"

namespace halvo {
namespace {

// Prices are rounded at the precision of the order prices they become.
constexpr DecimalContext kPriceContext{28};

void requireFinite(double price) {
  if (std::isinf(price)) throw std::invalid_argument("An infinite price cannot be formatted");
}

// The digits of a decimal, counted from its first to its last.
std::int64_t digitCount(const Decimal& number) { return number.adjusted() - number.exponent() + 1; }

}  // namespace

DecimalOf::DecimalOf(double number) : value_(Decimal::shortest(number)) {}
DecimalOf::DecimalOf(std::int64_t whole) : value_(whole) {}
DecimalOf::DecimalOf(std::string_view text) : value_(Decimal::fromText(text)) {}

Decimal roundnear(const DecimalOf& incrementOf, const DecimalOf& priceOf, ROUND direction,
                  int decimals) {
  const Decimal& increment = incrementOf.value();
  const Decimal& price = priceOf.value();
  const Decimal remainder = kPriceContext.remainderNear(price, increment);
  if (remainder.isZero()) return price;

  // Half an increment towards the wanted side leaves the wanted multiple as the nearest one.
  const Decimal half = kPriceContext.divide(increment, Decimal(2));
  Decimal shifted = price;
  switch (direction) {
    case ROUND::NEAR:
      if (remainder.isNan()) throw DecimalError("A NaN price has no nearest multiple");
      shifted = remainder < Decimal(0) ? kPriceContext.add(price, half)
                                       : kPriceContext.subtract(price, half);
      break;
    case ROUND::UP:
      shifted = kPriceContext.add(price, half);
      break;
    case ROUND::DOWN:
      shifted = kPriceContext.subtract(price, half);
      break;
  }
  const Decimal multiple =
      kPriceContext.subtract(shifted, kPriceContext.remainderNear(shifted, increment));
  return kPriceContext.quantize(multiple, decimals);
}

Decimal roundnear5(double price, ROUND direction) {
  return roundnear(Decimal::fromText("0.05"), price, direction);
}

Decimal roundnear10(double price, ROUND direction) {
  return roundnear(Decimal::fromText("0.1"), price, direction);
}

std::string fmtPrice(double x, int decimals) {
  if (std::isnan(x)) return shortestText(x);
  requireFinite(x);
  const Decimal shortest = Decimal::shortest(x);
  const std::int64_t places = std::abs(shortest.exponent());
  if (places < 3) return groupedText(x, 2);
  // Enough significant digits to show `decimals` places, and no more than the price has.
  const std::int64_t shown = std::max<std::int64_t>(2, std::min<std::int64_t>(decimals, places));
  const std::int64_t significant = std::max<std::int64_t>(1, shown + digitCount(shortest) - places);
  return groupDigits(fmt::format("{:.{}g}", x, significant));
}

std::string fmtPricePad(std::optional<double> n, int padding, int decimals) {
  const auto width = static_cast<std::size_t>(std::max(padding, 1));
  if (!n || *n == 0) return std::string(width, ' ');
  if (std::abs(*n) < 0.005) return padLeft(groupedText(*n, 2), width);
  if (std::isnan(*n)) return padLeft("NaN", width);
  requireFinite(*n);

  const double rounded = roundTo(*n, decimals);
  const Decimal shortest = Decimal::shortest(rounded);
  if (std::abs(shortest.exponent()) < 3) return padLeft(groupedText(rounded, 2), width);
  // The rounded digits as they are: plain, or with an exponent from 1e16 up.
  return padLeft(groupDigits(toLower(shortest.str())), width);
}

}  // namespace halvo
