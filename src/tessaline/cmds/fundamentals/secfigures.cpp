#include "tessaline/cmds/fundamentals/secfigures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "base/number.h"
#include "base/text.h"

namespace tessaline::cmds::fundamentals {
namespace {

using feeds::edgar::PeriodMark;
using feeds::edgar::StatementRow;

std::vector<std::string> headingsOf(const Statement& statement) {
  std::vector<std::string> headings;
  headings.reserve(statement.periods.size());
  for (const auto& period : statement.periods) headings.push_back(period.heading);
  return headings;
}

struct Metric {
  const char* name;
  std::vector<const char*> keywords;
};

bool matches(const Metric& metric, const std::string& label, const std::string& conceptName) {
  for (const std::string_view keyword : metric.keywords) {
    if (keyword == "eps") {
      if (containsWord(label, keyword) || containsWord(conceptName, keyword)) return true;
    } else if (contains(label, keyword) || contains(conceptName, keyword)) {
      return true;
    }
  }
  return false;
}

bool isPerShareLine(const std::string& label, const std::string& conceptName) {
  for (const char* keyword : {"per share", "earnings per share", "earningspershare"}) {
    if (contains(label, keyword) || contains(conceptName, keyword)) return true;
  }
  return containsWord(label, "eps") || containsWord(conceptName, "eps");
}

bool isSegmentRow(const StatementRow& row) {
  return contains(row.axis, "BusinessSegments") || contains(row.axis, "ProductOrService") ||
         contains(row.axis, "ConsolidationItems");
}

double change(double current, double prior, bool ratio) {
  return ratio ? current - prior : (current - prior) / prior;
}

Record comparison(double current, double prior, const std::string& priorPeriod, bool ratio) {
  return {{"value", change(current, prior, ratio)},
          {"prior_period", priorPeriod},
          {"current", current},
          {"prior", prior}};
}

std::optional<double> valueAt(const Record& values, const std::string& heading) {
  const auto* found = values.find(heading);
  return found ? found->number() : std::nullopt;
}

}  // namespace

Record extractMetrics(const Statement& statement) {
  const auto headings = headingsOf(statement);
  Record metrics;
  if (headings.empty()) return metrics;
  const std::vector<Metric> keyMetrics = {
      {"Revenue", {"revenue", "net sales", "total revenue"}},
      {"Operating Income",
       {"operating income", "income from operations", "operating income (loss)"}},
      {"Net Income", {"net income", "net income (loss)", "net income attributable to"}},
      {"EPS",
       {"earnings per share", "earningspershare", "eps", "basic earnings per share",
        "diluted earnings per share"}},
  };
  for (const auto& row : statement.rows) {
    const auto label = replaceAll(replaceAll(toLower(row.label), "\n", " "), ",", "");
    const auto conceptName = toLower(row.conceptName);
    for (const auto& metric : keyMetrics) {
      if (metrics.contains(metric.name) || !matches(metric, label, conceptName)) continue;
      // A cost line above the revenue line would otherwise claim it.
      if (std::string_view(metric.name) == "Revenue" && contains(label, "cost of")) continue;
      const bool perShare = isPerShareLine(label, conceptName);
      Record values;
      for (std::size_t i = 0; i < headings.size() && i < row.cells.size(); ++i) {
        const auto cell = row.cells[i];
        if (!cell || std::isnan(*cell)) continue;
        values.set(headings[i], perShare ? *cell : *cell / 1'000'000.0);
      }
      if (values.empty()) continue;
      metrics.set(metric.name, Record{{"values", std::move(values)}});
    }
  }
  const auto* operating = metrics.find("Operating Income");
  const auto* revenue = metrics.find("Revenue");
  if (operating && revenue) {
    Record margins;
    for (const auto& heading : headings) {
      const auto income = valueAt((*operating)["values"].fields(), heading);
      const auto sales = valueAt((*revenue)["values"].fields(), heading);
      if (income && sales && *sales != 0.0) margins.set(heading, *income / *sales);
    }
    if (!margins.empty()) {
      metrics.set("Operating Margin", Record{{"values", std::move(margins)}, {"is_ratio", true}});
    }
  }
  return metrics;
}

Record segmentsByMetric(const Statement& statement) {
  const auto headings = headingsOf(statement);
  Record byMetric;
  std::set<std::string> claimed;
  for (const auto& row : statement.rows) {
    if (!isSegmentRow(row) || row.label.empty() || !claimed.insert(row.label).second) continue;
    Record values;
    for (std::size_t i = 0; i < headings.size() && i < row.cells.size(); ++i) {
      if (row.cells[i] && !std::isnan(*row.cells[i])) values.set(headings[i], *row.cells[i] / 1e6);
    }
    if (values.empty()) continue;
    const auto label = toLower(row.label);
    const auto& conceptName = row.conceptName;
    // CostOfRevenue holds "Revenue": costs are told apart first.
    const char* type = contains(conceptName, "CostOf")                                  ? "cost"
                       : contains(conceptName, "Revenue") || contains(label, "revenue") ? "revenue"
                       : contains(conceptName, "Cost") || contains(label, "cost")       ? "cost"
                       : contains(conceptName, "Operating") || contains(label, "operating")
                           ? "operating_income"
                           : "other";
    if (!byMetric.contains(type)) byMetric.set(type, Record());
    byMetric.find(type)->asRecord().set(row.label, Record{{"values", std::move(values)}});
  }
  return byMetric;
}

std::vector<std::pair<std::string, double>> segmentColumn(const Statement& statement,
                                                          std::size_t column) {
  std::vector<std::pair<std::string, double>> amounts;
  std::set<std::string> claimed;
  for (const auto& row : statement.rows) {
    if (!isSegmentRow(row) || row.label.empty() || claimed.contains(row.label)) continue;
    const auto conceptName = toLower(row.conceptName);
    if (!contains(conceptName, "revenue") && !contains(conceptName, "cost") &&
        !contains(conceptName, "operating")) {
      continue;
    }
    claimed.insert(row.label);
    const auto cell = column < row.cells.size() ? row.cells[column] : std::nullopt;
    if (cell && !std::isnan(*cell)) amounts.emplace_back(row.label, *cell / 1e6);
  }
  return amounts;
}

void compareFilingPeriods(Record& metrics, const Statement& statement) {
  const auto& periods = statement.periods;
  if (periods.size() < 2) return;
  for (auto& [name, entry] : metrics) {
    if (!entry.is<Record>() || !entry.asRecord().contains("values")) continue;
    const bool ratio = entry["is_ratio"].truthy();
    const auto& values = entry["values"].fields();
    Record yoy;
    for (const auto& period : periods) {
      const auto current = valueAt(values, period.heading);
      if (!current) continue;
      const auto prior = std::find_if(periods.begin(), periods.end(), [&](const auto& other) {
        return other.mark == period.mark && other.quarter == period.quarter &&
               other.fiscalYear == period.fiscalYear - 1;
      });
      if (prior == periods.end()) continue;
      const auto before = valueAt(values, prior->heading);
      if (before && *before != 0.0) {
        yoy.set(period.heading, comparison(*current, *before, prior->heading, ratio));
      }
    }
    if (!yoy.empty()) entry.asRecord().set("yoy", std::move(yoy));
  }
}

void compareConsecutive(Record& metrics, const std::vector<std::string>& headings) {
  if (headings.size() < 2) return;
  for (auto& [name, entry] : metrics) {
    if (!entry.is<Record>() || !entry.asRecord().contains("values")) continue;
    const bool ratio = entry["is_ratio"].truthy();
    const auto& values = entry["values"].fields();
    Record yoy;
    Record qoq;
    for (std::size_t i = 0; i < headings.size(); ++i) {
      const auto current = valueAt(values, headings[i]);
      if (!current) continue;
      for (const auto& [offset, into] : {std::pair{1u, &qoq}, std::pair{4u, &yoy}}) {
        if (i + offset >= headings.size()) continue;
        const auto& priorHeading = headings[i + offset];
        const auto prior = valueAt(values, priorHeading);
        if (prior && *prior != 0.0) {
          into->set(headings[i], comparison(*current, *prior, priorHeading, ratio));
        }
      }
    }
    if (!yoy.empty()) entry.asRecord().set("yoy", std::move(yoy));
    if (!qoq.empty()) entry.asRecord().set("qoq", std::move(qoq));
  }
}

std::vector<std::string> displayPeriods(const std::vector<std::string>& headings,
                                        std::optional<int> year, const std::vector<int>& quarters,
                                        std::optional<std::int64_t> periods) {
  if (year == 0) year.reset();
  std::vector<std::string> shown;
  for (const auto& heading : headings) {
    const auto lower = toLower(heading);
    if (year && !contains(heading, std::to_string(*year))) continue;
    if (!quarters.empty() && std::none_of(quarters.begin(), quarters.end(), [&](int q) {
          return contains(lower, "q" + std::to_string(q));
        })) {
      continue;
    }
    shown.push_back(heading);
  }
  if (periods && *periods > 0) {
    if (static_cast<std::size_t>(*periods) < shown.size())
      shown.resize(static_cast<std::size_t>(*periods));
  } else if (periods && *periods < 0) {
    const auto drop = static_cast<std::size_t>(
        std::min<std::int64_t>(-*periods, static_cast<std::int64_t>(shown.size())));
    shown.resize(shown.size() - drop);
  }
  return shown;
}

Record deriveFourthQuarter(const std::vector<std::vector<std::pair<std::string, double>>>& quarters,
                           const std::vector<std::pair<std::string, double>>& year) {
  // A missing quarter would leave two or three quarters in the "fourth".
  if (year.empty() || quarters.size() != 3 ||
      std::any_of(quarters.begin(), quarters.end(), [](const auto& q) { return q.empty(); })) {
    return {};
  }
  std::vector<std::pair<std::string, double>> sums;
  for (const auto& quarter : quarters) {
    for (const auto& [label, amount] : quarter) {
      auto at =
          std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == label; });
      if (at == sums.end()) {
        sums.emplace_back(label, amount);
      } else {
        at->second += amount;
      }
    }
  }
  std::array<std::pair<const char*, Record>, 3> types = {std::pair{"revenue", Record()},
                                                         std::pair{"cost", Record()},
                                                         std::pair{"operating_income", Record()}};
  for (const auto& [label, amount] : year) {
    const auto sum =
        std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == label; });
    if (sum == sums.end() || sum->second == 0.0) continue;
    const std::size_t type = contains(label, "Cost") || contains(label, "cost")             ? 1
                             : contains(label, "Operating") || contains(label, "operating") ? 2
                                                                                            : 0;
    types[type].second.set(label,
                           Record{{"values", Record{{"Q4", roundTo(amount - sum->second, 3)}}}});
  }
  Record derived;
  for (auto& [name, labels] : types) {
    if (!labels.empty()) derived.set(name, std::move(labels));
  }
  return derived;
}

std::optional<int> parseYear(const std::string& word) {
  if (word.empty() || toLower(word).starts_with('q')) return std::nullopt;
  const auto number = parseInteger(trim(word));
  if (!number || *number < 1900 || *number > 2100) return std::nullopt;
  return static_cast<int>(*number);
}

std::vector<int> parseQuarters(const std::string& word) {
  std::vector<int> quarters;
  for (char c : toLower(word)) {
    if (c >= '1' && c <= '4') quarters.push_back(c - '0');
  }
  return quarters;
}

std::optional<std::int64_t> parsePeriods(const std::string& word) {
  if (word.empty()) return 1;
  const auto lower = toLower(word);
  if (lower == "all" || lower == "p0") return std::nullopt;
  const auto text =
      lower.starts_with('p') ? std::string_view(lower).substr(1) : std::string_view(lower);
  return parseInteger(trim(text)).value_or(4);
}

}  // namespace tessaline::cmds::fundamentals
