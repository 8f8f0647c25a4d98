// Reading goes through simdjson's document parser; writing is our own, to control every byte.
#include "base/json.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/number.h"
#include "base/overloaded.h"
#include "base/text.h"

namespace base {
namespace {

constexpr std::size_t kMaxDepth = 512;

// Reading

/// simdjson knows no NaN or Infinity. In the token form they are read as null first, and each
/// null of the document, in order, remembers what it stood for.
struct TokenSwap {
  std::string text;
  std::vector<double> nulls;  ///< 0 for a null that was written as one.
};

TokenSwap swapTokens(std::string_view text) {
  TokenSwap swap;
  swap.text.reserve(text.size());
  std::size_t at = 0;
  const auto startsHere = [&](std::string_view word) {
    return text.substr(at, word.size()) == word;
  };
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      const auto start = at++;
      while (at < text.size() && text[at] != '"') at += text[at] == '\\' ? 2 : 1;
      at = std::min(at + 1, text.size());
      swap.text.append(text.substr(start, at - start));
    } else if (startsHere("null")) {
      swap.nulls.push_back(0);
      swap.text += "null";
      at += 4;
    } else if (startsHere("NaN")) {
      swap.nulls.push_back(kNaN);
      swap.text += "null";
      at += 3;
    } else if (startsHere("Infinity") || startsHere("-Infinity")) {
      const bool negative = c == '-';
      swap.nulls.push_back(negative ? -HUGE_VAL : HUGE_VAL);
      swap.text += "null";
      at += negative ? 9 : 8;
    } else {
      swap.text += c;
      ++at;
    }
  }
  return swap;
}

class Reader {
 public:
  explicit Reader(const std::vector<double>* nulls) : nulls_(nulls) {}

  Value read(simdjson::dom::element element) {
    using simdjson::dom::element_type;
    switch (element.type()) {
      case element_type::NULL_VALUE:
        return readNull();
      case element_type::BOOL:
        return bool(element.get_bool().value_unsafe());
      case element_type::INT64:
        return element.get_int64().value_unsafe();
      case element_type::UINT64:
        throw JsonError(
            fmt::format("JSON number {} is beyond 64 bits", element.get_uint64().value_unsafe()));
      case element_type::DOUBLE:
        return element.get_double().value_unsafe();
      case element_type::STRING:
        return std::string(element.get_string().value_unsafe());
      case element_type::ARRAY: {
        List list;
        const auto array = element.get_array().value_unsafe();
        list.reserve(array.size());
        for (const auto item : array) list.push_back(read(item));
        return list;
      }
      case element_type::OBJECT:
        return readObject(element.get_object().value_unsafe());
    }
    throw JsonError("unknown JSON element");
  }

 private:
  Value readNull() {
    if (!nulls_) return Value();
    const double stood = (*nulls_)[nextNull_++];
    return stood == 0 ? Value() : Value(stood);
  }

  Value readObject(simdjson::dom::object object) {
    Record record;
    record.reserve(object.size());
    // A repeated key is rare; an index spares large objects a quadratic search for it.
    std::unordered_map<std::string_view, std::size_t> index;
    const bool indexed = object.size() > 16;
    for (const auto [key, item] : object) {
      Value value = read(item);
      if (!indexed) {
        record.set(key, std::move(value));
      } else if (const auto [found, fresh] = index.try_emplace(key, record.size()); fresh) {
        record.append(std::string(key), std::move(value));
      } else {
        record.begin()[found->second].value = std::move(value);
      }
    }
    return record;
  }

  const std::vector<double>* nulls_;
  std::size_t nextNull_ = 0;
};

// Writing

void appendEscaped(std::string& out, std::string_view text, bool ascii) {
  out += '"';
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    const char32_t code = takeCodePoint(text);
    switch (code) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (!ascii && code >= 0x20) {
      appendCodePoint(out, code);
    } else if (code < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(code));
    } else {
      const auto above = static_cast<unsigned>(code - 0x10000);
      out += fmt::format("\\u{:04x}\\u{:04x}", 0xd800 + (above >> 10), 0xdc00 + (above & 0x3ff));
    }
  }
  out += '"';
}

class Writer {
 public:
  Writer(JsonStyle style, NonFinite nonFinite) : style_(style), nonFinite_(nonFinite) {}

  void write(const Value& value, std::size_t depth) {
    std::visit(Overloaded{
                   [&](std::monostate) { out += "null"; },
                   [&](bool truth) { out += truth ? "true" : "false"; },
                   [&](std::int64_t whole) { out += std::to_string(whole); },
                   [&](double real) { writeDouble(real); },
                   [&](const Decimal& decimal) { writeText(decimal.str()); },
                   [&](const std::string& text) { writeText(text); },
                   [&](const Date& date) { writeText(isoDate(date)); },
                   [&](const ZonedTime& time) { writeText(time.iso()); },
                   [&](const List& list) {
                     out += '[';
                     for (std::size_t i = 0; i < list.size(); ++i) {
                       startItem(i, depth + 1);
                       write(list[i], depth + 1);
                     }
                     endItems(list.empty(), depth);
                     out += ']';
                   },
                   [&](const Record& record) {
                     out += '{';
                     std::size_t i = 0;
                     for (const auto& [key, item] : record) {
                       startItem(i++, depth + 1);
                       writeText(key);
                       out += style_ == JsonStyle::compact ? ":" : ": ";
                       write(item, depth + 1);
                     }
                     endItems(record.empty(), depth);
                     out += '}';
                   },
               },
               value.storage());
  }

