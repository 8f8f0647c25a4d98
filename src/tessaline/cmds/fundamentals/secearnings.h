// The work of one `sec` request: which filing to read, and the records it reports. Every call
// blocks on the SEC client, so the command runs it on a worker.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "feeds/edgar/client.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::fundamentals {

class SecEarnings {
 public:
  SecEarnings(feeds::edgar::Client& client, std::string symbol)
      : client_(client), symbol_(std::move(symbol)) {}

  /// One quarter or year with its segments: the filing of the fiscal year and quarters asked
  /// for, else the newest; a fourth quarter asked for is derived from the annual report.
  Value singlePeriod(std::optional<int> year, const std::vector<int>& quarters);

  /// The trend over the company facts' last sixteen quarters, listing the periods asked for.
  Value multiPeriod(std::optional<int> year, const std::vector<int>& quarters,
                    std::optional<std::int64_t> periods);

 private:
  /// The filing to report, and the annual report that a fourth quarter can come from.
  struct Choice {
    std::optional<feeds::edgar::Filing> filing;
    std::optional<feeds::edgar::Filing> annual;
    bool found() const;
  };
  Choice filingOfQuarter(const feeds::edgar::Company& company, std::optional<int> year,
                         const std::vector<int>& quarters);
  Choice newestFilings(const feeds::edgar::Company& company);
  std::optional<int> fiscalYearOf(const feeds::edgar::Filing& annual);

  std::optional<feeds::edgar::Statement> incomeOf(const feeds::edgar::Filing& filing);
  std::optional<int> filingQuarter(const feeds::edgar::Filing& filing);
  std::vector<std::pair<std::string, double>> filingSegments(
      const feeds::edgar::Company& company, const std::string& form, int year, int quarter,
      const std::vector<feeds::edgar::Filing>* listed = nullptr);
  Record fourthQuarterSegments(const feeds::edgar::Company& company, int year);
  Record report(const std::shared_ptr<const feeds::edgar::XbrlFiling>& xbrl,
                std::optional<Record> segments, std::optional<List> periodsOverride);

  feeds::edgar::Client& client_;
  std::string symbol_;
};

/// "None" for nothing, else the number.
std::string shown(std::optional<std::int64_t> number);
/// "[1, 4]".
std::string shown(const std::vector<int>& quarters);

}  // namespace tessaline::cmds::fundamentals
