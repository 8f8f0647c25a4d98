/*
 * Turns a symbol and a count word into a record of insider trades read from Form 4 filings. The
 * command object cleans the words, sets the identity on the shared SEC client and hands the
 * blocking work to a worker. There the company is looked up, its filings are listed, and their
 * documents are read one at a time until the limit is reached or the reading has to stop. Single
 * document failures are tallied rather than thrown, and the tally decides at the end between a
 * list of trades and an error record. A stop request is the exception: it is rethrown from the
 * guarded reads.
 */
#include "tessaline/cmds/fundamentals/officer_deals.h"

#include <fmt/format.h>

#include <cmath>

#include "base/log.h"
#include "base/number.h"
#include "base/text.h"
#include "base/worker.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/fundamentals/secclient.h"

namespace tessaline::cmds::fundamentals {
namespace {

constexpr std::string_view kHelp = R"(SEC Form 4 insider transaction history.

    Retrieves recent insider buy and sell transactions from SEC Form 4 filings
    for US-listed companies.

    Usage:
        officer-deals <symbol> [count]

    Parameters:
        symbol  - Stock symbol (e.g., AAPL, TSLA, NVDA)
        count   - Number of trades to return (optional, default 20)

    When not one of the Form 4 documents can be read, the answer is an error that
    quotes the first failure, not an empty list of trades. An SEC that does not
    answer within its time-out is asked for no further document.

    Examples:
        # Last 20 insider trades
        officer-deals AAPL

        # Last 50 trades
        officer-deals AAPL 50

        # Last 100 trades
        officer-deals TSLA 100)";

constexpr std::size_t kDefaultCount = 20;
constexpr std::size_t kMostTrades = 200;
constexpr int kMostFailures = 5;

}  // namespace

std::size_t parseTradeCount(const std::string& word) {
  // A word with any other character falls back to the default, so "-5" gives 20, not an error.
  if (word.empty() || !allDigits(word)) return kDefaultCount;
  // Digits beyond the cap need not be read: they all mean "as many as allowed".
  const auto digits =
      std::string_view(word).substr(std::min(word.find_first_not_of('0'), word.size()));
  // At most three digits reach std::stoul, so it cannot overflow. "007" is stripped to "7" and
  // gives 7, "250" is cut to 200, "1000" returns here, and "000" strips to nothing and gives 0.
  if (digits.size() > 3) return kMostTrades;
  return std::min<std::size_t>(digits.empty() ? 0 : std::stoul(std::string(digits)), kMostTrades);
}

namespace {

/// A share count cut toward zero, 0 for NaN. One that is infinite, negative or beyond 64 bits
/// is no count, and fails the filing.
std::int64_t wholeShares(double shares) {
  // NaN is taken out first because it is an accepted gap in a filing, while the values refused
  // below raise an error that insiderTrades counts against the document.
  if (std::isnan(shares)) return 0;
  return outsideInteger(std::trunc(shares), IntegerKind::count, "Form 4 share count");
}

Record tradeRecord(const feeds::edgar::InsiderTrade& trade) {
  // A date that does not parse is replaced by an empty string, so a reader of the record finds
  // either a valid date or none.
  return {{"transaction_type", trade.type()},
          {"code", trade.code},
          {"shares", wholeShares(trade.shares)},
          {"price", trade.price},
          {"value", trade.value()},
          {"date", parseDate(trade.date) ? trade.date : std::string()},
          {"insider", trade.insider},
          {"position", trade.position},
          {"remaining_shares", wholeShares(trade.sharesAfter)}};
}

}  // namespace

