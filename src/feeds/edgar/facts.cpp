// Company facts as statements. The facts are a flat list per concept, so the lines come from a
// fixed template whose labels read as the filers' own do; each line takes the first of its
// sources that has a figure for the period.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <unordered_set>

#include "base/calendar.h"
#include "base/decimal.h"
#include "base/json.h"
#include "base/json_reader.h"
#include "base/number.h"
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
       {{"InterestExpense"},
        {"InterestExpenseOperating", "InterestExpenseNonoperating"},
        // Filed alone, the nonoperating interest expense is all the interest expense.
        {"InterestExpenseNonoperating"}}},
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
       // Filers moving off marketable securities report the same holdings as debt securities.
       {{"MarketableSecuritiesCurrent"}, {"ShortTermInvestments"}, {"DebtSecuritiesCurrent"}}},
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
/// figure's missing fourth quarter is the year less its first nine months.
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
    // The filer's own nine months first: the quarters are each rounded, so their sum drifts.
    double before;
    if (nine != nineMonths.end()) {
      before = nine->second.value;
    } else if (q1 != slots.end() && q2 != slots.end() && q3 != slots.end()) {
      before = q1->second.value + q2->second.value + q3->second.value;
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

// ---- Stock splits --------------------------------------------------------------------------

/// What a company files when it splits its stock: new shares for one old share.
constexpr const char* kSplitRatio = "StockholdersEquityNoteStockSplitConversionRatio1";

/// More splits than any company's history holds: facts that show more are read up to this many,
/// so that a hostile file costs no more than a long one.
constexpr std::size_t kMostSplits = 64;

/// A stock split as the facts show it: filings from `from` on count `factor` new shares for an
/// old one, filings up to `after` count old shares.
struct Split {
  std::string after;  ///< Empty when no earlier filing is known to count old shares.
  std::string from;
  double factor;
};

/// The split ratio that `ratio` (new shares for an old one) is, when it is one; `tolerance` is
/// how far off the ratio may be, as a fraction of it.
std::optional<double> clearFactor(double ratio, double tolerance) {
  if (!(ratio > 0.0) || !std::isfinite(ratio)) return std::nullopt;
  const bool reverse = ratio < 1.0;
  const double forward = reverse ? 1.0 / ratio : ratio;
  static constexpr std::array<double, 22> kRatios = {
      1.25, 4.0 / 3.0, 1.5,  5.0 / 3.0, 2.0,  2.5,  3.0,  4.0,  5.0,  6.0,  7.0,
      8.0,  10.0,      12.0, 15.0,      20.0, 25.0, 30.0, 40.0, 50.0, 75.0, 100.0};
  std::optional<double> found;
  for (const double candidate : kRatios) {
    if (std::abs(forward / candidate - 1.0) > tolerance) continue;
    if (found) return std::nullopt;  // two ratios would do: none is clear
    found = candidate;
  }
  if (!found) return std::nullopt;
  return reverse ? 1.0 / *found : *found;
}

bool sameFactor(double a, double b) { return std::abs(a / b - 1.0) < 1e-9; }

int daysApart(const std::string& a, const std::string& b) {
  const auto first = parseDate(a);
  const auto second = parseDate(b);
  return first && second ? std::abs(daysBetween(*first, *second)) : 0;
}

/// The splits that one concept's own restatements show: a period filed again later with its
/// figure changed by a clear split ratio.
std::vector<Split> restatedSplits(const std::vector<FactValue>& values, bool perShare) {
  std::map<std::pair<std::optional<Date>, Date>, std::vector<const FactValue*>> byPeriod;
  for (const auto& fact : values) byPeriod[{fact.start, fact.end}].push_back(&fact);
  std::vector<Split> evidence;
  for (auto& [period, facts] : byPeriod) {
    std::sort(facts.begin(), facts.end(),
              [](const FactValue* a, const FactValue* b) { return a->filed < b->filed; });
    for (std::size_t k = 1; k < facts.size(); ++k) {
      const auto& before = *facts[k - 1];
      const auto& after = *facts[k];
      if (before.filed == after.filed || before.value == 0.0 || after.value == 0.0 ||
          (before.value < 0.0) != (after.value < 0.0)) {
        continue;
      }
      // Per-share figures are rounded to the cent, so a small one says little of its ratio.
      const double smaller = std::min(std::abs(before.value), std::abs(after.value));
      if (perShare && smaller < 0.1) continue;
      const double tolerance = perShare ? 0.006 / smaller : 0.005;
      const double ratio = perShare ? before.value / after.value : after.value / before.value;
      if (const auto factor = clearFactor(ratio, tolerance)) {
        evidence.push_back({before.filed, after.filed, *factor});
      }
    }
  }
  // One split shows in many periods: the windows between the last old count and the first new
  // one overlap, and their overlap dates it.
  std::sort(evidence.begin(), evidence.end(),
            [](const Split& a, const Split& b) { return a.from < b.from; });
  std::vector<Split> splits;
  for (const auto& each : evidence) {
    const auto same = std::find_if(splits.begin(), splits.end(), [&](const Split& split) {
      return sameFactor(split.factor, each.factor) &&
             std::max(split.after, each.after) < std::min(split.from, each.from);
    });
    if (same == splits.end()) {
      if (splits.size() < kMostSplits) splits.push_back(each);
    } else {
      same->after = std::max(same->after, each.after);
      same->from = std::min(same->from, each.from);
    }
  }
  return splits;
}

/// The splits the company states in its filings, each from the first filing that states it.
std::vector<Split> statedSplits(const CompanyFacts& facts) {
  std::vector<Split> splits;
  std::vector<Date> dates;
  const auto found = facts.concepts.find(kSplitRatio);
  if (found == facts.concepts.end()) return splits;
  for (const auto& [unit, values] : found->second) {
    for (const auto& fact : values) {
      if (!(fact.value > 0.0) || !std::isfinite(fact.value) || fact.value == 1.0) continue;
      std::size_t k = 0;
      // The same split is stated again in later reports, dated by each report's own period.
      while (k < splits.size() && !(sameFactor(splits[k].factor, fact.value) &&
                                    std::abs(daysBetween(dates[k], fact.end)) <= 370)) {
        ++k;
      }
      if (k == splits.size()) {
        if (splits.size() == kMostSplits) continue;
        splits.push_back({"", fact.filed, fact.value});
        dates.push_back(fact.end);
      } else if (fact.filed < splits[k].from) {
        splits[k].from = fact.filed;
      }
    }
  }
  return splits;
}

/// The concept's values with the figures of filings before each split counted in the shares of
/// today: per-share figures divided by the split's factor, share counts multiplied by it.
std::vector<FactValue> splitAdjusted(std::vector<FactValue> values, bool perShare,
                                     const std::vector<Split>& stated) {
  auto splits = restatedSplits(values, perShare);
  for (const auto& split : stated) {
    // A reverse split is sometimes stated by its old shares for a new one.
    const bool shown = std::any_of(splits.begin(), splits.end(), [&](const Split& other) {
      return (sameFactor(other.factor, split.factor) ||
              sameFactor(other.factor, 1.0 / split.factor)) &&
             daysApart(other.from, split.from) <= 370;
    });
    if (!shown) splits.push_back(split);
  }
  if (splits.empty()) return values;
  for (auto& fact : values) {
    double factor = 1.0;
    for (const auto& split : splits) {
      if (fact.filed < split.from) factor = decimalProduct(factor, split.factor);
    }
    if (factor == 1.0) continue;
    // On the filed digits: 0.82 before a ten-for-one split is 0.082 today.
    fact.value =
        perShare ? decimalQuotient(fact.value, factor) : decimalProduct(fact.value, factor);
  }
  return values;
}

/// Reads the wanted concepts of the facts into their values, counting what it keeps.
class FactsReader {
 public:
  FactsReader(OutsideJson& reply, const std::unordered_set<std::string_view>& wanted)
      : reply_(reply), wanted_(wanted), facts_(std::make_shared<CompanyFacts>()) {}

  std::shared_ptr<CompanyFacts> read(ondemand::object root) {
    for (ondemand::field field : root) {
      const auto key = field.key();
      if (key == "entityName") {
        ondemand::value value = field.value();
        if (value.type().value() == ondemand::json_type::string) {
          facts_->entityName = textOf(value);
        }
      } else if (key == "facts") {
        ondemand::object namespaces;
        if (field.value().get_object().get(namespaces)) continue;
        for (ondemand::field space : namespaces) {
          if (space.key() != "us-gaap") continue;
          ondemand::object concepts;
          if (space.value().get_object().get(concepts)) continue;
          for (ondemand::field concept_ : concepts) readConcept(concept_);
        }
      }
    }
    return facts_;
  }

 private:
  void readConcept(ondemand::field& field) {
    const auto name = std::string(field.unescaped_key().value());
    if (!wanted_.contains(name)) return;
    ondemand::object members;
    if (field.value().get_object().get(members)) return;
    for (ondemand::field member : members) {
      if (member.key() != "units") continue;
      ondemand::object units;
      if (member.value().get_object().get(units)) continue;
      auto& byUnit = facts_->concepts[name];
      for (ondemand::field unit : units) {
        auto& list = byUnit[std::string(unit.unescaped_key().value())];
        reply_.keep(kNodeBytes);
        ondemand::array values;
        if (unit.value().get_array().get(values)) continue;
        for (ondemand::value item : values) readValue(item, list);
      }
    }
  }

  void readValue(ondemand::value item, std::vector<FactValue>& list) {
    ondemand::object members;
    if (item.get_object().get(members)) return;
    std::optional<Date> start;
    std::optional<Date> end;
    std::optional<double> value;
    FactValue fact;
    for (ondemand::field member : members) {
      const auto key = member.key();
      ondemand::value field = member.value();
      if (key == "val") {
        value = numberOf(field, "The company facts' value");
      } else if (key == "start" || key == "end" || key == "accn" || key == "form" ||
                 key == "filed") {
        if (field.type().value() != ondemand::json_type::string) continue;
        auto text = textOf(field);
        if (key == "start") {
          start = parseDate(text);
        } else if (key == "end") {
          end = parseDate(text);
        } else {
          keepText(text);
          (key == "accn"   ? fact.accession
           : key == "form" ? fact.form
                           : fact.filed) = std::move(text);
        }
      }
    }
    if (!end || !value) return;
    fact.start = start;
    fact.end = *end;
    fact.value = *value;
    const auto before = list.capacity();
    list.push_back(std::move(fact));
    // A list that grows holds its old block and its new one at once.
    if (list.capacity() != before) reply_.keep(list.capacity() * sizeof(FactValue));
  }

  /// A kept text's own block, and the reader's copy of it where it had escapes.
  void keepText(const std::string& text) {
    if (text.size() >= kShortText) reply_.keep(2 * text.size() + kNodeBytes);
  }

  /// What a text of this many bytes or more takes beside its string, and a map's node.
  static constexpr std::size_t kShortText = 16;
  static constexpr std::size_t kNodeBytes = 128;

  OutsideJson& reply_;
  const std::unordered_set<std::string_view>& wanted_;
  std::shared_ptr<CompanyFacts> facts_;
};

}  // namespace

