/*
 * Turns a manager word into a CIK, fetches that company and the first 13F-HR filing the client
 * lists for it, and renders the parsed report as a record. investorsReport drives the stages in
 * that order, then hands the loaded report to portfolio for a list of positions or to changes for
 * a comparison with the filing before it. Both start their record with heading, so the two views
 * name the manager alike. Expected failures come back as error records, but once a worker stop is
 * requested a caught exception is passed on. The command object moves this blocking work to a
 * worker.
 */
#include "tessaline/cmds/fundamentals/investors.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "base/worker.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/fundamentals/secclient.h"

namespace tessaline::cmds::fundamentals {
namespace {

// The default of 20 positions named in this text is the one parseLimit returns, so the two have to
// change together.
constexpr std::string_view kHelp = R"(SEC 13F institutional investor portfolio.

    Retrieves the latest 13F-HR filing for an institutional investment
    manager, showing their equity holdings, position values, and
    quarter-over-quarter changes.

    Usage:
        investors <cik_or_ticker>          # Portfolio snapshot
        investors <cik_or_ticker> top N    # Top N positions
        investors <cik_or_ticker> changes  # QoQ comparison

    Parameters:
        cik_or_ticker - SEC CIK number or stock ticker (e.g., 1067983, BRK-B)
        action        - 'top' or 'changes' (optional)
        limit         - Number of positions for 'top' (optional, default 20)

    Examples:
        # Portfolio snapshot
        investors BRK-B

        # Same, by CIK
        investors 0001067983

        # Top 20 holdings
        investors BRK-B top 20

        # QoQ comparison
        investors BRK-B changes

    A manager with a single 13F filing has no previous quarter to compare: changes
    answers "Previous quarter holdings unavailable for comparison".

