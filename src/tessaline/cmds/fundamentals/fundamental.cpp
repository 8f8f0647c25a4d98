// fundamental (fund): one of the broker's fundamental reports of a stock, as raw XML.
#include <algorithm>
#include <array>
#include <string>

#include "base/log.h"
#include "base/text.h"
#include "tessaline/cmds/base.h"

namespace tessaline::cmds::fundamentals {

namespace {

constexpr std::string_view kHelp = R"(Fetch fundamental data for a stock from IBKR.

    Usage:
        fundamental <symbol> [report_type]

    Arguments:
        * symbol: Stock symbol to fetch fundamental data for
        * report_type: Type of fundamental report (default: ReportSnapshot)

    Report Types:
        - ReportsFinSummary: Financial summary
        - ReportsOwnership: Company's ownership structure
        - ReportSnapshot: Company's financial overview
        - ReportsFinStatements: Financial statements
        - RESC: Analyst estimates
        - CalendarReport: Company's calendar

    Returns:
        Dictionary with keys:
            - symbol: The symbol requested
            - report_type: The type of report fetched
            - data: XML fundamental data (raw)
            - count: Number of contracts processed (1)

    Examples:
        # Get fundamental overview for AAPL
        fundamental AAPL

        # Get financial summary
        fundamental AAPL ReportsFinSummary

        # Get analyst estimates
        fundamental AAPL RESC
    )";

/// The broker's names of its reports, sent as they stand.
constexpr std::array<std::string_view, 6> kReportTypes = {
    "ReportsFinSummary", "ReportsOwnership", "ReportSnapshot", "ReportsFinStatements", "RESC",
    "CalendarReport"};

// Builds the names as a list value, used both in the log line and as "valid_types" in the error
// record.
List reportTypes() { return List(kReportTypes.begin(), kReportTypes.end()); }

struct IOpFundamental final : IOp {
  using IOp::IOp;
  static constexpr bool requires_gateway = true;

  std::string symbol;
  std::string report_type;

  // Only the report type has a default. The names offered in its description come from the same
  // array that run checks against, so the two cannot drift apart.
  DArgs argmap() override {
    return {DArg("symbol", symbol)
                .convert(symbolOfRow())
                .desc("Stock symbol to fetch fundamental data for"),
            DArg("report_type", report_type)
                .desc("Report type (" + join(kReportTypes, "/") + ")")
                .orDefault("ReportSnapshot")};
  }

  Task<Value> run() override {
    // The symbol and the report type are checked first, so a mistyped request is answered without
    // any call to the broker.
    if (symbol.empty()) {
      log::error("No symbol provided");
      co_return Record{{"error", "No symbol provided"}, {"count", 0}};
    }
    // The comparison is exact, case included: "RESC" passes and "resc" is refused. The accepted
    // word goes to the broker unchanged.
    if (std::ranges::find(kReportTypes, report_type) == kReportTypes.end()) {
      log::error("Invalid report type: {}. Valid types: {}", report_type, Value(reportTypes()));
      co_return Record{{"error", "Invalid report type: " + report_type},
                       {"valid_types", reportTypes()},
                       {"count", 0}};
    }
    // A single contract is sent for qualification, so the first element of the answer is the one
    // that matters. The empty case has to be handled before front() is called.
    const auto qualified = co_await state.qualify({state.contractForName(symbol)});
    if (qualified.empty()) {
      log::error("Could not qualify contract for symbol: {}", symbol);
      co_return Record{{"error", "Could not qualify contract for " + symbol}, {"count", 0}};
    }
    // The reference points into `qualified`, a local of this coroutine, and so stays valid while
    // the request below is awaited.
    const auto& contract = qualified.front();
    // A contract in the answer may still lack its conId, so this is a separate check from the
    // empty one, with its own message.
    if (!contract.qualified()) {
      log::error("Contract has no conId: {}", broker::describe(contract));
      co_return Record{{"error", "Contract has no conId"}, {"count", 0}};
    }
    log::info("[{}] Requesting fundamental data: {}", symbol, report_type);
    // Declared outside the try so that the text of the exception survives the handler and can be
    // used after it.
    std::string failed;
    try {
      auto report = co_await ib.reqFundamentalDataAsync(contract, report_type);
      // The size is logged before the report is moved into the record; afterwards the string has
      // no dependable content.
      log::info("[{}] Received {} bytes of fundamental data", symbol, report.size());
      // The report goes out as received, without parsing. The count of 1 stands for the one
      // contract handled and does not depend on the length of the report.
      co_return Record{{"symbol", symbol},
                       {"report_type", report_type},
                       {"data", std::move(report)},
                       {"count", 1}};
    } catch (const std::exception& failure) {
      // A cancellation has to leave the coroutine as an exception; without this line it would be
      // returned as an ordinary error record.
      rethrowIfCancelled(failure);
      failed = failure.what();
    }
    // Reached only after a caught failure. The record repeats symbol and report type, which the
    // earlier error records leave out.
    log::error("Error fetching fundamental data: {}", failed);
    co_return Record{
        {"error", failed}, {"symbol", symbol}, {"report_type", report_type}, {"count", 0}};
  }
};

}  // namespace

CommandClass fundamental() {
  return command<IOpFundamental>(
      {.names = {"fundamental", "fund"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::fundamentals
