/*
 * Answers a typed request for SEC EDGAR filings with one record, either a list of recent filings
 * or the detail of a single one. The command object binds the words and hands copies of them to
 * filingsReport on a worker, because the client calls block. filingsReport normalises the words,
 * resolves the symbol to a company and then picks one of the two record builders. Problems it
 * expects, and exceptions from those builders, come back as error records, but an exception seen
 * while the worker is asked to stop is passed on.
 */
#include "tessaline/cmds/fundamentals/filing.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/text.h"
#include "base/worker.h"
#include "tessaline/cmds/base.h"
#include "tessaline/cmds/fundamentals/secclient.h"

namespace tessaline::cmds::fundamentals {
namespace {

constexpr std::string_view kHelp = R"(SEC EDGAR filing listing.

    Lists SEC EDGAR filings (10-K, 10-Q, 8-K and others) of any publicly traded
    US company, with data taken straight from SEC EDGAR.

    Usage:
        filings <symbol> [type]
        filings <symbol> detail <accession_number>

    Parameters:
        symbol  - Stock symbol (e.g., AAPL, MSFT, TSLA, NVDA)
        type    - Filing type filter: 10-K, 10-Q, 8-K, or 'detail' (optional)
        accession_number - SEC EDGAR accession number (for detail view)

    Modes:
        List (default):
            Recent filings for the symbol, optionally of one form (10-K, 10-Q, 8-K).
            filings <symbol> [type]
        Detail:
            The metadata of one filing, by its accession number.
            filings <symbol> detail <accession_number>

    Examples:
        # All recent filings
        filings AAPL

        # Annual reports
        filings AAPL 10-K

        # Quarterly reports
        filings AAPL 10-Q

        # Current reports
        filings AAPL 8-K

        # One filing's detail
        filings MSFT detail 0000320193-25-000045)";

// This is the limit given to the list query. The "count" of the record is the number of rows that
// came back, not the number of filings the company has made.
constexpr std::size_t kListed = 30;

using feeds::edgar::Company;

// An empty `form` is what arrives when no type was typed, and it stands for a list that is not
// narrowed to one form.
Record listRecord(feeds::edgar::Client& client, const Company& company, const std::string& symbol,
                  const std::string& form) {
  List rows;
  for (const auto& filing :
       client.filings(company, {.form = form, .fullLoad = false, .limit = kListed})) {
    rows.emplace_back(Record{{"form", filing.form},
                             {"filing_date", filing.filingDate},
                             {"period_of_report", filing.reportDate},
                             {"accession_number", filing.accession},
                             {"is_xbrl", filing.isXbrl},
                             {"is_inline_xbrl", filing.isInlineXbrl},
                             {"size", filing.size},
                             {"primary_document", filing.primaryDocument}});
  }
  // The count is taken before `rows` is moved into the record, since its size cannot be relied on
  // after the move.
  const auto count = static_cast<std::int64_t>(rows.size());
  // The first ticker of the company wins over the word typed, so the symbol shown may differ from
  // the one asked for. The typed symbol serves only when the company lists no ticker.
  return {{"symbol", company.tickers.empty() ? symbol : company.tickers.front()},
          {"count", count},
          {"filings", std::move(rows)}};
}

Record detailRecord(feeds::edgar::Client& client, const Company& company,
                    const std::string& accession) {
  const auto found =
      client.filings(company, {.accession = accession, .onlyAccession = true, .fullLoad = false});
  // An accession number with no match is an ordinary answer, returned as an error record without
  // an exception. The check also has to come before front(), which is undefined on an empty
  // result.
  if (found.empty()) return errorRecord("Filing not found: " + accession);
  const auto& filing = found.front();
  List exhibits;
  // The exhibits need a further call to the client. If it throws, the catch in filingsReport
  // replaces the whole detail with an error record, so no partial detail is returned.
  for (const auto& exhibit : client.exhibits(filing)) {
    exhibits.emplace_back(Record{{"number", exhibit.number}, {"description", exhibit.description}});
  }
  return {{"symbol", company.tickers.empty() ? std::string() : company.tickers.front()},
          {"company", company.name},
          {"cik", company.cik},
          {"form", filing.form},
          {"filing_date", filing.filingDate},
          {"period_of_report", filing.reportDate},
          {"accession_number", filing.accession},
          {"is_xbrl", filing.isXbrl},
          {"url", client.filingUrl(filing)},
          {"exhibits", std::move(exhibits)}};
}

}  // namespace

Value filingsReport(feeds::edgar::Client& client, const std::string& symbolWord,
                    const std::string& typeWord, const std::string& accessionWord) {
  // Symbol and type are made independent of case and outer spaces: " msft " becomes "MSFT" and
  // "10-k" becomes "10-K". The accession number is only trimmed.
  const auto symbol = std::string(trim(toUpper(symbolWord)));
  if (symbol.empty()) return errorRecord("Symbol is required. Usage: filings <symbol> [type]");
  const auto type = std::string(trim(typeWord));
  const auto accession = std::string(trim(accessionWord));
  // "detail" shares the position of the form, so it is recognised here and the form left empty;
  // otherwise it would be used as a filter. In list mode the accession word is ignored.
  const bool detail = toLower(type) == "detail";
  const auto form = detail ? std::string() : toUpper(type);
  auto found = companyOf(client, symbol);
  // companyOf yields either a failure record or a company. The record is moved out of `found`,
  // which is fine because the function returns at once.
  if (auto* failure = std::get_if<Record>(&found)) {
    log::error("[filings] {}", failure->at("error").asText());
    return std::move(*failure);
  }
  // This refers into `found`, so `found` must stay alive and unchanged until the record is built.
  const auto& company = std::get<Company>(found);
  try {
    return detail ? detailRecord(client, company, accession)
                  : listRecord(client, company, symbol, form);
  } catch (const std::exception& error) {
    // A requested stop must unwind the worker instead of turning into an error record. The bare
    // throw keeps the original exception type.
    if (workerStopRequested()) throw;
    log::error("[filings] Error for {}: {}", symbol, error.what());
    return errorRecord(error.what());
  }
}

namespace {

struct IOpSecFiling final : IOp {
  using IOp::IOp;

  std::string symbol;
  std::string type_arg;
  std::string accession;

  // Every word defaults to empty, so a bare `filings` still reaches filingsReport, which answers
  // with the usage message.
  DArgs argmap() override {
    return {
        DArg("symbol", symbol).convert(symbolOfRow()).orDefault("", "").desc("Stock symbol"),
        DArg("type_arg", type_arg).orDefault("", "").desc("Filing type: 10-K/10-Q/8-K or 'detail'"),
        DArg("accession", accession).orDefault("", "").desc("Accession number (for detail mode)")};
  }

  Task<Value> run() override {
    auto& client = state.secClient();
    // The identity is set before the work is handed over, so it is in place when filingsReport
    // makes its first request.
    client.setIdentity(secIdentity(state));
    // The words are copied into the closure, so the worker does not read the members of this
    // object. The client is captured by reference and must outlive the work.
    co_return co_await onWorker([&client, symbol = symbol, type = type_arg, accession = accession] {
      return filingsReport(client, symbol, type, accession);
    });
  }
};

}  // namespace

CommandClass filing() {
  return command<IOpSecFiling>(
      {.names = {"filings"}, .category = "Live Market Quotes", .help = kHelp});
}

}  // namespace tessaline::cmds::fundamentals
