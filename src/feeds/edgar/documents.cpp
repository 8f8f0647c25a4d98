/*
 * Turns the SEC's replies into records: JSON for tickers, submissions and folder indexes, XML for
 * Form 4 and 13F, HTML for a filing's exhibits. Each parser takes a fetched text and throws
 * SecError when it cannot be read, while details that may be absent are left empty. Submissions
 * take a longer path: SubmissionsReader walks the JSON once and fills FilingColumns, from which
 * the filings are made after the reader is done. compareHoldings() fetches and parses nothing; it
 * sets two parsed 13F reports side by side.
 */
#include "feeds/edgar/documents.h"

#include <fmt/format.h>
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

#include "base/json.h"
#include "base/json_reader.h"
#include "base/number.h"
#include "base/text.h"
#include "feeds/edgar/xbrl.h"
#include "feeds/edgar/xmltools.h"

namespace feeds::edgar {
namespace {

// Both failures leave as SecError, the type the client's callers handle. A reply that is too large
// keeps its own message instead of being called invalid JSON.
Value readJson(std::string_view json, std::string_view what) {
  try {
    return parseOutsideJson(json, what);
  } catch (const JsonTooLarge& error) {
    throw SecError(error.what());
  } catch (const JsonError& error) {
    throw SecError(fmt::format("{} is not valid JSON: {}", what, error.what()));
  }
}

// The XML helpers are shared with the XBRL code and throw its error type, which is exchanged here
// for SecError with the same text.
pugi::xml_document readXml(std::string_view text, std::string_view what) {
  try {
    return parseXml(text, what);
  } catch (const XbrlError& error) {
    throw SecError(error.what());
  }
}

// Takes a number or a text of up to ten digits, so "0000012345" and 12345 both give 12345.
// Anything else, and a value outside 1 to 9,999,999,999, gives 0, which callers read as "no CIK".
std::int64_t cikOf(const Value& value) {
  std::optional<std::int64_t> number = value.integer();
  if (!number) {
    const auto text = value.text().value_or("");
    if (!text.empty() && text.size() <= 10 && allDigits(text)) number = parseInteger(text);
  }
  if (!number || *number <= 0 || *number > 9'999'999'999) return 0;
  return *number;
}

// Filings write their yes-or-no fields as "1" or as "true"; all other texts, the empty one
// included, count as no.
bool flag(std::string_view text) { return text == "1" || equalsIgnoreCase(text, "true"); }

/// A figure of a document: 0 for an empty text, a word or a malformed one. A numeral too large
/// for a double is an infinity, as a double reads it: it must fail where it becomes an integer
/// rather than pass as 0.
double number(std::string_view text) {
  text = trim(text);
  // A text that reads as an infinity or as NaN is a word here, not a figure, and gives 0.
  if (const auto value = parseNumber(text)) return std::isfinite(*value) ? *value : 0.0;
  // parseNumber() refuses only malformed texts and overflows; from_chars tells them apart.
  const auto digits = text.starts_with('+') ? text.substr(1) : text;
  double ignored = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ignored,
                                            std::chars_format::general);
  // The whole text must have been a numeral: "1e999" gives infinity, while "1e999x" stops before
  // its end and gives 0.
  if (error == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    return digits.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
  }
  return 0.0;
}

/// The columns of the recent filings that a Filing takes, each a list of one value a filing.
enum class Column {
  // The first five values are also indexes into FilingColumns::texts, and readColumn() knows a
  // text column by that position. A new text column goes before `xbrl`, with the array's size and
  // the field list in intoFilings() grown to match.
  accession,
  form,
  filingDate,
  reportDate,
  primaryDocument,
  xbrl,
  inlineXbrl,
  size
};

struct ColumnName {
  std::string_view key;
  Column column;
};
// Keys of a page that are not listed here are passed over. The length of this table also sizes
// `seen_`, which is indexed by Column, so each Column value needs its own row.
constexpr ColumnName kColumns[] = {
    {"accessionNumber", Column::accession},       {"form", Column::form},
    {"filingDate", Column::filingDate},           {"reportDate", Column::reportDate},
    {"primaryDocument", Column::primaryDocument}, {"isXBRL", Column::xbrl},
    {"isInlineXBRL", Column::inlineXbrl},         {"size", Column::size},
};

/// A column of texts laid end to end, each ending at its offset: while the page's text and the
/// reader's index are held, its filings take little more room than their texts.
class TextColumn {
 public:
  void push(std::string_view cell) {
    text_ += cell;
    // An offset of 32 bits limits a column to less than 4 GiB of text.
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  }
  std::size_t size() const { return ends_.size(); }
  /// Room for `rows` texts of `bytes` in all, so that no text is held twice as the column grows.
  void reserve(std::size_t rows, std::size_t bytes) {
    ends_.reserve(rows);
    text_.reserve(bytes);
  }
  // A text runs from the end of the one before it to its own end: "ab", "" and "cde" leave the
  // ends 2, 2 and 5, so row 2 is the 3 characters from offset 2. `row` must be below size().
  std::string at(std::size_t row) const {
    const std::size_t start = row == 0 ? 0 : ends_[row - 1];
    return text_.substr(start, ends_[row] - start);
  }

