#include "base/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ostream>

#include "base/number.h"
#include "base/overloaded.h"
#include "base/text.h"

namespace base {
namespace {

const Value kNull;
const List kNoItems;
const Record kNoFields;

std::string_view kindOf(const Value::Storage& storage) {
  return std::visit(Overloaded{
                        [](std::monostate) { return "nothing"; },
                        [](bool) { return "a truth value"; },
                        [](std::int64_t) { return "an integer"; },
                        [](double) { return "a number"; },
                        [](const Decimal&) { return "a decimal"; },
                        [](const std::string&) { return "a text"; },
                        [](const Date&) { return "a date"; },
                        [](const ZonedTime&) { return "a time"; },
                        [](const List&) { return "a list"; },
                        [](const Record&) { return "a record"; },
                    },
                    storage);
}

[[noreturn]] void wrongKind(const Value& value, std::string_view wanted) {
  std::string shown = value.repr();
  if (countCodePoints(shown) > 60) shown = std::string(firstCodePoints(shown, 57)) + "...";
  throw ValueError(fmt::format("expected {}, got {} {}", wanted, kindOf(value.storage()), shown));
}

/// A text as it is written inside a list: quoted, with what cannot be read escaped.
std::string quotedText(std::string_view text) {
  const bool hasSingle = text.find('\'') != std::string_view::npos;
  const bool hasDouble = text.find('"') != std::string_view::npos;
  const char quote = hasSingle && !hasDouble ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  out += quote;
  return out;
}

bool sameContent(const Value::Storage& a, const Value::Storage& b) {
  if (a.index() != b.index()) return false;
  return std::visit(Overloaded{
                        [&](double x) {
                          const double y = std::get<double>(b);
                          return x == y || (std::isnan(x) && std::isnan(y));
                        },
                        [&](const Decimal& x) {
                          const auto& y = std::get<Decimal>(b);
                          return x == y || (x.isNan() && y.isNan());
                        },
                        [&]<class T>(const T& x) { return x == std::get<T>(b); },
                    },
                    a);
}

std::string prettyAt(const Value& value, std::size_t indent, std::size_t width,
                     std::size_t trailing) {
  std::string flat = value.repr();
  const auto room = width > indent + trailing ? width - indent - trailing : 0;
  const List* list = value.getIf<List>();
  const Record* record = value.getIf<Record>();
  const bool nested = (list && !list->empty()) || (record && !record->empty());
  if (!nested || displayWidth(flat) <= room) return flat;

  const std::string gap = ",\n" + std::string(indent + 1, ' ');
  std::string out;
  if (list) {
    out = "[";
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (i > 0) out += gap;
      const bool last = i + 1 == list->size();
      out += prettyAt((*list)[i], indent + 1, width, last ? trailing + 1 : 1);
    }
    return out + "]";
  }
  out = "{";
  bool first = true;
  std::size_t left = record->size();
  for (const auto& [key, item] : *record) {
    if (!first) out += gap;
    first = false;
    const std::string head = quotedText(key) + ": ";
    out += head;
    out += prettyAt(item, indent + 1 + displayWidth(head), width, --left == 0 ? trailing + 1 : 1);
  }
  return out + "}";
}

}  // namespace

// Record

Record::Record() = default;
Record::Record(std::initializer_list<Field> fields) {
  fields_.reserve(fields.size());
  for (const auto& field : fields) set(field.key, field.value);
}
Record::Record(const Record&) = default;
Record::Record(Record&&) noexcept = default;
Record& Record::operator=(const Record&) = default;
Record& Record::operator=(Record&&) noexcept = default;
Record::~Record() = default;

const Value* Record::find(std::string_view key) const {
  for (const auto& field : fields_)
    if (field.key == key) return &field.value;
  return nullptr;
}

Value* Record::find(std::string_view key) {
  for (auto& field : fields_)
    if (field.key == key) return &field.value;
  return nullptr;
}

const Value& Record::operator[](std::string_view key) const {
  const Value* found = find(key);
  return found ? *found : kNull;
}

const Value& Record::at(std::string_view key) const {
  if (const Value* found = find(key)) return *found;
  throw ValueError(fmt::format("missing key {}", quotedText(key)));
}

Value& Record::set(std::string_view key, Value value) {
  if (Value* found = find(key)) return *found = std::move(value);
  return append(std::string(key), std::move(value));
}

Value& Record::append(std::string key, Value value) {
  return fields_.emplace_back(Field{std::move(key), std::move(value)}).value;
}

void Record::update(Record other) {
  for (auto& field : other.fields_) set(field.key, std::move(field.value));
}

bool Record::erase(std::string_view key) {
  const auto found =
      std::ranges::find_if(fields_, [&](const Field& field) { return field.key == key; });
  if (found == fields_.end()) return false;
  fields_.erase(found);
  return true;
}

void Record::reserve(std::size_t count) { fields_.reserve(count); }

std::vector<std::string> Record::keys() const {
  std::vector<std::string> keys;
  keys.reserve(fields_.size());
  for (const auto& field : fields_) keys.push_back(field.key);
  return keys;
}

std::size_t Record::size() const { return fields_.size(); }
bool Record::empty() const { return fields_.empty(); }
const Field* Record::begin() const { return fields_.data(); }
const Field* Record::end() const { return fields_.data() + fields_.size(); }
Field* Record::begin() { return fields_.data(); }
Field* Record::end() { return fields_.data() + fields_.size(); }

