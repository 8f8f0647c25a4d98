/*
 * Lists every labelled statement line that carries a figure, with its indentation level, for one
 * statement kind or for all three. ledgerTree checks the words and resolves the company, then
 * sends a count of exactly one to singleFiling, which reads the latest filing, and anything else
 * to fromFacts, which reads the company facts. Both turn a statement into rows through
 * statementLines, so signs and scaling are the same on either path. Their records differ: one
 * names a "period", the other lists "periods".
 */
#include "tessaline/cmds/fundamentals/ledger_tree.h"

#include <fmt/format.h>

#include <cmath>

#include "base/number.h"
#include "base/text.h"
#include "tessaline/cmds/fundamentals/secclient.h"

namespace tessaline::cmds::fundamentals {
namespace {

// The default of p8 given here is the 8 in parseLedgerPeriods, and the two have to change
// together.
constexpr std::string_view kHelp = R"(Full hierarchical financial statements from SEC XBRL.

    Returns every line item of income statements, balance sheets and cash flow
    statements with their complete hierarchy; `level` gives each line's indentation.

    Usage:
        ledger-tree <symbol> [kind] [periods]

    Parameters:
        symbol  - Stock ticker (e.g., AAPL, MSFT, TSLA)
        kind    - IS, BS, CF, or ALL (default: IS)
        periods - p1 (single), p4, p8, all (optional, default: p8)

    Over several periods the figures come from the company facts: per-share figures
    and share counts filed before a stock split are restated in the shares after it,
    so that the periods compare; money is as filed.

    Money and share counts are in millions; a per-share figure stays as filed (EPS
    6.08 is 6.08, not 0.00000608), since a millionth of a dollar a share tells nothing.
    Heading rows that carry no figure are left out; `level` still places each line
    under its heading.

    Examples:
        # Full income statement
        ledger-tree AAPL

        # Balance sheet
        ledger-tree AAPL BS

        # Cash flow
        ledger-tree AAPL CF

        # All statements
        ledger-tree AAPL ALL

        # Income statement with four quarters
        ledger-tree AAPL IS p4)";

using feeds::edgar::Statement;
using feeds::edgar::StatementKind;

// Ties a statement word to the kind the feed understands and to the title shown to the user.
struct Kind {
  // Serves twice: compared with the word the user typed, and used as the key the statement is
  // reported under.
  std::string key;
  StatementKind statement;
  const char* title;
};

// "ALL" gives the three kinds in table order, any other known word gives one. An unknown word
// gives an empty list and so a result with nothing but the symbol, which is why ledgerTree rejects
// such words first.
std::vector<Kind> kindsOf(const std::string& kind) {
  static const std::vector<Kind> all = {{"IS", StatementKind::income, "Income Statement"},
                                        {"BS", StatementKind::balance, "Balance Sheet"},
                                        {"CF", StatementKind::cashFlow, "Cash Flow Statement"}};
  if (kind == "ALL") return all;
  std::vector<Kind> one;
  for (const auto& each : all) {
    if (each.key == kind) one.push_back(each);
  }
  return one;
}

// Three periods give 0, 1, 2.
std::vector<std::size_t> allColumns(const Statement& statement) {
  std::vector<std::size_t> columns(statement.periods.size());
  for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = i;
  return columns;
}

// A missing filing or missing XBRL data fails the whole request, while a missing statement is an
// error for its own kind alone. The XBRL data is loaded once and shared by the kinds.
Value singleFiling(feeds::edgar::Client& client, const feeds::edgar::Company& company,
                   const std::string& symbol, const std::string& kind) {
  auto filings = client.filings(company, {.form = "10-Q", .fullLoad = false, .limit = 1});
  // The annual report stands in when there is no 10-Q, here for every kind, cash flow included.
  if (filings.empty())
    filings = client.filings(company, {.form = "10-K", .fullLoad = false, .limit = 1});
  if (filings.empty()) return errorRecord("No filing found");
  const auto xbrl = client.xbrl(filings.front());
  if (!xbrl) return errorRecord("No XBRL data");
  Record result{{"symbol", symbol}};
  for (const auto& each : kindsOf(kind)) {
    reportKind(result, "ledger-tree", each.key, [&]() -> Value {
      const auto statement = xbrl->statement(each.statement, feeds::edgar::Breakdowns::own);
      if (!statement) return errorRecord(std::string(each.title) + " not available");
      if (statement->rows.empty()) return errorRecord(std::string(each.title) + " data empty");
      auto lines = statementLines(*statement, allColumns(*statement));
      const auto count = static_cast<std::int64_t>(lines.size());
      // Lines can exist without periods being checked first, so the heading is read conditionally:
      // front() on an empty list would be undefined. The count was taken above because the lines
      // are moved out here.
      return Record{{"statement", each.title},
                    {"period", statement->periods.empty() ? std::string()
                                                          : statement->periods.front().heading},
                    {"line_count", count},
                    {"lines", std::move(lines)}};
    });
  }
  return result;
}

// An empty periods value means every period, as does 0. The facts are fetched once for all the
// kinds.
Value fromFacts(feeds::edgar::Client& client, const feeds::edgar::Company& company,
                const std::string& symbol, const std::string& kind,
                std::optional<std::int64_t> periods) {
  const auto facts = client.facts(company);
  if (!facts) return errorRecord("No company facts available");
  Record result{{"symbol", symbol}};
  for (const auto& each : kindsOf(kind)) {
    // Cash flow gets a note in place of figures and is not treated as an error, so "ALL" still
    // delivers the other two statements.
    if (each.key == "CF") {
      result.set(
          each.key,
          Record{{"statement", each.title},
                 {"note", "Multi-period CF not available via Facts API; use single-period mode"}});
      continue;
    }
    reportKind(result, "ledger-tree", each.key, [&]() -> Value {
      const auto statement = facts->statement(each.statement, 16, false);
      if (!statement) return errorRecord(std::string(each.title) + " not available");
      if (statement->rows.empty()) return errorRecord(std::string(each.title) + " data empty");
      if (statement->periods.empty()) return errorRecord("No period columns");
      const auto total = static_cast<std::int64_t>(statement->periods.size());
      // The empty case is tested first, which makes the later dereferences valid. With 10 periods,
      // 8 gives 8 and 16 gives 10; -2 drops two from the end and gives 8, and -20 stops at 0.
      const auto count = !periods || *periods == 0 ? total
                         : *periods > 0            ? std::min(*periods, total)
                                                   : std::max<std::int64_t>(0, total + *periods);
      List shown;
      for (std::int64_t i = 0; i < count; ++i)
        shown.emplace_back(statement->periods[static_cast<std::size_t>(i)].heading);
      auto lines = statementLines(*statement, allColumns(*statement));
      const auto lineCount = static_cast<std::int64_t>(lines.size());
      return Record{{"statement", each.title},
                    {"periods", std::move(shown)},
                    {"line_count", lineCount},
                    {"lines", std::move(lines)}};
    });
  }
  return result;
}

}  // namespace