    Data source: SEC EDGAR 13F-HR filings via sec.
    )";

using feeds::edgar::HoldingStatus;
using feeds::edgar::Report13F;

/// Dollars cut toward zero; NaN gives 0. An amount that is infinite or beyond 64 bits is no
/// figure of a real filing, and fails the report.
std::int64_t wholeDollars(double value) {
  // NaN is tested before the conversion because truncating it still leaves NaN, which has no
  // integer value.
  if (std::isnan(value)) return 0;
  return outsideInteger(std::trunc(value), IntegerKind::whole, "13F value");
}

// 12.3456 becomes 12.35. NaN and infinity skip the rounding and pass through as they are.
double percent(double value) { return std::isfinite(value) ? roundTo(value, 2) : value; }

/// A total, or the integer 0 when the report has none.
Value total(double amount) {
  // Negative zero also compares equal to 0.0, so it too becomes the integer 0.
  if (amount == 0.0 || std::isnan(amount)) return 0;
  return amount;
}

// Reads the position count for "top". An empty word or one with a non-digit, such as "-5" or
// "ten", gives 20; "007" gives 7; "0" gives 0, which portfolio takes as no limit.
std::int64_t parseLimit(const std::string& word) {
  if (word.empty() || !allDigits(word)) return 20;
  // For a word of zeros the search returns npos, which substr would reject with an exception; the
  // min brings it down to the word's size and leaves an empty view.
  const auto digits =
      std::string_view(word).substr(std::min(word.find_first_not_of('0'), word.size()));
  // Any 18-digit number fits in 64 bits, so the parse below cannot overflow and its result is
  // dereferenced unchecked. Longer numbers saturate, which for a list limit amounts to no limit.
  if (digits.size() > 18) return std::numeric_limits<std::int64_t>::max();
  return digits.empty() ? 0 : *parseInteger(digits);
}

// Who was asked for, as far as the typed word tells: the CIK as decimal text, plus a name if a
// ticker lookup supplied one.
struct Manager {
  std::string cik;
  // Stays unset when the user typed a CIK; heading then takes the manager named in the report.
  std::optional<std::string> name;
};

Record heading(const Manager& manager, const feeds::edgar::Company& company,
               const Report13F& report) {
  std::string name = manager.name.value_or("");
  // Testing for empty text covers both an unset name and a lookup that returned a blank one.
  if (name.empty()) name = report.manager;
  return {
      {"manager", name}, {"cik", std::to_string(company.cik)}, {"report_period", report.period}};
}

// Lists holdings in the report's own order without sorting; a limit of 0 or less lists every one.
// The totals come from the whole report while "count" is the number listed, so "top 5" on a longer
// report gives count 5 beside an unchanged total_holdings.
Value portfolio(const Manager& manager, const feeds::edgar::Company& company,
                const Report13F& report, std::int64_t limit) {
  if (report.holdings.empty()) return errorRecord("No holdings data in 13F filing");
  List positions;
  for (const auto& holding : report.holdings) {
    if (limit > 0 && static_cast<std::int64_t>(positions.size()) >= limit) break;
    const auto value = wholeDollars(holding.value);
    // The percentage is worked out from the truncated dollars shown beside it: 2,500,000 of a
    // total of 40,000,000 gives 6.25. A zero total gives 0 instead of a division by zero.
    positions.emplace_back(Record{
        {"issuer", holding.issuer},
        {"ticker", ""},  // 13F reports name issuers by CUSIP, not ticker
        {"cusip", holding.cusip},
        {"value", value},
        {"shares", holding.shares},
        {"pct_portfolio", report.valueTotal != 0.0 ? Value(percent(static_cast<double>(value) /
                                                                   report.valueTotal * 100.0))
                                                   : Value(0)},
        {"put_call", holding.putCall}});
  }
  auto record = heading(manager, company, report);
  record.set("total_holdings", report.entryTotal);
  record.set("total_value", total(report.valueTotal));
  // The size has to be read before the next line moves the list away.
  record.set("count", static_cast<std::int64_t>(positions.size()));
  record.set("holdings", std::move(positions));
  return record;
}

// Compares the report with the one filed before it and sorts the rows into groups, each with a
// count and its items. It makes further client calls, so it can throw; investorsReport catches
// that.
Value changes(feeds::edgar::Client& client, const Manager& manager,
              const feeds::edgar::Company& company, const feeds::edgar::Filing& filing,
              const Report13F& report) {
  const auto previousFiling = client.previous13F(company, filing);
  if (!previousFiling) return errorRecord("Previous quarter holdings unavailable for comparison");
  const auto previous = client.report13F(*previousFiling);
  const auto rows = compareHoldings(report, previous);
  if (rows.empty()) return errorRecord("No comparison data available");
  Record groups;
  for (const auto& row : rows) {
    // "unchanged" is the fallback: any status other than increased or decreased lands there.
    const char* group = row.status == HoldingStatus::increased   ? "increased"
                        : row.status == HoldingStatus::decreased ? "reduced"
                                                                 : "unchanged";
    // A group is created when its first row arrives, so a group without rows has no key in the
    // result. Without the test, each row would replace the list gathered so far.
    if (!groups.contains(group)) groups.set(group, List());
    groups.find(group)->asList().emplace_back(
        Record{{"issuer", row.issuer},
               {"ticker", ""},
               {"cusip", row.cusip},
               {"value", wholeDollars(row.value)},
               {"shares", row.shares},
               {"prev_value", wholeDollars(row.previousValue)},
               {"prev_shares", row.previousShares},
               {"share_change", row.shareChange},
               {"share_change_pct", percent(row.shareChangePercent)},
               {"value_change", wholeDollars(row.valueChange)},
               {"value_change_pct", percent(row.valueChangePercent)}});
  }
  auto record = heading(manager, company, report);
  for (auto& [name, items] : groups) {
    // The count is taken first because the items are moved into the record, leaving the lists in
    // groups spent after this loop.
    const auto count = static_cast<std::int64_t>(items.asList().size());
    record.set(name, Record{{"count", count}, {"items", std::move(items)}});
  }
  record.set("previous_period", previous.period);
  return record;
}

}  // namespace

