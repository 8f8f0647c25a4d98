// A JSON document from outside kept as the text it came in, with an index of where each of its
// values starts, for a reply handed on whole to callers who pick from it what they use.
//
// A general tree of values takes many times the bytes of its text (a page of small numbers some
// seven times); here a value costs four bytes beside its text, a list or record eight, and a key
// nothing: it is found in the text before its value's colon. A value becomes a number, a string
// or a Value only when it is asked for.
//
//   const auto page = JsonDocument::read(std::move(body), "The page");
//   for (const auto trade : page["results"].items()) use(trade["price"].number());
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/value.h"

namespace base {

class JsonDocument;

enum class JsonKind { null, boolean, number, text, list, record };

/// One value of a document, or none: a missing member or item reads as null, so that
/// `page["results"][0]["price"].number()` never throws. Valid while a copy of its document lives.
class JsonElement {
 public:
  struct Field;
  template <bool kKeyed>
  class Range;
  /// The items of a list, each an element.
  using Items = Range<false>;
  /// The members of a record, each a key and its element.
  using Fields = Range<true>;

  /// Nothing: reads as null.
  JsonElement() = default;

  bool exists() const { return data_ != nullptr; }
  /// null for a missing one too.
  JsonKind kind() const;
  bool isNull() const { return kind() == JsonKind::null; }
  bool isList() const { return kind() == JsonKind::list; }
  bool isRecord() const { return kind() == JsonKind::record; }

  /// The member `key` of a record, the last where the key is repeated; nothing otherwise. Linear.
  std::optional<JsonElement> find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key).has_value(); }
  /// As find(), but missing reads as null.
  JsonElement operator[](std::string_view key) const;
  /// The item of a list; missing reads as null. Linear in `index`: walk a list with items().
  JsonElement operator[](std::size_t index) const;

  /// The items of a list, or none.
  Items items() const;
  /// The members of a record in the order sent, a repeated key as often as it was sent; or none.
  Fields fields() const;
  /// Of a list its items, of a record its members; 0 otherwise. Linear.
  std::size_t size() const;

  // As Value's own: nothing for another kind.
  std::optional<double> number() const;
  std::optional<std::int64_t> integer() const;
  std::optional<std::string> text() const;

  /// This part as a general value, as base::readOutsideValue() reads it: an integer as int64, any
  /// other number as a double, of a repeated key the last value in the first one's place.
  Value value() const;

 private:
  friend class JsonDocument;
  struct Data;
  JsonElement(const Data* data, std::uint32_t at) : data_(data), at_(at) {}

  /// The tape's entry past this value and everything in it.
  std::uint32_t next() const;
  std::string_view token() const;
  std::string key() const;
  std::string_view rawKey() const;
  Value scalar() const;

  const Data* data_ = nullptr;
  std::uint32_t at_ = 0;
};

struct JsonElement::Field {
  std::string key;
  JsonElement value;
};

template <bool kKeyed>
class JsonElement::Range {
 public:
  using Item = std::conditional_t<kKeyed, JsonElement::Field, JsonElement>;

  class iterator {
   public:
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    Item operator*() const {
      const JsonElement value(data_, at_);
      if constexpr (kKeyed) {
        return {value.key(), value};
      } else {
        return value;
      }
    }
    iterator& operator++() {
      at_ = JsonElement(data_, at_).next();
      return *this;
    }
    iterator operator++(int) {
      auto before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    friend class Range;
    iterator(const Data* data, std::uint32_t at) : data_(data), at_(at) {}
    const Data* data_ = nullptr;
    std::uint32_t at_ = 0;
  };

  iterator begin() const { return {data_, first_}; }
  iterator end() const { return {data_, last_}; }
  bool empty() const { return first_ == last_; }

 private:
  friend class JsonElement;
  Range(const Data* data, std::uint32_t first, std::uint32_t last)
      : data_(data), first_(first), last_(last) {}
  const Data* data_ = nullptr;
  std::uint32_t first_ = 0;
  std::uint32_t last_ = 0;
};

/// The document: its text and the index. Copies share both; an empty one reads as null.
class JsonDocument {
 public:
  JsonDocument() = default;

  /// Reads `text`, which it keeps, checking all of it. Refused with JsonTooLarge before it is
  /// read when the text, the reader's index and this one's could take more than kMostJsonMemory;
  /// a JsonError names `what` for a text that is not JSON, nested more than 512 deep, or holding
  /// a number no double or 64-bit integer holds.
  static JsonDocument read(std::string text, std::string_view what);

  JsonElement root() const;
  std::optional<JsonElement> find(std::string_view key) const { return root().find(key); }
  bool contains(std::string_view key) const { return root().contains(key); }
  JsonElement operator[](std::string_view key) const { return root()[key]; }
  JsonElement operator[](std::size_t index) const { return root()[index]; }
  Value value() const { return root().value(); }

  /// The text as it came.
  std::string_view text() const;
  /// What the document holds: its text with the room past its end, and its index.
  std::size_t memoryBytes() const;

 private:
  std::shared_ptr<const JsonElement::Data> data_;
};

}  // namespace base
