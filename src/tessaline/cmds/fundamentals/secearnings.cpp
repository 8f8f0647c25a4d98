#include "tessaline/cmds/fundamentals/secearnings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "base/log.h"
#include "base/worker.h"
#include "tessaline/cmds/fundamentals/secclient.h"
#include "tessaline/cmds/fundamentals/secfigures.h"

namespace tessaline::cmds::fundamentals {

using feeds::edgar::Company;
using feeds::edgar::Filing;
using feeds::edgar::PeriodMark;
using feeds::edgar::SecError;
using feeds::edgar::StatementKind;
using feeds::edgar::XbrlFiling;

std::string shown(std::optional<std::int64_t> number) {
  return number ? std::to_string(*number) : "None";
}

std::string shown(const std::vector<int>& quarters) {
  return fmt::format("[{}]", fmt::join(quarters, ", "));
}

bool SecEarnings::Choice::found() const { return filing.has_value(); }

SecEarnings::Choice SecEarnings::filingOfQuarter(const Company& company, std::optional<int> year,
                                                 const std::vector<int>& quarters) {
  const bool fourth = std::ranges::find(quarters, 4) != quarters.end();
  const auto listed =
      client_.filings(company, {.form = fourth ? "10-K" : "10-Q", .amendments = !fourth});
  for (const auto& candidate : listed) {
    const auto quarter = filingQuarter(candidate);
    if (!quarter || std::ranges::find(quarters, *quarter) == quarters.end()) continue;
    const auto statement = incomeOf(candidate);
    if (!statement) continue;
    // The year asked for is the fiscal year; no year takes the newest filing of the quarter.
    for (const auto& period : statement->periods) {
      const bool inYear = !year || period.fiscalYear == *year;
      if (inYear && period.mark == PeriodMark::quarter && period.quarter == *quarter) {
        return {candidate, std::nullopt};
      }
      if (inYear && fourth && period.mark == PeriodMark::fullYear) return {candidate, candidate};
    }
  }
  return {};
}

SecEarnings::Choice SecEarnings::newestFilings(const Company& company) {
  const auto quarterly = client_.filings(company, {.form = "10-Q", .limit = 1});
  const auto yearly = client_.filings(company, {.form = "10-K", .limit = 1});
  if (!quarterly.empty()) {
    // After a third quarter the annual report is the way to the fourth.
    if (!yearly.empty() && filingQuarter(quarterly.front()) == 3) {
      return {quarterly.front(), yearly.front()};
    }
    return {quarterly.front(), std::nullopt};
  }
  if (!yearly.empty()) return {yearly.front(), yearly.front()};
  return {};
}

std::optional<int> SecEarnings::fiscalYearOf(const Filing& annual) {
  if (const auto statement = incomeOf(annual)) {
    for (const auto& period : statement->periods) {
      if (period.mark == PeriodMark::fullYear) return period.fiscalYear;
    }
  }
  return std::nullopt;
}

Value SecEarnings::singlePeriod(std::optional<int> year, const std::vector<int>& quarters) {
  try {
    const auto company = client_.company(symbol_);
    auto choice = quarters.empty() ? Choice() : filingOfQuarter(company, year, quarters);
    if (!choice.found()) choice = newestFilings(company);
    if (!choice.found()) return errorRecord("No filings found for " + symbol_);
    const auto xbrl = client_.xbrl(*choice.filing);
    if (!xbrl) return errorRecord("No XBRL data for " + symbol_);

    // No quarter asked for takes the fourth too, when the newest filings lead to the year's.
    if (choice.annual && (quarters.empty() || std::ranges::find(quarters, 4) != quarters.end())) {
      const auto fiscalYear = year ? year : fiscalYearOf(*choice.annual);
      if (!fiscalYear) throw SecError("The annual report shows no fiscal year");
      auto segments = fourthQuarterSegments(company, *fiscalYear);
      if (!segments.empty()) {
        const auto heading = fmt::format("Q4 {}", *fiscalYear);
        auto result = report(client_.xbrl(*choice.annual), std::move(segments), List{heading});
        result.set("periods", List{heading});
        return result;
      }
    }
    return report(xbrl, std::nullopt, std::nullopt);
  } catch (const std::exception& error) {
    if (workerStopRequested()) throw;
    log::error("[sec] Error in XBRL fetch for {}: {}", symbol_, error.what());
    return errorRecord(fmt::format("Failed to fetch XBRL data: {}", error.what()));
  }
}

Value SecEarnings::multiPeriod(std::optional<int> year, const std::vector<int>& quarters,
                               std::optional<std::int64_t> periods) {
  auto found = companyOf(client_, symbol_);
  if (auto* failure = std::get_if<Record>(&found)) return std::move(*failure);
  const auto& company = std::get<Company>(found);
  try {
    const auto facts = client_.facts(company);
    if (!facts) return errorRecord("No facts found for " + symbol_);
    const auto statement = facts->statement(StatementKind::income, 16, false);
    if (!statement) return errorRecord("No income statement found for " + symbol_);
    std::vector<std::string> headings;
    for (const auto& period : statement->periods) headings.push_back(period.heading);
    if (headings.empty()) return errorRecord("No period columns found for " + symbol_);
    const auto display = displayPeriods(headings, year, quarters, periods);
    if (display.empty()) {
      return errorRecord(fmt::format("No data found for specified filters (year={}, quarters={})",
                                     shown(year), shown(quarters)));
    }
    auto metrics = extractMetrics(*statement);
    compareConsecutive(metrics, headings);
    return Record{{"symbol", symbol_},
                  {"filter", Record{{"year", year ? Value(*year) : Value()},
                                    {"quarters", Value(quarters)},
                                    {"periods", periods ? Value(*periods) : Value()}}},
                  {"periods", Value(display)},
                  {"consolidated", std::move(metrics)}};
  } catch (const std::exception& error) {
    if (workerStopRequested()) throw;
    log::error("[sec] Error fetching multi-period data for {}: {}", symbol_, error.what());
    return errorRecord(fmt::format("Failed to fetch multi-period data: {}", error.what()));
  }
}

std::optional<feeds::edgar::Statement> SecEarnings::incomeOf(const Filing& filing) {
  const auto xbrl = client_.xbrl(filing);
  if (!xbrl) return std::nullopt;
  return xbrl->statement(StatementKind::income, feeds::edgar::Breakdowns::segments);
}

/// The fiscal quarter a filing reports, 4 for a year; nothing when it cannot be told.
std::optional<int> SecEarnings::filingQuarter(const Filing& filing) {
  try {
    const auto statement = incomeOf(filing);
    if (!statement) return std::nullopt;
    for (const auto& period : statement->periods) {
      if (period.mark == PeriodMark::fullYear) return 4;
      if (period.mark == PeriodMark::quarter) return period.quarter;
    }
  } catch (const std::exception&) {
    if (workerStopRequested()) throw;
  }
  return std::nullopt;
}

/// The one-column segment amounts of the filing of that fiscal quarter (4: the year), among
/// `listed` when given, else among the company's filings of the form.
std::vector<std::pair<std::string, double>> SecEarnings::filingSegments(
    const Company& company, const std::string& form, int year, int quarter,
    const std::vector<Filing>* listed) {
  try {
    const auto filings = listed ? *listed : client_.filings(company, {.form = form});
    for (const auto& filing : filings) {
      if (filingQuarter(filing) != quarter) continue;
      const auto statement = incomeOf(filing);
      if (!statement) throw SecError("No income statement in " + filing.accession);
      for (std::size_t i = 0; i < statement->periods.size(); ++i) {
        const auto& period = statement->periods[i];
        const bool wanted = quarter == 4
                                ? period.mark == PeriodMark::fullYear
                                : period.mark == PeriodMark::quarter && period.quarter == quarter;
        if (wanted && period.fiscalYear == year) return segmentColumn(*statement, i);
      }
    }
  } catch (const std::exception& error) {
    if (workerStopRequested()) throw;
    log::warning("[sec] Failed to get Q{} segments for {}: {}", quarter, company.display(),
                 error.what());
  }
  return {};
}

Record SecEarnings::fourthQuarterSegments(const Company& company, int year) {
  std::vector<std::vector<std::pair<std::string, double>>> quarters;
  for (int quarter = 1; quarter <= 3; ++quarter) {
    quarters.push_back(filingSegments(company, "10-Q", year, quarter));
    if (quarters.back().empty()) return {};
  }
  std::vector<Filing> annuals;
  try {
    annuals = client_.filings(company, {.form = "10-K"});
  } catch (const std::exception& error) {
    if (workerStopRequested()) throw;
    log::warning("[sec] Failed to get FY segments: {}", error.what());
    return {};
  }
  return deriveFourthQuarter(quarters, filingSegments(company, "10-K", year, 4, &annuals));
}

Record SecEarnings::report(const std::shared_ptr<const XbrlFiling>& xbrl,
                           std::optional<Record> segments, std::optional<List> periodsOverride) {
  try {
    if (!xbrl) throw SecError("The filing has no XBRL data");
    const auto statement =
        xbrl->statement(StatementKind::income, feeds::edgar::Breakdowns::segments);
    if (!statement) return errorRecord("No income statement found for " + symbol_);
    if (statement->rows.empty()) {
      return errorRecord("Could not convert income statement to DataFrame for " + symbol_);
    }
    if (statement->periods.empty()) return errorRecord("No period columns found for " + symbol_);
    List headings;
    for (const auto& period : statement->periods) headings.emplace_back(period.heading);
    auto metrics = extractMetrics(*statement);
    compareFilingPeriods(metrics, *statement);
    return Record{
        {"symbol", symbol_},
        {"periods", periodsOverride && !periodsOverride->empty() ? *periodsOverride : headings},
        {"consolidated", std::move(metrics)},
        {"segments", segments ? std::move(*segments) : segmentsByMetric(*statement)}};
  } catch (const std::exception& error) {
    if (workerStopRequested()) throw;
    log::error("[sec] Error in single period fetch for {}: {}", symbol_, error.what());
    return errorRecord(fmt::format("Failed to fetch single period data: {}", error.what()));
  }
}

}  // namespace tessaline::cmds::fundamentals
