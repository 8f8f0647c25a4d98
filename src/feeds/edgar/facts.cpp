// Company facts as statements. The facts are a flat list per concept, so the lines come from a
// fixed template whose labels read as the filers' own do; each line takes the first of its
// sources that has a figure for the period.
#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/calendar.h"
#include "base/text.h"
#include "feeds/edgar/xbrl.h"

namespace feeds::edgar {
namespace {

enum class Measure { money, perShare, shares };

/// One way to a line's figure: a concept, or the sum of a whole's parts where each part is filed
/// for the period.
using Source = std::vector<const char*>;

/// A line takes the first of its sources that has a figure for the period. A later source is
/// the same quantity under another name (the one filers used before a taxonomy change, or that
/// they give their own total), never a part of it nor a larger whole.
struct Line {
  const char* label;
  int depth;
  Measure measure;
  std::vector<Source> sources;
};

const std::vector<Line>& incomeTemplate() {
  static const std::vector<Line> lines = {
      {"Total Revenue",
       0,
       Measure::money,
       {{"Revenues"},
        {"RevenueFromContractWithCustomerExcludingAssessedTax"},
        {"SalesRevenueNet"},
        {"RevenueFromContractWithCustomerIncludingAssessedTax"},
        {"SalesRevenueGoodsNet", "SalesRevenueServicesNet"}}},
      {"Cost of Revenue",
       1,
       Measure::money,
       {{"CostOfRevenue"}, {"CostOfGoodsAndServicesSold"}, {"CostOfGoodsSold", "CostOfServices"}}},
      {"Gross Profit", 0, Measure::money, {{"GrossProfit"}}},
      {"Research and Development Expense",
       1,
       Measure::money,
       {{"ResearchAndDevelopmentExpense"},
        {"ResearchAndDevelopmentExpenseExcludingAcquiredInProcessCost",
         "ResearchAndDevelopmentInProcess"}}},
      {"Selling, General and Administrative Expense",
       1,
       Measure::money,
       {{"SellingGeneralAndAdministrativeExpense"},
        {"SellingAndMarketingExpense", "GeneralAndAdministrativeExpense"}}},
      {"Total Operating Expenses", 1, Measure::money, {{"OperatingExpenses"}}},
      // Costs and expenses hold the cost of revenue too: a line of their own.
      {"Total Costs and Expenses", 1, Measure::money, {{"CostsAndExpenses"}}},
      {"Operating Income", 0, Measure::money, {{"OperatingIncomeLoss"}}},
      {"Interest Expense",
       1,
       Measure::money,
       {{"InterestExpense"}, {"InterestExpenseOperating", "InterestExpenseNonoperating"}}},
      {"Other Income (Expense)", 1, Measure::money, {{"NonoperatingIncomeExpense"}}},
      // Income before taxes is named by where the filer shows equity-method income, before the
      // tax line or after it; either name is the statement's pre-tax line.
      {"Income Before Income Taxes",
       0,
       Measure::money,
       {{"IncomeLossFromContinuingOperationsBeforeIncomeTaxesExtraordinaryItemsNoncontrollingIntere"
         "st"},
        {"IncomeLossFromContinuingOperationsBeforeIncomeTaxesMinorityInterestAndIncomeLossFromEquit"
         "yMethodInvestments"},
        {"IncomeLossFromContinuingOperationsBeforeIncomeTaxesDomestic",
         "IncomeLossFromContinuingOperationsBeforeIncomeTaxesForeign"}}},
      {"Income Tax Expense", 1, Measure::money, {{"IncomeTaxExpenseBenefit"}}},
      // The owners' share: profit with noncontrolling interests, or what is left for common
      // stock after preferred dividends, is another figure.
      {"Net Income", 0, Measure::money, {{"NetIncomeLoss"}}},
      {"Diluted Earnings Per Share",
       1,
       Measure::perShare,
       {{"EarningsPerShareDiluted"}, {"EarningsPerShareBasicAndDiluted"}}},
      {"Basic Earnings Per Share",
       1,
       Measure::perShare,
       {{"EarningsPerShareBasic"}, {"EarningsPerShareBasicAndDiluted"}}},
      {"Weighted Average Shares Outstanding, Basic",
       1,
       Measure::shares,
       {{"WeightedAverageNumberOfSharesOutstandingBasic"}}},
      {"Weighted Average Shares Outstanding, Diluted",
       1,
       Measure::shares,
       {{"WeightedAverageNumberOfDilutedSharesOutstanding"}}},
  };
  return lines;
}

const std::vector<Line>& balanceTemplate() {
  static const std::vector<Line> lines = {
      {"Cash and Cash Equivalents", 1, Measure::money, {{"CashAndCashEquivalentsAtCarryingValue"}}},
      {"Short-term Investments",
       1,
       Measure::money,
       {{"MarketableSecuritiesCurrent"}, {"ShortTermInvestments"}}},
      {"Accounts Receivable", 1, Measure::money, {{"AccountsReceivableNetCurrent"}}},
      {"Inventory", 1, Measure::money, {{"InventoryNet"}}},
      {"Total Current Assets", 0, Measure::money, {{"AssetsCurrent"}}},
      {"Property, Plant and Equipment, Net", 1, Measure::money, {{"PropertyPlantAndEquipmentNet"}}},
      {"Goodwill", 1, Measure::money, {{"Goodwill"}}},
      {"Total Assets", 0, Measure::money, {{"Assets"}}},
      {"Accounts Payable", 1, Measure::money, {{"AccountsPayableCurrent"}}},
      {"Total Current Liabilities", 0, Measure::money, {{"LiabilitiesCurrent"}}},
      {"Long-term Debt", 1, Measure::money, {{"LongTermDebtNoncurrent"}}},
      {"Total Liabilities", 0, Measure::money, {{"Liabilities"}}},
      {"Retained Earnings", 1, Measure::money, {{"RetainedEarningsAccumulatedDeficit"}}},
      {"Total Stockholders Equity", 0, Measure::money, {{"StockholdersEquity"}}},
      {"Total Liabilities and Stockholders Equity",
       0,
       Measure::money,
       {{"LiabilitiesAndStockholdersEquity"}}},
  };
  return lines;
}

const char* unitOf(Measure measure) {
  switch (measure) {
    case Measure::money:
      return "USD";
    case Measure::perShare:
      return "USD/shares";
    case Measure::shares:
      return "shares";
  }
  return "USD";
}

/// A fiscal period: year and quarter, with 0 for the whole year.
struct Slot {
  int year;
  int quarter;
  auto operator<=>(const Slot&) const = default;
};

struct Figure {
  double value;
  Date end;
  std::string filed;
};

using Figures = std::map<Slot, Figure>;

void keepLatest(Figures& figures, Slot slot, const FactValue& fact) {
  auto [place, fresh] = figures.try_emplace(slot, Figure{fact.value, fact.end, fact.filed});
  if (!fresh && fact.filed > place->second.filed)
    place->second = {fact.value, fact.end, fact.filed};
}

Slot previousQuarter(Slot slot) {
  return slot.quarter > 1 ? Slot{slot.year, slot.quarter - 1} : Slot{slot.year - 1, 4};
}

/// The figures of one concept in each fiscal slot, the latest filing winning; a quarterly money
/// figure's missing fourth quarter is the year less its first three.
Figures slotsOf(const std::vector<FactValue>& values, Measure measure, bool instants, bool annual,
                std::chrono::month_day yearEnd) {
  Figures slots;
  Figures nineMonths;
  for (const auto& fact : values) {
    const auto fiscal = fiscalQuarterOf(fact.end, yearEnd);
    if (instants) {
      if (fact.start) continue;
      if (!annual) {
        keepLatest(slots, {fiscal.year, fiscal.quarter}, fact);
      } else if (fiscal.quarter == 4) {
        keepLatest(slots, {fiscal.year, 0}, fact);
      }
      continue;
    }
    if (!fact.start) continue;
    const int days = daysBetween(*fact.start, fact.end);
    if (days >= 75 && days <= 105) {
      keepLatest(slots, {fiscal.year, fiscal.quarter}, fact);
    } else if (days >= 340 && days <= 390 && fiscal.quarter == 4) {
      keepLatest(slots, {fiscal.year, 0}, fact);
    } else if (days >= 250 && days <= 290 && fiscal.quarter == 3) {
      keepLatest(nineMonths, {fiscal.year, 3}, fact);
    }
  }
  // The fourth quarter is rarely filed on its own: it is the year less its first nine months.
  if (instants || annual || measure != Measure::money) return slots;
  for (const auto& [slot, year] : Figures(slots)) {
    if (slot.quarter != 0 || slots.contains({slot.year, 4})) continue;
    const auto q1 = slots.find({slot.year, 1});
    const auto q2 = slots.find({slot.year, 2});
    const auto q3 = slots.find({slot.year, 3});
    const auto nine = nineMonths.find({slot.year, 3});
    double before;
    if (q1 != slots.end() && q2 != slots.end() && q3 != slots.end()) {
      before = q1->second.value + q2->second.value + q3->second.value;
    } else if (nine != nineMonths.end()) {
      before = nine->second.value;
    } else {
      continue;
    }
    slots[{slot.year, 4}] = {year.value - before, year.end, year.filed};
  }
  return slots;
}

/// The sum of the parts' figures, in the slots where every part has one.
Figures sumOf(const std::vector<Figures>& parts) {
  Figures sums;
  if (parts.empty()) return sums;
  for (const auto& [slot, first] : parts.front()) {
    Figure sum = first;
    bool whole = true;
    for (std::size_t k = 1; k < parts.size() && whole; ++k) {
      const auto found = parts[k].find(slot);
      whole = found != parts[k].end();
      if (!whole) break;
      sum.value += found->second.value;
      sum.filed = std::max(sum.filed, found->second.filed);
    }
    if (whole) sums.emplace(slot, std::move(sum));
  }
  return sums;
}

}  // namespace

std::shared_ptr<const CompanyFacts> CompanyFacts::parse(std::string_view json) {
  // The facts run to megabytes, of which the statements use a few dozen concepts: those are
  // read straight from the parsed document, and the rest is never turned into values.
  std::unordered_set<std::string_view> wanted;
  for (const auto* lines : {&incomeTemplate(), &balanceTemplate()}) {
    for (const auto& line : *lines) {
      for (const auto& source : line.sources) wanted.insert(source.begin(), source.end());
    }
  }
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(json);
  simdjson::dom::element root;
  if (const auto error = parser.parse(padded).get(root)) {
    throw XbrlError(
        fmt::format("The company facts are not valid JSON: {}", simdjson::error_message(error)));
  }
  if (!root.is_object()) throw XbrlError("The company facts are not a JSON object");
  auto facts = std::make_shared<CompanyFacts>();
  std::string_view name;
  if (!root["entityName"].get(name)) facts->entityName = std::string(name);
  simdjson::dom::object gaap;
  if (root.at_pointer("/facts/us-gaap").get(gaap)) return facts;
  const auto text = [](simdjson::dom::element item, const char* key) {
    std::string_view value;
    return item[key].get(value) ? std::string_view() : value;
  };
  for (const auto field : gaap) {
    if (!wanted.contains(field.key)) continue;
    simdjson::dom::object units;
    if (field.value["units"].get(units)) continue;
    auto& byUnit = facts->concepts[std::string(field.key)];
    for (const auto unit : units) {
      simdjson::dom::array values;
      if (unit.value.get(values)) continue;
      auto& list = byUnit[std::string(unit.key)];
      for (const auto item : values) {
        double value = 0.0;
        const auto end = parseDate(text(item, "end"));
        if (!end || item["val"].get(value)) continue;
        list.push_back({parseDate(text(item, "start")), *end, value,
                        std::string(text(item, "accn")), std::string(text(item, "form")),
                        std::string(text(item, "filed"))});
      }
    }
  }
  return facts;
}

std::optional<Statement> CompanyFacts::statement(StatementKind kind, int periods,
                                                 bool annual) const {
  if (kind == StatementKind::cashFlow || periods <= 0) return std::nullopt;
  const bool instants = kind == StatementKind::balance;
  const auto& lines = instants ? balanceTemplate() : incomeTemplate();

  const auto valuesOf = [&](const char* conceptName,
                            Measure measure) -> const std::vector<FactValue>* {
    const auto found = concepts.find(conceptName);
    if (found == concepts.end()) return nullptr;
    const auto unit = found->second.find(unitOf(measure));
    return unit == found->second.end() ? nullptr : &unit->second;
  };

  // Where the fiscal year ends: the end of the latest full-year figure.
  std::optional<Date> latestYearEnd;
  for (const char* conceptName : {"Revenues", "RevenueFromContractWithCustomerExcludingAssessedTax",
                                  "NetIncomeLoss", "SalesRevenueNet", "OperatingIncomeLoss"}) {
    if (const auto* values = valuesOf(conceptName, Measure::money)) {
      for (const auto& fact : *values) {
        // Only an annual report's own year: a quarterly report may quote twelve months too.
        if (fact.start && fact.form.starts_with("10-K") &&
            daysBetween(*fact.start, fact.end) >= 340 &&
            daysBetween(*fact.start, fact.end) <= 390 &&
            (!latestYearEnd || fact.end > *latestYearEnd)) {
          latestYearEnd = fact.end;
        }
      }
    }
  }
  const auto yearEnd = latestYearEnd ? latestYearEnd->month() / latestYearEnd->day()
                                     : std::chrono::December / std::chrono::day(31);

  // Per line and source, the figures of each fiscal slot.
  std::vector<std::vector<Figures>> figures(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const auto& source : lines[i].sources) {
      std::vector<Figures> parts;
      for (const char* conceptName : source) {
        const auto* values = valuesOf(conceptName, lines[i].measure);
        if (!values) break;
        parts.push_back(slotsOf(*values, lines[i].measure, instants, annual, yearEnd));
      }
      figures[i].push_back(parts.size() == source.size() ? sumOf(parts) : Figures());
    }
  }