 private:
  std::string text_;
  std::vector<std::uint32_t> ends_;
};

/// The recent filings' columns as a page gives them, each as long as the first one read.
struct FilingColumns {
  std::size_t rows = 0;
  std::array<TextColumn, 5> texts;  // accession to primaryDocument, in the order of Column
  std::vector<std::uint8_t> xbrl;
  std::vector<std::uint8_t> inlineXbrl;
  std::vector<std::int64_t> sizes;

  /// The filings, newest first; a column the page lacks leaves its field empty. Each column goes
  /// once its field is filled.
  std::vector<Filing> intoFilings() && {
    std::vector<Filing> out(rows);
    // In the order of Column, as the same index picks both the column and the field.
    std::string Filing::* const fields[] = {&Filing::accession, &Filing::form, &Filing::filingDate,
                                            &Filing::reportDate, &Filing::primaryDocument};
    for (std::size_t column = 0; column < texts.size(); ++column) {
      // A column never read has size 0 and is skipped, so its field keeps its default. Without
      // this check at() would read past the end of the offsets.
      if (texts[column].size() == rows) {
        for (std::size_t row = 0; row < rows; ++row) {
          out[row].*fields[column] = texts[column].at(row);
        }
      }
      texts[column] = {};
    }
    for (std::size_t row = 0; row < rows; ++row) {
      if (xbrl.size() == rows) out[row].isXbrl = xbrl[row] != 0;
      if (inlineXbrl.size() == rows) out[row].isInlineXbrl = inlineXbrl[row] != 0;
      if (sizes.size() == rows) out[row].size = sizes[row];
    }
    return out;
  }
};

/// Reads a submissions page into its company and filings; columns that disagree in length or
/// hold values of another kind refuse the page, so that no filing is made of misaligned rows.
class SubmissionsReader {
 public:
  // The reply and the text behind `whose` are only referred to, so both must outlive the reader.
  SubmissionsReader(OutsideJson& reply, bool firstPage, std::string_view whose)
      : reply_(reply), firstPage_(firstPage), whose_(whose) {}

  // The first page holds the company, the recent filings under "filings" and the names of older
  // pages; an older page is the columns alone. The result is moved out, so this is called once,
  // with takeColumns() after it.
  Submissions read(ondemand::object root) {
    bool sawRecent = false;
    if (firstPage_) {
      // An on-demand document is read forward as the loop goes, so each value has to be used
      // before the next field is asked for.
      for (ondemand::field field : root) {
        const auto key = field.key();
        ondemand::value value = field.value();
        if (key == "cik") {
          result_.company.cik = cikOf(value);
        } else if (key == "name") {
          result_.company.name = optionalText(value);
        } else if (key == "fiscalYearEnd") {
          result_.company.fiscalYearEnd = optionalText(value);
        } else if (key == "tickers") {
          ondemand::array tickers;
          // get() returns an error code, so a true result means the value is of another kind. Such
          // a ticker list is ignored, since only the filings' columns must be exact.
          if (value.get_array().get(tickers)) continue;
          for (ondemand::value ticker : tickers) {
            ondemand::value item = ticker;
            // Entries that are not texts, such as null, are left out and the rest of the tickers
            // kept.
            if (item.type().value() == ondemand::json_type::string) {
              result_.company.tickers.push_back(textOf(item));
            }
          }
        } else if (key == "filings") {
          ondemand::object filings;
          if (value.get_object().get(filings)) continue;
          for (ondemand::field part : filings) {
            const auto name = part.key();
            if (name == "recent") {
              sawRecent = true;
              ondemand::object recent;
              if (!part.value().get_object().get(recent)) readColumns(recent);
            } else if (name == "files") {
              readPages(part.value());
            }
          }
        }
      }
      // Without the "recent" part the page would pass for a company that has filed nothing, so it
      // is refused.
      if (!sawRecent) throw refused("it has no accessionNumber list");
    } else {
      readColumns(root);
    }
    return std::move(result_);
  }

  /// The filings' columns, taken: read() leaves the filings to be made of them.
  FilingColumns takeColumns() { return std::move(columns_); }

