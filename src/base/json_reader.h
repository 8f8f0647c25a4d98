// Reading a large reply from outside straight into the records that its reader keeps.
//
// A general tree of values takes many times the bytes of the text (a list of small numbers some
// forty times), and most of a large reply is never used. Here simdjson's on-demand reader walks
// the text in place: beyond the text it takes only its index of the text's tokens, four bytes a
// token, and the reader keeps what it wants as it goes. A reply whose text, index and records
// together could pass kMostJsonMemory is refused before it is read, by a bound counted in one
// quick pass; a reader that keeps a part of the reply it cannot foresee counts what it keeps.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/json.h"

namespace base {

namespace ondemand = simdjson::ondemand;

/// One reply on its way into the records of its reader. Parts of the text that the reader steps
/// over are checked only for their brackets and strings, not read.
class OutsideJson {
 public:
  /// Takes the text's shape; `what` names the reply in every error ("Tradier's option chain").
  /// The text must outlive the reader.
  OutsideJson(std::string& text, std::string what);

  const JsonShape& shape() const { return shape_; }
  const std::string& what() const { return what_; }

  /// Throws JsonTooLarge when the text, the reader's index and `keptBytes`, the most the caller
  /// keeps of a text of this shape, would take more than kMostJsonMemory.
  void refuseAbove(std::size_t keptBytes) const;

  /// Throws JsonTooLarge for a text of a megabyte or more whose reader's index alone would take
  /// more than twice the text: made of so many one-byte values (`[1,1,1,…]`) that no reader
  /// could hold it within three times its size. Real replies index at about their size.
  void refuseDense() const;

  /// Counts `bytes` more kept by the caller, for a reader whose records cannot be bounded well
  /// before reading: throws JsonTooLarge as soon as the text, the index and all that was kept
  /// would take more than kMostJsonMemory.
  void keep(std::size_t bytes);

  /// Runs `reader` on the document and gives what it returns. The text first gets the room past
  /// its end that the reader needs, which may move it once. A text that is not JSON where the
  /// reader looks is a JsonError naming the reply; what `reader` throws passes through.
  template <class Reader>
  auto read(Reader&& reader) {
    ondemand::parser parser;
    try {
      ondemand::document document = parser.iterate(padded()).value();
      return std::forward<Reader>(reader)(document);
    } catch (const simdjson::simdjson_error& error) {
      throw notJson(error.error());
    }
  }

  /// "Tradier's option chain is not valid JSON: ..." for an error of the parser.
  JsonError notJson(simdjson::error_code error) const;

 private:
  simdjson::padded_string_view padded();

  std::string& text_;
  std::string what_;
  JsonShape shape_;
  std::size_t kept_ = 0;
};

/// A reply from outside of no shape known in advance, read into a Value as parseOutsideJson()
/// reads it, but straight from the text, which it takes: beside the text only the reader's index
/// and the values. Refused with JsonTooLarge before it is read when that could take more than
/// kMostJsonMemory; a JsonError names `what` for a text that is not JSON or nested more than 512
/// deep.
Value readOutsideValue(std::string text, std::string_view what);

/// A record of a reply's members as they come, in the order sent, of a repeated key the last
/// value in the first one's place. A repeated key is rare; past a few members an index spares a
/// large record a quadratic search for it.
class MemberRecord {
 public:
  explicit MemberRecord(std::size_t members) { record_.reserve(members); }
  void add(std::string key, Value value);
  Record take() && { return std::move(record_); }

 private:
  Record record_;
  std::unordered_map<std::string, std::size_t> index_;
};

/// Hands the memory freed since back to the system where the allocator keeps it for itself, so
/// that a reader that lets a reply's text go before it makes its records has them take the text's
/// place rather than more; nothing where the allocator cannot.
void releaseFreedMemory();

/// A string value as it stands; a copy of the text itself when it holds no escape.
std::string textOf(ondemand::value value);

/// A number of a reply as it was written: an integer as int64, any other as a double. Throws
/// JsonError, naming `what`, for an integer beyond 64 bits, which no reader here can hold.
Value numberValue(ondemand::number number, std::string_view what);

/// The double that a number of more than nineteen digits stands for, read from its token (as
/// raw_json_token() gives it), where simdjson's own reading of it is wrong; nothing for any other
/// token. Throws JsonError, naming `what`, for one beyond a double's range.
std::optional<double> longNumber(std::string_view token, std::string_view what);

/// numberValue() of a value or a document that is a number, a long one read exactly.
template <class Source>
Value numberValue(Source& source, std::string_view what) {
  const std::string_view token = source.raw_json_token();
  if (const auto number = longNumber(token, what)) return *number;
  return numberValue(source.get_number().value(), what);
}

/// A value that stands for a number, sent as one or as a numeric string ("0.0041"); nothing
/// for null and an empty string. Throws OutsideNumberError "{what} of '12x' is not understood"
/// for another string and for a value of another kind, and JsonError for a number that no double
/// or 64-bit integer holds.
std::optional<double> numberOf(ondemand::value value, std::string_view what);

}  // namespace base
