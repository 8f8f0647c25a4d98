/*
 * Picks a handful of key figures out of a company's statements by matching row labels and concept
 * names against keyword rules. kpiDigest checks the words, resolves the company and, for each
 * statement kind asked for, takes one of two paths: onePeriod reads the latest filing, trend reads
 * the company facts. Both hand their statement to extractKpis, which chooses the rows and scales
 * the figures. The period word decides the path by whether it parsed at all, not by its value, so
 * 0 and "nothing" must be kept apart.
 */
#include "tessaline/cmds/fundamentals/kpi_digest.h"

#include <fmt/format.h>

#include <cmath>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "tessaline/cmds/fundamentals/secclient.h"

namespace tessaline::cmds::fundamentals {
namespace {

constexpr std::string_view kHelp = R"(Financial KPI summary from SEC XBRL filings.

    Extracts key financial metrics from income statements, balance sheets and
    cash flow statements. Only high-level KPIs are returned, not full line-item
    hierarchies.

    Usage:
        kpi-digest <symbol> [kind] [periods]

    Parameters:
        symbol  - Stock ticker (e.g., AAPL, MSFT, TSLA)
        kind    - Statement kind: IS, BS, CF, or omit for all (default: all)
        periods - p1 (single), p4, p8, all (optional, default: p1)

    Over several periods the figures come from the company facts: per-share figures
    and share counts filed before a stock split are restated in the shares after it,
    so that the periods compare; money is as filed.

    "all" (or p0) shows every quarter of the company facts, as the periods line
    offers, where the word would otherwise ask for the latest filing alone. A
    periods word that is not p and a whole number (8, p2.5) asks for the latest
    filing.

    Examples:
        # Key KPIs of all three statements
        kpi-digest AAPL

        # Income statement KPIs
        kpi-digest AAPL IS

        # Balance sheet KPIs
        kpi-digest AAPL BS

        # Cash flow KPIs
        kpi-digest AAPL CF