  std::string out;

 private:
  void writeDouble(double real) {
    if (std::isfinite(real)) {
      out += shortestText(real);
    } else if (nonFinite_ == NonFinite::null) {
      out += "null";
    } else {
      out += std::isnan(real) ? "NaN" : real < 0 ? "-Infinity" : "Infinity";
    }
  }

  void writeText(std::string_view text) { appendEscaped(out, text, style_ == JsonStyle::spaced); }

  void startItem(std::size_t position, std::size_t depth) {
    if (position > 0) out += style_ == JsonStyle::spaced ? ", " : ",";
    if (style_ == JsonStyle::indented) newLine(depth);
  }

  void endItems(bool none, std::size_t depth) {
    if (style_ == JsonStyle::indented && !none) newLine(depth);
  }

  void newLine(std::size_t depth) {
    out += '\n';
    out.append(depth * 2, ' ');
  }

  JsonStyle style_;
  NonFinite nonFinite_;
};

}  // namespace

std::string toJson(const Value& value, JsonStyle style, NonFinite nonFinite) {
  Writer writer(style, nonFinite);
  writer.write(value, 0);
  return std::move(writer.out);
}

std::optional<std::string> numberBeyondRange(std::string_view text) {
  bool inText = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inText) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        inText = false;
      }
      continue;
    }
    if (c == '"') {
      inText = true;
      continue;
    }
    if (c != '-' && !isDigit(c)) continue;
    std::size_t end = at + 1;
    while (end < text.size() && (isDigit(text[end]) || text[end] == '.' || text[end] == 'e' ||
                                 text[end] == 'E' || text[end] == '+' || text[end] == '-')) {
      ++end;
    }
    const auto word = text.substr(at, end - at);
    at = end - 1;
    const auto shown = shownText(word);
    const auto digits = word.substr(word.front() == '-' ? 1 : 0);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
      if (!parseInteger(word)) return fmt::format("JSON number {} is beyond 64 bits", shown);
      continue;
    }
    double number = 0;
    const auto [stop, fault] = std::from_chars(word.data(), word.data() + word.size(), number);
    // parseNumber() reads an underflow as zero, and refuses only what no double holds.
    if (fault == std::errc::result_out_of_range && stop == word.data() + word.size() &&
        !parseNumber(word)) {
      return fmt::format("JSON number {} is beyond a double's range", shown);
    }
  }
  return std::nullopt;
}

std::size_t jsonValueCount(std::string_view text) {
  // Every value but a container's first follows a comma; containers open with a bracket.
  std::size_t values = 1;
  bool quoted = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (quoted) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',' || c == '[' || c == '{') {
      ++values;
    }
  }
  return values;
}

std::size_t jsonMemoryEstimate(std::string_view text) {
  // Each value takes a field of the tree (its key and value) and its place on the parser's tape;
  // the text is copied once for the parser and its strings once more into the tree.
  return 2 * text.size() + jsonValueCount(text) * (sizeof(Field) + kJsonTapeBytes);
}

Value parseOutsideJson(std::string_view text) {
  if (const auto needed = jsonMemoryEstimate(text); needed > kMostJsonMemory) {
    throw JsonError(fmt::format(
        "JSON text of {} bytes is too large to read: it would take about {} MB, above {} MB",
        text.size(), needed >> 20, kMostJsonMemory >> 20));
  }
  return parseJson(text);
}

Value parseJson(std::string_view text, NonFinite nonFinite) {
  std::optional<TokenSwap> swap;
  if (nonFinite == NonFinite::tokens) {
    swap = swapTokens(text);
    text = swap->text;
  }
  simdjson::dom::parser parser;
  if (const auto error = parser.allocate(text.size(), kMaxDepth)) {
    throw JsonError(fmt::format("cannot read JSON: {}", simdjson::error_message(error)));
  }
  simdjson::dom::element root;
  simdjson::error_code error;
  {
    // The parsed document keeps nothing of its input: the copy goes before the tree is built.
    const simdjson::padded_string padded(text);
    error = parser.parse(padded).get(root);
  }
  if (error) {
    if (error == simdjson::DEPTH_ERROR) {
      throw JsonError(fmt::format("JSON nested more than {} deep", kMaxDepth));
    }
    if (error == simdjson::NUMBER_ERROR) {
      if (auto beyond = numberBeyondRange(text)) throw JsonError(std::move(*beyond));
    }
    throw JsonError(fmt::format("malformed JSON: {}", simdjson::error_message(error)));
  }
  return Reader(swap ? &swap->nulls : nullptr).read(root);
}

}  // namespace base