 private:
  // The rules of the other cikOf(), applied to a value that is read straight from the text. A
  // number with a fraction does not read as an integer and gives 0.
  static std::int64_t cikOf(ondemand::value value) {
    std::optional<std::int64_t> number;
    std::int64_t whole = 0;
    if (value.type().value() == ondemand::json_type::number) {
      if (!value.get_int64().get(whole)) number = whole;
    } else if (value.type().value() == ondemand::json_type::string) {
      const auto text = textOf(value);
      if (!text.empty() && text.size() <= 10 && allDigits(text)) number = parseInteger(text);
    }
    if (!number || *number <= 0 || *number > 9'999'999'999) return 0;
    return *number;
  }

  static std::string optionalText(ondemand::value value) {
    return value.type().value() == ondemand::json_type::string ? textOf(value) : std::string();
  }

  // Parts of an unexpected kind are skipped, which leaves fewer older pages to ask for but still a
  // usable first one.
  void readPages(ondemand::value value) {
    ondemand::array pages;
    if (value.get_array().get(pages)) return;
    for (ondemand::value page : pages) {
      ondemand::object members;
      if (page.get_object().get(members)) continue;
      for (ondemand::field member : members) {
        if (member.key() != "name") continue;
        const auto name = optionalText(member.value());
        // The client appends this name to a URL path, so one that could lead elsewhere is dropped.
        if (isPlainFileName(name)) result_.pages.push_back(name);
      }
    }
  }

  void readColumns(ondemand::object recent) {
    for (ondemand::field field : recent) {
      const auto key = field.key();
      for (const auto& [name, column] : kColumns) {
        if (key == name) {
          readColumn(field.value(), column, name);
          break;
        }
      }
    }
    // The accession number is what identifies a filing, so this column is required; the page may
    // lack the others.
    if (!seen_[static_cast<std::size_t>(Column::accession)]) {
      throw refused("it has no accessionNumber list");
    }
  }

  // Reads one list into its column and checks its length against the first list read, whichever
  // that is. If accessionNumber came first with 3 entries and form has 5, the page is refused with
  // both names and both counts.
  void readColumn(ondemand::value value, Column column, std::string_view name) {
    const auto at = static_cast<std::size_t>(column);
    ondemand::array items;
    // A column that is present but not a list is an error, unlike a column that is absent.
    if (value.get_array().get(items)) throw refused(fmt::format("its {} is not a list", name));
    // The first column makes the filings; each later one fills its field of every filing.
    const bool first = !lengthName_;
    if (first) {
      lengthName_ = name;
      // Counted first: the filings are made of the columns once the text is let go.
      columns_.rows = items.count_elements().value();
      reply_.keep(columns_.rows * sizeof(Filing));
    }
    seen_[at] = true;
    const auto rows = columns_.rows;
    if (at < columns_.texts.size()) {
      // Each text of the list, or its null, takes at least its two quotes in the text.
      const auto span = items.raw_json().value().size();
      // Taking the raw text used the array up; it has to be rewound before its elements can be
      // walked.
      items.reset().value();
      // The span counts brackets, commas and quotes too, so this is never too small: ["ab","c"]
      // spans 10 characters, less 2 for each of 2 rows leaves 6, where 3 are needed. Escapes only
      // shrink when decoded.
      columns_.texts[at].reserve(rows, span - std::min(span, 2 * rows));
    }
    std::size_t row = 0;
    for (ondemand::value element : items) {
      // Entries beyond the expected length are counted but not stored, so the columns cannot
      // outgrow `rows` and the message can still give the true length.
      if (row >= rows) {
        ++row;  // counted for the refusal below
        continue;
      }
      switch (column) {
        case Column::accession:
        case Column::form:
        case Column::filingDate:
        case Column::reportDate:
        case Column::primaryDocument:
          columns_.texts[at].push(textIn(element, name, row));
          break;
        case Column::xbrl:
          columns_.xbrl.push_back(flagOf(element, name, row) != 0);
          break;
        case Column::inlineXbrl:
          columns_.inlineXbrl.push_back(flagOf(element, name, row) != 0);
          break;
        case Column::size:
          columns_.sizes.push_back(sizeOf(element, name, row));
          break;
      }
      ++row;
    }
    if (row != rows) throw misaligned(name, row);
  }

  // A null stands for an empty text; a number, a flag or a nested value refuses the page.
  std::string textIn(ondemand::value element, std::string_view name, std::size_t index) {
    switch (element.type().value()) {
      case ondemand::json_type::string:
        return textOf(element);
      case ondemand::json_type::null:
        return {};
      default:
        throw notOfKind(name, index, element, "a text");
    }
  }

  SecError misaligned(std::string_view name, std::size_t length) const {
    return refused(fmt::format("its {} holds {} entries, its {} {}", name, length, *lengthName_,
                               columns_.rows));
  }

  // Accepts true and false, 0 and 1, the same as texts, and null or an empty text as 0. A 2 or a
  // "yes" is refused rather than taken for either answer.
  std::int64_t flagOf(ondemand::value element, std::string_view name, std::size_t index) {
    switch (element.type().value()) {
      case ondemand::json_type::boolean:
        return element.get_bool().value() ? 1 : 0;
      case ondemand::json_type::number: {
        std::int64_t whole = 0;
        if (!element.get_int64().get(whole) && (whole == 0 || whole == 1)) return whole;
        break;
      }
      case ondemand::json_type::string: {
        const auto text = textOf(element);
        if (text.empty() || text == "0" || equalsIgnoreCase(text, "false")) return 0;
        if (flag(text)) return 1;
        break;
      }
      case ondemand::json_type::null:
        return 0;
      default:
        break;
    }
    throw notOfKind(name, index, element, "0 or 1");
  }

  // A null or blank text counts as 0 bytes. A negative number, or one with a fraction, falls
  // through to the refusal, as does a text that is not a count.
  std::int64_t sizeOf(ondemand::value element, std::string_view name, std::size_t index) {
    const auto type = element.type().value();
    if (type == ondemand::json_type::null) return 0;
    if (type == ondemand::json_type::number || type == ondemand::json_type::string) {
      std::int64_t whole = 0;
      if (type == ondemand::json_type::number && !element.get_int64().get(whole) && whole >= 0) {
        return whole;
      }
      const auto text = type == ondemand::json_type::string ? textOf(element) : std::string();
      if (type == ondemand::json_type::string) {
        if (trim(text).empty()) return 0;
        if (const auto parsed = outsideIntegerOrNothing(text, IntegerKind::count)) return *parsed;
      }
    }
    throw notOfKind(name, index, element, "a size in bytes");
  }

  /// How the page names its company: by the name and CIK it gives, else as the caller does.
  std::string who() const {
    if (!result_.company.name.empty() && result_.company.cik != 0) {
      return result_.company.display();
    }
    return std::string(whose_);
  }

  SecError refused(std::string_view why) const {
    return SecError(
        fmt::format("The SEC's submissions list of {} is not understood: {}", who(), why));
  }

  SecError notOfKind(std::string_view name, std::size_t index, ondemand::value element,
                     std::string_view kind) const {
    auto shown = std::string(element.raw_json_token());
    // The raw token runs on to the start of the next one, so the white space after it is cut
    // before it is shown.
    while (!shown.empty() && std::isspace(static_cast<unsigned char>(shown.back()))) {
      shown.pop_back();
    }
    // Entries are counted from 1 in the message: index 0 is shown as entry 1.
    return refused(fmt::format("entry {} of its {} is {}, where {} belongs", index + 1, name,
                               shownText(shown), kind));
  }

  static constexpr std::size_t kColumnCount = std::size(kColumns);

  OutsideJson& reply_;
  bool firstPage_;
  std::string_view whose_;
  Submissions result_;
  FilingColumns columns_;
  std::optional<std::string_view> lengthName_;  ///< the column that made the filings
  std::array<bool, kColumnCount> seen_{};
};

}  // namespace

// Maps each ticker in upper case to its company, and gives each entry all tickers that share its
// CIK. If "ABC-A" and "ABC-B" both belong to 12345, either entry lists the two.
std::map<std::string, TickerEntry> parseTickers(std::string_view json) {
  const auto document = readJson(json, "The ticker list");
  if (!document.is<Record>()) throw SecError("The ticker list is not a JSON object");
  std::map<std::string, TickerEntry> tickers;
  std::map<std::int64_t, std::vector<std::string>> classes;
  for (const auto& [key, entry] : document.fields()) {
    const auto ticker = entry["ticker"].text();
    const auto cik = cikOf(entry["cik_str"]);
    // An entry without a ticker or a usable CIK is skipped, not a reason to refuse the list.
    if (!ticker || cik == 0) continue;
    // The first entry for a ticker wins. Only a ticker really added joins its company's list, so a
    // repeated one is not listed twice.
    if (tickers.try_emplace(toUpper(*ticker), TickerEntry{cik, entry["title"].text().value_or("")})
            .second) {
      classes[cik].push_back(toUpper(*ticker));
    }
  }
  // A list of another shape reads as no companies at all; it is refused, so that the next
  // lookup asks for the list again rather than finding no company in it.
  if (tickers.empty()) throw SecError("The SEC's ticker list holds no companies");
  // A second pass, because a company's tickers are complete only when the whole list has been
  // read.
  for (auto& [ticker, entry] : tickers) entry.tickers = classes[entry.cik];
  return tickers;
}

// Takes the text by value so that it can free it before the filings are built. A first page gives
// company, filings and older page names; another page gives filings only.
Submissions parseSubmissions(std::string json, bool firstPage, std::string_view whose) {
  try {
    OutsideJson reply(json, fmt::format("The SEC's submissions list of {}", whose));
    // Every text may be kept, and copied once more where it has escapes.
    reply.refuseDense();
    reply.refuseAbove(2 * reply.shape().bytes);
    // Declared outside the callback, since the filings are made from it after the reader is gone.
    FilingColumns columns;
    auto result = reply.read([&](ondemand::document& document) {
      if (document.type().value() != ondemand::json_type::object) {
        throw SecError(reply.what() + " is not a JSON object");
      }
      SubmissionsReader reader(reply, firstPage, whose);
      auto read = reader.read(document.get_object().value());
      // Comes after read(), which fills the columns.
      columns = reader.takeColumns();
      return read;
    });
    // The text and the reader's index go before the filings come: each filing is larger than its
    // part of the text.
    std::string().swap(json);
    result.filings = std::move(columns).intoFilings();
    // On an older page the company is unknown and this is 0; Client::filings() sets the CIK again
    // from the first page.
    for (auto& filing : result.filings) filing.cik = result.company.cik;
    return result;
  } catch (const JsonError& error) {
    throw SecError(error.what());
  }
}

// Whether a name can follow a folder in a URL and stay inside it. The characters allowed exclude
// slashes, percent signs and colons, but dots are among them, so "." and ".." are refused by name.
bool isPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return isLetter(c) || isDigit(c) || c == '-' || c == '_' || c == '.';
  });
}

