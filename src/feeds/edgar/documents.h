// Readers of the service's plain documents: ticker and submission lists, Form 4 and 13F.
// Each takes the text as served and throws SecError naming what is wrong with it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feeds/edgar/client.h"
#include "feeds/edgar/records.h"

namespace feeds::edgar {

struct TickerEntry {
  std::int64_t cik = 0;
  std::string title;
  std::vector<std::string> tickers;  ///< All of the company's, in the list's order: main one first.
};
/// Ticker (upper case, "-" for a share class) -> company. A CIK that is no ten-digit number
/// leaves its ticker out.
std::map<std::string, TickerEntry> parseTickers(std::string_view json);

/// The company and the filings of one submissions page (the first page or an older one).
struct Submissions {
  Company company;
  std::vector<Filing> filings;     ///< Newest first.
  std::vector<std::string> pages;  ///< File names of the older pages.
};
/// The page is read in place, so it is taken; `whose` names the company in errors until the page
/// names it itself. Its columns of recent filings must be lists of one length and of their
/// kinds (texts; 0 or 1; sizes), or the page is refused naming the company.
Submissions parseSubmissions(std::string json, bool firstPage, std::string_view whose);

/// `directory.item[].name` of a folder's index.json, keeping only names that stay in the folder.
std::vector<std::string> parseFolderIndex(std::string_view json);
/// A file name from a reply that names no other folder and nothing outside it.
bool isPlainFileName(std::string_view name);

/// Nothing when the document is of another kind than an ownershipDocument.
std::optional<Form4> parseForm4(std::string_view xml);

/// `valuesInThousands` for reports filed before 2023-01-03, when values were in thousands.
Report13F parse13F(std::string_view primaryDocument, std::string_view informationTable,
                   bool valuesInThousands);
/// Only the information table: the holdings, merged and sorted.
std::vector<Holding> parseInformationTable(std::string_view xml, bool valuesInThousands);

/// Reads the exhibits out of a filing's index page.
std::vector<Client::Exhibit> parseExhibits(std::string_view html);

}  // namespace feeds::edgar