  const auto wanted = [&](Slot slot) { return annual == (slot.quarter == 0); };
  std::optional<Slot> newest;
  std::map<Slot, Date> ends;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const auto& slots : figures[i]) {
      for (const auto& [slot, figure] : slots) {
        if (!wanted(slot)) continue;
        if (!newest || slot > *newest) newest = slot;
        ends.try_emplace(slot, figure.end);
      }
    }
  }
  if (!newest) return std::nullopt;

  Statement statement;
  std::vector<Slot> columns;
  for (Slot slot = *newest; static_cast<int>(columns.size()) < periods;
       slot = annual ? Slot{slot.year - 1, 0} : previousQuarter(slot)) {
    if (slot.year < 1900) break;
    columns.push_back(slot);
    Period period{.fiscalYear = slot.year};
    if (annual) {
      period.mark = PeriodMark::fullYear;
      period.heading = fmt::format("FY {}", slot.year);
    } else {
      period.mark = PeriodMark::quarter;
      period.quarter = slot.quarter;
      period.heading = fmt::format("Q{} {}", slot.quarter, slot.year);
    }
    if (const auto end = ends.find(slot); end != ends.end()) period.end = end->second;
    statement.periods.push_back(std::move(period));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    StatementRow row{.label = lines[i].label,
                     .conceptName = "",
                     .level = lines[i].depth,
                     .perShare = lines[i].measure == Measure::perShare};
    row.cells.resize(columns.size());
    bool any = false;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      for (std::size_t k = 0; k < figures[i].size(); ++k) {
        const auto found = figures[i][k].find(columns[c]);
        if (found == figures[i][k].end()) continue;
        row.cells[c] = found->second.value;
        // A sum stands for the whole, whose name is the line's first.
        const auto& used = lines[i].sources[k];
        const char* name = used.size() == 1 ? used.front() : lines[i].sources.front().front();
        if (row.conceptName.empty()) row.conceptName = std::string("us-gaap_") + name;
        any = true;
        break;
      }
    }
    if (row.conceptName.empty())
      row.conceptName = std::string("us-gaap_") + lines[i].sources.front().front();
    if (any) statement.rows.push_back(std::move(row));
  }
  if (statement.empty()) return std::nullopt;
  return statement;
}

}  // namespace feeds::edgar