std::vector<std::string> parseFolderIndex(std::string_view json) {
  const auto document = readJson(json, "The filing's index");
  const auto& items = document["directory"]["item"];
  if (!items.is<List>()) throw SecError("The filing's index lists no files");
  std::vector<std::string> names;
  for (const auto& item : items.items()) {
    const auto name = item["name"].text().value_or("");
    // Names that are missing or could lead out of the folder are left out silently. The order of
    // the index is kept, and callers that take the first match depend on it.
    if (isPlainFileName(name)) names.push_back(name);
  }
  return names;
}

// Codes are matched exactly; a code not listed here, or an empty one, is shown as "Other".
std::string InsiderTrade::type() const {
  if (code == "P") return "Purchase";
  if (code == "S") return "Sale";
  if (code == "A") return "Award";
  if (code == "M") return "Exercise";
  if (code == "F") return "Tax";
  if (code == "G") return "Gift";
  return "Other";
}

// Gives nothing when the XML is readable but its root is another kind of document; XML that cannot
// be read throws. Trades from both tables end up in one list, told apart by `derivative`.
std::optional<Form4> parseForm4(std::string_view xml) {
  const auto document = readXml(xml, "The Form 4 document");
  const auto root = document.document_element();
  if (localName(root.name()) != "ownershipDocument") return std::nullopt;
  Form4 form;
  form.issuer = childText(child(root, "issuer"), "issuerName");
  form.issuerTicker = childText(child(root, "issuer"), "issuerTradingSymbol");
  std::vector<std::string> names;
  std::string position;
  // A form may be filed by several owners together. The names of all are gathered, but the
  // position comes from the first owner who states one.
  for (auto owner = root.first_child(); owner; owner = owner.next_sibling()) {
    if (localName(owner.name()) != "reportingOwner") continue;
    names.push_back(childText(child(owner, "reportingOwnerId"), "rptOwnerName"));
    if (!position.empty()) continue;
    const auto relation = child(owner, "reportingOwnerRelationship");
    std::vector<std::string> roles;
    if (auto title = childText(relation, "officerTitle"); !title.empty()) roles.push_back(title);
    if (flag(childText(relation, "isDirector"))) roles.push_back("Director");
    if (flag(childText(relation, "isTenPercentOwner"))) roles.push_back("10% Owner");
    // "Other" is looked at only when the owner has no other role, and shows the filer's own words
    // where there are any.
    if (roles.empty() && flag(childText(relation, "isOther"))) {
      roles.push_back(childText(relation, "otherText").empty() ? "Other"
                                                               : childText(relation, "otherText"));
    }
    position = join(roles, ", ");
  }
  // Each trade carries all the owners' names, as "A; B", because the tables do not say which of
  // them traded.
  const auto insider = join(names, "; ");
  // One reader serves both tables, as their rows use the same element names for date, code and
  // amounts.
  const auto read = [&](std::string_view table, std::string_view row, bool derivative) {
    eachElement(child(root, table), row, [&](pugi::xml_node node) {
      InsiderTrade trade{.insider = insider, .position = position, .derivative = derivative};
      // A date may carry a zone: "2022-12-13-05:00".
      trade.date = childValue(node, "transactionDate").substr(0, 10);
      trade.code = childText(child(node, "transactionCoding"), "transactionCode");
      const auto amounts = child(node, "transactionAmounts");
      // Empty or malformed figures become 0, so a trade with no price given is kept with a price
      // of 0.
      trade.shares = number(childValue(amounts, "transactionShares"));
      trade.price = number(childValue(amounts, "transactionPricePerShare"));
      trade.sharesAfter = number(
          childValue(child(node, "postTransactionAmounts"), "sharesOwnedFollowingTransaction"));
      form.trades.push_back(std::move(trade));
    });
  };
  read("nonDerivativeTable", "nonDerivativeTransaction", false);
  read("derivativeTable", "derivativeTransaction", true);
  return form;
}