Value insiderTrades(feeds::edgar::Client& client, const std::string& symbol, std::size_t limit) {
  auto found = companyOf(client, symbol);
  // The lookup yields either a company or a finished error record, which goes to the caller
  // unchanged.
  if (auto* failure = std::get_if<Record>(&found)) return std::move(*failure);
  const auto& company = std::get<feeds::edgar::Company>(found);
  std::vector<feeds::edgar::Filing> filings;
  try {
    filings = client.filings(company, {.form = "4", .fullLoad = false});
  } catch (const std::exception& error) {
    // A cancelled worker must not be reported as a failed listing, so the exception travels on.
    if (workerStopRequested()) throw;
    return errorRecord(fmt::format("Failed to get Form 4 filings: {}", error.what()));
  }
  List trades;
  int read = 0;
  int failures = 0;
  std::string firstFailure;
  for (const auto& filing : filings) {
    // Checked before the document is requested, so nothing is fetched once the limit is met. A
    // limit of 0 ends here at once and gives an empty list with count 0.
    if (trades.size() >= limit) break;
    try {
      // A filing without a Form 4 document is passed over, not counted as a failure.
      const auto form = client.form4(filing);
      if (!form) continue;
      for (const auto& trade : form->trades) {
        // One document can hold several trades, so the limit is checked again inside it.
        if (trades.size() >= limit) break;
        trades.emplace_back(tradeRecord(trade));
      }
      // Reached only when each trade taken from the document was converted; the closing messages
      // rely on this count.
      ++read;
    } catch (const std::exception& error) {
      if (workerStopRequested()) throw;
      if (failures == 0) firstFailure = error.what();
      // A time-out ends the loop at the first occurrence, whatever the tally. It is still counted,
      // so that an empty result becomes an error below.
      if (dynamic_cast<const feeds::edgar::NoAnswer*>(&error)) {
        ++failures;
        log::warning("[officer-deals] {}; the later Form 4 documents were not asked for",
                     error.what());
        break;
      }
      // The tally covers the whole loop, not failures in a row: five are tolerated and the sixth
      // stops the reading.
      if (++failures > kMostFailures) {
        log::warning("[officer-deals] Too many parse errors, stopping");
        break;
      }
    }
  }
  // Documents that all failed are a failure, not a company without trades. The list itself
  // was read, so the message is about the documents.
  if (trades.empty() && failures > 0) {
    if (read == 0 && failures == 1) {
      return errorRecord("The Form 4 document could not be read: " + firstFailure);
    }
    if (read == 0) {
      return errorRecord(fmt::format("None of the {} Form 4 documents could be read; the first: {}",
                                     failures, firstFailure));
    }
    // Reached when some documents were read but held no trades: 3 read and 2 failed gives "No
    // trades in the 3 Form 4 documents read, and 2 could not be read".
    return errorRecord(fmt::format(
        "No trades in the {} Form 4 documents read, and {} could not be read; the first: {}", read,
        failures, firstFailure));
  }
  const auto count = static_cast<std::int64_t>(trades.size());
  return Record{{"symbol", symbol}, {"count", count}, {"trades", std::move(trades)}};
}

namespace {

struct IOpOfficerDeals final : IOp {
  using IOp::IOp;

  std::string symbol;
  std::string count_str;

  DArgs argmap() override {
    return {DArg("symbol", symbol).convert(symbolOfRow()).orDefault("", "").desc("Stock symbol"),
            DArg("count_str", count_str).orDefault("", "").desc("Number of trades (default 20)")};
  }

  Task<Value> run() override {
    auto& client = state.secClient();
    client.setIdentity(secIdentity(state));
    const auto ticker = std::string(trim(toUpper(symbol)));
    if (ticker.empty())
      co_return errorRecord("Symbol is required. Usage: officer-deals <symbol> [count]");
    const auto limit = parseTradeCount(count_str);
    // The client is captured by reference and has to outlive the worker's task; the ticker and the
    // limit are copied.
    co_return co_await onWorker(
        [&client, ticker, limit] { return insiderTrades(client, ticker, limit); });
  }
};

}  // namespace

CommandClass officer_deals() {
  return command<IOpOfficerDeals>(
      {.names = {"officer-deals"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::fundamentals
