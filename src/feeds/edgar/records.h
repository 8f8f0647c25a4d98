// What the SEC's public filing service tells us, as typed records: companies, their filings,
// financial statements, insider trades and institutional holdings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "feeds/prelude.h"

namespace feeds::edgar {

struct Company {
  std::int64_t cik = 0;
  std::string name;
  std::vector<std::string> tickers;
  std::string fiscalYearEnd;  ///< "MMDD"; empty when unknown.

  /// "Apple Inc. [320193]": how warnings name a company.
  std::string display() const;
};

/// One filing of a company's list; a list may hold a great many, so a filing holds no more than
/// its own fields (the company is the list's).
struct Filing {
  std::int64_t cik = 0;
  std::string accession;  ///< "0000320193-23-000106".
  std::string form;       ///< "10-K", "10-Q/A", "4", "13F-HR", ...
  std::string filingDate;
  std::string reportDate;
  std::string primaryDocument;
  bool isXbrl = false;
  bool isInlineXbrl = false;
  std::int64_t size = 0;

  bool isAmendment() const { return form.ends_with("/A"); }
};

/// Which filings to list. An empty form gives every form.
struct FilingQuery {
  std::string form;
  bool amendments = false;  ///< Whether "/A" forms count as the form.
  std::string accession;    ///< When set, only that filing; an empty text in `only` matches none.
  bool onlyAccession = false;
  bool fullLoad = true;   ///< Also walk the older pages of the history, as far as needed.
  std::size_t limit = 0;  ///< Stop after this many; 0 for all.
};

// ---- Statements ---------------------------------------------------------------------------

enum class StatementKind { income, balance, cashFlow };

/// How long a column's period is: a fiscal quarter, the year to date, or the whole year.
enum class PeriodMark { quarter, yearToDate, fullYear };

struct Period {
  std::string heading;  ///< "2025-06-28 (Q3)", "2024-09-28 (FY)"; "Q3 2025" in a facts table.
  int fiscalYear = 0;
  PeriodMark mark = PeriodMark::fullYear;
  int quarter = 0;  ///< 1 to 4 for a quarter column, else 0.
  Date end{};
};

struct StatementRow {
  std::string label;
  std::string conceptName;  ///< "us-gaap_Revenues": the prefix joined by "_".
  int level = 0;
  std::string axis;  ///< The dimension's axis for a breakdown row ("ProductOrServiceAxis").
  bool perShare = false;
  bool abstract = false;
  /// The filer shows the figures with the opposite sign ("Purchases of property" as (5,043) for a
  /// payment filed as 5,043); the cells hold them as filed.
  bool negated = false;
  std::vector<std::optional<double>> cells;  ///< One for each period, in the same order.
};

struct Statement {
  std::vector<Period> periods;  ///< Newest first.
  std::vector<StatementRow> rows;

  bool empty() const { return periods.empty() || rows.empty(); }
};

// ---- Insider trades -----------------------------------------------------------------------

struct InsiderTrade {
  std::string insider;
  std::string position;
  std::string date;  ///< "YYYY-MM-DD", without a zone.
  std::string code;
  double shares = 0.0;
  double price = 0.0;
  double sharesAfter = 0.0;
  bool derivative = false;

  double value() const { return shares * price; }
  /// "Purchase", "Sale", ... from the code; "Other" for the rest.
  std::string type() const;
};

struct Form4 {
  std::string issuer;
  std::string issuerTicker;
  std::vector<InsiderTrade> trades;
};

// ---- Institutional holdings ---------------------------------------------------------------

struct Holding {
  std::string issuer;
  std::string cusip;
  std::string putCall;
  double value = 0.0;  ///< Dollars.
  double shares = 0.0;
};

struct Report13F {
  std::string manager;
  std::string period;  ///< "YYYY-MM-DD".
  std::int64_t entryTotal = 0;
  double valueTotal = 0.0;        ///< Dollars.
  std::vector<Holding> holdings;  ///< Merged by CUSIP and put or call, largest value first.
};

enum class HoldingStatus { increased, decreased, unchanged };

struct HoldingChange {
  std::string issuer;
  std::string cusip;
  std::string putCall;
  double shares = 0.0;
  double previousShares = 0.0;
  double value = 0.0;
  double previousValue = 0.0;
  double shareChange = 0.0;
  double shareChangePercent = 0.0;  ///< NaN for a new position.
  double valueChange = 0.0;
  double valueChangePercent = 0.0;
  HoldingStatus status = HoldingStatus::unchanged;
};

/// A full outer join of two reports' holdings: one row for every (CUSIP, put or call) of either,
/// a new position counting as increased and a closed one as decreased by 100 percent.
std::vector<HoldingChange> compareHoldings(const Report13F& current, const Report13F& previous);

}  // namespace feeds::edgar
