// Reading goes through simdjson's document parser; writing is our own, to control every byte.
#include "base/json.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// Turns JSON text into a Value tree and a Value tree back into text. Reading can start with a
// memory bound counted from the raw bytes and a swap of bare NaN and Infinity tokens for null;
// simdjson then parses the text, and a recursive Reader copies its document into the tree. The
// swap and the Reader share one list of nulls, so both must go through the document in the same
// order. Writing walks the tree recursively and appends to a single string. When simdjson refuses
// a number, a separate scan of the text looks for one that is out of range, to give a more exact
// error.
constexpr std::size_t kMaxDepth = 512;

// Reading

/// simdjson knows no NaN or Infinity. In the token form they are read as null first, and each
/// null of the document, in order, remembers what it stood for.
struct TokenSwap {
  std::string text;
  std::vector<double> nulls;  ///< 0 for a null that was written as one.
};

// Copies the text piece by piece and looks for the words outside strings alone, so "NaN" in quotes
// stays as it is. [null, NaN, -Infinity] becomes [null, null, null] with nulls holding 0, NaN and
// minus infinity. Any other byte is copied unchanged, which leaves judging the syntax to the
// parser.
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
      // In an unterminated string the scan can run past the end, by one more when the last byte is
      // a backslash. The clamp keeps the substring and the position within the text, and the
      // parser then reports the missing quote.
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
      // The sign belongs to the token and has to go with it: a "-" left in front of the null would
      // be malformed JSON.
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

// Builds the tree from a parsed document, copying the strings out of it. The parser that owns the
// document must outlive the reading. With a list of nulls the Reader serves one document only, as
// its position in the list is not reset.
class Reader {
 public:
  explicit Reader(const std::vector<double>* nulls) : nulls_(nulls) {}

