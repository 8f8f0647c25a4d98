// Financial statements out of a filing's XBRL documents and out of a company's facts.
//
// A filing's statement follows the filer's own presentation: its rows, order, depth and labels,
// with one column for each period that the statement's facts cover. The company facts carry no
// hierarchy, so their statements follow a fixed line template over consecutive quarters.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "feeds/edgar/records.h"

namespace feeds::edgar {

/// A document that is malformed or lacks what a statement needs.
struct XbrlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The texts of one filing's XBRL documents; an empty text is a document the filing lacks. The
/// linkbases may also sit inside the schema.
struct XbrlDocuments {
  std::string instance;
  std::string schema;
  std::string presentation;
  std::string labels;
  std::string calculation;
  std::string filingSummary;

  /// The documents' file names, for messages; a document without one is called by its kind.
  struct Names {
    std::string instance;
    std::string schema;
    std::string presentation;
    std::string labels;
    std::string filingSummary;
  } names;
};

/// Which of a line's dimensioned facts a statement adds after the line.
enum class Breakdowns {
  none,
  own,       ///< Those on the members that the statement's own presentation holds.
  segments,  ///< As own, and those on the segment, product-or-service and consolidation-item
             ///< axes by which the notes break the statement's lines down.
};

/// One filing's parsed XBRL data. Nothing in the documents is fetched or expanded: entities and
/// outside references stay as written.
class XbrlFiling {
 public:
  /// Throws XbrlError, naming the document, for one that is malformed or of another kind (an
  /// HTML page for a linkbase, a linkbase without its links), and for an instance without facts.
  static std::shared_ptr<const XbrlFiling> parse(const XbrlDocuments& documents);

  /// The statement of that kind, with the breakdowns asked for after each line. Null when the
  /// filing has no such statement. Figures are as filed; a row says when the statement shows
  /// them with the opposite sign. Of a filing that reports a successor's period beside its
  /// predecessor's (after a business combination), the successor's is the current one.
  std::optional<Statement> statement(StatementKind kind,
                                     Breakdowns breakdowns = Breakdowns::own) const;

  std::string documentType;  ///< "10-K", "10-Q", ...
  std::string fiscalPeriodFocus;
  int fiscalYearFocus = 0;
  std::string periodEnd;  ///< DocumentPeriodEndDate, "YYYY-MM-DD".

  struct Impl;
  explicit XbrlFiling(std::unique_ptr<Impl> impl);
  ~XbrlFiling();

 private:
  std::unique_ptr<Impl> impl_;
};

/// One reported value of the company facts.
struct FactValue {
  std::optional<Date> start;
  Date end{};
  double value = 0.0;
  std::string accession;
  std::string form;
  std::string filed;
};

class CompanyFacts {
 public:
  /// Reads the text in place, so it takes it. Throws XbrlError for a malformed document, one whose
  /// reading would take more than kMostJsonMemory, and a value that is no number.
  /// `what` names the document in those errors.
  static std::shared_ptr<const CompanyFacts> parse(std::string json,
                                                   std::string_view what = "The company facts");

  /// The statement over the latest `periods` consecutive quarters (or fiscal years when
  /// `annual`), newest first. Only income statements and balance sheets; null when the facts
  /// hold none of its lines. Per-share figures and share counts filed before a stock split are
  /// counted in the shares after it, so that a trend compares like with like; money is as filed.
  std::optional<Statement> statement(StatementKind kind, int periods = 16,
                                     bool annual = false) const;

  std::string entityName;
  /// Concept -> unit -> values, as reported: the concepts that the statements read.
  std::map<std::string, std::map<std::string, std::vector<FactValue>>> concepts;
};

/// The fiscal year and quarter that a period ending on `end` belongs to, for a fiscal year that
/// ends on or about month-day `yearEnd`; with a few weeks' slack for 52- and 53-week years.
struct FiscalQuarter {
  int year = 0;
  int quarter = 0;
};
FiscalQuarter fiscalQuarterOf(Date end, std::chrono::month_day yearEnd);

}  // namespace feeds::edgar
