// The figures of an income statement as the `sec` command reports them: key metrics found by
// keyword, segment breakdowns, and changes against earlier periods. Pure functions of a table.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "feeds/edgar/records.h"
#include "tessaline/prelude.h"

namespace tessaline::cmds::fundamentals {

using feeds::edgar::Statement;

/// "Revenue", "Operating Income", "Net Income", "EPS" -> {"values": heading -> amount}, then
/// "Operating Margin" with "is_ratio". Money in millions, per-share figures as reported; the
/// first row with an amount claims a metric. A statement of one period column has its metrics
/// too; only the comparisons need two.
Record extractMetrics(const Statement& statement);

/// The segment rows (business segment, product or service, consolidation item) by metric type:
/// type -> label -> {"values": heading -> millions}.
Record segmentsByMetric(const Statement& statement);

/// One column's segment amounts in millions: label -> amount, for revenue, cost and operating
/// rows.
std::vector<std::pair<std::string, double>> segmentColumn(const Statement& statement,
                                                          std::size_t column);

/// Adds "yoy" to each metric: a column against the one of the same mark a fiscal year earlier.
/// A ratio's change is the difference, any other's the fraction of the prior (signed) value.
void compareFilingPeriods(Record& metrics, const Statement& statement);

/// Adds "yoy" (four columns on) and "qoq" (the next column) for consecutive quarters.
void compareConsecutive(Record& metrics, const std::vector<std::string>& headings);

/// The headings that a multi-period result lists: those of the year and quarters asked for,
/// cut to `periods` (positive: the first n; negative: all but the last n; 0 or none: all).
std::vector<std::string> displayPeriods(const std::vector<std::string>& headings,
                                        std::optional<int> year, const std::vector<int>& quarters,
                                        std::optional<std::int64_t> periods);

/// The fourth quarter's segments: the fiscal year less its three quarters, by label, as
/// type -> label -> {"values": {"Q4": millions}}. Empty when any of the four is missing.
Record deriveFourthQuarter(const std::vector<std::vector<std::pair<std::string, double>>>& quarters,
                           const std::vector<std::pair<std::string, double>>& year);

/// The word parsers of the command line.
std::optional<int> parseYear(const std::string& word);
std::vector<int> parseQuarters(const std::string& word);
std::optional<std::int64_t> parsePeriods(const std::string& word);

}  // namespace tessaline::cmds::fundamentals