// Gives one holding for each pair of CUSIP and put/call mark, with values in dollars. With
// `valuesInThousands` a reported 1500 becomes 1,500,000.
std::vector<Holding> parseInformationTable(std::string_view xml, bool valuesInThousands) {
  const auto document = readXml(xml, "The 13F information table");
  if (localName(document.document_element().name()) != "informationTable") {
    throw SecError("The 13F information table holds no informationTable");
  }
  std::vector<Holding> holdings;
  eachElement(document.document_element(), "infoTable", [&](pugi::xml_node row) {
    Holding holding{.issuer = childText(row, "nameOfIssuer"),
                    .cusip = toUpper(childText(row, "cusip")),
                    .putCall = childText(row, "putCall"),
                    .value = number(childText(row, "value")) * (valuesInThousands ? 1000.0 : 1.0),
                    .shares = number(childText(child(row, "shrsOrPrnAmt"), "sshPrnamt"))};
    // A manager may report one security in several rows. Rows of 100 and 50 shares with the same
    // CUSIP and mark become one holding of 150 under the first row's issuer name, while puts and
    // calls stay apart from plain shares.
    auto same = std::find_if(holdings.begin(), holdings.end(), [&](const Holding& other) {
      return other.cusip == holding.cusip && other.putCall == holding.putCall;
    });
    if (same == holdings.end()) {
      holdings.push_back(std::move(holding));
    } else {
      same->value += holding.value;
      same->shares += holding.shares;
    }
  });
  // Largest first; equal values keep the table's order.
  std::vector<std::size_t> order(holdings.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts positions instead of holdings: std::sort does not keep equal items in order, but
  // comparing the original positions on a tie does.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return holdings[a].value != holdings[b].value ? holdings[a].value > holdings[b].value : a < b;
  });
  std::vector<Holding> sorted;
  sorted.reserve(holdings.size());
  // Each position occurs once in `order`, so no holding is moved from twice.
  for (auto index : order) sorted.push_back(std::move(holdings[index]));
  return sorted;
}