        # Income statement KPIs over four quarters
        kpi-digest AAPL IS p4)";

using feeds::edgar::Statement;
using feeds::edgar::StatementKind;

// How one KPI is recognised among a statement's rows.
struct Rule {
  const char* name;
  // One matching phrase is enough, and phrases match as substrings. They are compared with text
  // already put in lower case and, for labels, stripped of commas and apostrophes, so a phrase
  // spelt with any of these would never match.
  std::vector<const char*> include;
  // A hit here rejects the row even if an include phrase matched.
  std::vector<const char*> exclude;
  // Leaves the concept name out of the match. Otherwise a row labelled "Deferred income" whose
  // concept name contains "revenue" could be taken for Revenue.
  bool labelOnly = false;
};

// The tables are built once and live until the program ends, so the returned reference stays
// valid. Any kind other than IS and BS gets the cash flow rules; kpiDigest has checked the word
// before it comes here.
const std::vector<Rule>& rulesOf(const std::string& kind) {
  static const std::vector<Rule> income = {
      {"Revenue", {"revenue", "net sales", "total revenue"}, {}, true},
      {"Gross Profit", {"gross profit"}},
      {"Operating Income",
       {"operating income", "income from operations", "operating income (loss)"}},
      {"Net Income", {"net income", "net income (loss)", "net income attributable to"}},
      {"EPS (Diluted)", {"diluted earnings per share", "eps diluted"}},
      {"EPS (Basic)", {"basic earnings per share", "earnings per share basic"}},
  };
  // "Total liabilities and stockholders' equity" contains "total liabilities", but the exclusion
  // "equity" keeps that balancing line from being reported as Total Liabilities.
  static const std::vector<Rule> balance = {
      {"Total Assets", {"total assets"}},
      {"Total Liabilities", {"total liabilities"}, {"equity", "shareholders"}},
      {"Total Equity", {"total equity", "total shareholders equity", "total stockholders equity"}},
      {"Cash & Equivalents", {"cash and cash equivalents"}},
      {"Long-term Debt", {"long-term debt"}},
      {"Goodwill", {"goodwill"}, {"excluding goodwill", "excludinggoodwill"}},
  };
  static const std::vector<Rule> cashFlow = {
      {"Operating Cash Flow",
       {"net cash provided by operating activities", "net cash from operating"}},
      {"Capital Expenditure",
       {"capital expenditures", "purchase of property", "additions to property"}},
      {"Investing Cash Flow",
       {"net cash used in investing activities", "net cash provided by investing"}},
      {"Financing Cash Flow",
       {"net cash used in financing activities", "net cash provided by financing"}},
      {"Share Buybacks", {"repurchase of common stock", "share repurchase"}},
  };
  return kind == "IS" ? income : kind == "BS" ? balance : cashFlow;
}

// Has to map the words as rulesOf does, with cash flow as the fallback, or a statement would be
// searched with another kind's rules.
StatementKind statementKind(const std::string& kind) {
  return kind == "IS"   ? StatementKind::income
         : kind == "BS" ? StatementKind::balance
                        : StatementKind::cashFlow;
}

/// Lower case, line feeds as blanks, and no commas or apostrophes, so that "stockholders'
/// equity" reads as the keywords spell it.
std::string labelText(std::string_view label) {
  auto text = replaceAll(replaceAll(toLower(label), "\n", " "), ",", "");
  // Both the straight and the typographic apostrophe go, so either spelling of "Total
  // Stockholders' Equity" ends as "total stockholders equity".
  text = replaceAll(replaceAll(text, "'", ""), "\u2019", "");
  return text;
}

// Decides both unit and scaling in extractKpis. Expects lower-case input. The marker without
// blanks is for concept names, which run words together; "eps" must stand as a word, since it also
// occurs inside words such as "steps".
bool perShareLine(const std::string& label, const std::string& conceptName) {
  for (const char* marker : {"per share", "earnings per share", "earningspershare"}) {
    if (contains(label, marker) || contains(conceptName, marker)) return true;
  }
  return containsWord(label, "eps") || containsWord(conceptName, "eps");
}

/// The label before " (": "2025-03-29 (Q2)" is "2025-03-29".
std::string periodLabel(const std::string& heading) {
  const auto cut = heading.find(" (");
  return cut == std::string::npos ? heading : heading.substr(0, cut);
}

// Reports the first period of the latest 10-Q. Income statement and balance sheet fall back to the
// latest 10-K when there is no 10-Q; cash flow does not, and answers that no filing was found.
Value onePeriod(feeds::edgar::Client& client, const feeds::edgar::Company& company,
                const std::string& kind) {
  try {
    auto filings = client.filings(company, {.form = "10-Q", .fullLoad = false, .limit = 1});
    if (filings.empty() && kind != "CF")
      filings = client.filings(company, {.form = "10-K", .fullLoad = false, .limit = 1});
    if (filings.empty()) return errorRecord("No filing found for " + kind);
    const auto xbrl = client.xbrl(filings.front());
    if (!xbrl) return errorRecord("No XBRL data for " + kind);
    const auto statement = xbrl->statement(statementKind(kind), feeds::edgar::Breakdowns::own);
    if (!statement) return errorRecord(kind + " not available in latest filing");
    if (statement->rows.empty()) return errorRecord(kind + " data empty");
    // Must come before the return, which reads the first period's heading and asks for column 0.
    if (statement->periods.empty()) return errorRecord("No period columns found");
    return Record{{"period", periodLabel(statement->periods.front().heading)},
                  {"metrics", extractKpis(*statement, kind, {0})}};
  } catch (const std::exception& error) {
    // A stop request leaves as the original exception; any other failure becomes this kind's error
    // record, so the remaining kinds can still be reported.
    if (workerStopRequested()) throw;
    log::error("[kpi-digest] Error in single period {}: {}", kind, error.what());
    return errorRecord(error.what());
  }
}

// Builds the view over several periods from the company facts. Cash flow is passed to onePeriod
// instead, so its period count has no effect and its record holds "period" rather than "periods".
Value trend(feeds::edgar::Client& client, const feeds::edgar::Company& company,
            const std::string& kind, std::int64_t periods) {
  if (kind == "CF") return onePeriod(client, company, kind);
  try {
    const auto facts = client.facts(company);
    if (!facts) return errorRecord("No facts for " + kind);
    const auto statement = facts->statement(statementKind(kind), 16, false);
    if (!statement) return errorRecord(kind + " not available");
    if (statement->rows.empty()) return errorRecord(kind + " data empty");
    if (statement->periods.empty()) return errorRecord("No period columns found");
    const auto count = static_cast<std::int64_t>(statement->periods.size());
    // With 12 periods, 4 gives 4, 20 gives 12 and 0 gives 12. A negative count leaves that many
    // off the end: -3 gives 9, and -20 stops at 0.
    const auto shown = periods > 0   ? std::min(periods, count)
                       : periods < 0 ? std::max<std::int64_t>(0, count + periods)
                                     : count;
    List labels;
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < statement->periods.size(); ++i) {
      if (static_cast<std::int64_t>(i) < shown)
        labels.emplace_back(periodLabel(statement->periods[i].heading));
      all.push_back(i);
    }
    return Record{{"periods", std::move(labels)}, {"metrics", extractKpis(*statement, kind, all)}};
  } catch (const std::exception& error) {
    if (workerStopRequested()) throw;
    log::error("[kpi-digest] Error in multi period {}: {}", kind, error.what());
    return errorRecord(error.what());
  }
}

}  // namespace