// Each stage has its own try block so that the error text names the stage that failed. The order
// is fixed: the filing list needs the company, and the report needs a filing.
Value investorsReport(feeds::edgar::Client& client, const std::string& managerWord,
                      const std::string& action, const std::string& limit) {
  const auto raw = std::string(trim(managerWord));
  if (raw.empty())
    return errorRecord("CIK or ticker is required. Usage: investors <cik_or_ticker>");
  Manager manager;
  const auto upper = toUpper(raw);
  // A word of digits is taken as a CIK without a ticker lookup, so "0001067983" becomes "1067983";
  // anything else is looked up as a ticker in upper case.
  if (allDigits(upper)) {
    // Leading zeros go; zeros alone stay as typed.
    const auto first = upper.find_first_not_of('0');
    manager.cik = first == std::string::npos ? upper : upper.substr(first);
  } else {
    try {
      const auto found = client.company(upper);
      manager = {std::to_string(found.cik), found.name};
    } catch (const std::exception&) {
      // A failed lookup is dropped here and shows up below as an empty CIK. If the worker was told
      // to stop, the exception goes on, so that a cancelled command is not reported as an unknown
      // ticker.
      if (workerStopRequested()) throw;
    }
  }
  if (manager.cik.empty()) return errorRecord("Could not resolve CIK from: " + raw);

  feeds::edgar::Company company;
  try {
    // The length is checked before parsing. Zeros alone do parse, but fail the test for a positive
    // number; the throw lands in the catch below, so a bad number and a failed lookup share one
    // message format.
    const auto number = manager.cik.size() <= 10 ? parseInteger(manager.cik) : std::nullopt;
    if (!number || *number <= 0) throw feeds::edgar::SecError("not a CIK of at most ten digits");
    company = client.company(*number);
  } catch (const std::exception& error) {
    if (workerStopRequested()) throw;
    return errorRecord(
        fmt::format("Failed to get company for CIK {}: {}", manager.cik, error.what()));
  }

  feeds::edgar::Filing latest;
  Report13F report;
  try {
    const auto filings = client.filings(company, {.form = "13F-HR", .fullLoad = false});
    if (filings.empty()) return errorRecord("No 13F filings found for CIK " + manager.cik);
    latest = filings.front();
    report = client.report13F(latest);
  } catch (const std::exception& error) {
    if (workerStopRequested()) throw;
    log::error("[investors] Failed to load 13F for CIK {}: {}", manager.cik, error.what());
    return errorRecord(fmt::format("Failed to load 13F data: {}", error.what()));
  }

  const auto word = toLower(trim(action));
  // This also covers the previous filing that changes loads, and an amount that wholeDollars
  // refuses.
  try {
    if (word == "changes") return changes(client, manager, company, latest, report);
    // The limit word counts only with "top"; any other action passes 0 and lists every position.
    return portfolio(manager, company, report, word == "top" ? parseLimit(limit) : 0);
  } catch (const std::exception& error) {
    if (workerStopRequested()) throw;
    log::error("[investors] Error formatting data: {}", error.what());
    return errorRecord(error.what());
  }
}

namespace {

// Binds the three command words to strings and passes them on unparsed; investorsReport does the
// trimming and checking.
struct IOpInvestors final : IOp {
  using IOp::IOp;

  std::string symbol_or_cik;
  std::string action;
  std::string limit_val;

  // The empty defaults let a bare command reach investorsReport, which answers with the usage
  // message.
  DArgs argmap() override {
    return {DArg("symbol_or_cik", symbol_or_cik)
                .convert(symbolOfRow())
                .orDefault("", "")
                .desc("CIK number or ticker (e.g., 1067983 or BRK-B)"),
            DArg("action", action).orDefault("", "").desc("'changes' for QoQ or 'top' for top N"),
            DArg("limit_val", limit_val)
                .orDefault("", "")
                .desc("Number of positions (for 'top' action)")};
  }

  // The identity is set before the work is queued, so the requests are made under it. The words
  // are copied into the lambda, while the client is captured by reference and has to outlive the
  // work.
  Task<Value> run() override {
    auto& client = state.secClient();
    client.setIdentity(secIdentity(state));
    co_return co_await onWorker(
        [&client, manager = symbol_or_cik, action = action, limit = limit_val] {
          return investorsReport(client, manager, action, limit);
        });
  }
};

}  // namespace

CommandClass investors() {
  return command<IOpInvestors>(
      {.names = {"investors"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::fundamentals