  Value read(simdjson::dom::element element) {
    using simdjson::dom::element_type;
    // The type is settled before each value_unsafe() call, which checks nothing itself and is
    // valid only for the matching type.
    switch (element.type()) {
      case element_type::NULL_VALUE:
        return readNull();
      case element_type::BOOL:
        return bool(element.get_bool().value_unsafe());
      case element_type::INT64:
        return element.get_int64().value_unsafe();
      case element_type::UINT64:
        // simdjson reports an integer as unsigned only if it does not fit a signed 64-bit one, so
        // 9223372036854775807 is read and 9223372036854775808 ends here.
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
  // Takes the next entry of the list for each null met. Skipping a null, or visiting one out of
  // order, would give every later null the wrong meaning.
  Value readNull() {
    if (!nulls_) return Value();
    const double stood = (*nulls_)[nextNull_++];
    // NaN compares unequal to 0, so it passes through as a number just as the infinities do; only
    // a null written as such gives an empty Value.
    return stood == 0 ? Value() : Value(stood);
  }

  Value readObject(simdjson::dom::object object) {
    Record record;
    record.reserve(object.size());
    // A repeated key is rare; an index spares large objects a quadratic search for it.
    std::unordered_map<std::string_view, std::size_t> index;
    const bool indexed = object.size() > 16;
    for (const auto [key, item] : object) {
      // The item is read before its key is looked at, so that a value about to be replaced still
      // uses up its nulls. In {"a": null, "a": NaN} the second null has to find the second entry.
      Value value = read(item);
      if (!indexed) {
        // The index maps a key to its position in the record, which is the record's size just
        // before the append. Its keys are views into the parser's memory, so they stay valid while
        // the record grows. A repeated key overwrites the value at the first one's position.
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
    // Plain ASCII is copied byte by byte without decoding; quotes, backslashes, control characters
    // and everything from 0x80 up take the slower way below.
    if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    // This also removes the decoded bytes from the front of the text, so each `continue` below
    // goes on with the next character.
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

  // `depth` is the nesting of the value itself: its items are indented one level deeper, and its
  // closing bracket returns to `depth`. Decimals, dates and times go through the same quoting as
  // text.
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
      // NaN is tested first because it is not below zero and would otherwise come out as Infinity.
      out += std::isnan(real) ? "NaN" : real < 0 ? "-Infinity" : "Infinity";
    }
  }

  void writeText(std::string_view text) { appendEscaped(out, text, style_ == JsonStyle::spaced); }

  void startItem(std::size_t position, std::size_t depth) {
    if (position > 0) out += style_ == JsonStyle::spaced ? ", " : ",";
    if (style_ == JsonStyle::indented) newLine(depth);
  }

  // Puts the closing bracket on a line of its own when indented, except for an empty list or
  // record, which stays [] or {}.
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
  // `out` is a member, which a return statement would copy without the explicit move.
  return std::move(writer.out);
}

std::optional<std::string> numberBeyondRange(std::string_view text) {
  bool inText = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (inText) {
      if (c == '\\') {
        // Skips the escaped character, so that \" does not end the string.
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
    // Takes the longest run of characters that numbers are made of, without checking its form; a
    // run that is no number is passed over, since the fault is then not one of range.
    std::size_t end = at + 1;
    while (end < text.size() && (isDigit(text[end]) || text[end] == '.' || text[end] == 'e' ||
                                 text[end] == 'E' || text[end] == '+' || text[end] == '-')) {
      ++end;
    }
    const auto word = text.substr(at, end - at);
    // The loop's own increment then lands on the first character after the number.
    at = end - 1;
    const auto shown = shownText(word);
    const auto digits = word.substr(word.front() == '-' ? 1 : 0);
    // Digits alone, after an optional sign, must fit an integer, even where a double could hold
    // them roughly. A lone "-" leaves no digits and goes on to from_chars, which reports a
    // different fault.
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

JsonShape jsonShape(std::string_view text) {
  // Sixteen bytes at a time, each lane counting to at most 255 before it is added up.
  using Lanes = std::uint8_t __attribute__((vector_size(16)));
  constexpr std::size_t kWidth = sizeof(Lanes);
  JsonShape shape{.bytes = text.size()};
  const char* at = text.data();
  const char* const end = at + text.size();
  const auto total = [](Lanes lanes) {
    std::size_t sum = 0;
    for (std::size_t lane = 0; lane < kWidth; ++lane) sum += lanes[lane];
    return sum;
  };
  while (static_cast<std::size_t>(end - at) >= kWidth) {
    Lanes parts{};
    Lanes closes{};
    Lanes colons{};
    // A round adds at most one to a lane, so 255 rounds cannot overflow its eight bits. A text of
    // 5000 bytes takes a batch of 255 rounds, one of 57, and leaves 8 bytes to the loop at the
    // end.
    const auto rounds = std::min<std::size_t>(static_cast<std::size_t>(end - at) / kWidth, 255);
    for (std::size_t round = 0; round < rounds; ++round, at += kWidth) {
      Lanes bytes;
      // The text may start at any address, and memcpy loads the block without requiring alignment.
      std::memcpy(&bytes, at, kWidth);
      // One bit apart: "[" and "{", "]" and "}". A true lane compares as all ones, minus one.
      const Lanes folded = bytes | 0x20;
      const auto colon = reinterpret_cast<Lanes>(bytes == ':');
      // A byte can match only one of the three tests, so the combined mask still counts it once.
      parts -=
          reinterpret_cast<Lanes>(bytes == ',') | colon | reinterpret_cast<Lanes>(folded == '{');
      closes -= reinterpret_cast<Lanes>(folded == '}');
      colons -= colon;
    }
    shape.parts += total(parts);
    shape.closes += total(closes);
    shape.colons += total(colons);
  }
  // Counts the last bytes, fewer than sixteen, by the same rules; reading a whole block here would
  // run past the text.
  for (; at < end; ++at) {
    const char c = *at;
    shape.parts += c == ',' || c == ':' || c == '[' || c == '{';
    shape.closes += c == ']' || c == '}';
    shape.colons += c == ':';
  }
  return shape;
}

std::size_t jsonMemoryEstimate(std::string_view text) {
  // The text itself; while simdjson's document parser reads: the text's padded copy, its index
  // (four bytes a token), its tape (at most two words a value) and its copy of every string with a
  // length and an end. Then the tree: a field for every value, every string again, with what the
  // allocator adds to each, and the index of a large record's keys while it is read.
  constexpr std::size_t kIndexBytes = 4;
  constexpr std::size_t kTapeBytes = 16;
  constexpr std::size_t kStringExtra = 5 + 24;
  constexpr std::size_t kKeyIndexBytes = 56;
  const auto shape = jsonShape(text);
  // Counting bytes does not tell strings from other values, so every value is charged as a
  // possible string. For [1,2] that makes three, the list included, though it holds none.
  const auto strings = shape.values() + shape.keys();
  return 4 * text.size() + simdjson::SIMDJSON_PADDING + kIndexBytes * shape.tokens() +
         kTapeBytes * (shape.values() + 1) + kStringExtra * strings +
         sizeof(Field) * shape.values() + kKeyIndexBytes * shape.keys();
}

JsonTooLarge tooLargeToRead(std::string_view what, std::size_t bytes, std::size_t needed) {
  return JsonTooLarge(
      fmt::format("{} is too large to read: {} bytes would take about {} MB, above {} MB", what,
                  bytes, needed >> 20, kMostJsonMemory >> 20));
}

Value parseOutsideJson(std::string_view text, std::string_view what) {
  // A need of exactly the limit is still accepted. The check comes first because parsing is what
  // would take the memory.
  if (const auto needed = jsonMemoryEstimate(text); needed > kMostJsonMemory) {
    throw tooLargeToRead(what, text.size(), needed);
  }
  return parseJson(text);
}

Value parseJson(std::string_view text, NonFinite nonFinite) {
  std::optional<TokenSwap> swap;
  if (nonFinite == NonFinite::tokens) {
    swap = swapTokens(text);
    // From here on `text` views the swapped copy, so `swap` must live until the end. The copy can
    // be longer than the input, as NaN grows by a byte, so the parser's size is taken after this.
    text = swap->text;
  }
  simdjson::dom::parser parser;
  // Sets the depth limit along with the capacity. Since the parser refuses deeper documents, the
  // limit also bounds the recursion of Reader::read().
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
      // If the scan finds no number out of range, the general message below is used.
      if (auto beyond = numberBeyondRange(text)) throw JsonError(std::move(*beyond));
    }
    throw JsonError(fmt::format("malformed JSON: {}", simdjson::error_message(error)));
  }
  return Reader(swap ? &swap->nulls : nullptr).read(root);
}

}  // namespace base