// Here nothing means every period, the reverse of parseKpiPeriods, where it means the latest
// filing. "p4" gives 4; an empty word, a word without the p such as "6", and an unreadable number
// such as "px" give 8.
std::optional<std::int64_t> parseLedgerPeriods(const std::string& word) {
  if (word.empty()) return 8;
  const auto text = toLower(trim(word));
  if (text == "all" || text == "p0") return std::nullopt;
  if (!text.starts_with('p')) return 8;
  return parseInteger(std::string_view(text).substr(1)).value_or(8);
}

// Keeps the statement's row order and copies each level unchanged, so the indentation still reads
// correctly after rows are dropped. Each column index must be valid for the statement's periods,
// since the heading is looked up by it.
List statementLines(const Statement& statement, const std::vector<std::size_t>& columns) {
  List lines;
  for (const auto& row : statement.rows) {
    if (row.label.empty()) continue;
    Record values;
    for (const auto column : columns) {
      // Short rows, empty cells and NaN leave the period out of the line instead of showing a
      // zero. The size test guards the index used after it.
      if (column >= row.cells.size() || !row.cells[column] || std::isnan(*row.cells[column]))
        continue;
      // Money and share counts in millions; a per-share figure means nothing scaled. The sign is
      // the one the statement shows, and zero stays a plain zero.
      double figure = *row.cells[column];
      // A negated 2,500,000 ends as -2.5. Flipping 0.0 would give negative zero, which can print
      // as "-0".
      if (row.negated && figure != 0.0) figure = -figure;
      // Unlike extractKpis this does not round: 1,234,567 becomes 1.234567.
      values.set(statement.periods[column].heading, row.perShare ? figure : figure / 1e6);
    }
    // Drops heading rows, and also rows whose figures are all missing in the chosen columns.
    if (values.empty()) continue;
    lines.emplace_back(
        Record{{"level", row.level}, {"label", row.label}, {"values", std::move(values)}});
  }
  return lines;
}

// Checks symbol and kind before the company lookup, so a bad word is answered without a request.
Value ledgerTree(feeds::edgar::Client& client, const std::string& symbolWord,
                 const std::string& kindWord, const std::string& periodsWord) {
  const auto symbol = std::string(trim(toUpper(symbolWord)));
  if (symbol.empty()) return errorRecord("Symbol is required. Usage: ledger-tree <symbol> [kind]");
  const auto kind = kindWord.empty() ? std::string("IS") : std::string(trim(toUpper(kindWord)));
  const auto periods = parseLedgerPeriods(periodsWord);
  if (kind != "IS" && kind != "BS" && kind != "CF" && kind != "ALL") {
    return errorRecord(fmt::format("Invalid kind '{}'. Use IS, BS, CF, or ALL.", kind));
  }
  auto found = companyOf(client, symbol);
  // The failure record is moved out as the answer; otherwise found holds the company, and the
  // reference below points into it.
  if (auto* failure = std::get_if<Record>(&found)) return std::move(*failure);
  const auto& company = std::get<feeds::edgar::Company>(found);
  // An empty optional never equals 1, so "all" goes to the facts; "p1" alone selects the filing.
  if (periods == 1) return singleFiling(client, company, symbol, kind);
  return fromFacts(client, company, symbol, kind, periods);
}

namespace {

// Supplies ledgerTree to the shared statement command, along with the description of the kind
// argument.
struct IOpLedgerTree final : IOpStatementReport<ledgerTree> {
  explicit IOpLedgerTree(host::State& state)
      : IOpStatementReport(state, "IS/BS/CF/ALL (default: IS)") {}
};

}  // namespace

CommandClass ledger_tree() {
  return command<IOpLedgerTree>(
      {.names = {"ledger-tree"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::fundamentals
