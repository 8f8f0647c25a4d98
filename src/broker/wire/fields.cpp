/*
 * Converts between typed values and the NUL-ended text fields of a payload. The writer appends one
 * field per call and the reader moves its position past one field per call, so both must go
 * through the fields in the same order. A value that is absent travels as an empty field, and the
 * reading method chosen decides whether it comes back as zero or NaN. Text that does not parse
 * raises WireError.
 */
#include "broker/wire/fields.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "base/number.h"

namespace broker::wire {

namespace {
// What the broker sends for a double or a decimal it has no value for.
constexpr double kUnsetDouble = std::numeric_limits<double>::max();
// Readers compare with >=, so this one threshold covers the largest double as well as huge
// decimals; a real value this large would count as unset too.
constexpr double kUnsetDecimalFloor = 1e37;

/// The plain form the gateway writes, read without the general parser's allowances; quotes
/// arrive by the million, so this is the path they take.
template <class Number>
bool parsePlain(std::string_view field, Number& number) {
  const char* begin = field.data();
  const char* end = begin + field.size();
  const auto [stop, failure] = std::from_chars(begin, end, number);
  // The whole field must be consumed: "12x" fails although `number` already holds 12, so after a
  // failure callers must overwrite it or throw.
  return failure == std::errc() && stop == end;
}
}  // namespace

bool carriesExactly(const Decimal& number) {
  if (!number.isFinite() || number.isNan()) return false;
  if (number.isZero()) return true;
  const Decimal digits = number.reduced();
  // Without trailing zeros, first power minus last power is the digit count less one: 1200 becomes
  // 12E2, and 3 - 2 = 1 means two digits.
  return digits.adjusted() - digits.exponent() < kDecimalDigits && digits.exponent() >= -398 &&
         digits.adjusted() <= 384;
}

void Writer::operator()(std::string_view text) {
  // A NUL inside a field would shift every later field.
  if (text.find('\0') != std::string_view::npos) throw WireError("A field cannot hold NUL");
  payload_.append(text);
  payload_.push_back('\0');
}

void Writer::operator()(std::int64_t number) {
  (*this)(std::string_view(fmt::format("{}", number)));
}

void Writer::operator()(double number) {
  // Infinity goes out empty, just as NaN does, so the other side cannot tell them apart.
  if (!std::isfinite(number)) {
    (*this)(std::string_view());
    return;
  }
  (*this)(std::string_view(shortestText(number)));
}

void Writer::operator()(const Decimal& number) {
  if (!number.isFinite()) {
    (*this)(std::string_view());
    return;
  }
  (*this)(std::string_view(number.plain()));
}

void Writer::unsetIfZero(std::int64_t number) {
  if (number == 0) {
    (*this)(std::string_view());
  } else {
    (*this)(number);
  }
}

Reader::Reader(std::string_view payload) : payload_(payload) {
  // The final NUL checked here guarantees that the search in next() finds an end for every field,
  // the last one included.
  if (payload.empty() || payload.back() != '\0') {
    throw WireError("Garbled message from the gateway: its last field is not ended");
  }
}

// The result is a view into the payload, valid only while the caller's buffer lives.
std::string_view Reader::next() {
  if (atEnd()) throw WireError("Garbled message from the gateway: it ends too early");
  const std::size_t end = payload_.find('\0', position_);
  const std::string_view field = payload_.substr(position_, end - position_);
  position_ = end + 1;
  return field;
}

void Reader::garbled(std::string_view field, std::string_view kind) const {
  throw WireError(fmt::format("Garbled message from the gateway: '{}' is not {}",
                              std::string(field.substr(0, 40)), kind));
}

void Reader::operator()(int& number) {
  std::int64_t wide = 0;
  (*this)(wide);
  // The range is tested at full width, since the cast below would silently change a value that
  // does not fit.
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    garbled(fmt::format("{}", wide), "a small integer");
  }
  number = static_cast<int>(wide);
}

void Reader::operator()(std::int64_t& number) {
  const std::string_view field = next();
  if (field.empty()) {
    number = 0;
    return;
  }
  if (parsePlain(field, number)) return;
  const auto parsed = parseInteger(field);
  if (!parsed) garbled(field, "an integer");
  number = *parsed;
}

void Reader::operator()(double& number) {
  const std::string_view field = next();
  if (field.empty()) {
    number = 0;
    return;
  }
  // from_chars also accepts "inf" and "nan"; those are left to the general parser to take or
  // refuse.
  if (parsePlain(field, number) && std::isfinite(number)) return;
  const auto parsed = parseNumber(field);
  if (!parsed) garbled(field, "a number");
  number = *parsed;
}

void Reader::operator()(bool& flag) {
  const std::string_view field = next();
  if (field.empty() || field == "0" || field == "false") {
    flag = false;
  } else if (field == "1" || field == "true") {
    flag = true;
  } else {
    garbled(field, "a flag");
  }
}

void Reader::operator()(Decimal& number) {
  const std::string_view field = next();
  if (field.empty()) {
    number = Decimal();
    return;
  }
  const auto parsed = Decimal::parse(field);
  if (!parsed || parsed->isNan()) garbled(field, "a decimal");
  number = parsed->toDouble() >= kUnsetDecimalFloor ? Decimal() : *parsed;
}

void Reader::unset(double& number) {
  const std::string_view field = next();
  if (field.empty()) {
    number = kNaN;
    return;
  }
  double parsed = 0;
  if (!parsePlain(field, parsed) || !std::isfinite(parsed)) {
    const auto general = parseNumber(field);
    if (!general) garbled(field, "a number");
    parsed = *general;
  }
  // The upper bound keeps infinity out of the unset range.
  number = (parsed >= kUnsetDecimalFloor && parsed <= kUnsetDouble) ? kNaN : parsed;
}

int messageId(std::string_view payload) {
  Reader reader(payload);
  int id = 0;
  reader(id);
  return id;
}

}  // namespace broker::wire
