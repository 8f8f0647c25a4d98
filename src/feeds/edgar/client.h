// The client of the SEC's public filing service: company lookup, filing lists, XBRL statements,
// company facts, insider trades and 13F holdings.
//
// Every call blocks, so commands run it on a worker (base::onWorker) and the loop goes on. One
// client may be shared by several workers: the identity and the rate gate sit under a mutex.
// Typed text never enters a URL: tickers, forms and accession numbers are compared with lists
// that were fetched, and file names from a reply are taken only when they stay in the folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "feeds/edgar/records.h"
#include "feeds/edgar/xbrl.h"
#include "net/http.h"

namespace feeds::edgar {

/// A request that failed or a document that could not be read. The text says which and why.
struct SecError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The service gave no answer within the time-out. A command that reads many documents asks
/// nothing more after one: a silent service costs it one time-out, not one for each document.
struct NoAnswer : SecError {
  using SecError::SecError;
};

struct ClientOptions {
  /// Replaces both hosts ("https://www.sec.gov" and "https://data.sec.gov"), paths unchanged.
  /// Unset: $TESSALINE_SEC_URL, else the real hosts.
  std::optional<std::string> baseUrl;
  /// The requester identity sent as User-Agent. Unset: $TESSALINE_SEC_IDENTITY.
  std::optional<std::string> identity;
  double requestsPerSecond = 8.0;  ///< The service refuses clients above 10.
  Duration timeout = 30s;
  std::size_t keptFilings = 8;  ///< Parsed filings kept by accession number; they never change.
  /// The longest reply read, once decoded: the largest company facts run to tens of megabytes.
  std::size_t maxReply = std::size_t{128} << 20;
};

class Client {
 public:
  explicit Client(ClientOptions options = {}, net::HttpClient http = net::HttpClient());
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  /// Sets the identity for later requests; an empty text goes back to the one of the options,
  /// else of $TESSALINE_SEC_IDENTITY as it is now.
  void setIdentity(const std::string& identity);

  /// By ticker, in any case ("BRK-B" and "BRK.B" alike). Throws SecError when it is unknown.
  Company company(const std::string& ticker);
  Company company(std::int64_t cik);

  /// Newest first.
  std::vector<Filing> filings(const Company& company, const FilingQuery& query = {});

  /// The filing's own page, "<folder>/<accession>-index.htm", as a trader may be shown it: without
  /// a user name or password that the service's address holds.
  std::string filingUrl(const Filing& filing) const;
  struct Exhibit {
    std::string number;
    std::string description;
    std::string document;
  };
  std::vector<Exhibit> exhibits(const Filing& filing);

  /// The filing's XBRL data; null when it has none.
  std::shared_ptr<const XbrlFiling> xbrl(const Filing& filing);

  /// The company's facts; null when the service has none for it.
  std::shared_ptr<const CompanyFacts> facts(const Company& company);

  /// Nothing when the filing names no document or its document is not a Form 4.
  std::optional<Form4> form4(const Filing& filing);
  Report13F report13F(const Filing& filing);
  /// The 13F-HR before this one: the next in the list with an earlier period.
  std::optional<Filing> previous13F(const Company& company, const Filing& filing);

  /// The body of a GET of `url`, paced and with the identity; throws SecError for a failure or a
  /// status other than 2xx, and gives nullopt for a 404 when `missingIsAbsent`.
  std::optional<std::string> get(const std::string& url, bool missingIsAbsent = false);

  std::string wwwUrl(std::string_view path) const;
  std::string dataUrl(std::string_view path) const;

 private:
  std::string defaultIdentity() const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The ten-digit form the service's paths use.
std::string paddedCik(std::int64_t cik);

}  // namespace feeds::edgar
