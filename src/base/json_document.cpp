#include "base/json_document.h"

#include <fmt/format.h>

#include <charconv>
#include <unordered_map>

#include "base/json_reader.h"

namespace base {

// The tape holds, in the document's order, the offset in the text where each value starts; a
// list or record is followed by the tape's entry past its last member, so that walking a list
// steps over whole items. What a value is, the text tells by its first byte.
struct JsonElement::Data {
  std::string text;
  std::vector<std::uint32_t> tape;
};

namespace {

constexpr std::size_t kMostDepth = 512;

bool opens(char c) { return c == '[' || c == '{'; }

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

bool inNumber(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

/// A quoted JSON string without its quotes, its escapes undone. Escapes are rare in replies, so
/// a parser of its own does it.
std::string unescaped(std::string_view quoted) {
  const simdjson::padded_string copy(quoted);
  ondemand::parser parser;
  auto document = parser.iterate(copy).value();
  return std::string(document.get_string().value());
}

/// Records where each value of a document starts, checking all of it as it goes.
class TapeBuilder {
 public:
  TapeBuilder(const OutsideJson& reply, const std::string& text, std::vector<std::uint32_t>& tape)
      : reply_(reply), text_(text), tape_(tape) {}

  void build(ondemand::document& document) {
    const auto start = text_.find_first_not_of(" \t\n\r");
    tape_.push_back(static_cast<std::uint32_t>(start == std::string::npos ? 0 : start));
    switch (document.type().value()) {
      case ondemand::json_type::array:
        listOf(document.get_array(), 1);
        break;
      case ondemand::json_type::object:
        recordOf(document.get_object(), 1);
        break;
      case ondemand::json_type::null:
        if (!document.is_null().value()) throw reply_.notJson(simdjson::TAPE_ERROR);
        break;
      case ondemand::json_type::boolean:
        document.get_bool().value();
        break;
      case ondemand::json_type::number:
        numberValue(document.get_number().value(), reply_.what());
        break;
      case ondemand::json_type::string:
        document.get_string().value();
        break;
    }
    // The reader checks what follows a scalar by itself, and what follows a list or record not.
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
      throw reply_.notJson(simdjson::TRAILING_CONTENT);
    }
  }

 private:
  void add(ondemand::value value, std::size_t depth) {
    const auto type = value.type().value();
    const auto token = value.raw_json_token();
    tape_.push_back(static_cast<std::uint32_t>(token.data() - text_.data()));
    switch (type) {
      case ondemand::json_type::array:
        listOf(value.get_array(), depth + 1);
        return;
      case ondemand::json_type::object:
        recordOf(value.get_object(), depth + 1);
        return;
      case ondemand::json_type::null:
        if (!value.is_null().value()) throw reply_.notJson(simdjson::TAPE_ERROR);
        return;
      case ondemand::json_type::boolean:
        value.get_bool().value();
        return;
      case ondemand::json_type::number:
        numberValue(value.get_number().value(), reply_.what());
        return;
      case ondemand::json_type::string:
        // Only a string with an escape can hold a bad one.
        if (token.find('\\') != std::string_view::npos) value.get_string().value();
        return;
    }
    throw reply_.notJson(simdjson::TAPE_ERROR);
  }

  void deeper(std::size_t depth) const {
    if (depth > kMostDepth) {
      throw JsonError(fmt::format("{} is nested more than {} deep", reply_.what(), kMostDepth));
    }
  }

  /// The entry past the container's members, set once they are in.
  std::size_t openSlot() {
    tape_.push_back(0);
    return tape_.size() - 1;
  }
  void closeSlot(std::size_t slot) { tape_[slot] = static_cast<std::uint32_t>(tape_.size()); }

  void listOf(ondemand::array array, std::size_t depth) {
    deeper(depth);
    const auto slot = openSlot();
    for (ondemand::value item : array) add(item, depth);
    closeSlot(slot);
  }

  void recordOf(ondemand::object object, std::size_t depth) {
    deeper(depth);
    const auto slot = openSlot();
    for (ondemand::field field : object) {
      for (const char* at = field.key().raw();; ++at) {
        if (*at == '"') break;
        if (*at == '\\') {
          field.unescaped_key().value();
          break;
        }
      }
      add(field.value(), depth);
    }
    closeSlot(slot);
  }

  const OutsideJson& reply_;
  const std::string& text_;
  std::vector<std::uint32_t>& tape_;
};

}  // namespace

// The element ---------------------------------------------------------------------------------

JsonKind JsonElement::kind() const {
  if (data_ == nullptr) return JsonKind::null;
  switch (data_->text[data_->tape[at_]]) {
    case '{':
      return JsonKind::record;
    case '[':
      return JsonKind::list;
    case '"':
      return JsonKind::text;
    case 't':
    case 'f':
      return JsonKind::boolean;
    case 'n':
      return JsonKind::null;
    default:
      return JsonKind::number;
  }
}

std::uint32_t JsonElement::next() const {
  return opens(data_->text[data_->tape[at_]]) ? data_->tape[at_ + 1] : at_ + 1;
}

std::string_view JsonElement::token() const {
  const std::string_view text = data_->text;
  const std::size_t start = data_->tape[at_];
  std::size_t end = start + 1;
  switch (text[start]) {
    case '"':
      while (text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      ++end;
      break;
    case 't':
    case 'n':
      end = start + 4;
      break;
    case 'f':
      end = start + 5;
      break;
    default:
      while (end < text.size() && inNumber(text[end])) ++end;
  }
  return text.substr(start, end - start);
}

std::string_view JsonElement::rawKey() const {
  // Back from the value over the colon to the key's closing quote, then to the first quote
  // before it that no backslash escapes: inside a string every quote is escaped.
  const std::string_view text = data_->text;
  std::size_t at = data_->tape[at_] - 1;
  while (isSpace(text[at]) || text[at] == ':') --at;
  const auto close = at;
  for (--at;; --at) {
    if (text[at] != '"') continue;
    std::size_t slashes = 0;
    while (text[at - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) break;
  }
  return text.substr(at + 1, close - at - 1);
}

std::string JsonElement::key() const {
  const auto raw = rawKey();
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  return unescaped(std::string_view(raw.data() - 1, raw.size() + 2));
}

std::optional<JsonElement> JsonElement::find(std::string_view key) const {
  if (!isRecord()) return std::nullopt;
  std::optional<JsonElement> found;
  for (auto at = at_ + 2, end = data_->tape[at_ + 1]; at < end;) {
    const JsonElement member(data_, at);
    const auto raw = member.rawKey();
    if (raw == key || (raw.find('\\') != std::string_view::npos && member.key() == key)) {
      found = member;
    }
    at = member.next();
  }
  return found;
}

JsonElement JsonElement::operator[](std::string_view key) const {
  return find(key).value_or(JsonElement());
}

JsonElement JsonElement::operator[](std::size_t index) const {
  if (!isList()) return {};
  for (const auto item : items()) {
    if (index-- == 0) return item;
  }
  return {};
}

JsonElement::Items JsonElement::items() const {
  if (!isList()) return {nullptr, 0, 0};
  return {data_, at_ + 2, data_->tape[at_ + 1]};
}

JsonElement::Fields JsonElement::fields() const {
  if (!isRecord()) return {nullptr, 0, 0};
  return {data_, at_ + 2, data_->tape[at_ + 1]};
}

std::size_t JsonElement::size() const {
  if (!isList() && !isRecord()) return 0;
  std::size_t count = 0;
  for (auto at = at_ + 2, end = data_->tape[at_ + 1]; at < end;
       at = JsonElement(data_, at).next()) {
    ++count;
  }
  return count;
}

Value JsonElement::scalar() const {
  switch (kind()) {
    case JsonKind::boolean:
      return data_->text[data_->tape[at_]] == 't';
    case JsonKind::text: {
      const auto quoted = token();
      if (quoted.find('\\') == std::string_view::npos) {
        return std::string(quoted.substr(1, quoted.size() - 2));
      }
      return unescaped(quoted);
    }
    case JsonKind::number: {
      // Read as the reader checked it: a whole number within 64 bits as an integer, any other
      // as the nearest double. The reader refused those beyond a double's range.
      const auto word = token();
      const auto* const end = word.data() + word.size();
      if (word.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t whole = 0;
        if (const auto [stop, fault] = std::from_chars(word.data(), end, whole);
            fault == std::errc() && stop == end) {
          return whole;
        }
      }
      double number = 0;
      if (const auto [stop, fault] = std::from_chars(word.data(), end, number);
          fault == std::errc::result_out_of_range) {
        return word.front() == '-' ? -0.0 : 0.0;
      }
      return number;
    }
    default:
      return Value();
  }
}

std::optional<double> JsonElement::number() const {
  return kind() == JsonKind::number ? scalar().number() : std::nullopt;
}

std::optional<std::int64_t> JsonElement::integer() const {
  return kind() == JsonKind::number ? scalar().integer() : std::nullopt;
}

std::optional<std::string> JsonElement::text() const {
  return kind() == JsonKind::text ? scalar().text() : std::nullopt;
}

Value JsonElement::value() const {
  switch (kind()) {
    case JsonKind::list: {
      List list;
      list.reserve(size());
      for (const auto item : items()) list.push_back(item.value());
      return list;
    }
    case JsonKind::record: {
      MemberRecord record(size());
      for (auto [key, member] : fields()) record.add(std::move(key), member.value());
      return std::move(record).take();
    }
    default:
      return scalar();
  }
}

// The document --------------------------------------------------------------------------------

JsonDocument JsonDocument::read(std::string text, std::string_view what) {
  std::vector<std::uint32_t> tape;
  {
    OutsideJson reply(text, std::string(what));
    // An entry for every value and one more for every list and record, each closed once; and the
    // reader's copy of every string that it unescapes to check it. The bound keeps every offset
    // within the tape's four bytes.
    const auto& shape = reply.shape();
    const auto entries = shape.values() + shape.closes;
    reply.refuseDense();
    reply.refuseAbove(sizeof(std::uint32_t) * entries + shape.bytes);
    tape.reserve(entries);
    reply.read([&](ondemand::document& document) {
      TapeBuilder(reply, text, tape).build(document);
      return 0;
    });
  }
  JsonDocument document;
  document.data_ = std::make_shared<const JsonElement::Data>(
      JsonElement::Data{std::move(text), std::move(tape)});
  return document;
}

JsonElement JsonDocument::root() const {
  if (!data_) return {};
  return {data_.get(), 0};
}

std::string_view JsonDocument::text() const {
  return data_ ? std::string_view(data_->text) : std::string_view();
}

std::size_t JsonDocument::memoryBytes() const {
  return data_ ? data_->text.capacity() + sizeof(std::uint32_t) * data_->tape.capacity() : 0;
}

}  // namespace base
