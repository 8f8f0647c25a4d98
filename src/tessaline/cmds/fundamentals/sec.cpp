// sec: a company's income-statement figures from its SEC filings: one quarter or year with its
// segments, a fourth quarter derived from the annual report, or a trend over several quarters.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <set>

#include "base/log.h"
#include "base/text.h"
#include "base/worker.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/fundamentals/secclient.h"
#include "tessaline/cmds/fundamentals/secearnings.h"
#include "tessaline/cmds/fundamentals/secfigures.h"

namespace tessaline::cmds::fundamentals {
namespace {

constexpr std::string_view kHelp = R"(SEC EDGAR financial data from SEC XBRL filings.

    Fetches income statement data, key metrics and segment breakdowns
    from SEC EDGAR XBRL data.

    Usage:
        sec <symbol> [year] [quarter] [periods]

    Parameters:
        symbol  - Stock symbol (e.g., MSFT, GOOGL, AAPL)
        year    - Year in YYYY format (optional, e.g., 2025)
        quarter - Quarter in q1-q4 format (optional, e.g., q1, q2)
        periods - Number of periods: p1 (single, default), p4, p8, all

    Modes:
        Single period (p1, default):
            - Uses XBRL API for detailed segment breakdown
            - Returns consolidated metrics + segment data
            - Supported: Revenue, Operating Income, Net Income, EPS
        Multi-period (p4, p8, all):
            - Uses Company Facts API for historical trend data
            - Returns trend data with YoY/QoQ comparisons
            - No segment breakdown
            - Per-share figures and share counts filed before a stock split are
              restated in the shares after it, so that the periods compare; money
              is as filed

    A fourth quarter is the year less its three quarters, so it is derived only when
    all three quarterly reports are found; with one missing, the year less two
    quarters would be no quarter, and the annual report's own figures come instead.

    Supported companies:
        US companies (10-Q/10-K): MSFT, GOOGL, META, AMZN, AAPL, NVDA, TSLA, PLTR, etc.

    Examples:
        # MSFT latest quarter with segments
        sec MSFT

        # MSFT last 8 quarters (trend)
        sec MSFT p8

        # MSFT Q1 2025
        sec MSFT 2025 q1

        # Google latest quarter with segments
        sec GOOGL)";

/// A word in the year's or quarter's place that names a period count: "all", "p8", "P0".
bool isPeriodsWord(const std::string& word) {
  // Only the first letter is tested, so any word that begins with "p" is taken as a period count
  // and left to parsePeriods to interpret.
  const auto lower = toLower(word);
  return lower == "all" || lower.starts_with('p');
}

struct IOpSec final : IOp {
  using IOp::IOp;

  std::string symbol;
  // The words are filled by position, so this one may hold a year, a quarter or a period count;
  // run sorts out which. In "sec MSFT p8" it holds "p8".
  std::string year_input;
  std::string quarter_input;
  std::string periods_input;

  DArgs argmap() override {
    return {DArg("symbol", symbol).convert(symbolOfRow()).orDefault("", "").desc("Stock symbol"),
            DArg("year_input", year_input)
                .orDefault("", "")
                .desc("Year (2025), quarter (q1-q4) or periods (p1, p4, p8, all)"),
            DArg("quarter_input", quarter_input)
                .orDefault("", "")
                .desc("Quarter (q1-q4) or periods (p4, p8, all)"),
            DArg("periods_input", periods_input)
                .orDefault("", "")
                .desc("Periods: p1 (single, default), p4, p8, all")};
  }

  Task<Value> run() override {
    if (symbol.empty()) {
      co_return errorRecord("Symbol is required. Usage: sec <symbol> [year] [quarter] [periods]");
    }
    const auto upper = toUpper(symbol);
    auto year = parseYear(year_input);
    auto periods = parsePeriods(periods_input);
    std::vector<int> quarters;
    if (isPeriodsWord(quarter_input)) {
      // A period count in the quarter's place replaces the one from the last word and leaves the
      // quarters empty, as in "sec MSFT 2025 p4".
      periods = parsePeriods(quarter_input);
    } else {
      quarters = parseQuarters(quarter_input);
    }
    const auto lower = toLower(year_input);
    // A quarter typed in the year's place is added to those from the quarter's place, so "q2 q1"
    // asks for both. No year remains in that case.
    if (lower.starts_with('q')) {
      for (int q : parseQuarters(year_input)) quarters.push_back(q);
      // Sorting has to come first, because std::unique removes only neighbouring duplicates: "q1
      // q1" would otherwise be asked for twice whenever another quarter stood between them.
      std::ranges::sort(quarters);
      quarters.erase(std::unique(quarters.begin(), quarters.end()), quarters.end());
      year.reset();
    }
    // This comes last on purpose of order: a period count in the year's place overrides one from
    // either later word.
    if (isPeriodsWord(year_input)) periods = parsePeriods(year_input);
    log::info("[sec] earnings {} year={} quarters={} periods={}", upper, shown(year),
              shown(quarters), shown(periods));

    auto& client = state.secClient();
    // The identity is set before the worker starts, so the requests made there already carry it.
    client.setIdentity(secIdentity(state));
    log::info("[sec] Fetching earnings for {} year={} quarters={} periods={}", upper, shown(year),
              shown(quarters), shown(periods));
    // The client is captured by reference and must outlive the task, while the parsed words are
    // copied. The stated return type gives both branches the same result type.
    co_return co_await onWorker([&client, upper, year, quarters, periods]() -> Value {
      SecEarnings earnings(client, upper);
      // Anything but exactly one period takes the trend path, with the year and the quarters
      // passed along. The single-period path is the one that can show segments, so this test also
      // decides whether they appear.
      if (periods != 1) return earnings.multiPeriod(year, quarters, periods);
      return earnings.singlePeriod(year, quarters);
    });
  }
};

}  // namespace

CommandClass sec() {
  return command<IOpSec>({.names = {"sec"}, .category = "Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::fundamentals
