// The dynamic value of command results, cache entries and messages.
// Compute in typed structs and convert at the edge.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/calendar.h"
#include "base/decimal.h"

namespace base {

class Value;
struct Field;
using List = std::vector<Value>;

/// A value was not of the kind its reader needs, or a required key is missing.
struct ValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Named values in insertion order: `Record{{"symbol", "AAPL"}, {"last", 232.5}}`.
/// Lookup is linear, and the braced form copies; build large records with append().
class Record {
 public:
  Record();
  Record(std::initializer_list<Field> fields);
  Record(const Record&);
  Record(Record&&) noexcept;
  Record& operator=(const Record&);
  Record& operator=(Record&&) noexcept;
  ~Record();

  /// The value under `key`, or null.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  /// The value under `key`, or the null value.
  const Value& operator[](std::string_view key) const;
  /// Throws ValueError naming a missing key.
  const Value& at(std::string_view key) const;

  /// Replaces in place or appends; returns the stored value.
  Value& set(std::string_view key, Value value);
  /// For a key known to be new: skips the search.
  Value& append(std::string key, Value value);
  /// Sets every field of `other`.
  void update(Record other);
  bool erase(std::string_view key);
  void reserve(std::size_t count);

  std::vector<std::string> keys() const;
  std::size_t size() const;
  bool empty() const;
  const Field* begin() const;
  const Field* end() const;
  Field* begin();
  Field* end();

  /// Equal fields in the same order.
  bool operator==(const Record& other) const;

 private:
  std::vector<Field> fields_;
};

namespace detail {
template <class T>
concept TextLike = std::convertible_to<const T&, std::string_view>;
template <class T>
concept WholeNumber = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;
template <class T>
concept TextKeyedMap = TextLike<typename T::key_type> && requires { typename T::mapped_type; };
template <class T>
concept Sequence = !std::same_as<T, Record> && !std::same_as<T, Value> && !TextLike<T> &&
                   !requires { typename T::mapped_type; } && std::ranges::range<const T>;
}  // namespace detail

/// Converts implicitly from each of its kinds, from optionals (empty is null), from sequences
/// (to a list) and from maps with text keys (to a record).
class Value {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, Decimal, std::string,
                               Date, ZonedTime, List, Record>;

  Value();
  Value(std::nullptr_t);
  Value(std::nullopt_t);
  // A template, so that no pointer or enumeration slips in as a truth value.
  Value(std::same_as<bool> auto truth) : storage_(truth) {}
  Value(detail::WholeNumber auto whole) : storage_(static_cast<std::int64_t>(whole)) {}
  Value(std::floating_point auto number) : storage_(static_cast<double>(number)) {}
  Value(Decimal number);
  Value(const char* text);
  Value(std::string_view text);
  Value(std::string text);
  Value(Date date);
  Value(ZonedTime time);
  Value(List list);
  Value(Record record);

  template <std::convertible_to<Value> T>
  Value(const std::optional<T>& maybe) : Value(maybe ? Value(*maybe) : Value()) {}

  template <detail::Sequence T>
    requires std::convertible_to<std::ranges::range_value_t<const T>, Value>
  Value(const T& items) : Value(List(std::ranges::begin(items), std::ranges::end(items))) {}

  template <detail::TextKeyedMap T>
    requires std::convertible_to<typename T::mapped_type, Value>
  Value(const T& map) : Value(Record()) {
    for (const auto& [key, item] : map) asRecord().append(std::string(key), item);
  }

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  /// The content when it is exactly a T, else null.
  template <class T>
  const T* getIf() const {
    return std::get_if<T>(&storage_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(storage_);
  }
  bool isNull() const { return is<std::monostate>(); }
  /// For std::visit.
  const Storage& storage() const { return storage_; }

  /// An integer, double or decimal as a double; nothing for any other kind.
  std::optional<double> number() const;
  /// An integer, or a double that is whole and in range; nothing otherwise.
  std::optional<std::int64_t> integer() const;
  /// The text; nothing for any other kind.
  std::optional<std::string> text() const;

  // Each of these throws ValueError for another kind.
  bool asBool() const;
  std::int64_t asInteger() const;
  double asNumber() const;
  const std::string& asText() const;
  const List& asList() const;
  List& asList();
  const Record& asRecord() const;
  Record& asRecord();

  // Forgiving steps into a document: whatever is missing, or of another kind, reads as null or
  // empty, so `reply["result"][0]["price"].number()` never throws.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](std::size_t index) const;
  const List& items() const;
  const Record& fields() const;

  /// False for null, false, zero and an empty text, list or record.
  bool truthy() const;

  /// The form for messages: None, True, 1.0, nan, text as it is, ['a', 'b'], {'a': 1}.
  std::string str() const;
  /// As str(), but a text is quoted, as it is inside a list.
  std::string repr() const;

  /// The same kind and content: 1 does not equal 1.0, and NaN equals NaN.
  bool operator==(const Value& other) const;

 private:
  Storage storage_;
};

struct Field {
  std::string key;
  Value value;

  bool operator==(const Field&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Value& value);
std::ostream& operator<<(std::ostream& out, const Record& record);

/// The record by which a command reports a failure: {'error': message}.
Record errorRecord(std::string message);

/// repr() laid out for reading: what does not fit in `width` columns is broken over indented lines.
std::string pretty(const Value& value, std::size_t width = 100);

}  // namespace base