// Joins the cover's manager, period and totals with the holdings. `valuesInThousands` must be the
// same for both documents, and it is applied to the total and to each row.
Report13F parse13F(std::string_view primaryDocument, std::string_view informationTable,
                   bool valuesInThousands) {
  Report13F report;
  const auto document = readXml(primaryDocument, "The 13F cover document");
  const auto root = document.document_element();
  const auto form = child(root, "formData");
  const auto cover = child(form, "coverPage");
  report.manager = childText(child(cover, "filingManager"), "name");
  const auto summary = child(form, "summaryPage");
  // A missing total leaves the field at its default; one that is present but not a count refuses
  // the report.
  if (const auto total = childText(summary, "tableEntryTotal"); !total.empty()) {
    try {
      report.entryTotal = outsideInteger(total, IntegerKind::count, "The 13F entry total");
    } catch (const OutsideNumberError& error) {
      throw SecError(error.what());
    }
  }
  report.valueTotal =
      number(childText(summary, "tableValueTotal")) * (valuesInThousands ? 1000.0 : 1.0);
  // "09-30-2023" as filed; kept as "2023-09-30".
  auto period = childText(cover, "reportCalendarOrQuarter");
  // Two other places are tried in turn for the period when the cover page does not give it.
  if (period.empty()) period = childText(child(root, "headerData"), "periodOfReport");
  if (period.empty())
    period = childText(child(child(root, "headerData"), "filerInfo"), "periodOfReport");
  // Only the month-first shape is turned round. In "2023-09-30" the third character is a digit, so
  // a date already written year first stays as it is.
  if (period.size() == 10 && period[2] == '-' && period[5] == '-') {
    period = period.substr(6, 4) + "-" + period.substr(0, 5);
  }
  report.period = period;
  // An empty text means the filing had no table, which gives a report without holdings instead of
  // an XML error.
  if (!informationTable.empty())
    report.holdings = parseInformationTable(informationTable, valuesInThousands);
  return report;
}