bool Record::operator==(const Record& other) const { return fields_ == other.fields_; }

// Value

Value::Value() = default;
Value::Value(std::nullptr_t) {}
Value::Value(std::nullopt_t) {}
Value::Value(Decimal number) : storage_(std::move(number)) {}
Value::Value(const char* text) : storage_(std::string(text)) {}
Value::Value(std::string_view text) : storage_(std::string(text)) {}
Value::Value(std::string text) : storage_(std::move(text)) {}
Value::Value(Date date) : storage_(date) {}
Value::Value(ZonedTime time) : storage_(time) {}
Value::Value(List list) : storage_(std::move(list)) {}
Value::Value(Record record) : storage_(std::move(record)) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

std::optional<double> Value::number() const {
  if (const auto* whole = getIf<std::int64_t>()) return static_cast<double>(*whole);
  if (const auto* real = getIf<double>()) return *real;
  if (const auto* decimal = getIf<Decimal>()) return decimal->toDouble();
  return std::nullopt;
}

std::optional<std::int64_t> Value::integer() const {
  if (const auto* whole = getIf<std::int64_t>()) return *whole;
  if (const auto* real = getIf<double>(); real && std::trunc(*real) == *real)
    return truncateToInteger(*real);
  return std::nullopt;
}

std::optional<std::string> Value::text() const {
  if (const auto* text = getIf<std::string>()) return *text;
  return std::nullopt;
}

bool Value::asBool() const {
  if (const auto* truth = getIf<bool>()) return *truth;
  wrongKind(*this, "a truth value");
}

std::int64_t Value::asInteger() const {
  if (const auto whole = integer()) return *whole;
  wrongKind(*this, "an integer");
}

double Value::asNumber() const {
  if (const auto real = number()) return *real;
  wrongKind(*this, "a number");
}

const std::string& Value::asText() const {
  if (const auto* text = getIf<std::string>()) return *text;
  wrongKind(*this, "a text");
}

const List& Value::asList() const {
  if (const auto* list = getIf<List>()) return *list;
  wrongKind(*this, "a list");
}

List& Value::asList() {
  if (auto* list = std::get_if<List>(&storage_)) return *list;
  wrongKind(*this, "a list");
}

const Record& Value::asRecord() const {
  if (const auto* record = getIf<Record>()) return *record;
  wrongKind(*this, "a record");
}

Record& Value::asRecord() {
  if (auto* record = std::get_if<Record>(&storage_)) return *record;
  wrongKind(*this, "a record");
}

const Value& Value::operator[](std::string_view key) const { return fields()[key]; }

const Value& Value::operator[](std::size_t index) const {
  const List& list = items();
  return index < list.size() ? list[index] : kNull;
}

const List& Value::items() const {
  const auto* list = getIf<List>();
  return list ? *list : kNoItems;
}

const Record& Value::fields() const {
  const auto* record = getIf<Record>();
  return record ? *record : kNoFields;
}

bool Value::truthy() const {
  return std::visit(Overloaded{
                        [](std::monostate) { return false; },
                        [](bool truth) { return truth; },
                        [](std::int64_t whole) { return whole != 0; },
                        [](double real) { return real != 0; },
                        [](const Decimal& decimal) { return !decimal.isZero(); },
                        [](const std::string& text) { return !text.empty(); },
                        [](const Date&) { return true; },
                        [](const ZonedTime&) { return true; },
                        [](const List& list) { return !list.empty(); },
                        [](const Record& record) { return !record.empty(); },
                    },
                    storage_);
}

std::string Value::str() const {
  if (const auto* text = getIf<std::string>()) return *text;
  return repr();
}

std::string Value::repr() const {
  return std::visit(Overloaded{
                        [](std::monostate) -> std::string { return "None"; },
                        [](bool truth) -> std::string { return truth ? "True" : "False"; },
                        [](std::int64_t whole) { return std::to_string(whole); },
                        [](double real) { return shortestText(real); },
                        [](const Decimal& decimal) { return decimal.str(); },
                        [](const std::string& text) { return quotedText(text); },
                        [](const Date& date) { return isoDate(date); },
                        [](const ZonedTime& time) { return time.iso(' '); },
                        [](const List& list) {
                          std::string out = "[";
                          for (std::size_t i = 0; i < list.size(); ++i) {
                            if (i > 0) out += ", ";
                            out += list[i].repr();
                          }
                          return out + "]";
                        },
                        [](const Record& record) {
                          std::string out = "{";
                          bool first = true;
                          for (const auto& [key, item] : record) {
                            if (!first) out += ", ";
                            first = false;
                            out += quotedText(key);
                            out += ": ";
                            out += item.repr();
                          }
                          return out + "}";
                        },
                    },
                    storage_);
}

bool Value::operator==(const Value& other) const { return sameContent(storage_, other.storage_); }

std::ostream& operator<<(std::ostream& out, const Value& value) { return out << value.str(); }

std::ostream& operator<<(std::ostream& out, const Record& record) {
  return out << Value(record).str();
}

Record errorRecord(std::string message) { return Record{{"error", std::move(message)}}; }

std::string pretty(const Value& value, std::size_t width) { return prettyAt(value, 0, width, 0); }

}  // namespace base
