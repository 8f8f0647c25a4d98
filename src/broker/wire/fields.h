// Reading and writing the NUL-ended text fields of one message. A message is described once, as
// a function template over its fields, and that one description serves both directions:
//
//   template <class Io> void describe(Io& io, TickPrice& m) {
//     io(m.tickerId); io(m.field); io(m.price); io.unset(m.size); io(m.attrMask);
//   }
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "broker/prelude.h"
#include "broker/wire/frame.h"

namespace broker::wire {

/// How the gateway writes a double it has no value for, in fields that other clients read as plain
/// numbers (where an empty field would read as zero).
inline constexpr std::string_view kUnsetDoubleText = "1.7976931348623157E308";

/// The gateway reads decimal fields (quantities, sizes) into a 64-bit decimal: 16 significant
/// digits, powers of ten from -398 for the last digit to 384 for the first.
inline constexpr int kDecimalDigits = 16;

/// Whether a decimal field carries `number` exactly: finite, within those digits and powers.
bool carriesExactly(const Decimal& number);

/// Builds a payload. Numbers are written in their shortest form; NaN is written as an empty field.
class Writer {
 public:
  static constexpr bool reading = false;

  void operator()(std::string_view text);
  void operator()(const std::string& text) { (*this)(std::string_view(text)); }
  void operator()(const char* text) { (*this)(std::string_view(text)); }
  void operator()(int number) { (*this)(std::int64_t{number}); }
  void operator()(std::int64_t number);
  void operator()(double number);
  void operator()(bool flag) { (*this)(std::string_view(flag ? "1" : "0")); }
  void operator()(const Decimal& number);

  /// A field the broker leaves empty when unset: NaN goes out as "".
  void unset(double number) { (*this)(number); }
  /// A field the broker fills with its largest double when unset: NaN goes out as that.
  void unsetMax(double number) { std::isnan(number) ? (*this)(kUnsetDoubleText) : (*this)(number); }
  /// An integer field left empty when zero.
  void unsetIfZero(std::int64_t number);
  /// A field this code does not keep: written as `text`, skipped when read.
  void pad(std::string_view text = "") { (*this)(text); }

  /// A count, then each item.
  template <class T, class Each>
  void list(const std::vector<T>& items, Each each) {
    (*this)(static_cast<std::int64_t>(items.size()));
    for (const T& item : items) each(item);
  }

  const std::string& payload() const { return payload_; }
  std::string take() { return std::move(payload_); }

 private:
  std::string payload_;
};

/// Takes the fields of a payload in order. Throws WireError for a field that does not read as its
/// type, and for a message that ends before its description does. Fields left over are ignored.
class Reader {
 public:
  static constexpr bool reading = true;

  /// Throws WireError unless the payload ends with NUL.
  explicit Reader(std::string_view payload);

  /// The next field as it stands.
  std::string_view next();
  bool atEnd() const { return position_ >= payload_.size(); }

  void operator()(std::string& text) { text.assign(next()); }
  /// An empty field reads as zero.
  void operator()(int& number);
  void operator()(std::int64_t& number);
  void operator()(double& number);
  void operator()(bool& flag);
  /// An empty or unset field reads as zero.
  void operator()(Decimal& number);

  /// An empty field, or the broker's largest double or decimal, reads as NaN.
  void unset(double& number);
  void unsetMax(double& number) { unset(number); }
  void unsetIfZero(std::int64_t& number) { (*this)(number); }
  void pad(std::string_view = "") { next(); }

  template <class T, class Each>
  void list(std::vector<T>& items, Each each) {
    std::int64_t count = 0;
    (*this)(count);
    // Each item takes at least one field: more than are left means a garbled count.
    if (count < 0 || static_cast<std::size_t>(count) > payload_.size() - position_) {
      throw WireError("Garbled message from the gateway: bad item count");
    }
    items.clear();
    items.resize(static_cast<std::size_t>(count));
    for (T& item : items) each(item);
  }

 private:
  [[noreturn]] void garbled(std::string_view field, std::string_view kind) const;

  std::string_view payload_;
  std::size_t position_ = 0;
};

/// The message id of a payload, without consuming anything else. Throws WireError.
int messageId(std::string_view payload);

/// Writes a message: its id, its version when it has one, then its fields.
template <class Message>
std::string encode(const Message& message) {
  Writer writer;
  writer(Message::kId);
  if constexpr (Message::kVersion > 0) writer(Message::kVersion);
  describe(writer, const_cast<Message&>(message));
  return writer.take();
}

/// Reads a message whose id has been checked; its version field is skipped.
template <class Message>
Message decode(std::string_view payload) {
  Reader reader(payload);
  reader.next();
  if constexpr (Message::kVersion > 0) reader.next();
  Message message;
  describe(reader, message);
  return message;
}

}  // namespace broker::wire