// Pairs holdings by CUSIP and put/call mark, the key parseInformationTable() merges by, so each
// report has at most one match. Current holdings come first in their order, then those held only
// before.
std::vector<HoldingChange> compareHoldings(const Report13F& current, const Report13F& previous) {
  const auto percent = [](double change, double before) {
    // There is no percentage of nothing: a position that was 0 before gives NaN rather than an
    // infinity.
    return before == 0.0 ? kNaN : change / before * 100.0;
  };
  std::vector<HoldingChange> changes;
  const auto findIn = [](const std::vector<Holding>& holdings, const Holding& holding) {
    return std::find_if(holdings.begin(), holdings.end(), [&](const Holding& other) {
      return other.cusip == holding.cusip && other.putCall == holding.putCall;
    });
  };
  for (const auto& now : current.holdings) {
    HoldingChange change{.issuer = now.issuer,
                         .cusip = now.cusip,
                         .putCall = now.putCall,
                         .shares = now.shares,
                         .value = now.value};
    if (auto before = findIn(previous.holdings, now); before != previous.holdings.end()) {
      change.previousShares = before->shares;
      change.previousValue = before->value;
    }
    changes.push_back(change);
  }
  for (const auto& before : previous.holdings) {
    // Holdings still present were paired above, so only positions that are gone are added here,
    // with just their earlier figures.
    if (findIn(current.holdings, before) != current.holdings.end()) continue;
    changes.push_back({.issuer = before.issuer,
                       .cusip = before.cusip,
                       .putCall = before.putCall,
                       .previousShares = before.shares,
                       .previousValue = before.value});
  }
  for (auto& change : changes) {
    // From 200 shares to 150 the change is -50, or -25 percent, and the status is decreased.
    change.shareChange = change.shares - change.previousShares;
    change.valueChange = change.value - change.previousValue;
    change.shareChangePercent = percent(change.shareChange, change.previousShares);
    change.valueChangePercent = percent(change.valueChange, change.previousValue);
    // Follows the number of shares, not the value: a holding whose price alone has risen is
    // unchanged.
    change.status = change.shareChange > 0   ? HoldingStatus::increased
                    : change.shareChange < 0 ? HoldingStatus::decreased
                                             : HoldingStatus::unchanged;
  }
  return changes;
}

namespace {

// Joins the text of a node and all elements below it in page order, so "EX-<b>99</b>" gives
// "EX-99". Comments and other kinds of node add nothing.
std::string nodeText(const GumboNode* node) {
  if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
    return node->v.text.text;
  }
  if (node->type != GUMBO_NODE_ELEMENT) return "";
  std::string text;
  const auto& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    text += nodeText(static_cast<const GumboNode*>(children.data[i]));
  }
  return text;
}

// Collects the rows in page order, which parseExhibits() needs to meet a heading row before the
// rows under it. It stops at each row, so a table nested inside a row adds none of its own.
void collectRows(const GumboNode* node, std::vector<const GumboNode*>& rows) {
  if (node->type != GUMBO_NODE_ELEMENT) return;
  if (node->v.element.tag == GUMBO_TAG_TR) {
    rows.push_back(node);
    return;
  }
  const auto& children = node->v.element.children;
  for (unsigned i = 0; i < children.length; ++i) {
    collectRows(static_cast<const GumboNode*>(children.data[i]), rows);
  }
}