// "P4" gives 4, while "8" has no p and gives nothing. The 0 for "all" still counts as a value,
// which is what sends kpiDigest to trend.
std::optional<std::int64_t> parseKpiPeriods(const std::string& word) {
  const auto text = toLower(trim(word));
  if (text.empty()) return std::nullopt;
  if (text == "all" || text == "p0") return 0;
  if (!text.starts_with('p')) return std::nullopt;
  return parseInteger(std::string_view(text).substr(1));
}

// Each rule searches the rows from the top and takes the first match that has a figure, so
// statement order settles ties. Rules do not claim rows from each other: one row may serve two
// KPIs. A KPI without a match is left out of the record.
Record extractKpis(const Statement& statement, const std::string& kind,
                   const std::vector<std::size_t>& columns) {
  const auto& rules = rulesOf(kind);
  Record kpis;
  for (const auto& rule : rules) {
    for (const auto& row : statement.rows) {
      const auto label = labelText(row.label);
      const auto conceptName = toLower(row.conceptName);
      // Used for both phrase lists, so labelOnly limits the exclusions to the label as well.
      const auto found = [&](const std::vector<const char*>& words) {
        return std::any_of(words.begin(), words.end(), [&](const char* word) {
          return contains(label, word) || (!rule.labelOnly && contains(conceptName, word));
        });
      };
      if (!found(rule.include) || found(rule.exclude)) continue;
      // A cost line above the revenue line would otherwise claim it.
      if (std::string_view(rule.name) == "Revenue" && contains(label, "cost of")) continue;
      const bool perShare = perShareLine(label, conceptName);
      Record values;
      for (const auto column : columns) {
        // A row may have fewer cells than there are periods, an empty cell, or NaN; each counts as
        // no figure for that period, and no key is written. The size test must come first to keep
        // the index in range.
        if (column >= row.cells.size() || !row.cells[column] || std::isnan(*row.cells[column]))
          continue;
        const double figure = *row.cells[column];
        // Money is shown in millions to three decimals: 1,234,567 becomes 1.235. A per-share 6.08
        // stays 6.08, as scaling would round it to zero.
        values.set(statement.periods[column].heading, perShare ? figure : roundTo(figure / 1e6, 3));
      }
      // A heading row such as "Revenue:" may match without holding a figure; skipping it lets the
      // search reach the line that does.
      if (values.empty()) continue;
      kpis.set(rule.name, Record{{"values", std::move(values)},
                                 {"unit", perShare ? "USD/share" : "USD million"}});
      // Ends the search for this rule; without it a later match would be set under the same name.
      break;
    }
  }
  return kpis;
}

// Word checks come before the company lookup, so a mistyped kind costs no request.
Value kpiDigest(feeds::edgar::Client& client, const std::string& symbolWord,
                const std::string& kindWord, const std::string& periodsWord) {
  const auto symbol = std::string(trim(toUpper(symbolWord)));
  if (symbol.empty()) return errorRecord("Symbol is required. Usage: kpi-digest <symbol> [kind]");
  const auto kind = std::string(trim(toUpper(kindWord)));
  const auto periods = parseKpiPeriods(periodsWord);
  if (!kind.empty() && kind != "IS" && kind != "BS" && kind != "CF") {
    return errorRecord(fmt::format("Invalid kind '{}'. Use IS, BS, CF, or omit for all.", kind));
  }
  auto found = companyOf(client, symbol);
  // The lookup yields either an error record or a company. The reference taken next points into
  // found, which therefore has to stay alive to the end of the function.
  if (auto* failure = std::get_if<Record>(&found)) return std::move(*failure);
  const auto& company = std::get<feeds::edgar::Company>(found);
  Record result{{"symbol", symbol}};
  // Without a kind the three statements are reported in this order into one result.
  for (const std::string& each :
       kind.empty() ? std::vector<std::string>{"IS", "BS", "CF"} : std::vector{kind}) {
    // The test is whether periods holds a value: "all" parses to 0 and still goes to trend, while
    // an omitted word goes to onePeriod.
    reportKind(result, "kpi-digest", each, [&]() -> Value {
      auto record =
          periods ? trend(client, company, each, *periods) : onePeriod(client, company, each);
      // A record without fields is handed to reportKind as null.
      if (record.fields().empty()) return nullptr;
      return record;
    });
  }
  return result;
}

namespace {

// The base class template is given kpiDigest as the function to run; this type adds just the
// description of the kind argument.
struct IOpKpiDigest final : IOpStatementReport<kpiDigest> {
  explicit IOpKpiDigest(host::State& state)
      : IOpStatementReport(state, "Statement kind: IS/BS/CF (default: all)") {}
};

}  // namespace

CommandClass kpi_digest() {
  return command<IOpKpiDigest>(
      {.names = {"kpi-digest"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::fundamentals