std::shared_ptr<const CompanyFacts> CompanyFacts::parse(std::string json, std::string_view what) {
  // The facts run to megabytes, of which the statements use a few dozen concepts: those are
  // read straight from the text, and the rest is only stepped over.
  std::unordered_set<std::string_view> wanted = {kSplitRatio};
  for (const auto* lines : {&incomeTemplate(), &balanceTemplate()}) {
    for (const auto& line : *lines) {
      for (const auto& source : line.sources) wanted.insert(source.begin(), source.end());
    }
  }
  try {
    OutsideJson reply(json, fmt::format("{} document", what));
    reply.refuseDense();
    reply.refuseAbove(0);
    return reply.read([&](ondemand::document& document) {
      if (document.type().value() != ondemand::json_type::object) {
        throw XbrlError(fmt::format("{} are not a JSON object", what));
      }
      return FactsReader(reply, wanted).read(document.get_object().value());
    });
  } catch (const JsonError& error) {
    throw XbrlError(error.what());
  } catch (const OutsideNumberError& error) {
    throw XbrlError(error.what());
  }
}

std::optional<Statement> CompanyFacts::statement(StatementKind kind, int periods,
                                                 bool annual) const {
  if (kind == StatementKind::cashFlow || periods <= 0) return std::nullopt;
  const bool instants = kind == StatementKind::balance;
  const auto& lines = instants ? balanceTemplate() : incomeTemplate();

  // Per-share figures and share counts as of today's shares; money as filed.
  const auto stated = statedSplits(*this);
  std::map<std::string, std::vector<FactValue>, std::less<>> adjusted;
  const auto valuesOf = [&](const char* conceptName,
                            Measure measure) -> const std::vector<FactValue>* {
    const auto found = concepts.find(conceptName);
    if (found == concepts.end()) return nullptr;
    const auto unit = found->second.find(unitOf(measure));
    if (unit == found->second.end()) return nullptr;
    if (measure == Measure::money) return &unit->second;
    auto [place, fresh] = adjusted.try_emplace(conceptName);
    if (fresh) place->second = splitAdjusted(unit->second, measure == Measure::perShare, stated);
    return &place->second;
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