/// Whether the page's elements nest deeper than `limit`, counting only those that stay open until
/// their end tag: HTML closes a <td> or <p> by itself, and a void element holds nothing. As the
/// parser does, it keeps "<div/>" open and passes over an end tag that closes nothing open.
bool nestsDeeperThan(std::string_view html, std::size_t limit) {
  // Names whose elements are void, close by themselves or occur once in a page. Counting them
  // would make a long table without end tags look deeply nested.
  static const std::set<std::string, std::less<>> kNotNesting = {
      "area", "base",  "br",  "col",    "colgroup", "dd",       "dt",     "embed", "hr",
      "img",  "input", "li",  "link",   "meta",     "optgroup", "option", "p",     "param",
      "rb",   "rp",    "rt",  "source", "tbody",    "td",       "tfoot",  "th",    "thead",
      "tr",   "track", "wbr", "html",   "head",     "body"};
  std::vector<std::string> open;
  for (auto at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    const bool closing = at + 1 < html.size() && html[at + 1] == '/';
    const auto start = at + (closing ? 2 : 1);
    auto end = start;
    while (end < html.size() && (isLetter(html[end]) || isDigit(html[end]))) ++end;
    // "<!", "<?" and a bare "<" have no name after them and are not tags to count.
    if (end == start) continue;
    // A tag left open to the end of the page is no element.
    const auto close = html.find('>', end);
    if (close == std::string_view::npos) break;
    if (auto name = toLower(html.substr(start, end - start)); !kNotNesting.contains(name)) {
      if (!closing) {
        open.push_back(std::move(name));
        // Stops at the first element too many: with a limit of 2, the third open <div> returns
        // true and the rest of the page is not scanned.
        if (open.size() > limit) return true;
      } else if (const auto found = std::find(open.rbegin(), open.rend(), name);
                 found != open.rend()) {
        // Closes whatever was left open inside as well: with div, span and b open, "</span>"
        // leaves only div. base() points one past the element found, hence the step back.
        open.erase(std::prev(found.base()), open.end());
      }
    }
    // Goes on after the tag's end, so a "<" inside the tag is not taken for another tag.
    at = close;
  }
  return false;
}

}  // namespace

// Reads the rows of the page's tables whose type begins with "EX-", finding the columns by their
// headings and not by fixed positions. Both size checks must stay ahead of the parse they limit.
std::vector<Client::Exhibit> parseExhibits(std::string_view html) {
  // The parser's time grows with the square of the nesting, so a page nested past any real one
  // is refused before it is read.
  constexpr std::size_t kDeepest = 1000;
  if (nestsDeeperThan(html, kDeepest)) {
    throw SecError(fmt::format("The filing's index page nests deeper than {} elements", kDeepest));
  }
  // The HTML parser keeps a node, its element and their lists, some 40 words, for each tag.
  if (markupMemoryEstimate(html, 320, 64) > kMostDocumentMemory) {
    throw SecError(
        fmt::format("The filing's index page is too large to read ({} bytes)", html.size()));
  }
  // Owns the parsed tree, so it is released on every way out, exceptions included. `rows` points
  // into it and must not outlive it.
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()),
      [](GumboOutput* done) { gumbo_destroy_output(&kGumboDefaultOptions, done); });
  std::vector<const GumboNode*> rows;
  collectRows(output->root, rows);
  std::vector<Client::Exhibit> exhibits;
  // -1 means no such heading has been seen. The positions are kept from row to row until another
  // heading row replaces them.
  int typeColumn = -1;
  int descriptionColumn = -1;
  int documentColumn = -1;
  for (const auto* row : rows) {
    std::vector<std::string> cells;
    const auto& children = row->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* cell = static_cast<const GumboNode*>(children.data[i]);
      // White space between the cells is a node too; counting it would shift the positions away
      // from those of the headings.
      if (cell->type != GUMBO_NODE_ELEMENT) continue;
      if (cell->v.element.tag != GUMBO_TAG_TD && cell->v.element.tag != GUMBO_TAG_TH) continue;
      cells.emplace_back(trim(nodeText(cell)));
    }
    const auto column = [&](std::string_view heading) {
      const auto found = std::find(cells.begin(), cells.end(), heading);
      return found == cells.end() ? -1 : static_cast<int>(found - cells.begin());
    };
    // A row with a cell that reads exactly "Type" is a heading. A page may hold several tables, so
    // each heading sets all three positions again, to -1 where it lacks a column.
    if (column("Type") >= 0) {
      typeColumn = column("Type");
      descriptionColumn = column("Description");
      documentColumn = column("Document");
      continue;
    }
    // Rows before the first heading, and rows too short to have a type, are passed over.
    if (typeColumn < 0 || typeColumn >= static_cast<int>(cells.size())) continue;
    const auto& type = cells[static_cast<std::size_t>(typeColumn)];
    if (!type.starts_with("EX-")) continue;
    const auto at = [&](int index) {
      return index >= 0 && index < static_cast<int>(cells.size())
                 ? cells[static_cast<std::size_t>(index)]
                 : std::string();
    };
    // With the headings "Seq", "Description", "Document", "Type", the row "2", "Press release",
    // "ex99.htm", "EX-99.1" gives the type from index 3, the description from 1 and the document
    // from 2. A cell that is missing gives an empty text.
    exhibits.push_back({type, at(descriptionColumn), at(documentColumn)});
  }
  return exhibits;
}

}  // namespace feeds::edgar
